/*
 * A table model that holds no row data of its own. Each call fetches the row's record from the
 * LibraryView and formats it, and the view's reset and flag signals become model resets and
 * single-cell updates. Columns before FlagColumn carry text and can be selected. The flag and PDF
 * columns show only icons and tooltips.
 */
#include "table/article_table_model.h"

#include "table/table_helpers.h"

namespace pelorin::ui {

namespace {

const QString &header_label(int column)
{
    // Looked up by column number with no check, so the order of the labels is the order of the
    // header; headerData passes only 0 to ColumnCount - 1.
    static const QString labels[] = {
        QStringLiteral("Title"),
        QStringLiteral("Authors"),
        QStringLiteral("Year"),
        QStringLiteral("Journal"),
        QStringLiteral("Flag"),
        QStringLiteral("PDF"),
    };
    return labels[column];
}

} // namespace

ArticleTableModel::ArticleTableModel(const LibraryView *view, QObject *parent)
    : QAbstractTableModel(parent)
    , m_view(view)
    , m_greenFlag(safe_icon(QStringLiteral("green_flag.png")))
    , m_whiteFlag(safe_icon(QStringLiteral("white_flag.png")))
    , m_pdfActive(safe_icon(QStringLiteral("pdf_active.png")))
    , m_pdfGrey(safe_icon(QStringLiteral("pdf_grey.png")))
{
    // The two halves of the reset bracket the view's change, so attached views never read rows
    // while it is under way.
    connect(view, &LibraryView::rows_about_to_reset, this, [this] { beginResetModel(); });
    connect(view, &LibraryView::rows_reset, this, [this] { endResetModel(); });
    // The view counts rows as qsizetype; the row is narrowed to int for the model index.
    connect(view, &LibraryView::row_flag_changed, this, [this](qsizetype row) { flag_changed(static_cast<int>(row)); });
}

int ArticleTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(m_view->row_count());
}

int ArticleTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString ArticleTableModel::cell_text(int row, int column) const
{
    const JournalReview &record = this->record(row);
    switch (column) {
    case TitleColumn:
        return record.title;
    case AuthorsColumn:
        return strip_parentheses(record.authors);
    case YearColumn:
        return record.field(u"year");
    case JournalColumn:
        return record.field(u"journal");
    default:
        return {};
    }
}

QVariant ArticleTableModel::data(const QModelIndex &index, int role) const
{
    // A row past the view's current count gives an empty value.
    if (!index.isValid() || index.row() >= m_view->row_count())
        return {};
    const int column = index.column();
    const JournalReview &record = this->record(index.row());
    switch (role) {
    case Qt::DisplayRole:
        // Only the text columns have display text; the flag and PDF columns show an icon alone.
        if (column < FlagColumn)
            return cell_text(index.row(), column);
        return {};
    case Qt::ToolTipRole:
        switch (column) {
        case TitleColumn:
            return QString(QStringLiteral("Title: ") + record.title);
        case AuthorsColumn:
            return QString(QStringLiteral("Authors: ") + strip_parentheses(record.authors));
        case YearColumn:
            return QString(QStringLiteral("Year: ") + record.field(u"year"));
        case JournalColumn:
            return QString(QStringLiteral("Journal: ") + record.field(u"journal"));
        case FlagColumn:
            return record.is_flagged() ? QStringLiteral("Remove review flag") : QStringLiteral("Flag for review");
        case PdfColumn:
            return record.has_pdf() ? QStringLiteral("PDF attached - click to open")
                                    : QStringLiteral("No PDF attached");
        default:
            return {};
        }
    case Qt::DecorationRole:
        if (column == FlagColumn)
            return record.is_flagged() ? m_greenFlag : m_whiteFlag;
        if (column == PdfColumn)
            return record.has_pdf() ? m_pdfActive : m_pdfGrey;
        return {};
    default:
        return {};
    }
}

QVariant ArticleTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return header_label(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags ArticleTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // The icon columns are enabled but cannot be selected.
    if (index.column() >= FlagColumn)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void ArticleTableModel::reset_rows()
{
    // A reset with nothing in between makes attached views drop and re-read every row and column.
    beginResetModel();
    endResetModel();
}

void ArticleTableModel::flag_changed(int row)
{
    if (row < 0 || row >= m_view->row_count())
        return;
    const QModelIndex cell = index(row, FlagColumn);
    // Only the one flag cell is updated, and only its icon and tooltip roles; rows outside the
    // view's range are ignored.
    Q_EMIT dataChanged(cell, cell, {Qt::DecorationRole, Qt::ToolTipRole});
}

} // namespace pelorin::ui
