/*
 * Turns stored field values into display text for an evidence matrix. flatten_to_items walks a
 * QVariant and parses strings that look like JSON objects or arrays, recursing through lists and
 * maps. It splits plain text into items at newlines, semicolons and bullets, and splits short
 * pieces further at commas. The other functions shape single strings: they normalise white space,
 * build comparison keys and choose short per-field labels from fixed pattern tables and prefix
 * lists. Further functions read article ids out of variants and rows and throw
 * std::invalid_argument when they cannot.
 */
#include "evidence/matrix_text.h"

#include "model/field_key.h"
#include "util/bounded_json.h"
#include "util/text.h"

#include <QLocale>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace pelorin {

namespace {

using Json = nlohmann::ordered_json;

// Nested lists and maps deeper than this contribute no items.
constexpr int MAX_NESTING_DEPTH = FIELD_VALUE_JSON_DEPTH;

// A piece shorter than this (in characters) that holds commas is split at them.
constexpr qsizetype COMMA_SPLIT_LIMIT = 180;

// The class holds newline, semicolon and the bullet U+2022, which appears both as an escape and as
// a literal; a run of these counts as one separator.
const QRegularExpression &item_separators_re()
{
    static const QRegularExpression re(
        QStringLiteral(u"[\\n;\\x{2022}\u2022]+"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression &sentence_end_re()
{
    // A sentence ends at ".", "!" or "?" followed by white space, so the dot in "3.5" or a final
    // full stop never counts.
    static const QRegularExpression re(QStringLiteral("[.!?]\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression &parenthesised_group_re()
{
    // White space around the group is kept, so "Survey (n=20) of staff" becomes "Survey  of
    // staff".
    static const QRegularExpression re(QStringLiteral("\\([^)]*\\)"));
    return re;
}

const QRegularExpression &outside_key_alphabet_re()
{
    static const QRegularExpression re(QStringLiteral("[^a-z0-9 ]+"));
    return re;
}

struct PatternLabel
{
    QString pattern;
    QString label;
};

const std::vector<PatternLabel> &method_patterns()
{
    // The first pattern found in the folded label wins, so the longer phrases are listed before
    // "survey", "experiment" and "interview". "cross sectional survey" is therefore reported
    // instead of "Survey".
    static const std::vector<PatternLabel> patterns = {
        {QStringLiteral("cross sectional survey"), QStringLiteral("Cross sectional survey")},
        {QStringLiteral("cross sectional study"), QStringLiteral("Cross sectional study")},
        {QStringLiteral("longitudinal study"), QStringLiteral("Longitudinal study")},
        {QStringLiteral("longitudinal survey"), QStringLiteral("Longitudinal survey")},
        {QStringLiteral("systematic review"), QStringLiteral("Systematic review")},
        {QStringLiteral("literature review"), QStringLiteral("Literature review")},
        {QStringLiteral("scoping review"), QStringLiteral("Scoping review")},
        {QStringLiteral("qualitative study"), QStringLiteral("Qualitative study")},
        {QStringLiteral("quantitative study"), QStringLiteral("Quantitative study")},
        {QStringLiteral("mixed methods"), QStringLiteral("Mixed methods")},
        {QStringLiteral("case study"), QStringLiteral("Case study")},
        {QStringLiteral("experiment"), QStringLiteral("Experiment")},
        {QStringLiteral("interview"), QStringLiteral("Interview")},
        {QStringLiteral("survey"), QStringLiteral("Survey")},
    };
    return patterns;
}

const std::vector<PatternLabel> &context_patterns()
{
    // These patterns are tried in order like the method patterns, so a label mentioning both
    // "healthcare" and "engineering" is reported as Healthcare.
    static const std::vector<PatternLabel> patterns = {
        {QStringLiteral("journal of"), QStringLiteral("Journal")},
        {QStringLiteral("higher education"), QStringLiteral("Higher education")},
        {QStringLiteral("healthcare"), QStringLiteral("Healthcare")},
        {QStringLiteral("construction"), QStringLiteral("Construction")},
        {QStringLiteral("mining"), QStringLiteral("Mining")},
        {QStringLiteral("engineering"), QStringLiteral("Engineering")},
        {QStringLiteral("manufacturing"), QStringLiteral("Manufacturing")},
        {QStringLiteral("public sector"), QStringLiteral("Public sector")},
    };
    return patterns;
}

const QStringList &research_gap_prefixes()
{
    // The prefixes are compared against the full case fold of the sentence, so they must stay in
    // lower case.
    static const QStringList prefixes = {
        QStringLiteral("the authors explicitly identify"),
        QStringLiteral("this study identifies"),
        QStringLiteral("the study identifies"),
        QStringLiteral("authors identify"),
        QStringLiteral("this paper identifies"),
        QStringLiteral("the paper identifies"),
    };
    return prefixes;
}

const QStringList &key_findings_prefixes()
{
    // Each prefix is tested with startsWith, so "results show that" does not catch "the results
    // show that", and both forms are listed.
    static const QStringList prefixes = {
        QStringLiteral("the findings show that"),
        QStringLiteral("findings show that"),
        QStringLiteral("the study found that"),
        QStringLiteral("this study found that"),
        QStringLiteral("results show that"),
        QStringLiteral("the results show that"),
    };
    return prefixes;
}

bool is_ascii(QStringView s)
{
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x80; });
}

bool has_item_separator(QStringView s)
{
    // Checks the same characters as item_separators_re without a regex, so values without any of
    // them skip the split.
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c == u'\n' || c == u';' || c.unicode() == 0x2022; });
}

bool is_key_alphabet(QStringView s)
{
    return std::all_of(
        s.begin(), s.end(), [](QChar c) { return c == u' ' || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); });
}

// Python-style isupper(): at least one cased character and none in lower or title case.
bool is_all_upper(QStringView word)
{
    // Surrogate pairs are combined so that letters outside the BMP are classified by code point.
    // "NASA" qualifies, "IoT" has a lower-case letter, and "2024" has no cased letter.
    bool has_cased = false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        char32_t c = word.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < word.size() && word.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(word.at(i), word.at(i + 1));
            ++i;
        }
        if (QChar::isLower(c) || QChar::isTitleCase(c))
            return false;
        if (QChar::isUpper(c))
            has_cased = true;
    }
    return has_cased;
}

