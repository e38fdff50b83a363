#pragma once

#include "matrices/cell_articles_table_model.h"

#include <QDialog>

#include <functional>

class QMenu;
class QTableView;

namespace pelorin::ui {

// The articles behind one matrix cell, from which an article's details or
// PDF can be opened through the context menu.
class CellArticlesDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CellArticlesDialog)

public:
    CellArticlesDialog(QList<CellArticleRow> rows, const QString &intersection_title, QWidget *parent = nullptr,
        std::function<void(qint64)> open_article_callback = {}, std::function<bool(qint64)> open_pdf_callback = {});

    QTableView *table() const { return m_table; }
    // The context menu of a row, as a right click there would show it.
    QMenu *make_context_menu(int row);

    void open_article_details(int row);
    void open_article_pdf(int row);

private:
    void show_context_menu(const QPoint &position);

    CellArticlesTableModel *m_model = nullptr;
    QTableView *m_table = nullptr;
    std::function<void(qint64)> m_openArticle;
    std::function<bool(qint64)> m_openPdf;
};

} // namespace pelorin::ui
