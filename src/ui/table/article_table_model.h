#pragma once

#include "store/article.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>

namespace pelorin::ui {

// The main window's article table: a read-only view over the window's
// records. Row i shows records[rows[i]]. Both lists are owned by the window;
// after replacing the rows the window calls reset_rows().
class ArticleTableModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ArticleTableModel)

public:
    enum Column { TitleColumn = 0, AuthorsColumn, YearColumn, JournalColumn, FlagColumn, PdfColumn, ColumnCount };

    ArticleTableModel(const QList<JournalReview> *records, const QList<qsizetype> *rows, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The records list was replaced: every row is new.
    void reset_rows();
    // The flag of the record in that row changed.
    void flag_changed(int row);

    // The display text of a cell (empty for the icon columns).
    QString cell_text(int row, int column) const;
    const JournalReview &record(int row) const { return m_records->at(m_rows->at(row)); }

private:
    const QList<JournalReview> *m_records;
    const QList<qsizetype> *m_rows;
    QIcon m_green_flag;
    QIcon m_white_flag;
    QIcon m_pdf_active;
    QIcon m_pdf_grey;
};

} // namespace pelorin::ui
