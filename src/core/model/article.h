#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace pelorin {

// The twelve review fields, in column order.
inline const QStringList REVIEW_KEYS = {
    QStringLiteral("title"),
    QStringLiteral("authors"),
    QStringLiteral("year"),
    QStringLiteral("journal"),
    QStringLiteral("reference"),
    QStringLiteral("summary"),
    QStringLiteral("identified_research_gaps"),
    QStringLiteral("research_problem"),
    QStringLiteral("theories_frameworks"),
    QStringLiteral("key_constructs_concepts"),
    QStringLiteral("methodology"),
    QStringLiteral("key_findings"),
};

// One row of journal_reviews: a value snapshot with every column loaded.
// Nullable columns are optionals; an absent optional is SQL NULL.
struct JournalReview
{
    qint64 id = 0;
    QString title;
    QString authors;
    std::optional<QString> year;
    std::optional<QString> journal;
    std::optional<QString> reference;
    std::optional<QString> summary;
    std::optional<QString> identified_research_gaps;
    std::optional<QString> research_problem;
    std::optional<QString> theories_frameworks;
    std::optional<QString> key_constructs_concepts;
    std::optional<QString> methodology;
    std::optional<QString> key_findings;
    std::optional<bool> flagged;
    QByteArray pdf_data; // legacy inline copy; empty when NULL
    bool has_pdf_data_column_value = false; // true when pdf_data is not NULL
    std::optional<QString> pdf_path;
    std::optional<qint64> pdf_size;
    std::optional<QString> pdf_sha256;
    std::optional<bool> is_external;

    bool is_flagged() const { return flagged.value_or(false); }
    // True when the record has a stored copy or a legacy inline copy.
    bool has_pdf() const { return !pdf_path.value_or(QString()).isEmpty() || !pdf_data.isEmpty(); }

    // The text of a review field by column name (null gives empty text).
    QString field(QStringView key) const;
    // The same, keeping null apart from empty.
    std::optional<QString> optional_field(QStringView key) const;
};

// One text field of a record: its key (the column name), its label as the
// printed details show it, and how to read it from a record (null stays
// apart from empty).
struct ReviewField
{
    QString key;
    QString label;
    std::optional<QString> (*read)(const JournalReview &record);
};

// The record's text fields by key: the twelve review fields in REVIEW_KEYS
// order, then pdf_path and pdf_sha256. The one place that maps a field name
// to a record member.
const QList<ReviewField> &review_fields();
// The field of that key, or nullptr.
const ReviewField *find_review_field(QStringView key);

// A plain ordered map from field key to value: the article dictionary.
// A null QVariant is a null value; consumers read it as empty text.
class ArticleDict
{
public:
    ArticleDict() = default;
    // A dictionary of these items, in their order; their keys must be
    // distinct (no look-up is made, so building it costs linear time).
    static ArticleDict from_distinct_items(QList<QPair<QString, QVariant>> items);

    bool contains(const QString &key) const;
    QVariant value(const QString &key) const;
    // The value as text; null or missing gives empty text.
    QString text(const QString &key) const;
    // Sets the value, keeping the key's position or appending it.
    void set(const QString &key, const QVariant &value);
    void remove(const QString &key);
    QStringList keys() const;
    const QList<QPair<QString, QVariant>> &items() const { return m_items; }
    qsizetype size() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    bool operator==(const ArticleDict &other) const { return m_items == other.m_items; }

private:
    QList<QPair<QString, QVariant>> m_items;
};

// The details dictionary: id, the twelve review keys, flagged.
ArticleDict details_dict_from_record(const JournalReview &record);

} // namespace pelorin
