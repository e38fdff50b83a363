#pragma once

#include "library/library_view.h"
#include "store/article.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>

namespace pelorin::ui {

// The library table: a read-only model over a LibraryView, which outlives it.
// Row i shows the view's record_at(i). The model resets around every change of
// the view's rows and repaints a flag cell when the view announces it.
class ArticleTableModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ArticleTableModel)

public:
    enum Column { TitleColumn = 0, AuthorsColumn, YearColumn, JournalColumn, FlagColumn, PdfColumn, ColumnCount };

    explicit ArticleTableModel(const LibraryView *view, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Re-reads every row (a full refill of the table).
    void reset_rows();
    // The flag of the record in that row changed.
    void flag_changed(int row);

    // The display text of a cell (empty for the icon columns).
    QString cell_text(int row, int column) const;
    const JournalReview &record(int row) const { return m_view->record_at(row); }

private:
    const LibraryView *m_view;
    QIcon m_greenFlag;
    QIcon m_whiteFlag;
    QIcon m_pdfActive;
    QIcon m_pdfGrey;
};

} // namespace pelorin::ui
