/*
 * Turns the JSON object a model returns for an article into plain text fields.
 * post_process_article_data makes every value trimmed text, clearing placeholders and trimming
 * year and journal; repair_article_fields fills an empty year or journal from the source text;
 * validate_article_fields writes every review key; the theories and constructs passes filter and
 * deduplicate list fields. Each pass throws std::invalid_argument when given something other than
 * an object and returns a changed copy, so passes can be chained on each other's results.
 */
#include "ai/field_cleanup.h"

#include "model/article.h"
#include "model/field_key.h"
#include "util/bounded_json.h"
#include "util/text.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace pelorin {

namespace cleanup {

// REVIEW_KEYS in their own order; validate_article_fields writes each of them.
QStringList required_keys()
{
    return REVIEW_KEYS;
}

// These fields stay empty text when the answer gives nothing; every other review key gets the
// not-stated marker instead.
QStringList critical_keys()
{
    return {field_key::authors.toString(), field_key::year.toString(), field_key::journal.toString(),
        field_key::title.toString(), field_key::reference.toString()};
}

} // namespace cleanup

namespace {

using Json = nlohmann::ordered_json;

// The answer's JSON keys of the fields the passes below read and write.
std::string json_key(QStringView key)
{
    return key.toString().toStdString();
}
// Built once from the field_key constants, so every pass reads and writes the same keys.
const std::string YEAR = json_key(field_key::year);
const std::string JOURNAL = json_key(field_key::journal);
const std::string THEORIES = json_key(field_key::theories_frameworks);
const std::string CONSTRUCTS = json_key(field_key::key_constructs_concepts);

// \d, \s, \w and \b follow Unicode, as the rules expect of them.
constexpr auto kUnicode = QRegularExpression::UseUnicodePropertiesOption;
constexpr auto kUnicodeCaseless
    = QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption;

const QRegularExpression &year_pattern()
{
    // The lookarounds keep a year out of longer numbers: "12019" gives nothing, "in 2019." gives
    // "2019". Only 1900 to 2099 match.
    static const QRegularExpression re(QStringLiteral("(?<!\\d)(19|20)\\d{2}(?!\\d)"), kUnicode);
    return re;
}

const QRegularExpression &volume_tail_pattern()
{
    // Everything from the first volume, issue, number or page word to the end of the line is cut.
    static const QRegularExpression re(
        QStringLiteral("\\b(?:vol\\.?|volume|issue|no\\.?|pp\\.?|pages?)\\b.*$"), kUnicodeCaseless);
    return re;
}

const QRegularExpression &journal_line_pattern()
{
    // Whole words only: "Reviews" does not match, "Review of Finance" does.
    static const QRegularExpression re(
        QStringLiteral("\\b(journal|review|quarterly|bulletin|annals|proceedings|transactions)\\b"), kUnicodeCaseless);
    return re;
}

// Applied to the whole (lower-cased) value.
const QRegularExpression &generic_theory_pattern()
{
    // Anchored at both ends, so only a value that is exactly such a phrase counts as generic;
    // "conceptual framework of trust" does not.
    static const QRegularExpression re(
        QStringLiteral("\\A(?:(conceptual|theoretical)\\s+(framework|model|approach|lens))\\z"), kUnicode);
    return re;
}

const QRegularExpression &named_theory_pattern()
{
    // Case-insensitive, so the first letter may be lower case and the leftmost match wins:
    // "drawing on Social Cognitive Theory" matches whole, which is why lead-in phrases are removed
    // afterwards.
    static const QRegularExpression re(
        QStringLiteral("([A-Z][A-Za-z0-9\\s\\-\u2013\u2014]{3,100}?\\s+(?:theory|framework|model|paradigm))"),
        kUnicodeCaseless);
    return re;
}

const QRegularExpression &lead_in_pattern()
{
    static const QRegularExpression re(
        QStringLiteral("^(grounded in|drawing on|draws on|based on|guided by)\\s+"), kUnicodeCaseless);
    return re;
}

bool in_list(const QString &value, std::initializer_list<const char *> list)
{
    for (const char *member : list) {
        if (value == QLatin1StringView(member))
            return true;
    }
    return false;
}

// Compared with the whole lower-cased value, so "unknown author" is kept.
bool is_placeholder(const QString &lower)
{
    return in_list(lower, {"unknown", "not applicable", "none", "null", "not provided", "n/a", "na"});
}

bool is_empty_marker(const QString &lower)
{
    // Includes the empty string and lone brackets, which validate_article_fields turns into no
    // value.
    return in_list(lower, {"", "unknown", "{", "none", "null", "[", "}", "]"});
}

bool is_useless_theory(const QString &lower)
{
    return in_list(
        lower, {"", "none", "not stated", "not provided", "n/a", "not explicitly stated", "na", "not mentioned"});
}

// Plain substring tests: "six-item scale" holds both "item" and "scale".
bool has_measurement_marker(const QString &lower)
{
    static const char *const markers[] = {"scale", "items", "item", "cronbach", "alpha", "reliability", "validity",
        "questionnaire", "survey", "measured", "assessed using", "operationalised", "operationalized"};
    for (const char *marker : markers) {
        if (lower.contains(QLatin1StringView(marker)))
            return true;
    }
    return false;
}

bool is_generic_framework_name(const QString &lower)
{
    return in_list(lower, {"theoretical model", "conceptual framework", "conceptual model", "theoretical framework"});
}

QString from_json_string(const Json &value)
{
    return bounded_json::string_text(value.get_ref<const std::string &>());
}

// Text form of any JSON value: a string as it is, null as "", a whole number as
// its digits, anything else as compact JSON.
QString value_text(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return from_json_string(value);
    case Json::value_t::null:
        return QString();
    case Json::value_t::number_integer:
        return QString::number(value.get<qint64>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<quint64>());
    case Json::value_t::number_float: {
        // Whole within a double's exact integers: its digits, not "2020.0".
        const double number = value.get<double>();
        // Up to 2^53 every integer is exact as a double: 2020.0 gives "2020", while 2020.5 or 1e20
        // keep their JSON form.
        if (std::trunc(number) == number && std::fabs(number) <= 9007199254740992.0)
            return QString::number(static_cast<qint64>(number));
        return QString::fromStdString(value.dump());
    }
    default:
        return QString::fromStdString(value.dump());
    }
}