// Appends s with its first character upper-cased (full mapping, so "ß" gives
// "SS"); the rest stays.
void append_upper_first(QString &out, QStringView s)
{
    if (s.isEmpty())
        return;
    const QChar c = s.front();
    // ASCII a–z is upper-cased by subtracting 0x20; other first characters go through
    // QString::toUpper, whose full mapping may lengthen them.
    if (c.unicode() < 0x80) {
        out += (c >= u'a' && c <= u'z') ? QChar(c.unicode() - 0x20) : c;
        out += s.mid(1);
        return;
    }
    // A surrogate pair is upper-cased as one unit, and a lone surrogate is passed on by itself.
    const qsizetype first = (c.isHighSurrogate() && s.size() > 1 && s.at(1).isLowSurrogate()) ? 2 : 1;
    out += s.left(first).toString().toUpper();
    out += s.mid(first);
}

QString upper_first(const QString &s)
{
    QString out;
    out.reserve(s.size() + 1);
    append_upper_first(out, s);
    return out;
}

QString json_scalar_text(const Json &j)
{
    // Strings come back without JSON quotes and booleans as words; numbers and other values use
    // dump(), so 3 becomes "3".
    if (j.is_string())
        return QString::fromStdString(j.get<std::string>());
    if (j.is_boolean())
        return j.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::fromStdString(j.dump());
}

bool try_parse_json(const QString &value, Json &out)
{
    const QString t = value.trimmed();
    // Only text that starts and ends with matching braces or brackets reaches the parser. When
    // this returns false, flatten_text splits the value as plain text.
    if (t.size() < 2)
        return false;
    const QChar first = t.front();
    const QChar last = t.back();
    if (!((first == u'{' && last == u'}') || (first == u'[' && last == u']')))
        return false;
    const QByteArray utf8 = t.toUtf8();
    // Numbers beyond a double or 64 bits keep their digits as text.
    Json parsed = bounded_json::parse_keeping_digits_or_discard(
        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), FIELD_VALUE_JSON_DEPTH);
    if (parsed.is_discarded())
        return false;
    out = std::move(parsed);
    return true;
}

