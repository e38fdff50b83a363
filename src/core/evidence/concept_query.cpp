/*
 * Parses and evaluates the OR-of-AND query language. parse_concept_query splits the trimmed query
 * at OR separators, then each segment at AND separators, both through split_outside_quotes so that
 * quoted phrases stay whole, and it unwraps quoted tokens. evaluate_concept_query lower-cases the
 * text once with lower_keeping_positions and looks up each token with find_token_spans. It keeps
 * the spans only of groups whose every token was found, then merges them. Compiled token patterns
 * are cached per thread because the same few tokens are matched against many texts.
 */
#include "evidence/concept_query.h"

#include "util/text.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace pelorin {

namespace {

constexpr auto PATTERN_OPTIONS
    = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

const QRegularExpression &or_separator()
{
    static const QRegularExpression re(QStringLiteral("\\s+(?:or|\\|)\\s+"), PATTERN_OPTIONS);
    return re;
}

const QRegularExpression &and_separator()
{
    // The \b on both sides of "and" keeps words such as "brand" from being split, while "+" and
    // "," split even without blanks around them.
    static const QRegularExpression re(QStringLiteral("\\s*(?:\\+|,|\\band\\b)\\s*"), PATTERN_OPTIONS);
    return re;
}

bool is_ascii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

bool has_surrogates(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
}

// The compiled pattern of a lower-cased, trimmed token. Cell-by-cell
// evaluation asks for the same few tokens many times, so keep them.
QRegularExpression token_pattern(const QString &token_lc)
{
    // The cache is per thread, so it needs no locking; once it holds 256 entries it is emptied as
    // a whole instead of evicting single entries.
    thread_local QHash<QString, QRegularExpression> cache;
    if (const auto it = cache.constFind(token_lc); it != cache.constEnd())
        return *it;

    QString pattern;
    QString literal;
    // Each blank becomes \s+ and the text between blanks is escaped, so "rock and roll" becomes
    // rock\s+and\s+roll and matches "rock\tand  roll" too.
    for (const QChar c : token_lc) {
        if (c == u' ') {
            pattern += QRegularExpression::escape(literal) + QStringLiteral("\\s+");
            literal.clear();
        } else {
            literal += c;
        }
    }
    pattern += QRegularExpression::escape(literal);

    QRegularExpression re(pattern, PATTERN_OPTIONS);
    re.optimize();
    if (cache.size() >= 256)
        cache.clear();
    cache.insert(token_lc, re);
    return re;
}

} // namespace

QString lower_keeping_positions(const QString &text)
{
    if (is_ascii(text)) {
        // Same mapping, without a table look-up per character.
        QString out = text;
        for (QChar &c : out) {
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() + 0x20);
        }
        return out;
    }
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid surrogate pair is lowered as one code point and re-encoded, and every other unit
        // is lowered alone, so each input code point yields exactly one output code point.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t lower = QChar::toLower(QChar::surrogateToUcs4(c, text.at(i + 1)));
            out += QString::fromUcs4(&lower, 1);
            ++i;
        } else {
            out += c.toLower();
        }
    }
    return out;
}

QStringList split_outside_quotes(const QString &text, const QRegularExpression &splitter)
{
    QStringList pieces;
    if (text.isEmpty())
        return pieces;

    // The subject's UTF-16 is checked once here rather than by every
    // anchored match below, which would make long input quadratic.
    bool well_formed = true;
    for (qsizetype k = 0; k < text.size() && well_formed; ++k) {
        const QChar c = text.at(k);
        // A high surrogate must be followed by a low one, which ++k consumes. A low surrogate on
        // its own marks the text ill-formed, and Qt then checks the subject on each match.
        if (c.isHighSurrogate())
            well_formed = k + 1 < text.size() && text.at(++k).isLowSurrogate();
        else if (c.isLowSurrogate())
            well_formed = false;
    }
    const QRegularExpression::MatchOptions options = QRegularExpression::AnchorAtOffsetMatchOption
        | (well_formed ? QRegularExpression::DontCheckSubjectStringMatchOption : QRegularExpression::NoMatchOption);

    QString buffer;
    bool in_quotes = false;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        // A quote toggles the quoted state and stays in the piece so that strip_wrapping_quotes
        // can remove it later; after an unmatched quote, nothing further is split.
        if (c == u'"') {
            in_quotes = !in_quotes;
            buffer += c;
            ++i;
            continue;
        }
        if (!in_quotes) {
            const QRegularExpressionMatch m = splitter.match(text, i, QRegularExpression::NormalMatch, options);
            // A zero-length match is ignored because splitting there would not advance i. The
            // separator text is dropped and the scan resumes after it.
            if (m.hasMatch() && m.capturedLength() > 0) {
                pieces.append(buffer);
                buffer.clear();
                i = m.capturedEnd();
                continue;
            }
        }
        // Move a whole code point, so a match is never tried inside a surrogate pair.
        const qsizetype step = (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
        buffer += QStringView(text).mid(i, step);
        i += step;
    }
    pieces.append(buffer);
    return pieces;
}

