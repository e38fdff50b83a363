#pragma once

#include "evidence/build_control.h"
#include "model/article.h"
#include "model/field_key.h"
#include "model/projection_rows.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace pelorin {

// The fields that can serve as an axis of the synthesis matrix, in picker order.
inline const QStringList MATRIX_FIELDS = {
    QStringLiteral("theory"),
    QStringLiteral("constructs"),
    QStringLiteral("method"),
    QStringLiteral("sample"),
    QStringLiteral("context"),
    field_key::key_findings.toString(),
    QStringLiteral("research_gap"),
};

// Human labels of the matrix fields.
inline const QHash<QString, QString> FIELD_LABELS = {
    {QStringLiteral("theory"), QStringLiteral("Theory")},
    {QStringLiteral("constructs"), QStringLiteral("Constructs")},
    {QStringLiteral("method"), QStringLiteral("Method")},
    {QStringLiteral("sample"), QStringLiteral("Sample")},
    {QStringLiteral("context"), QStringLiteral("Context")},
    {field_key::key_findings.toString(), QStringLiteral("Key findings")},
    {QStringLiteral("research_gap"), QStringLiteral("Research gap")},
};

// Converts a keyed row. Throws std::invalid_argument "DB row missing 'id'"
// without an id, and std::invalid_argument when the id is not an integer.
ArticleForMatrix article_from_db_row(const ArticleDict &row);
// A projection row as it is, with the citation rule applied.
ArticleForMatrix article_from_db_row(const ArticleForMatrix &row);
// The article of a components row: its id, citation, context, key findings
// and research gap.
ArticleForMatrix article_from_db_row(const ComponentsRow &row);

// One populated intersection.
struct MatrixCell
{
    QString value; // the count in decimal
    QList<qint64> article_ids; // distinct, ascending

    qsizetype count() const { return article_ids.size(); }
    bool operator==(const MatrixCell &other) const = default;
};

// The (row, column, count) of the peak cell.
struct StrongestCell
{
    int row = 0;
    int col = 0;
    qsizetype count = 0;
    bool operator==(const StrongestCell &other) const = default;
};

// The populated cells of a matrix keyed by (row index, column index), in the
// order in which they were made.
class MatrixGrid
{
public:
    struct Entry
    {
        int row = 0;
        int col = 0;
        MatrixCell cell;
        bool operator==(const Entry &other) const = default;
    };

    // Adds a cell, or replaces the cell already at that position.
    void insert(int row, int col, const MatrixCell &cell);
    // The cell at (row, col), or nullptr when the pair has no cell.
    const MatrixCell *find(int row, int col) const;
    bool contains(int row, int col) const { return find(row, col) != nullptr; }
    const QList<Entry> &entries() const { return m_entries; }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    bool operator==(const MatrixGrid &other) const { return m_entries == other.m_entries; }

private:
    static quint64 key(int row, int col) { return (quint64(quint32(row)) << 32) | quint32(col); }

    QList<Entry> m_entries;
    QHash<quint64, qsizetype> m_index;
};

// The whole matrix. Row i and column j always refer to positions in rows/cols.
struct SynthesisMatrixResult
{
    QString row_field;
    QString col_field;
    QStringList rows;
    QStringList cols;
    QStringList row_display_labels;
    QStringList col_display_labels;
    QStringList row_tooltips;
    QStringList col_tooltips;
    MatrixGrid grid;
    QList<int> row_counts;
    QList<int> col_counts;
    std::optional<StrongestCell> strongest_cell;

    // Grid entries whose count is above 0.
    qsizetype populated_cell_count() const;
    // The union of the ids of all cells, distinct and ascending.
    QList<qint64> represented_article_ids() const;
    qsizetype represented_article_count() const { return represented_article_ids().size(); }

    bool operator==(const SynthesisMatrixResult &other) const = default;
};

// Cross-tabulates two fields over a list of articles.
class SynthesisMatrixBuilder
{
public:
    explicit SynthesisMatrixBuilder(QList<ArticleForMatrix> articles,
        QString empty_label = QStringLiteral("Unspecified"), int max_unique_values = 250);

    // Throws std::invalid_argument "Invalid row_field: <key>", "Invalid col_field: <key>"
    // or "row_field and col_field must be different", tested in that order.
    static void validate_fields(const QString &row_field, const QString &col_field);

    SynthesisMatrixResult build(const QString &row_field, const QString &col_field) const;
    // The same on a worker: counts each article read in control.done, and
    // gives nothing once control.cancelled is set.
    std::optional<SynthesisMatrixResult> build(
        const QString &row_field, const QString &col_field, BuildControl &control) const;

    // A new result keeping only the cells with at least minimum_count articles.
    static SynthesisMatrixResult filter_result_by_minimum_count(const SynthesisMatrixResult &result, int minimum_count);

    const QList<ArticleForMatrix> &articles() const { return m_articles; }

private:
    QList<ArticleForMatrix> m_articles;
    QString m_emptyLabel;
    int m_maxUniqueValues;
};

} // namespace pelorin
