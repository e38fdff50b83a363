#include "model/article.h"

namespace pelorin {

const QList<ReviewField> &review_fields()
{
    using R = const JournalReview &;
    static const QList<ReviewField> fields = {
        {QStringLiteral("title"), QStringLiteral("Title"), [](R r) -> std::optional<QString> { return r.title; }},
        {QStringLiteral("authors"), QStringLiteral("Authors"), [](R r) -> std::optional<QString> { return r.authors; }},
        {QStringLiteral("year"), QStringLiteral("Year"), [](R r) { return r.year; }},
        {QStringLiteral("journal"), QStringLiteral("Journal"), [](R r) { return r.journal; }},
        {QStringLiteral("reference"), QStringLiteral("Reference"), [](R r) { return r.reference; }},
        {QStringLiteral("summary"), QStringLiteral("Summary"), [](R r) { return r.summary; }},
        {QStringLiteral("identified_research_gaps"), QStringLiteral("Identified Research Gaps"),
            [](R r) { return r.identified_research_gaps; }},
        {QStringLiteral("research_problem"), QStringLiteral("Research Problem"),
            [](R r) { return r.research_problem; }},
        {QStringLiteral("theories_frameworks"), QStringLiteral("Theories & Frameworks"),
            [](R r) { return r.theories_frameworks; }},
        {QStringLiteral("key_constructs_concepts"), QStringLiteral("Key Constructs & Concepts"),
            [](R r) { return r.key_constructs_concepts; }},
        {QStringLiteral("methodology"), QStringLiteral("Methodology"), [](R r) { return r.methodology; }},
        {QStringLiteral("key_findings"), QStringLiteral("Key Findings"), [](R r) { return r.key_findings; }},
        {QStringLiteral("pdf_path"), QStringLiteral("Pdf Path"), [](R r) { return r.pdf_path; }},
        {QStringLiteral("pdf_sha256"), QStringLiteral("Pdf Sha256"), [](R r) { return r.pdf_sha256; }},
    };
    return fields;
}

const ReviewField *find_review_field(QStringView key)
{
    for (const ReviewField &field : review_fields()) {
        if (field.key == key)
            return &field;
    }
    return nullptr;
}

std::optional<QString> JournalReview::optional_field(QStringView key) const
{
    const ReviewField *found = find_review_field(key);
    return found ? found->read(*this) : std::nullopt;
}

QString JournalReview::field(QStringView key) const
{
    return optional_field(key).value_or(QString());
}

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

QString ArticleDict::text(const QString &key) const
{
    const QVariant v = value(key);
    return v.isNull() ? QString() : v.toString();
}

ArticleDict ArticleDict::from_distinct_items(QList<QPair<QString, QVariant>> items)
{
    ArticleDict dict;
    dict.m_items = std::move(items);
    return dict;
}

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
