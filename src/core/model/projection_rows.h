#pragma once

#include <QString>
#include <QStringView>
#include <QVariant>

#include <array>
#include <cstddef>
#include <variant>

namespace pelorin {

// One entry of a row type's key table: the key and the member that holds its
// value. Each row type answers value(key) from its one table.
template<typename Row> struct RowMember
{
    QStringView key;
    std::variant<qint64 Row::*, QString Row::*, QVariant Row::*> member;
};

// The value of key in row through its table; an unknown key gives an invalid QVariant.
template<typename Row, std::size_t N>
QVariant row_value(const Row &row, const std::array<RowMember<Row>, N> &table, QStringView key)
{
    for (const RowMember<Row> &entry : table) {
        if (entry.key == key)
            return std::visit([&row](auto member) { return QVariant(row.*member); }, entry.member);
    }
    return {};
}

// The synthesis projection row (synthesis matrix, overlap grid) and the light
// article view both builders read. The store fills every key with trimmed
// text; a matrix field value may also be a list, a map, a number or text
// holding JSON (an invalid QVariant means the field is absent).
struct ArticleForMatrix
{
    qint64 id = 0;
    QString title;
    QString authors;
    QString year;
    QString citation;
    QVariant theory;
    QVariant constructs;
    QVariant method;
    QVariant sample; // the store leaves it empty: records have no sample field
    QVariant context;
    QVariant key_findings;
    QVariant research_gap;

    // The value of a key ("id", "title", "theory", ...); an unknown key gives an invalid value.
    QVariant value(QStringView key) const;
};

// A source of the overlap grid is the same view; the grid reads its five fields.
using ArticleForOverlap = ArticleForMatrix;

// The components projection row (components matrix, theme matrix): texts
// trimmed. `research_gap` is the identified research gaps without fallback
// and `context` the journal. The components matrix adds `author_year`, the
// theme matrix `citation`; the store leaves both empty.
struct ComponentsRow
{
    qint64 id = 0;
    QString title;
    QString authors;
    QString year;
    QString author_year;
    QString citation;
    QString reference;
    QString summary;
    QString research_gap;
    QString research_problem;
    QString theories_frameworks;
    QString key_constructs_concepts;
    QString methodology;
    QString context;
    QString key_findings;

    // The text of a key; the research-gaps field key reads `research_gap`.
    // An unknown key gives empty text.
    QString value(QStringView key) const;
};

} // namespace pelorin