void split_text_items(const QString &value, QStringList &out)
{
    // "a; b, c" has a separator and splits into "a" and "b, c", then the short "b, c" splits at
    // its comma, giving a, b, c.
    const QString normalised = matrix_text::normalise_text(value);
    if (normalised.isEmpty())
        return;
    const QStringList pieces = has_item_separator(normalised)
        ? normalised.split(item_separators_re(), Qt::SkipEmptyParts)
        : QStringList {normalised};
    for (const QString &raw_piece : pieces) {
        const QString piece = raw_piece.trimmed();
        if (piece.isEmpty())
            continue;
        // Longer pieces keep their commas. A piece whose commas leave only one non-empty part,
        // such as "x,", is added whole.
        if (piece.contains(u',') && text::code_point_count(piece) < COMMA_SPLIT_LIMIT) {
            QStringList parts;
            for (const QString &part : piece.split(u',')) {
                const QString trimmed = part.trimmed();
                if (!trimmed.isEmpty())
                    parts.append(trimmed);
            }
            if (parts.size() > 1) {
                out.append(parts);
                continue;
            }
        }
        out.append(piece);
    }
}

void flatten_variant(const QVariant &value, QStringList &out, int depth);

void flatten_json(const Json &j, QStringList &out, int depth);

// A string that holds a JSON list or object is expanded one level deeper, so a JSON string
// containing JSON is flattened again.
void flatten_text(const QString &value, QStringList &out, int depth)
{
    Json parsed;
    if (try_parse_json(value, parsed)) {
        flatten_json(parsed, out, depth + 1);
        return;
    }
    split_text_items(value, out);
}

void flatten_json(const Json &j, QStringList &out, int depth)
{
    // The depth limit bounds recursion through nested containers and through strings that parse to
    // JSON again; a null adds nothing.
    if (depth > MAX_NESTING_DEPTH || j.is_null())
        return;
    if (j.is_string()) {
        flatten_text(json_scalar_text(j), out, depth);
    } else if (j.is_array()) {
        for (const Json &element : j)
            flatten_json(element, out, depth + 1);
    } else if (j.is_object()) {
        const qsizetype before = out.size();
        for (const auto &[key, element] : j.items()) {
            Q_UNUSED(key);
            flatten_json(element, out, depth + 1);
        }
        // An object whose values give no items, such as {"Survey": null}, falls back to its keys.
        if (out.size() == before) {
            for (const auto &[key, element] : j.items()) {
                Q_UNUSED(element);
                flatten_text(QString::fromStdString(key), out, depth + 1);
            }
        }
    } else {
        const QString item = matrix_text::normalise_text(json_scalar_text(j));
        if (!item.isEmpty())
            out.append(item);
    }
}

void flatten_variant(const QVariant &value, QStringList &out, int depth)
{
    if (depth > MAX_NESTING_DEPTH || !value.isValid() || value.isNull())
        return;
    // Text and bytes may hold JSON, lists recurse, and maps behave like JSON objects. Any other
    // type becomes one item through safe_str.
    switch (value.metaType().id()) {
    case QMetaType::QString:
        flatten_text(value.toString(), out, depth);
        return;
    case QMetaType::QByteArray:
        flatten_text(QString::fromUtf8(value.toByteArray()), out, depth);
        return;
    case QMetaType::QStringList:
        for (const QString &element : value.toStringList())
            flatten_text(element, out, depth + 1);
        return;
    case QMetaType::QVariantList:
        for (const QVariant &element : value.toList())
            flatten_variant(element, out, depth + 1);
        return;
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        // A QVariantHash is converted by toMap, so both kinds are visited in QMap key order.
        const QVariantMap map = value.toMap();
        const qsizetype before = out.size();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            flatten_variant(it.value(), out, depth + 1);
        if (out.size() == before) {
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                flatten_text(it.key(), out, depth + 1);
        }
        return;
    }
    default: {
        const QString item = matrix_text::normalise_text(matrix_text::safe_str(value));
        if (!item.isEmpty())
            out.append(item);
        return;
    }
    }
}

} // namespace

