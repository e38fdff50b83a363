/*
 * Defines the one table of review fields and the lookups built on it. Each entry pairs a key with
 * column and display names, accessor functions and roles. Lookups select fields by key, by role or
 * by export-note order, and map fields to SQL column types. JournalReview's access by key goes
 * through these accessors, so a key that names no field reads as absent and cannot be written.
 * ArticleDict is an ordered list of key/value pairs with linear lookups, and
 * details_dict_from_record fills one from a record.
 */
#include "model/article.h"

#include "model/field_key.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace pelorin {

namespace {

using R = const JournalReview &;
using W = JournalReview &;
using Text = std::optional<QString>;

// Read and write accessors of a member; a NOT NULL member reads as present
// and stores null as empty text.
template<Text JournalReview::*M> const QString *read_nullable(R r)
{
    // A null optional gives nullptr, so callers can tell an absent value from empty text.
    return (r.*M) ? &*(r.*M) : nullptr;
}
template<Text JournalReview::*M> void write_nullable(W r, Text value)
{
    // Stores the value as given, nullopt included, so the member can become null.
    r.*M = std::move(value);
}
template<QString JournalReview::*M> const QString *read_required(R r)
{
    // A required member always exists, so this never gives nullptr.
    return &(r.*M);
}
template<QString JournalReview::*M> void write_required(W r, Text value)
{
    // Null becomes empty text. For example, set_field(title key, nullopt) leaves the title as "".
    r.*M = value.value_or(QString());
}

// Each macro expands to the read and write pointers for one member, filling that pair in a table
// entry.
#define PELORIN_NULLABLE(member) &read_nullable<&JournalReview::member>, &write_nullable<&JournalReview::member>
#define PELORIN_REQUIRED(member) &read_required<&JournalReview::member>, &write_required<&JournalReview::member>

// REVIEW fields are reviewed and searched, and DETAILS fields are shown in details as well. The
// two pdf entries below get no role, so no role query ever returns them.
constexpr FieldRoles REVIEW = FieldRole::Review | FieldRole::Searchable;
constexpr FieldRoles DETAILS = REVIEW | FieldRole::Details;

} // namespace

// Built once on first use and never changed afterwards. This keeps the pointers handed out by the
// lookups valid, and the order of this list decides the order of every role query.
const QList<ReviewField> &review_fields()
{
    // clang-format off
    static const QList<ReviewField> fields = {
        {field_key::title.toString(), u"title"_s, u"Title"_s, u"Title"_s,
            PELORIN_REQUIRED(title), DETAILS},
        {field_key::authors.toString(), u"authors"_s, u"Authors"_s, u"Authors"_s,
            PELORIN_REQUIRED(authors), REVIEW},
        {field_key::year.toString(), u"year"_s, u"Year"_s, u"Year"_s,
            PELORIN_NULLABLE(year), REVIEW},
        {field_key::journal.toString(), u"journal"_s, u"Journal"_s, u"Context"_s,
            PELORIN_NULLABLE(journal), REVIEW, 5},
        {field_key::reference.toString(), u"reference"_s, u"Reference"_s, u"Reference"_s,
            PELORIN_NULLABLE(reference), DETAILS},
        {field_key::summary.toString(), u"summary"_s, u"Summary"_s, u"Summary"_s,
            PELORIN_NULLABLE(summary), DETAILS},
        {field_key::identified_research_gaps.toString(), u"identified_research_gaps"_s,
            u"Identified Research Gaps"_s, u"Research gap"_s,
            PELORIN_NULLABLE(identified_research_gaps), DETAILS, 0, u"research_gap"_s},
        {field_key::research_problem.toString(), u"research_problem"_s, u"Research Problem"_s,
            u"Research problem"_s, PELORIN_NULLABLE(research_problem), DETAILS, 1},
        {field_key::theories_frameworks.toString(), u"theories_frameworks"_s, u"Theories & Frameworks"_s,
            u"Theories / Frameworks"_s, PELORIN_NULLABLE(theories_frameworks),
            DETAILS | FieldRole::DetailsWhenEmpty, 2},
        {field_key::key_constructs_concepts.toString(), u"key_constructs_concepts"_s,
            u"Key Constructs & Concepts"_s, u"Key Constructs / Concepts"_s,
            PELORIN_NULLABLE(key_constructs_concepts), DETAILS, 3},
        {field_key::methodology.toString(), u"methodology"_s, u"Methodology"_s, u"Methodology"_s,
            PELORIN_NULLABLE(methodology), DETAILS, 4},
        {field_key::key_findings.toString(), u"key_findings"_s, u"Key Findings"_s, u"Key findings"_s,
            PELORIN_NULLABLE(key_findings), DETAILS, 6, u"findings"_s},
        {field_key::pdf_path.toString(), u"pdf_path"_s, u"Pdf Path"_s, QString(),
            PELORIN_NULLABLE(pdf_path), {}},
        {field_key::pdf_sha256.toString(), u"pdf_sha256"_s, u"Pdf Sha256"_s, QString(),
            PELORIN_NULLABLE(pdf_sha256), {}},
    };
    // clang-format on
    return fields;
}

