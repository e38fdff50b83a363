/*
 * A modal dialog that lists the articles behind one matrix intersection in a read-only table
 * backed by CellArticlesTableModel. A right click on a row selects that row and pops up a menu.
 * Its two actions pass the row's article id to the callbacks given at construction. Either
 * callback may be empty, and its action then does nothing. Exceptions thrown by the callbacks are
 * caught. A PDF that fails to open, whether by returning false or by throwing, brings up an
 * information prompt, while a failing details call stays silent. make_context_menu is public, so
 * the same menu can be built without a right click.
 */
#include "matrices/cell_articles_dialog.h"

#include "common/prompts.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace pelorin::ui {

// Both callbacks default to empty, and the open methods then return without acting. The rows are
// moved into the model, which has the dialog as its Qt parent.
CellArticlesDialog::CellArticlesDialog(QList<CellArticleRow> rows, const QString &intersection_title, QWidget *parent,
    std::function<void(qint64)> open_article_callback, std::function<bool(qint64)> open_pdf_callback)
    : QDialog(parent)
    , m_openArticle(std::move(open_article_callback))
    , m_openPdf(std::move(open_pdf_callback))
{
    setWindowTitle(QStringLiteral("Articles in this matrix intersection"));
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(intersection_title, this);
    title->setObjectName(QStringLiteral("intersectionTitle"));
    title->setWordWrap(true);
    layout->addWidget(title);

    m_model = new CellArticlesTableModel(std::move(rows), this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("cellArticlesTable"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Editing is switched off here, and the model's flags also leave out ItemIsEditable.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setVisible(false);
    m_table->setAlternatingRowColors(true);
    // With the custom policy, the view emits customContextMenuRequested with a viewport position
    // instead of showing a default menu.
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView *header = m_table->horizontalHeader();
    // Sections 0, 1 and 2 match the model's Title, Authors and Year columns. The title column
    // takes the leftover width, and the other two fit their contents.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    layout->addWidget(m_table, 1);
    connect(m_table, &QWidget::customContextMenuRequested, this, &CellArticlesDialog::show_context_menu);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    resize(860, 420);
}

QMenu *CellArticlesDialog::make_context_menu(int row)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("cellArticlesMenu"));
    connect(menu->addAction(QStringLiteral("Open article details")), &QAction::triggered, this,
        [this, row] { open_article_details(row); });
    connect(
        menu->addAction(QStringLiteral("Open PDF")), &QAction::triggered, this, [this, row] { open_article_pdf(row); });
    return menu;
}

void CellArticlesDialog::show_context_menu(const QPoint &position)
{
    // Below the last row, or in an empty table, indexAt gives an invalid index, so no menu appears
    // there.
    const QModelIndex index = m_table->indexAt(position);
    if (!index.isValid())
        return;
    // The row is selected before the menu opens, so the highlighted row is the one the actions
    // will use.
    m_table->selectRow(index.row());
    QMenu *menu = make_context_menu(index.row());
    // The menu frees itself when it closes, so repeated right clicks do not pile up menus parented
    // to the dialog.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_table->viewport()->mapToGlobal(position));
}

void CellArticlesDialog::open_article_details(int row)
{
    // An empty callback or an out-of-range row returns quietly. For example, with 3 rows, row 3 or
    // row -1 does nothing.
    if (!m_openArticle || row < 0 || row >= m_model->rows().size())
        return;
    try {
        m_openArticle(m_model->rows().at(row).id);
    } catch (...) {
        // A failing details window leaves this list as it is.
    }
}

void CellArticlesDialog::open_article_pdf(int row)
{
    if (!m_openPdf || row < 0 || row >= m_model->rows().size())
        return;
    // A callback that returns false and one that throws both end in the same prompt below.
    bool opened = false;
    try {
        opened = m_openPdf(m_model->rows().at(row).id);
    } catch (...) {
        opened = false;
    }
    if (!opened)
        Prompts::information(
            this, QStringLiteral("Open PDF"), QStringLiteral("The PDF for this article could not be opened."));
}

} // namespace pelorin::ui
