/*
 * Shows full-text search results over the library's PDFs as a tree. There is one top-level row per
 * article with its best snippet, and page rows are filled in only when a row is expanded.
 * run_search starts the search on a worker thread. The first ranked rows arrive through a queued
 * call, and the finished results then either extend those rows or replace them. A generation
 * counter drops results of superseded searches, and a shared cancel flag asks the old worker to
 * stop.
 */
#include "fulltext/fulltext_search_window.h"

#include "common/prompts.h"
#include "util/log.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace pelorin::ui {

namespace {

// Item data roles: the article id sits on the Title column of both article and page rows, the
// snippet HTML drives the delegate, and the filled flag keeps an article's pages from being
// fetched twice.
constexpr int ArticleIdRole = Qt::UserRole + 1;
constexpr int SnippetHtmlRole = Qt::UserRole + 2;
constexpr int PagesFilledRole = Qt::UserRole + 3;

// The snippet as HTML: its text escaped, the marked matches in bold.
QString snippet_html(const QString &snippet)
{
    // Escaping first keeps any markup-like text from the PDF literal; only afterwards are the
    // match markers turned into bold tags.
    QString html = snippet.toHtmlEscaped();
    html.replace(search::MATCH_START, QStringLiteral("<b>"));
    html.replace(search::MATCH_END, QStringLiteral("</b>"));
    return html;
}

// Draws the snippet column as rich text (matches in bold), on one line.
class SnippetDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QString html = index.data(SnippetHtmlRole).toString();
        // With no HTML stored, the cell is painted the ordinary way with its plain text.
        if (html.isEmpty()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // Drawing the item with empty text paints only its background, selection and focus,
        // leaving the text to the document below.
        opt.text.clear();
        const QWidget *widget = opt.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        QTextDocument doc;
        doc.setDefaultFont(opt.font);
        doc.setDocumentMargin(2);
        doc.setHtml(html);
        // The painter moves to the text rectangle's corner and clips to it, so text running past
        // the cell is cut off.
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
        painter->save();
        painter->translate(text.topLeft());
        painter->setClipRect(text.translated(-text.topLeft()));
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = opt.palette;
        // Selected rows take the highlighted-text colour so the snippet stays readable on the
        // selection.
        if (opt.state & QStyle::State_Selected)
            context.palette.setColor(QPalette::Text, opt.palette.color(QPalette::Active, QPalette::HighlightedText));
        doc.documentLayout()->draw(painter, context);
        painter->restore();
    }
};

// Return on the results opens the current article's details.
class ReturnFilter final : public QObject
{
public:
    ReturnFilter(FulltextSearchWindow *window)
        : QObject(window)
        , m_window(window)
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_window->open_current_details();
                // Consumes Return and Enter so the tree does not also act on them.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    FulltextSearchWindow *m_window;
};

QString pages_text(const QList<int> &pages)
{
    // Counts the matching pages: for example, {3, 7} gives "2 pages".
    return pages.size() == 1 ? QStringLiteral("1 page") : QStringLiteral("%1 pages").arg(pages.size());
}

} // namespace