#undef PELORIN_NULLABLE
#undef PELORIN_REQUIRED

QString column_sql_type(const ReviewField &field)
{
    // Short texts are VARCHAR; the two NOT NULL ones are the record's title
    // and authors; the longer review texts are TEXT.
    static const QList<QPair<QStringView, QString>> types = {
        {field_key::title, u"VARCHAR NOT NULL"_s},
        {field_key::authors, u"VARCHAR NOT NULL"_s},
        {field_key::year, u"VARCHAR"_s},
        {field_key::journal, u"VARCHAR"_s},
        {field_key::reference, u"VARCHAR"_s},
        {field_key::pdf_path, u"VARCHAR"_s},
        {field_key::pdf_sha256, u"VARCHAR"_s},
    };
    // Linear scan with TEXT as the default. For example, summary is not listed and gets "TEXT",
    // while year gets "VARCHAR".
    for (const auto &[key, type] : types) {
        if (field.key == key)
            return type;
    }
    return u"TEXT"_s;
}

const ReviewField *find_review_field(QStringView key)
{
    // First match wins. An unknown key gives nullptr, which the JournalReview accessors below turn
    // into absent or false.
    for (const ReviewField &field : review_fields()) {
        if (field.key == key)
            return &field;
    }
    return nullptr;
}

QList<const ReviewField *> review_fields_with(FieldRole role)
{
    QList<const ReviewField *> result;
    for (const ReviewField &field : review_fields()) {
        if (field.has(role))
            result.append(&field);
    }
    return result;
}

QStringList review_keys_with(FieldRole role)
{
    QStringList keys;
    for (const ReviewField *field : review_fields_with(role))
        keys.append(field->key);
    return keys;
}

QList<const ReviewField *> export_note_fields()
{
    QList<const ReviewField *> result;
    for (const ReviewField &field : review_fields()) {
        // Only fields with a note position of zero or more take part.
        if (field.note_position >= 0)
            result.append(&field);
    }
    // std::sort is not stable, so fields with equal positions come out in no fixed order.
    std::sort(result.begin(), result.end(),
        [](const ReviewField *a, const ReviewField *b) { return a->note_position < b->note_position; });
    return result;
}

std::optional<QString> JournalReview::optional_field(QStringView key) const
{
    const ReviewField *found = find_review_field(key);
    if (!found)
        return std::nullopt;
    const QString *value = found->read(*this);
    // Gives nullopt both for an unknown key and for a null member. The caller cannot tell these
    // two cases apart.
    return value ? std::optional<QString>(*value) : std::nullopt;
}

QString JournalReview::field(QStringView key) const
{
    const ReviewField *found = find_review_field(key);
    const QString *value = found ? found->read(*this) : nullptr;
    // Unknown keys and null members both read as empty text.
    return value ? *value : QString();
}

bool JournalReview::set_field(QStringView key, std::optional<QString> value)
{
    const ReviewField *found = find_review_field(key);
    if (!found)
        return false;
    // Returns true for any known key, even when a required member turns null into empty text.
    found->write(*this, std::move(value));
    return true;
}

// Lookups scan the list in order, so the first pair with a key decides the result.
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
    // A missing or null value reads as empty text, not as a converted null.
    return v.isNull() ? QString() : v.toString();
}

// Takes the items as they are, with no check for repeated keys. A repeated key would shadow the
// later pairs in contains, value and set.
ArticleDict ArticleDict::from_distinct_items(QList<QPair<QString, QVariant>> items)
{
    ArticleDict dict;
    dict.m_items = std::move(items);
    return dict;
}

void ArticleDict::set(const QString &key, const QVariant &value)
{
    // An existing key is replaced in place and keeps its position. A new key goes at the end, so
    // the dict keeps insertion order.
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
    // Removes every pair with that key, not just the first.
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
    // Each review key gets an entry. A null field, or a key that names no field, is stored as a
    // null QVariant.
    for (const QString &key : REVIEW_KEYS) {
        const std::optional<QString> v = record.optional_field(key);
        dict.set(key, v ? QVariant(*v) : QVariant());
    }
    // Keys come out as id, then the review keys, then flagged. An absent flag is stored as null
    // rather than false.
    dict.set(QStringLiteral("flagged"), record.flagged ? QVariant(*record.flagged) : QVariant());
    return dict;
}

} // namespace pelorin
