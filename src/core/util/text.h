#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <string_view>

// Unicode text helpers. QString counts UTF-16 units; these count code points
// where the application's rules speak of characters.
namespace pelorin::text {

// Full Unicode case folding ("Straße" -> "strasse"), unlike
// QString::toCaseFolded, which folds one unit at a time.
QString full_casefold(const QString &text);

// Full Unicode lower-casing, language-neutral: characters that lower-case to
// several ("İ" -> "i̇") and the final sigma ("ΟΔΟΣ" -> "οδος") are handled,
// unlike QString::toLower, which maps one character at a time. ASCII text
// takes a quick path.
QString full_lowercase(const QString &text);

// The library filter's normalised text: trimmed, fully lower-cased
// (full_lowercase) and every run of white space inside replaced by one space,
// so that "ΟΔΟΣ" and the query "οδος" meet.
QString normalise_search_text(const QString &value);

// text with "&", "<", ">", '"' and "'" written as "&amp;", "&lt;", "&gt;",
// "&quot;" and "&#x27;", for inserting into rich text.
QString escape_html(QStringView text);

// full_lowercase into a buffer of capacity units (three times the text's
// length is always enough); returns the length written, or -1 when it did not fit.
qsizetype full_lower_into(std::u16string_view text, char16_t *buffer, qsizetype capacity);

// Number of code points.
qsizetype code_point_count(QStringView text);

// The first n code points of text (never splits a surrogate pair).
QString left_code_points(const QString &text, qsizetype n);

// Code points [start, start + n) of text; n < 0 means to the end.
QString mid_code_points(const QString &text, qsizetype start, qsizetype n = -1);

// Converts between UTF-16 offsets and code-point offsets.
qsizetype code_point_index(QStringView text, qsizetype utf16Index);
qsizetype utf16_index(QStringView text, qsizetype codePointIndex);

// text without white space (QChar::isSpace) at its end.
QString right_trimmed(const QString &text);

// text without white space (the characters \s matches with Unicode
// properties, which include U+180E that QString::trimmed keeps) at either end.
QString trim_whitespace(const QString &text);

// The words of text between runs of the same white space; never an empty word.
QStringList split_at_whitespace(const QString &text);

// True when some run of white space in text is other than one plain space, so
// that collapse_whitespace would change it.
bool has_whitespace_to_collapse(QStringView text);

// Every run of white space (the characters \s matches with Unicode
// properties) replaced by one space; the ends are not trimmed. Text without
// such a run is returned as it is, without a pattern match.
QString collapse_whitespace(const QString &text);

// text without the given characters at either end (chars holds characters of
// the Basic Multilingual Plane, each one a single UTF-16 unit).
QString strip_chars(const QString &text, QStringView chars);

// Whether haystack contains needle as one contiguous run of bytes (an empty
// needle is always contained). Built for the library filter, which runs it
// over every article at each keystroke.
bool contains_bytes(QByteArrayView haystack, QByteArrayView needle);

} // namespace pelorin::text