namespace matrix_text {

bool is_theory_like(const QString &field)
{
    return field == u"theory" || field == u"constructs";
}

QString safe_str(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return value.toString();
    }
}

QString normalise_text(const QString &value)
{
    return text::collapse_whitespace(value.trimmed());
}

QString strip_punctuation(const QString &value)
{
    return text::strip_chars(value, u" ,;:");
}

QString clean_phrase(const QString &value)
{
    return strip_punctuation(normalise_text(value));
}

// "Health & Safety / Well-being" is lower-cased, "&" becomes " and ", and "/" and "-" become
// spaces; simplified() then gives "health and safety well being".
QString canonical_key(const QString &value)
{
    const QString normalised = normalise_text(value);
    // Full case folding of ASCII text is plain lower-casing.
    QString s = is_ascii(normalised) ? normalised.toLower() : text::full_casefold(normalised);
    s.replace(u'&', QStringLiteral(" and "));
    s.replace(u'/', u' ');
    s.replace(QChar(0x2013), u' ');
    s.replace(QChar(0x2014), u' ');
    s.replace(u'-', u' ');
    // The regex pass runs only when a character outside a–z, 0–9 and space is left, such as an
    // accented letter, and each such run becomes one space.
    if (!is_key_alphabet(s))
        s.replace(outside_key_alphabet_re(), QStringLiteral(" "));
    // Only a-z, 0-9 and plain spaces are left, so collapsing and trimming the
    // white space is what QString::simplified() does.
    return s.simplified();
}

QString to_title_case_preserving_acronyms(const QString &value)
{
    const QStringList words = text::collapse_whitespace(value).split(u' ', Qt::SkipEmptyParts);
    QString out;
    out.reserve(value.size() + 1);
    for (const QString &word : words) {
        if (!out.isEmpty())
            out += u' ';
        // Words of at most four code points written all in capitals are copied unchanged. Any
        // other word has only its first character upper-cased, and the rest keeps its letter case.
        if (text::code_point_count(word) <= 4 && is_all_upper(word))
            out += word;
        else
            append_upper_first(out, word);
    }
    return out;
}

QString first_sentence(const QString &value)
{
    const QString t = value.trimmed();
    const QRegularExpressionMatch match = sentence_end_re().match(t);
    if (!match.hasMatch())
        return t;
    // "Survey of nurses. Data were..." gives "Survey of nurses", and the end mark is dropped.
    return t.left(match.capturedStart()).trimmed();
}

QString clip_to_length(const QString &value, int n)
{
    const QString t = value.trimmed();
    if (text::code_point_count(t) <= n)
        return t;
    // Keeps n - 1 code points, trims trailing white space and appends an ellipsis; with n = 5,
    // "abcdefg" becomes "abcd…".
    return text::right_trimmed(text::left_code_points(t, qMax(0, n - 1))) + QChar(0x2026);
}

QString remove_parenthesised(const QString &value)
{
    QString s = value;
    s.replace(parenthesised_group_re(), QString());
    return s;
}

QStringList flatten_to_items(const QVariant &value)
{
    QStringList raw;
    flatten_variant(value, raw, 0);
    QStringList items;
    items.reserve(raw.size());
    // Empty items are dropped here, so the list holds only trimmed strings with collapsed white
    // space.
    for (const QString &item : std::as_const(raw)) {
        QString normalised = normalise_text(item);
        if (!normalised.isEmpty())
            items.append(std::move(normalised));
    }
    return items;
}

