#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QRegularExpression;

namespace pelorin {

// A small boolean search language: an OR of AND groups of literal tokens.
//   "safety and climate OR resilience"  -> [safety, climate], [resilience]
//   "\"rock and roll\" or jazz"         -> [rock and roll], [jazz]
// OR separators: the word "or" or "|" with whitespace on both sides.
// AND separators: "+", "," or the whole word "and".
// Operators are recognised in any letter case; tokens keep theirs.
struct ParsedConceptQuery
{
    // Every group is non-empty and holds non-empty tokens. No groups never matches.
    QList<QStringList> or_groups;

    bool is_empty() const { return or_groups.isEmpty(); }
    friend bool operator==(const ParsedConceptQuery &, const ParsedConceptQuery &) = default;
};

// A highlighted range [start, end) in code points of the evaluated text.
// Code points, not UTF-16 units: map with text::utf16_index() before using
// the positions on a QString that may hold characters outside the BMP.
struct TextSpan
{
    qsizetype start = 0;
    qsizetype end = 0;

    friend bool operator==(const TextSpan &, const TextSpan &) = default;
};

struct ConceptQueryMatch
{
    bool matched = false;
    // Spans of the matching groups, merged and ordered.
    QList<TextSpan> spans;
};

ParsedConceptQuery parse_concept_query(const QString &query);

// Tokens are literal, case-insensitive substrings without word boundaries
// ("trust" is found in "distrust"); a blank in a token matches any run of
// whitespace. A group matches when every token occurs in the text.
ConceptQueryMatch evaluate_concept_query(const QString &text, const ParsedConceptQuery &parsed);

// Building blocks, also used by the highlight painter and the tests.

// Splits text at every match of splitter that begins outside double quotes.
// Word boundaries see the character before the current position. The last
// piece is kept even when empty; an empty text gives no pieces.
QStringList split_outside_quotes(const QString &text, const QRegularExpression &splitter);

// "\"a b\"" -> "a b" (trimmed); anything not wrapped in quotes is returned as is.
QString strip_wrapping_quotes(const QString &s);

// Non-overlapping occurrences of token in an already lower-cased text.
QList<TextSpan> find_token_spans(const QString &haystack_lc, const QString &token);

// Sorts by start then end and merges overlapping and touching spans.
QList<TextSpan> merge_spans(QList<TextSpan> spans);

// Lower-cases one code point at a time with the simple mapping, so that every
// character keeps its code-point position.
QString lower_keeping_positions(const QString &text);

} // namespace pelorin
