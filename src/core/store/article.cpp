/*
 * Looks up a JournalReview's text fields by name and keeps an ArticleDict, a small list of
 * key/value pairs in insertion order with a linear scan for each lookup. details_dict_from_record
 * joins the two: it builds a dict from a record, id first, then REVIEW_KEYS in their order, then
 * flagged.
 */
#include "store/article.h"

namespace pelorin {

// Fourteen fixed key names map to members; any other key gives nullopt.
std::optional<QString> JournalReview::optional_field(QStringView key) const
{
    if (key == u"title")
        return title;
    if (key == u"authors")
        return authors;
    if (key == u"year")
        return year;
    if (key == u"journal")
        return journal;
    if (key == u"reference")
        return reference;
    if (key == u"summary")
        return summary;
    if (key == u"identified_research_gaps")
        return identified_research_gaps;
    if (key == u"research_problem")
        return research_problem;
    if (key == u"theories_frameworks")
        return theories_frameworks;
    if (key == u"key_constructs_concepts")
        return key_constructs_concepts;
    if (key == u"methodology")
        return methodology;
    if (key == u"key_findings")
        return key_findings;
    if (key == u"pdf_path")
        return pdf_path;
    if (key == u"pdf_sha256")
        return pdf_sha256;
    return std::nullopt;
}

// Gives empty text both for an unknown key and for a field without a value.
QString JournalReview::field(QStringView key) const
{
    return optional_field(key).value_or(QString());
}

// Each lookup scans the pairs in order and stops at the first equal key.
bool ArticleDict::contains(const QString &key) const
{
    for (const auto &item : m_items) {
        if (item.first == key)
            return true;
    }
    return false;
}

QVariant ArticleDict::value(const QString &key) const
{
    for (const auto &item : m_items) {
        if (item.first == key)
            return item.second;
    }
    return {};
}

// Both a missing key and a null value give empty text.
QString ArticleDict::text(const QString &key) const
{
    const QVariant v = value(key);
    return v.isNull() ? QString() : v.toString();
}

// An existing key keeps its position and gets the new value; a new key goes to the end. So set
// never makes duplicates.
void ArticleDict::set(const QString &key, const QVariant &value)
{
    for (auto &item : m_items) {
        if (item.first == key) {
            item.second = value;
            return;
        }
    }
    m_items.append({key, value});
}

void ArticleDict::remove(const QString &key)
{
    m_items.removeIf([&key](const QPair<QString, QVariant> &item) { return item.first == key; });
}

QStringList ArticleDict::keys() const
{
    QStringList result;
    result.reserve(m_items.size());
    for (const auto &item : m_items)
        result.append(item.first);
    return result;
}

// Every key is present even without a value: an absent field or flag is stored as a null QVariant
// rather than left out.
ArticleDict details_dict_from_record(const JournalReview &record)
{
    ArticleDict dict;
    dict.set(QStringLiteral("id"), record.id);
    for (const QString &key : REVIEW_KEYS) {
        const std::optional<QString> v = record.optional_field(key);
        dict.set(key, v ? QVariant(*v) : QVariant());
    }
    dict.set(QStringLiteral("flagged"), record.flagged ? QVariant(*record.flagged) : QVariant());
    return dict;
}

} // namespace pelorin
