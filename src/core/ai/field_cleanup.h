#pragma once

// Clean-up of the review fields that the language model returns.
//
// The model's answer is trusted for content but not for form. The six passes
// below, run in this order by the article analysis, turn the parsed answer (a
// JSON object, key order kept) into a dictionary of single-line text values:
//
//   post_process_article_data        -> repair_article_fields
//   -> validate_article_fields        -> recover_theories_from_gpt_fields
//   -> enforce_theories_frameworks    -> enforce_key_constructs_concepts
//
// Every pass takes the dictionary and returns the dictionary for the next one;
// none modifies its argument. From the output of the first pass on, every value
// is a JSON string. Lengths and positions are counted in code points.
//
// The passes are pure: no network, no files, no widgets.

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace pelorin {

namespace cleanup {

// Marker stored for a narrative field that the article does not cover.
// Compared ignoring case everywhere.
inline constexpr const char NOT_EXPLICITLY_STATED[] = "Not explicitly stated";

// The twelve review fields, in record order.
QStringList required_keys();

// Fields that stay empty when missing or empty (no marker).
QStringList critical_keys();

} // namespace cleanup

// Trims white space, removes every double quote at both ends, then every single
// quote (apostrophe) at both ends, then trims white space again. Quotes inside
// the text stay; a single quote outside double quotes protects them
// ("'\"x\"'" -> "\"x\"").
QString remove_extra_quotes(const QString &text);

// Pass 1. Returns a new object with every key of article_data in its order and
// every value turned into one line of text:
//  - string: quotes trimmed, placeholder words ("unknown", "n/a", "none", ...)
//    emptied, runs of white space collapsed to one space;
//  - array: each element converted and cleaned the same way, joined with ", "
//    (an element that cleans to "" keeps its empty slot);
//  - null: "";
//  - number/boolean/object: its JSON text cleaned the same way (a whole number
//    becomes its digits).
// A non-empty year becomes its first 1900-2099 four-digit number (or ""); a
// non-empty journal loses its volume/issue/pages tail and surrounding
// spaces, full stops, semicolons and dashes.
// Throws std::invalid_argument when article_data is not a JSON object.
nlohmann::ordered_json post_process_article_data(const nlohmann::ordered_json &article_data);

// Pass 2, the only pass that reads the article text. Returns a copy in which an
// empty year is filled from the first year in the first 4000 characters of
// src_text, and an empty journal from the first line there (6+ characters)
// that names a journal, cut like pass 1 cuts a journal.
nlohmann::ordered_json repair_article_fields(const nlohmann::ordered_json &article_data, const QString &src_text);

// Pass 3. Makes all twelve required keys present, trims them, empties the
// empty markers ("unknown", "none", "null", "{", "}", "[", "]"), and stores
// "Not explicitly stated" for an empty non-critical key. Other keys are kept.
nlohmann::ordered_json validate_article_fields(const nlohmann::ordered_json &data);

// Pass 4. When the theories and frameworks field is useless ("", "none", "n/a", ...) or only
// a generic phrase ("conceptual framework", "theoretical model", ...), collects
// the named theories ("... theory/framework/model/paradigm") found in the
// theories, summary, methodology, key findings and research problem fields,
// sorted by code point and joined with "; ", or "Not explicitly stated" when
// there are none. Otherwise returns data unchanged.
nlohmann::ordered_json recover_theories_from_gpt_fields(const nlohmann::ordered_json &data);

// Pass 5. Splits the theories and frameworks field at semicolons, drops duplicates
// (ignoring case), items that name a measurement (scale, items, cronbach, ...)
// and bare generic framework names; joins the rest with "; ", or stores
// "Not explicitly stated" when nothing is left. source_text is not read.
nlohmann::ordered_json enforce_theories_frameworks(const nlohmann::ordered_json &data, const QString &source_text);

// Pass 6. Splits the key constructs field at commas and semicolons, keeps the
// first occurrence of each item (ignoring case) and joins them with "; ". An
// empty value stays empty. source_text is not read.
nlohmann::ordered_json enforce_key_constructs_concepts(const nlohmann::ordered_json &data, const QString &source_text);

} // namespace pelorin