QString strip_wrapping_quotes(const QString &s)
{
    // "\"a b\"" gives "a b", but a lone quote character of size 1 is returned as is.
    if (s.size() >= 2 && s.front() == u'"' && s.back() == u'"')
        return s.mid(1, s.size() - 2).trimmed();
    return s;
}

ParsedConceptQuery parse_concept_query(const QString &query)
{
    ParsedConceptQuery parsed;
    const QString q = query.trimmed();
    if (q.isEmpty())
        return parsed;

    for (const QString &raw_segment : split_outside_quotes(q, or_separator())) {
        const QString segment = raw_segment.trimmed();
        if (segment.isEmpty())
            continue;
        QStringList tokens;
        for (const QString &part : split_outside_quotes(segment, and_separator())) {
            const QString token = strip_wrapping_quotes(part.trimmed());
            if (!token.isEmpty())
                tokens.append(token);
        }
        if (!tokens.isEmpty())
            parsed.or_groups.append(tokens);
    }
    return parsed;
}

QList<TextSpan> find_token_spans(const QString &haystack_lc, const QString &token)
{
    QList<TextSpan> spans;
    const QString token_lc = lower_keeping_positions(token.trimmed());
    if (token_lc.isEmpty())
        return spans;

    // Between ASCII texts a case-insensitive literal occurs exactly where the
    // lower-cased literal does, so most cells are settled without the pattern.
    if (!token_lc.contains(u' ') && is_ascii(token_lc) && is_ascii(haystack_lc) && !haystack_lc.contains(token_lc))
        return spans;

    // Regex offsets count UTF-16 units, which differ from code-point positions only when
    // surrogates occur, so the conversion runs only then.
    const bool convert = has_surrogates(haystack_lc);
    QRegularExpressionMatchIterator it = token_pattern(token_lc).globalMatch(haystack_lc);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (convert)
            spans.append({text::code_point_index(haystack_lc, m.capturedStart()),
                text::code_point_index(haystack_lc, m.capturedEnd())});
        else
            spans.append({m.capturedStart(), m.capturedEnd()});
    }
    return spans;
}

QList<TextSpan> merge_spans(QList<TextSpan> spans)
{
    if (spans.isEmpty())
        return spans;
    std::sort(spans.begin(), spans.end(),
        [](const TextSpan &a, const TextSpan &b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    QList<TextSpan> merged;
    TextSpan current = spans.front();
    for (qsizetype i = 1; i < spans.size(); ++i) {
        const TextSpan &span = spans.at(i);
        // Touching spans merge as well: [0,3) and [3,5) become [0,5) because start 3 <= end 3.
        if (span.start <= current.end) {
            current.end = std::max(current.end, span.end);
        } else {
            merged.append(current);
            current = span;
        }
    }
    merged.append(current);
    return merged;
}

ConceptQueryMatch evaluate_concept_query(const QString &text, const ParsedConceptQuery &parsed)
{
    ConceptQueryMatch result;
    if (parsed.or_groups.isEmpty())
        return result;

    const QString lowered = lower_keeping_positions(text);
    QList<TextSpan> spans;
    for (const QStringList &group : parsed.or_groups) {
        QList<TextSpan> group_spans;
        bool group_ok = true;
        for (const QString &token : group) {
            const QList<TextSpan> found = find_token_spans(lowered, token);
            // One missing token fails the whole group, and the spans already collected in
            // group_spans are discarded with it.
            if (found.isEmpty()) {
                group_ok = false;
                break;
            }
            group_spans += found;
        }
        // Every group is tried even after an earlier one matched, so the highlights cover all
        // matching groups.
        if (group_ok) {
            result.matched = true;
            spans += group_spans;
        }
    }
    result.spans = merge_spans(std::move(spans));
    return result;
}

} // namespace pelorin