FulltextSearchWindow::FulltextSearchWindow(Callbacks callbacks, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("fulltext_search_window"));
    setWindowTitle(QStringLiteral("Search Full Text"));
    // The window is deleted on close, so the opener then finds no child and builds a new window.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1000, 620);

    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    m_query = new QLineEdit(this);
    m_query->setObjectName(QStringLiteral("fulltext_query"));
    m_query->setPlaceholderText(QStringLiteral("Words, \"a phrase\", prefix*, AND, OR, NOT, NEAR"));
    m_query->setToolTip(QStringLiteral("Search inside the PDFs of the library.\n"
                                       "trust leadership: pages with both words\n"
                                       "\"social capital\": the words side by side\n"
                                       "engag*: engage, engagement, engaged…\n"
                                       "trust OR loyalty, trust NOT social, (a OR b) AND c\n"
                                       "trust NEAR leadership, trust NEAR/5 leadership: within 10 (or 5) words\n"
                                       "Case and accents do not matter: Muller finds Müller."));
    connect(m_query, &QLineEdit::returnPressed, this, &FulltextSearchWindow::run_search);
    row->addWidget(m_query, 1);
    auto *searchButton = new QPushButton(QStringLiteral("Search"), this);
    searchButton->setObjectName(QStringLiteral("fulltext_search_button"));
    connect(searchButton, &QPushButton::clicked, this, &FulltextSearchWindow::run_search);
    row->addWidget(searchButton);
    layout->addLayout(row);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("fulltext_message"));
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    layout->addWidget(m_message);

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("fulltext_results"));
    m_tree->setColumnCount(5);
    m_tree->setHeaderLabels({QStringLiteral("Title"), QStringLiteral("Authors"), QStringLiteral("Year"),
        QStringLiteral("Pages"), QStringLiteral("Best match")});
    m_tree->setRootIsDecorated(true);
    m_tree->setUniformRowHeights(true);
    // Double-click opens details, so it must not also toggle expansion.
    m_tree->setExpandsOnDoubleClick(false);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setItemDelegateForColumn(SnippetColumn, new SnippetDelegate(m_tree));
    m_tree->header()->setStretchLastSection(true);
    m_tree->setColumnWidth(TitleColumn, 280);
    m_tree->setColumnWidth(AuthorsColumn, 180);
    m_tree->setColumnWidth(YearColumn, 50);
    m_tree->setColumnWidth(PagesColumn, 70);
    m_tree->installEventFilter(new ReturnFilter(this));
    // Pages are fetched only when a row is first expanded.
    connect(m_tree, &QTreeWidget::itemExpanded, this, &FulltextSearchWindow::fill_pages);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this] { open_current_details(); });
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &FulltextSearchWindow::update_buttons);
    layout->addWidget(m_tree, 1);

    auto *buttons = new QHBoxLayout;
    m_details = new QPushButton(QStringLiteral("Open Details"), this);
    m_details->setObjectName(QStringLiteral("fulltext_details_button"));
    connect(m_details, &QPushButton::clicked, this, &FulltextSearchWindow::open_current_details);
    m_pdf = new QPushButton(QStringLiteral("Open PDF"), this);
    m_pdf->setObjectName(QStringLiteral("fulltext_pdf_button"));
    connect(m_pdf, &QPushButton::clicked, this, &FulltextSearchWindow::open_current_pdf);
    m_copy = new QPushButton(QStringLiteral("Copy Results"), this);
    m_copy->setObjectName(QStringLiteral("fulltext_copy_button"));
    connect(m_copy, &QPushButton::clicked, this, &FulltextSearchWindow::copy_results);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(m_details);
    buttons->addWidget(m_pdf);
    buttons->addWidget(m_copy);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // Nothing is current yet, so Details and PDF start disabled.
    update_buttons();
    m_query->setFocus();
}

FulltextSearchWindow::~FulltextSearchWindow()
{
    // The worker holds a unit of work on the library: it stops at its next
    // check and is waited for.
    if (m_cancel)
        m_cancel->store(true);
    // Waits only on a valid future; before any search there is nothing to wait for.
    if (m_running.isValid())
        m_running.waitForFinished();
}

QString FulltextSearchWindow::message_text() const
{
    return m_message->text();
}

