#pragma once

#include <QByteArray>
#include <QFlags>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace pelorin {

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

    // The text of a field by key (null or an unknown key gives empty text).
    QString field(QStringView key) const;
    // The same, keeping null apart from empty.
    std::optional<QString> optional_field(QStringView key) const;
    // Sets the field of that key; false for an unknown key.
    bool set_field(QStringView key, std::optional<QString> value);
};

// What a text field of a record takes part in.
enum class FieldRole : unsigned {
    Review = 1u << 0, // one of the twelve review fields an analysis fills (REVIEW_KEYS)
    Searchable = 1u << 1, // part of the library filter's search text
    Details = 1u << 2, // a row of the article details window
    DetailsWhenEmpty = 1u << 3, // that row is shown even when empty, as "Not explicitly stated"
};
Q_DECLARE_FLAGS(FieldRoles, FieldRole)
Q_DECLARE_OPERATORS_FOR_FLAGS(FieldRoles)

// One text field of a record. The one place that maps a field name to a
// record member: everything that lists review fields is made from this table.
struct ReviewField
{
    QString key; // the article dictionary's key
    QString column; // the column of journal_reviews
    QString label; // as the printed details show it ("Identified Research Gaps")
    QString short_label; // as the evidence views, the details window and the export note show it ("Research gap")
    // The stored text, or nullptr for SQL NULL; never copies.
    const QString *(*read)(const JournalReview &record);
    // Sets the field; nullopt stores SQL NULL (empty text for a NOT NULL column).
    void (*write)(JournalReview &record, std::optional<QString> value);
    FieldRoles roles;
    // Position of the field's line in the note of RIS and BibTeX exports
    // (labelled with short_label), or -1 when the note leaves it out.
    int note_position = -1;
    // A key of the details dictionary whose value the details window shows
    // when this field is empty (values arriving under an older name).
    QString details_alternate {};

    bool has(FieldRole role) const { return roles.testFlag(role); }
};

// The record's text fields: the twelve review fields in column order, then
// pdf_path and pdf_sha256.
const QList<ReviewField> &review_fields();
// The field of that key, or nullptr.
const ReviewField *find_review_field(QStringView key);
// The fields that have the role, in table order.
QList<const ReviewField *> review_fields_with(FieldRole role);
// Their keys.
QStringList review_keys_with(FieldRole role);
// The fields of the export note, in note order.
QList<const ReviewField *> export_note_fields();

// The twelve review fields, in column order.
inline const QStringList REVIEW_KEYS = review_keys_with(FieldRole::Review);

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
