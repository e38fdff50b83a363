/*
 * Declares the per-article record and the table model that shows a list of these records as title,
 * authors and year. The cell articles dialog reads the rows back by view row.
 */
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>

namespace pelorin::ui {

// One article of a matrix intersection.
struct CellArticleRow
{
    qint64 id = 0;
    QString title;
    QString authors;
    QString year;
};

// The articles of one intersection: "Title", "Author(s)" and "Year".
class CellArticlesTableModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CellArticlesTableModel)

public:
    explicit CellArticlesTableModel(QList<CellArticleRow> rows, QObject *parent = nullptr);

    // This is a reference to the model's own list. The dialog indexes it by view row, which
    // matches list order because the view uses this model directly, without a proxy.
    const QList<CellArticleRow> &rows() const { return m_rows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QList<CellArticleRow> m_rows;
};

} // namespace pelorin::ui