Json to_json(const QString &text)
{
    return Json(text.toStdString());
}

QString text_of(const Json &data, const std::string &key)
{
    const auto it = data.find(key);
    // An absent key reads as empty text, the same as null.
    return it == data.end() ? QString() : value_text(*it);
}

void require_object(const Json &data)
{
    if (!data.is_object())
        throw std::invalid_argument("article data is not a JSON object");
}

QString clean_journal(const QString &journal)
{
    QString cut = journal;
    // "Journal of X. Vol 12" becomes "Journal of X. ", and the strip then removes the trailing
    // space and dot.
    cut.remove(volume_tail_pattern());
    return text::strip_chars(cut, u" .;\u2013-");
}

QString first_year(const QString &text)
{
    const QRegularExpressionMatch m = year_pattern().match(text);
    return m.hasMatch() ? m.captured(0) : QString();
}

QString clean_string(const QString &value)
{
    // Quotes go first, so "\"N/A\"" is caught as a placeholder; kept text has inner white-space
    // runs folded to one space.
    const QString text = remove_extra_quotes(value).trimmed();
    if (is_placeholder(text.toLower()))
        return QString();
    return text.simplified();
}

// Lines split at every line-break character (LF, CR, CR LF, VT, FF, FS, GS, RS,
// NEL, LS, PS).
QStringList split_lines(const QString &text)
{
    static const QRegularExpression breaks(
        QStringLiteral("\r\n|[\n\r\u000b\u000c\u001c\u001d\u001e\u0085\u2028\u2029]"));
    QStringList lines = text.split(breaks);
    // A trailing break would leave an empty last line; it is dropped, while empty lines inside
    // stay.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

bool code_point_less(const QString &a, const QString &b)
{
    // By code point, so a character beyond U+FFFF sorts after every BMP character, which UTF-16
    // order does not give for U+E000 to U+FFFF.
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

void append_distinct(QStringList &list, const QString &value)
{
    if (!list.contains(value))
        list.append(value);
}

} // namespace

QString remove_extra_quotes(const QString &text)
{
    // Double quotes are stripped before single ones, so "'x'" wrapped in double quotes ends as x,
    // while '"x"' keeps its double quotes.
    QString result = text.trimmed();
    result = text::strip_chars(result, u"\"");
    result = text::strip_chars(result, u"'");
    return result.trimmed();
}

nlohmann::ordered_json post_process_article_data(const nlohmann::ordered_json &article_data)
{
    require_object(article_data);
    Json result = Json::object();
    // The keys are distinct already: each goes to the end without a look-up,
    // so an answer with many keys costs linear time.
    auto &fields = result.get_ref<Json::object_t &>();
    fields.reserve(article_data.size());
    for (auto it = article_data.begin(); it != article_data.end(); ++it) {
        QString cleaned;
        // Each element is cleaned alone and the join is not cleaned again: ["A", "none"] gives "A,
        // ".
        if (it->is_array()) {
            QStringList parts;
            for (const Json &element : *it)
                parts.append(clean_string(value_text(element)));
            cleaned = parts.join(QStringLiteral(", "));
        } else {
            cleaned = clean_string(value_text(*it));
        }
        fields.emplace_back(it.key(), to_json(cleaned));
    }

    // Runs on the cleaned text: "c. 2019/2020" gives "2019", and "n.d." gives empty text.
    if (result.contains(YEAR)) {
        const QString year = from_json_string(result[YEAR]);
        if (!year.isEmpty())
            result[YEAR] = to_json(first_year(year));
    }
    if (result.contains(JOURNAL)) {
        const QString journal = from_json_string(result[JOURNAL]);
        if (!journal.isEmpty())
            result[JOURNAL] = to_json(clean_journal(journal));
    }
    return result;
}

nlohmann::ordered_json repair_article_fields(const nlohmann::ordered_json &article_data, const QString &src_text)
{
    require_object(article_data);
    Json data = article_data;
    // Both the year and the journal search see only the first 4000 code points of the source.
    const QString head = text::left_code_points(src_text, 4000);

    // Filled only when empty after trimming; the first 19xx or 20xx number in the head wins.
    if (text_of(data, YEAR).trimmed().isEmpty()) {
        const QString year = first_year(head);
        if (!year.isEmpty())
            data[YEAR] = to_json(year);
    }

    if (text_of(data, JOURNAL).trimmed().isEmpty()) {
        for (const QString &line : split_lines(head)) {
            const QString trimmed = line.trimmed();
            // Lines under six code points are skipped; the first longer line with a journal word
            // is cleaned and taken.
            if (text::code_point_count(trimmed) < 6)
                continue;
            if (journal_line_pattern().match(trimmed).hasMatch()) {
                data[JOURNAL] = to_json(clean_journal(trimmed));
                break;
            }
        }
    }
    return data;
}

nlohmann::ordered_json validate_article_fields(const nlohmann::ordered_json &data)
{
    require_object(data);
    Json result = data;
    const QStringList critical = cleanup::critical_keys();
    for (const QString &key : cleanup::required_keys()) {
        const std::string k = key.toStdString();
        // Absent keys, null and markers such as "{" or "unknown" become empty. Absent keys are
        // then added after the answer's own keys, in REVIEW_KEYS order.
        QString value = text_of(result, k.c_str()).trimmed();
        if (is_empty_marker(value.toLower()))
            value.clear();
        if (value.isEmpty() && !critical.contains(key))
            value = QLatin1StringView(cleanup::NOT_EXPLICITLY_STATED);
        result[k] = to_json(value);
    }
    return result;
}

nlohmann::ordered_json recover_theories_from_gpt_fields(const nlohmann::ordered_json &data)
{
    require_object(data);
    const QString t = text_of(data, THEORIES).trimmed().toLower();
    // Any value that is neither useless nor a generic phrase is returned unchanged.
    if (!is_useless_theory(t) && !generic_theory_pattern().match(t).hasMatch())
        return data;

    QStringList sources;
    // Only string fields are read, joined with single spaces, so one match can run across two
    // fields.
    for (const QStringView field : {field_key::theories_frameworks, field_key::summary, field_key::methodology,
             field_key::key_findings, field_key::research_problem}) {
        const std::string key = json_key(field);
        const auto it = data.find(key);
        if (it != data.end() && it->is_string())
            sources.append(from_json_string(*it));
    }
    const QString joined = sources.join(QLatin1Char(' '));

    QStringList found;
    auto matches = named_theory_pattern().globalMatch(joined);
    while (matches.hasNext())
        append_distinct(found, matches.next().captured(1).trimmed());

    QStringList names;
    for (QString name : std::as_const(found)) {
        name.remove(lead_in_pattern());
        append_distinct(names, name.trimmed());
    }

    Json result = data;
    if (names.isEmpty()) {
        result[THEORIES] = cleanup::NOT_EXPLICITLY_STATED;
    } else {
        // Upper case sorts before lower case: "Theory B" comes before "agency theory".
        std::sort(names.begin(), names.end(), code_point_less);
        result[THEORIES] = to_json(names.join(QStringLiteral("; ")));
    }
    return result;
}

nlohmann::ordered_json enforce_theories_frameworks(const nlohmann::ordered_json &data, const QString &source_text)
{
    Q_UNUSED(source_text);
    require_object(data);
    Json result = data;
    const QString value = text_of(data, THEORIES).trimmed();
    // An empty value and the literal phrase, in any case, both become the marker constant.
    if (value.isEmpty() || value.toLower() == QLatin1StringView("not explicitly stated")) {
        result[THEORIES] = cleanup::NOT_EXPLICITLY_STATED;
        return result;
    }

    QSet<QString> seen;
    QStringList kept;
    // Split only at ";". Duplicates are dropped without regard to case before the filters run, and
    // the first spelling is kept: "TAM; tam; survey scale" gives "TAM".
    for (const QString &part : value.split(QLatin1Char(';'))) {
        const QString item = part.trimmed();
        if (item.isEmpty())
            continue;
        const QString lower = item.toLower();
        if (seen.contains(lower))
            continue;
        seen.insert(lower);
        if (has_measurement_marker(lower) || is_generic_framework_name(lower))
            continue;
        kept.append(item);
    }
    // When every item is dropped, the field gets the marker, not empty text.
    result[THEORIES] = kept.isEmpty() ? Json(cleanup::NOT_EXPLICITLY_STATED) : to_json(kept.join(QStringLiteral("; ")));
    return result;
}

nlohmann::ordered_json enforce_key_constructs_concepts(const nlohmann::ordered_json &data, const QString &source_text)
{
    Q_UNUSED(source_text);
    require_object(data);
    Json result = data;
    QString value = text_of(data, CONSTRUCTS).trimmed();
    // Empty constructs stay empty text, never the marker.
    if (value.isEmpty()) {
        result[CONSTRUCTS] = "";
        return result;
    }

    // Commas separate terms too, and the output always uses "; ": "trust, Trust; risk" gives
    // "trust; risk".
    value.replace(QLatin1Char(','), QLatin1Char(';'));
    QSet<QString> seen;
    QStringList kept;
    for (const QString &part : value.split(QLatin1Char(';'))) {
        const QString item = part.trimmed();
        if (item.isEmpty())
            continue;
        const QString lower = item.toLower();
        if (seen.contains(lower))
            continue;
        seen.insert(lower);
        kept.append(item);
    }
    result[CONSTRUCTS] = to_json(kept.join(QStringLiteral("; ")));
    return result;
}

} // namespace pelorin