namespace {

QString strip_known_prefix(const QString &sentence, const QStringList &prefixes)
{
    // The prefix is matched on the case-folded copy but cut from the original by its code-point
    // length. "Results show that costs rose" leaves " costs rose", and strip_punctuation then
    // gives "costs rose".
    const QString folded = text::full_casefold(sentence);
    for (const QString &prefix : prefixes) {
        if (folded.startsWith(prefix))
            return strip_punctuation(text::mid_code_points(sentence, prefix.size()));
    }
    return sentence;
}

} // namespace

QString display_label_for_field(const QString &field, const QString &label)
{
    const QString cleaned = clean_phrase(label);
    if (cleaned.isEmpty())
        return {};

    // A method label prefers a known design from method_patterns. Otherwise it takes the first
    // sentence without parenthesised asides, clipped to 52.
    if (field == u"method") {
        const QString folded = text::full_casefold(cleaned);
        for (const PatternLabel &p : method_patterns()) {
            if (folded.contains(p.pattern))
                return p.label;
        }
        return clip_to_length(strip_punctuation(remove_parenthesised(first_sentence(cleaned))), 52);
    }
    if (field == u"sample")
        return clip_to_length(strip_punctuation(remove_parenthesised(first_sentence(cleaned))), 52);
    // Context reports a matched sector name, which fits in the 28 limit, or else its first
    // sentence clipped to 60.
    if (field == u"context") {
        const QString sentence = strip_punctuation(first_sentence(cleaned));
        const QString folded = text::full_casefold(sentence);
        for (const PatternLabel &p : context_patterns()) {
            if (folded.contains(p.pattern))
                return clip_to_length(p.label, 28);
        }
        return clip_to_length(sentence, 60);
    }
    // "The findings show that trust grows" loses its stock opening and becomes "Trust grows" after
    // upper_first.
    if (field == u"research_gap" || field == field_key::key_findings) {
        const QStringList &prefixes = field == u"research_gap" ? research_gap_prefixes() : key_findings_prefixes();
        const QString sentence = strip_known_prefix(strip_punctuation(first_sentence(cleaned)), prefixes);
        return clip_to_length(upper_first(sentence), 60);
    }
    if (is_theory_like(field))
        return to_title_case_preserving_acronyms(clip_to_length(cleaned, 60));
    return clip_to_length(cleaned, 60);
}

QString matrix_citation_label(
    const QString &citation, const QString &authors, const QString &year, const QString &title, qint64 id)
{
    // A stored citation wins. Otherwise the non-empty values among authors, year and title are
    // joined by ": ", and when none is left the id gives "Article 42".
    if (!citation.isEmpty())
        return citation;
    QStringList parts;
    for (const QString *part : {&authors, &year, &title}) {
        if (!part->isEmpty())
            parts.append(*part);
    }
    if (parts.isEmpty())
        return QStringLiteral("Article ") + QString::number(id);
    return parts.join(QStringLiteral(": "));
}

qint64 article_id_from_value(const QVariant &value)
{
    bool ok = false;
    qint64 id = 0;
    // Integer types and bool convert directly, with true giving 1. A double must be finite and
    // below about 9.2e18, the qint64 range, and is truncated, so 12.9 gives 12. Strings are
    // trimmed and parsed in base 10, and any other type fails.
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Bool:
        id = value.toLongLong(&ok);
        break;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        ok = std::isfinite(d) && std::fabs(d) < 9.2e18;
        id = ok ? qint64(d) : 0;
        break;
    }
    case QMetaType::QString:
    case QMetaType::QByteArray:
        id = value.toString().trimmed().toLongLong(&ok, 10);
        break;
    default:
        break;
    }
    // Failure throws, and the message quotes the value's text.
    if (!ok)
        throw std::invalid_argument("Invalid article id: '" + value.toString().toStdString() + "'");
    return id;
}

qint64 row_article_id(const ArticleDict &row)
{
    // A row without "id" throws before any conversion is tried; an unusable id throws from
    // article_id_from_value.
    if (!row.contains(QStringLiteral("id")))
        throw std::invalid_argument("DB row missing 'id'");
    return article_id_from_value(row.value(QStringLiteral("id")));
}

} // namespace matrix_text

} // namespace pelorin
