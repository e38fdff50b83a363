/*
 * Presents an optional SynthesisMatrixResult to a Qt view. Column 0 holds the row labels, and
 * column c holds result column c - 1. set_result swaps the whole result inside a model reset.
 * rowCount and columnCount are zero while no result is present. data and headerData compute texts,
 * tooltips, shading and fonts for each role from grid lookups each time the view asks, with
 * heat_alpha turning a cell's article count into a shading strength.
 */
#include "matrices/synthesis_matrix_table_model.h"

#include "matrices/evidence_view_parts.h"

#include <QApplication>
#include <QBrush>
#include <QFont>

namespace pelorin::ui {

SynthesisMatrixTableModel::SynthesisMatrixTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void SynthesisMatrixTableModel::set_result(std::optional<SynthesisMatrixResult> result)
{
    // A full reset makes attached views drop their old rows, columns and selection, since both
    // axes can change size.
    beginResetModel();
    m_result = std::move(result);
    endResetModel();
}

QList<qint64> SynthesisMatrixTableModel::cell_article_ids(int row, int column) const
{
    // Valid columns run from 1 to cols.size(): with 3 result columns, table columns 1–3 map to
    // grid columns 0–2.
    if (!m_result || column < 1 || row < 0 || row >= m_result->rows.size() || column > m_result->cols.size())
        return {};
    const MatrixCell *cell = m_result->grid.find(row, column - 1);
    return cell ? cell->article_ids : QList<qint64>();
}

// Banded shading: a count of 1 gives 30, 2–3 give 55, 4–5 give 82, and 6 or more give 105. data
// never asks for a count of 0, because empty cells get no background.
int SynthesisMatrixTableModel::heat_alpha(qsizetype count)
{
    if (count >= 6)
        return 105;
    if (count >= 4)
        return 82;
    if (count >= 2)
        return 55;
    return 30;
}

int SynthesisMatrixTableModel::rowCount(const QModelIndex &parent) const
{
    return (parent.isValid() || !m_result) ? 0 : int(m_result->rows.size());
}

int SynthesisMatrixTableModel::columnCount(const QModelIndex &parent) const
{
    return (parent.isValid() || !m_result) ? 0 : int(m_result->cols.size()) + 1;
}

QString SynthesisMatrixTableModel::row_field_label() const
{
    // Falls back to the raw field key when it has no label. These private helpers dereference
    // m_result without checking it, so callers must confirm a result first, as data and headerData
    // do.
    return FIELD_LABELS.value(m_result->row_field, m_result->row_field);
}

QString SynthesisMatrixTableModel::col_field_label() const
{
    return FIELD_LABELS.value(m_result->col_field, m_result->col_field);
}

QString SynthesisMatrixTableModel::row_line(int row) const
{
    return row_field_label() + QStringLiteral(": ") + m_result->row_tooltips.value(row);
}

QString SynthesisMatrixTableModel::col_line(int col) const
{
    return col_field_label() + QStringLiteral(": ") + m_result->col_tooltips.value(col);
}

qsizetype SynthesisMatrixTableModel::cell_count(int row, int col) const
{
    // A cell missing from the grid counts as 0.
    const MatrixCell *cell = m_result->grid.find(row, col);
    return cell ? cell->count() : 0;
}

QString SynthesisMatrixTableModel::cell_tooltip(int row, int col, qsizetype count) const
{
    const QString axes = row_line(row) + u'\n' + col_line(col);
    if (count == 0)
        return axes + QStringLiteral("\n\nNo intersecting articles for this pairing.");
    return axes + QStringLiteral("\n\nContributing articles: ") + QString::number(count)
        + QStringLiteral("\nArticles with this ") + row_field_label().toLower() + QStringLiteral(": ")
        + QString::number(m_result->row_counts.value(row)) + QStringLiteral("\nArticles with this ")
        + col_field_label().toLower() + QStringLiteral(": ") + QString::number(m_result->col_counts.value(col))
        + QStringLiteral("\n\nDouble click to open the contributing articles.");
}

QVariant SynthesisMatrixTableModel::data(const QModelIndex &index, int role) const
{
    // Also rejects indexes from before a reset that now lie outside the current result.
    if (!m_result || !index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const int row = index.row();
    if (index.column() == 0) {
        switch (role) {
        case Qt::DisplayRole:
            return m_result->row_display_labels.value(row);
        case Qt::ToolTipRole:
            return QString(row_line(row) + QStringLiteral("\nArticles with this ") + row_field_label().toLower()
                + QStringLiteral(": ") + QString::number(m_result->row_counts.value(row)));
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        case Qt::BackgroundRole:
            return QBrush(evidence_view::label_column_background());
        case Qt::FontRole:
            return QApplication::font();
        default:
            return {};
        }
    }
    const int col = index.column() - 1;
    const qsizetype count = cell_count(row, col);
    switch (role) {
    case Qt::DisplayRole:
        // Empty cells show no text, which keeps blank cells blank as the dialog's hint describes.
        return count == 0 ? QString() : QString::number(count);
    case Qt::ToolTipRole:
        return cell_tooltip(row, col, count);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    case Qt::BackgroundRole:
        if (count == 0)
            return {};
        return QBrush(evidence_view::heat_colour(heat_alpha(count)));
    case Qt::ForegroundRole:
        if (count == 0)
            return {};
        return QBrush(evidence_view::populated_text_colour());
    case Qt::FontRole: {
        QFont font = QApplication::font();
        // Cells with 3 or more articles are drawn in bold.
        font.setBold(count >= 3);
        return font;
    }
    default:
        return {};
    }
}

QVariant SynthesisMatrixTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and out-of-range sections fall back to the base class.
    if (orientation != Qt::Horizontal || !m_result || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    if (section == 0) {
        if (role == Qt::DisplayRole)
            return row_field_label();
        if (role == Qt::ToolTipRole)
            return QString(QStringLiteral("Row axis: ") + row_field_label());
        return {};
    }
    const int col = section - 1;
    if (role == Qt::DisplayRole)
        return m_result->col_display_labels.value(col);
    if (role == Qt::ToolTipRole)
        return QString(col_line(col) + QStringLiteral("\nArticles with this ") + col_field_label().toLower()
            + QStringLiteral(": ") + QString::number(m_result->col_counts.value(col)));
    return {};
}

Qt::ItemFlags SynthesisMatrixTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Cells can be selected but never edited.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace pelorin::ui