void FulltextSearchWindow::run_search()
{
    // The query is read once and copied into the worker and the callbacks, so later edits of the
    // field do not affect this search.
    const QString query = m_query->text();
    // Flags the previous worker to stop; that worker holds its own pointer to the old flag, so the
    // new flag below is independent of it.
    if (m_cancel)
        m_cancel->store(true);
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    // Each search gets a new generation; callbacks carrying an older one return without touching
    // the window.
    const quint64 generation = ++m_generation;
    m_message->setText(QStringLiteral("Searching\u2026"));
    // This copy of the shared pointer keeps the flag alive inside the worker even after m_cancel
    // is replaced.
    const auto cancel = m_cancel;
    // The first rows reach the window as soon as they are ranked; the
    // window outlives the worker (its destructor waits), and a queued call
    // is dropped with the window.
    const auto firstRows = [this, generation, query](const search::FulltextResults &first) {
        // The queued call runs the update on the window's thread, whatever thread ranks the rows.
        QMetaObject::invokeMethod(
            this,
            [this, generation, query, first] {
                if (generation != m_generation)
                    return;
                show_results(query, first, false);
                // Recording the shown generation lets the finished results extend these rows
                // instead of redrawing them.
                m_shownGeneration = generation;
                Q_EMIT first_rows_shown();
            },
            Qt::QueuedConnection);
    };
    m_running = QtConcurrent::run([query, cancel, firstRows] {
        return search::search_fulltext(query, MAX_ARTICLES, cancel.get(), FIRST_ROWS, firstRows);
    });
    auto *watcher = new QFutureWatcher<search::FulltextResults>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, query] {
        watcher->deleteLater();
        const search::FulltextResults results = watcher->result();
        // A newer search or a cancelled run leaves the window to the current search.
        if (generation != m_generation || results.cancelled)
            return;
        // When this search's first rows are on screen and not yet complete, they are updated in
        // place, so the current item and any expanded pages stay. Otherwise, for example when no
        // first-rows call ran, the whole list is drawn.
        if (m_shownGeneration == generation && !m_complete) {
            complete_results(results);
        } else {
            show_results(query, results, true);
            m_shownGeneration = generation;
            Q_EMIT first_rows_shown();
        }
        Q_EMIT search_finished();
    });
    // The future is set only after the connection is made, so a search that has already finished
    // still signals.
    watcher->setFuture(m_running);
}

void FulltextSearchWindow::show_results(const QString &query, const search::FulltextResults &results, bool complete)
{
    // Clearing also removes page rows. m_ranQuery keeps the query that produced these results for
    // later page lookups and copying.
    m_tree->clear();
    m_results = results;
    m_ranQuery = query;
    m_complete = complete;
    // A search error leaves the tree empty and shows the error as the message.
    if (!m_results.error.isEmpty()) {
        m_message->setText(m_results.error);
        update_buttons();
        return;
    }
    for (const search::FulltextArticleHit &hit : std::as_const(m_results.articles))
        add_row(hit);
    update_message();
    // The first article becomes current, which enables the Details and PDF buttons.
    if (m_tree->topLevelItemCount() > 0)
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
    update_buttons();
}

void FulltextSearchWindow::complete_results(const search::FulltextResults &results)
{
    m_results = results;
    m_complete = true;
    if (!m_results.error.isEmpty()) {
        // Not expected once rows were found; shown all the same.
        show_results(m_ranQuery, results, true);
        return;
    }
    // Rows already shown keep their place and get the final best snippet; rows past them are
    // appended. For example, with 20 first rows and 50 final articles, rows 0 to 19 are updated
    // and rows 20 to 49 are added.
    const int shown = m_tree->topLevelItemCount();
    for (qsizetype i = 0; i < m_results.articles.size(); ++i) {
        const search::FulltextArticleHit &hit = m_results.articles.at(i);
        if (i >= shown) {
            add_row(hit);
            continue;
        }
        QTreeWidgetItem *item = m_tree->topLevelItem(static_cast<int>(i));
        item->setText(SnippetColumn, search::plain_snippet(hit.best.snippet));
        item->setData(SnippetColumn, SnippetHtmlRole,
            QString(QStringLiteral("p. %1: ").arg(hit.best.page) + snippet_html(hit.best.snippet)));
        item->setToolTip(SnippetColumn, search::plain_snippet(hit.best.snippet));
    }
    update_message();
    update_buttons();
}

void FulltextSearchWindow::add_row(const search::FulltextArticleHit &hit)
{
    auto *item = new QTreeWidgetItem(m_tree);
    item->setText(TitleColumn, hit.title);
    item->setToolTip(TitleColumn, hit.title);
    item->setText(AuthorsColumn, hit.authors);
    item->setToolTip(AuthorsColumn, hit.authors);
    item->setText(YearColumn, hit.year);
    item->setText(PagesColumn, pages_text(hit.pages));
    item->setText(SnippetColumn, search::plain_snippet(hit.best.snippet));
    item->setData(SnippetColumn, SnippetHtmlRole,
        QString(QStringLiteral("p. %1: ").arg(hit.best.page) + snippet_html(hit.best.snippet)));
    item->setToolTip(SnippetColumn, search::plain_snippet(hit.best.snippet));
    // The id is stored on the Title column, where current_article reads it.
    item->setData(TitleColumn, ArticleIdRole, hit.article_id);
    // A placeholder child makes the row expandable; the pages come on
    // expansion.
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
}

