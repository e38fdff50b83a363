/*
 * A flat, read-only table model over a fixed list of CellArticleRow, with one row per article and
 * three columns: title, authors and year. The rows are set only in the constructor, so the model
 * never emits reset or insert signals. data returns the same text for the display and tooltip
 * roles, so text cut off in a column can still be read on hover. It centres the year and
 * left-aligns the other columns. Header labels are given only for horizontal display; every other
 * header request goes to the base class.
 */
#include "matrices/cell_articles_table_model.h"

namespace pelorin::ui {

namespace {
// The enum values are the column indices, and ColumnCount is the number of columns.
enum Column { Title = 0, Authors = 1, Year = 2, ColumnCount = 3 };
} // namespace

CellArticlesTableModel::CellArticlesTableModel(QList<CellArticleRow> rows, QObject *parent)
    : QAbstractTableModel(parent)
    , m_rows(std::move(rows))
{
}

int CellArticlesTableModel::rowCount(const QModelIndex &parent) const
{
    // Only the invisible root has children, so any valid parent has no rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CellArticlesTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CellArticlesTableModel::data(const QModelIndex &index, int role) const
{
    // Out-of-range indices get an empty QVariant. For example, row 5 of a 5-row list.
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= ColumnCount)
        return {};
    const CellArticleRow &row = m_rows.at(index.row());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case Title:
            return row.title;
        case Authors:
            return row.authors;
        // Only the Year column can reach this branch, since columns at ColumnCount or beyond have
        // already returned.
        default:
            return row.year;
        }
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(
            index.column() == Year ? Qt::Alignment(Qt::AlignCenter) : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
    return {};
}

QVariant CellArticlesTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        switch (section) {
        case Title:
            return QStringLiteral("Title");
        case Authors:
            return QStringLiteral("Author(s)");
        case Year:
            return QStringLiteral("Year");
        default:
            break;
        }
    }
    // Vertical headers, other roles and unknown sections keep the base class behaviour.
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags CellArticlesTableModel::flags(const QModelIndex &index) const
{
    // The cells can be selected but never edited, because ItemIsEditable is left out.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace pelorin::ui