void FulltextSearchWindow::update_message()
{
    // The count is known in full with the first rows; the number listed is
    // that of the finished search.
    const qsizetype total = m_results.total_articles;
    // Before completion, the listed count is the expected cap. If the cap were 100, a total of 300
    // would read "300 articles match; the 100 most relevant are shown."
    const qsizetype listed = m_complete ? m_results.articles.size() : std::min<qsizetype>(total, MAX_ARTICLES);
    if (total == 0)
        m_message->setText(QStringLiteral("No article matches."));
    else if (total == 1)
        m_message->setText(QStringLiteral("1 article matches."));
    else if (total <= listed)
        m_message->setText(QStringLiteral("%1 articles match.").arg(total));
    else
        m_message->setText(QStringLiteral("%1 articles match; the %2 most relevant are shown.").arg(total).arg(listed));
}

void FulltextSearchWindow::fill_pages(QTreeWidgetItem *item)
{
    // Page rows, which have a parent, and rows already filled are skipped, so each article's pages
    // are fetched at most once.
    if (!item || item->parent() || item->data(TitleColumn, PagesFilledRole).toBool())
        return;
    item->setData(TitleColumn, PagesFilledRole, true);
    const qint64 id = item->data(TitleColumn, ArticleIdRole).toLongLong();
    const QList<search::FulltextPageHit> pages = search::fulltext_article_pages(m_ranQuery, id);
    for (const search::FulltextPageHit &page : pages) {
        auto *child = new QTreeWidgetItem(item);
        child->setText(TitleColumn, QStringLiteral("Page %1").arg(page.page));
        child->setText(SnippetColumn, search::plain_snippet(page.snippet));
        child->setData(SnippetColumn, SnippetHtmlRole, snippet_html(page.snippet));
        child->setToolTip(SnippetColumn, search::plain_snippet(page.snippet));
        // Page rows carry the article id too, so Details and PDF also work from a page row.
        child->setData(TitleColumn, ArticleIdRole, id);
    }
    // An article with no page hits loses its arrow after the fetch.
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

qint64 FulltextSearchWindow::current_article() const
{
    const QTreeWidgetItem *item = m_tree->currentItem();
    // No current item gives 0, which every caller treats as no article.
    return item ? item->data(TitleColumn, ArticleIdRole).toLongLong() : 0;
}

void FulltextSearchWindow::update_buttons()
{
    const bool chosen = current_article() > 0;
    m_details->setEnabled(chosen);
    m_pdf->setEnabled(chosen);
    // Copying waits for the finished search, since the first rows may not be the final ones.
    m_copy->setEnabled(m_complete && !m_results.articles.isEmpty());
}

void FulltextSearchWindow::open_current_details()
{
    const qint64 id = current_article();
    if (id > 0 && m_callbacks.open_details)
        m_callbacks.open_details(id);
}

void FulltextSearchWindow::open_current_pdf()
{
    const qint64 id = current_article();
    if (id <= 0 || !m_callbacks.open_pdf)
        return;
    // A false return from the callback means no PDF was opened, and the user is told so.
    if (!m_callbacks.open_pdf(id))
        Prompts::information(
            this, QStringLiteral("No PDF Attached"), QStringLiteral("The PDF of this article could not be opened."));
}

QString FulltextSearchWindow::results_text() const
{
    QList<qint64> ids;
    for (const search::FulltextArticleHit &hit : m_results.articles)
        ids.append(hit.article_id);
    // Fetches the pages of every listed article for the query that produced them, then formats all
    // of it as text.
    return search::fulltext_results_as_text(m_results, search::fulltext_articles_pages(m_ranQuery, ids));
}

void FulltextSearchWindow::copy_results()
{
    // Guarded here as well as by the button state.
    if (!m_complete || m_results.articles.isEmpty())
        return;
    QApplication::clipboard()->setText(results_text());
    const qsizetype n = m_results.articles.size();
    m_message->setText(n == 1 ? QStringLiteral("Copied 1 article to the clipboard.")
                              : QStringLiteral("Copied %1 articles to the clipboard.").arg(n));
}

} // namespace pelorin::ui
