/*
 * Builds and drives the main window: an article table over ArticleTableModel, a filter toolbar and
 * the menu bar. All records live in m_all_articles, sorted by descending id on load; the table
 * shows m_rows, a list of indexes into that list, so filtering, the flagged view and column
 * sorting each only replace m_rows through set_rows() and then call populate_table() to reset the
 * model. A lowercased UTF-8 text per record (m_search_cache, same indexes) lets apply_filter test
 * each keystroke with a byte substring search, split across two threads for large libraries. Flag
 * changes go to the store first and reach memory only on success; the view and the filter are
 * saved on close and restored at the next load.
 */
#include "main_window.h"

#include "ai/openai_models.h"
#include "common/prompts.h"
#include "config/app_settings.h"
#include "config/config.h"
#include "desktop/system_open.h"
#include "library/saved_filters.h"
#include "library/session_state.h"
#include "recommendation/recommendation_search.h"
#include "saved_filters_menu.h"
#include "store/db_handler.h"
#include "store/pdf_storage.h"
#include "table/article_table_model.h"
#include "table/center_icon_delegate.h"
#include "table/table_helpers.h"
#include "util/log.h"
#include "util/text.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFuture>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

namespace pelorin {

using ui::ArticleTableModel;
using ui::Prompts;

namespace {

// Thin scroll bars, set on the main window so every child widget picks them up.
const QString WINDOW_STYLE = QStringLiteral(
    "QScrollBar:vertical { width: 6px; border: none; background: #f5f5f5; margin: 0px; }"
    "QScrollBar:horizontal { height: 6px; border: none; background: #f5f5f5; margin: 0px; }"
    "QScrollBar::handle:vertical { background: orange; min-height: 20px; border-radius: 3px; }"
    "QScrollBar::handle:horizontal { background: orange; min-width: 20px; border-radius: 3px; }"
    "QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover { background: darkorange; }"
    "QScrollBar::add-line, QScrollBar::sub-line { border: none; background: none; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");

// Keeps selected rows readable with dark text on a light background.
const QString TABLE_STYLE = QStringLiteral(
    "QTableView::item:selected { background-color: #FFFFF0; color: black; }"
    "QToolTip { background-color: #f0f0f0; color: rgb(255, 102, 0); border: 1px solid #cccccc; }");

// Compared in apply_header_style() so an identical sheet is not set again after every fill.
const QString HEADER_STYLE = QStringLiteral(
    "QHeaderView::section { background-color: #ADD8E6; font-weight: bold; color: black;"
    " border: 1px solid #C0C0C0; }");

// Web addresses of the link entries of the Tools menu.
const QString URL_ABDC = QStringLiteral("https://abdc.edu.au/abdc-journal-quality-list/");
const QString URL_SCIMAGO = QStringLiteral("https://www.scimagojr.com/");
const QString URL_CROSSREF = QStringLiteral("https://www.crossref.org/");
const QString URL_SCOPUS = QStringLiteral("https://www.scopus.com/");
const QString URL_WEB_OF_SCIENCE = QStringLiteral("https://www.webofscience.com/");
const QString URL_ZOTEROBIB = QStringLiteral("https://zbib.org/");

// Shows the wait cursor for the lifetime of the object.
class WaitCursor
{
public:
    // Qt keeps override cursors on a stack; each object pops the one it pushed, so nested waits
    // unwind correctly.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // Copies are forbidden because each copy would pop the cursor once more on destruction.
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace

// --- Construction -----------------------------------------------------------

PelorinApp::PelorinApp(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Pelorin - your literature review assistant"));
    setWindowState(Qt::WindowMaximized);
    const QString iconFile = config::icon_file();
    if (!iconFile.isEmpty() && QFileInfo::exists(iconFile))
        setWindowIcon(QIcon(iconFile));

    // The stored model name is read once here and kept in m_current_gpt_model.
    m_settings = settings::open();
    QString model = m_settings->value(settings::KEY_GPT_MODEL, DEFAULT_MODEL).toString();
    // A stored name outside ALLOWED_MODELS is replaced by the default and written back at once, so
    // later reads of the setting also see a valid model.
    if (!ALLOWED_MODELS.contains(model)) {
        model = DEFAULT_MODEL;
        m_settings->setValue(settings::KEY_GPT_MODEL, model);
        m_settings->sync();
    }
    m_current_gpt_model = model;

    // The widgets must exist before load_articles_from_db(), which writes to the table, the status
    // label and the filter field.
    build_table();
    build_toolbar();
    build_menus();
    setStyleSheet(WINDOW_STYLE);

    // Painting is held off during the first fill; the scope guard turns it back on when the
    // constructor returns, even if loading throws.
    setUpdatesEnabled(false);
    const auto resume = qScopeGuard([this] { setUpdatesEnabled(true); });
    load_articles_from_db();
}

PelorinApp::~PelorinApp() = default;

void PelorinApp::build_table()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);

    // The model gets the addresses of the record list and the row list, not copies of them.
    m_model = new ArticleTableModel(&m_all_articles, &m_rows, this);
    m_table = new QTableView(central);
    m_table->setObjectName(QStringLiteral("article_table"));
    m_table->setModel(m_model);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Qt's own sorting stays off: header clicks reorder m_rows in handle_header_click() instead.
    m_table->setSortingEnabled(false);
    m_table->setAlternatingRowColors(true);
    QPalette palette = m_table->palette();
    palette.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xFF));
    palette.setColor(QPalette::AlternateBase, QColor(0xF0, 0xF0, 0xF0));
    m_table->setPalette(palette);
    m_table->setStyleSheet(TABLE_STYLE);

    auto *iconDelegate = new ui::CenterIconDelegate(m_table);
    // One delegate draws the icons of both the flag and the PDF column.
    m_table->setItemDelegateForColumn(ArticleTableModel::FlagColumn, iconDelegate);
    m_table->setItemDelegateForColumn(ArticleTableModel::PdfColumn, iconDelegate);

    QHeaderView *header = m_table->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    // "Fit to contents" measures the rows on screen only: the year and icon
    // columns have the same width in every row, and measuring a thousand
    // rows at every keystroke is what makes a large table feel slow.
    header->setResizeContentsPrecision(0);
    // Header clicks sort the rows; cell clicks below toggle flags or open PDFs, depending on the
    // column.
    connect(header, &QHeaderView::sectionClicked, this, &PelorinApp::handle_header_click);
    connect(m_table, &QTableView::clicked, this,
            [this](const QModelIndex &index) { handle_table_click(index.row(), index.column()); });
    connect(m_table, &QTableView::doubleClicked, this, &PelorinApp::on_db_item_double_clicked);

    m_status_label = new QLabel(QStringLiteral("Status: Ready"), central);
    m_status_label->setObjectName(QStringLiteral("status_label"));

    layout->addWidget(m_table);
    layout->addWidget(m_status_label);
    setCentralWidget(central);

    auto *copy = new QAction(QStringLiteral("Copy"), this);
    copy->setObjectName(QStringLiteral("action_copy"));
    copy->setShortcut(QKeySequence::Copy);
    // Added to the window as well, so Ctrl+C works wherever focus is in the window.
    connect(copy, &QAction::triggered, this, &PelorinApp::copy_selected_text);
    addAction(copy);
}

void PelorinApp::build_toolbar()
{
    m_filter_toolbar = new QToolBar(QStringLiteral("Filter Toolbar"), this);
    m_filter_toolbar->setObjectName(QStringLiteral("filter_toolbar"));
    m_filter_toolbar->setMovable(false);
    addToolBar(Qt::TopToolBarArea, m_filter_toolbar);

    m_filter_toolbar->addWidget(new QLabel(QStringLiteral("Filter: "), m_filter_toolbar));

    m_filter_edit = new QLineEdit(m_filter_toolbar);
    m_filter_edit->setObjectName(QStringLiteral("filter_lineedit"));
    m_filter_edit->setPlaceholderText(QStringLiteral("Type to filter..."));
    // Every keystroke refilters: textChanged passes the new text straight to apply_filter().
    connect(m_filter_edit, &QLineEdit::textChanged, this, &PelorinApp::apply_filter);
    m_filter_toolbar->addWidget(m_filter_edit);

    auto *clearButton = new QPushButton(QStringLiteral("Clear Filter"), m_filter_toolbar);
    clearButton->setObjectName(QStringLiteral("clear_filter_button"));
    clearButton->setToolTip(QStringLiteral("Click to clear the current filter"));
    // An empty text fires textChanged, which runs apply_filter() with an empty query and shows the
    // whole view.
    connect(clearButton, &QPushButton::clicked, this, [this] { m_filter_edit->setText(QString()); });
    m_filter_toolbar->addWidget(clearButton);

    auto *saveButton = new QPushButton(QStringLiteral("Save Filter"), m_filter_toolbar);
    saveButton->setObjectName(QStringLiteral("save_filter_button"));
    saveButton->setToolTip(QStringLiteral("Click to save current filter for quick access"));
    connect(saveButton, &QPushButton::clicked, this, &PelorinApp::save_current_filter);
    m_filter_toolbar->addWidget(saveButton);
}

QAction *PelorinApp::add_top_level_action(const QString &text, const QString &objectName)
{
    auto *action = new QAction(text, this);
    action->setObjectName(objectName);
    if (config::is_macos()) {
        // The native menu bar does not show bare actions reliably.
        QMenu *menu = menuBar()->addMenu(text);
        menu->setObjectName(objectName + QStringLiteral("_menu"));
        // The one-entry menu takes the action's text as its title and the object name plus
        // "_menu".
        menu->addAction(action);
    } else {
        menuBar()->addAction(action);
    }
    return action;
}

QAction *PelorinApp::add_link_action(QMenu *menu, const QString &text, const QString &objectName, const QString &url)
{
    QAction *action = menu->addAction(text);
    action->setObjectName(objectName);
    // The address is captured by value, so each action opens its own link whenever it fires.
    connect(action, &QAction::triggered, this, [url] { open_url(QUrl(url)); });
    return action;
}

void PelorinApp::build_menus()
{
    QMenuBar *bar = menuBar();

    QMenu *fileMenu = bar->addMenu(QStringLiteral("File"));
    fileMenu->setObjectName(QStringLiteral("file_menu"));
    QAction *deleteAction = fileMenu->addAction(QStringLiteral("Delete Record"));
    deleteAction->setObjectName(QStringLiteral("action_delete_record"));
    deleteAction->setShortcut(QKeySequence::Delete);
    connect(deleteAction, &QAction::triggered, this, &PelorinApp::delete_record);
    addAction(deleteAction); // the key works anywhere in the window
    QAction *replaceAction = fileMenu->addAction(QStringLiteral("Replace PDF"));
    replaceAction->setObjectName(QStringLiteral("action_replace_pdf"));
    connect(replaceAction, &QAction::triggered, this, &PelorinApp::replace_pdf);
    fileMenu->addAction(QStringLiteral("Add Custom Link"))->setObjectName(QStringLiteral("action_add_custom_link"));
    QAction *settingsAction = fileMenu->addAction(QStringLiteral("Settings"));
    settingsAction->setObjectName(QStringLiteral("action_settings"));
    connect(settingsAction, &QAction::triggered, this, &PelorinApp::open_settings_dialog);
    QAction *closeAction = fileMenu->addAction(QStringLiteral("Close"));
    closeAction->setObjectName(QStringLiteral("action_close"));
    connect(closeAction, &QAction::triggered, this, &QWidget::close);

    // A top-level action, so it sits directly in the menu bar on platforms other than macOS.
    QAction *reviewAction = add_top_level_action(QStringLiteral("Review Article"), QStringLiteral("action_review_article"));
    reviewAction->setEnabled(true);
    connect(reviewAction, &QAction::triggered, this, &PelorinApp::review_article);

    add_top_level_action(QStringLiteral("Notes Manager"), QStringLiteral("action_notes_manager"));

    QMenu *readingMenu = bar->addMenu(QStringLiteral("Reading List"));
    readingMenu->setObjectName(QStringLiteral("reading_list_menu"));
    QAction *viewFlagged = readingMenu->addAction(QStringLiteral("View Flagged"));
    viewFlagged->setObjectName(QStringLiteral("action_view_flagged"));
    connect(viewFlagged, &QAction::triggered, this, &PelorinApp::show_flagged_articles);
    QAction *removeFlag = readingMenu->addAction(QStringLiteral("Remove Selected Flag"));
    removeFlag->setObjectName(QStringLiteral("action_remove_selected_flag"));
    connect(removeFlag, &QAction::triggered, this, &PelorinApp::remove_selected_flag);
    QAction *clearFlags = readingMenu->addAction(QStringLiteral("Clear All Flags"));
    clearFlags->setObjectName(QStringLiteral("action_clear_all_flags"));
    connect(clearFlags, &QAction::triggered, this, &PelorinApp::unflag_all_articles);

    // The saved filters menu gets two callbacks: one applies a chosen filter, the other asks for
    // the menu to be rebuilt.
    m_my_searches_menu = ui::create_saved_filters_menu(
        this, [this](const QString &text) { apply_filter(text); }, [this] { refresh_my_searches_menu(); });
    bar->addMenu(m_my_searches_menu);

    QAction *recommendAction =
        add_top_level_action(QStringLiteral("Recommend Citation(s)"), QStringLiteral("action_recommend_citations"));
    // Recommendations rank every loaded record, not only the visible ones.
    connect(recommendAction, &QAction::triggered, this,
            [this] { show_recommendations_dialog(this, m_all_articles, _get_overlay_mode()); });
    add_top_level_action(QStringLiteral("Synthesis Matrix"), QStringLiteral("action_synthesis_matrix"));
    add_top_level_action(QStringLiteral("Paraphrase"), QStringLiteral("action_paraphrase"));

    bar->addMenu(QStringLiteral("Resources"))->setObjectName(QStringLiteral("resources_menu"));

    QMenu *toolsMenu = bar->addMenu(QStringLiteral("Tools"));
    toolsMenu->setObjectName(QStringLiteral("tools_menu"));
    toolsMenu->addAction(QStringLiteral("Synthesis Matrix…"))->setObjectName(QStringLiteral("action_tools_synthesis_matrix"));
    add_link_action(toolsMenu, QStringLiteral("ABDC Journal Quality List (Official)"), QStringLiteral("action_link_abdc"), URL_ABDC);
    add_link_action(toolsMenu, QStringLiteral("SCIMAGO"), QStringLiteral("action_link_scimago"), URL_SCIMAGO);
    add_link_action(toolsMenu, QStringLiteral("CrossRef"), QStringLiteral("action_link_crossref"), URL_CROSSREF);
    add_link_action(toolsMenu, QStringLiteral("Scopus"), QStringLiteral("action_link_scopus"), URL_SCOPUS);
    add_link_action(toolsMenu, QStringLiteral("Web of Science"), QStringLiteral("action_link_web_of_science"), URL_WEB_OF_SCIENCE);
    add_link_action(toolsMenu, QStringLiteral("ZoteroBib"), QStringLiteral("action_link_zoterobib"), URL_ZOTEROBIB);
    QAction *endnote = toolsMenu->addAction(QStringLiteral("Export for EndNote (Coming soon)"));
    endnote->setObjectName(QStringLiteral("action_export_endnote"));
    // Shown disabled with a tooltip; toolTipsVisible below is needed for menus to show an entry's
    // tooltip.
    endnote->setEnabled(false);
    endnote->setToolTip(QStringLiteral("This feature will be available in a future update."));
    toolsMenu->setToolTipsVisible(true);
    toolsMenu->addAction(QStringLiteral("Artificial Intelligence Declaration…"))
        ->setObjectName(QStringLiteral("action_ai_declaration"));

    bar->addMenu(QStringLiteral("Help"))->setObjectName(QStringLiteral("help_menu"));
}

// --- Accessors --------------------------------------------------------------

void PelorinApp::set_status(const QString &text)
{
    m_status_label->setText(text);
}

QString PelorinApp::status_text() const
{
    return m_status_label->text();
}

int PelorinApp::current_row() const
{
    const QModelIndex current = m_table->currentIndex();
    // -1 when nothing is current; callers test for it before indexing.
    return current.isValid() ? current.row() : -1;
}

std::optional<JournalReview> PelorinApp::selected_record() const
{
    const int row = current_row();
    // A current index outside m_rows gives no record rather than an out-of-range read.
    if (row < 0 || row >= m_rows.size())
        return std::nullopt;
    return m_model->record(row);
}

const QList<JournalReview> &PelorinApp::db_articles() const
{
    // m_db_articles is a copy of the visible records in table order, built only when asked for.
    // set_rows() marks it stale, and the next call rebuilds it; example: m_rows {4, 0} gives
    // record 4, then record 0.
    if (m_db_articles_stale) {
        m_db_articles.clear();
        m_db_articles.reserve(m_rows.size());
        for (const qsizetype index : m_rows)
            m_db_articles.append(m_all_articles.at(index));
        m_db_articles_stale = false;
    }
    return m_db_articles;
}

QString PelorinApp::filter_text() const
{
    return m_filter_edit->text();
}

QString PelorinApp::_get_overlay_mode() const
{
    const QString mode = m_settings->value(settings::KEY_OVERLAY_MODE, settings::DEFAULT_OVERLAY_MODE).toString().toLower();
    // Any value but "blur", in any case, gives "dim".
    return mode == QLatin1String("blur") ? QStringLiteral("blur") : QStringLiteral("dim");
}

// --- Reload and fill --------------------------------------------------------

QList<qsizetype> PelorinApp::all_rows() const
{
    // Every record in stored order; example: 3 records give {0, 1, 2}.
    QList<qsizetype> rows(m_all_articles.size());
    std::iota(rows.begin(), rows.end(), qsizetype(0));
    return rows;
}

QList<qsizetype> PelorinApp::flagged_rows() const
{
    QList<qsizetype> rows;
    // Indexes of the flagged records, in ascending order.
    for (qsizetype i = 0; i < m_all_articles.size(); ++i) {
        if (m_all_articles.at(i).is_flagged())
            rows.append(i);
    }
    return rows;
}

void PelorinApp::set_rows(QList<qsizetype> rows)
{
    m_rows = std::move(rows);
    // Cleared at once so the stale copy does not hold memory until db_articles() next rebuilds it.
    m_db_articles.clear();
    m_db_articles_stale = true;
}

void PelorinApp::load_articles_from_db()
{
    QList<JournalReview> records = get_all_reviews();
    // An empty store still resets the records, the cache, the rows, the view and the table, so
    // nothing from an earlier load stays on screen.
    if (records.isEmpty()) {
        m_all_articles.clear();
        m_search_cache.clear();
        set_rows({});
        m_last_view_flagged_only = false;
        populate_table();
        set_status(QStringLiteral("No articles in the database."));
        return;
    }

    // Newest first by descending id. m_rows and m_search_cache index into this order, so the cache
    // is rebuilt right after the list is replaced.
    std::sort(records.begin(), records.end(),
              [](const JournalReview &a, const JournalReview &b) { return a.id > b.id; });
    m_all_articles = std::move(records);
    set_rows(all_rows());
    _rebuild_search_cache();
    m_last_view_flagged_only = false;

    // The saved state is the view name followed by the filter text; with no state, every article
    // is shown unfiltered.
    const QStringList state = read_session_state();
    const QString view = state.isEmpty() ? QStringLiteral("all") : state.at(0).trimmed();
    const QString savedFilter = state.size() > 1 ? state.at(1).trimmed() : QString();

    if (view == QLatin1String("flagged_only")) {
        QList<qsizetype> flagged = flagged_rows();
        // A saved flagged view with no flagged records left falls back to showing all articles.
        if (!flagged.isEmpty()) {
            set_rows(std::move(flagged));
            m_last_view_flagged_only = true;
            set_status(QStringLiteral("Showing %1 flagged articles.").arg(m_rows.size()));
        } else {
            set_status(QStringLiteral("Showing %1 articles.").arg(m_all_articles.size()));
        }
    } else {
        set_status(QStringLiteral("Showing %1 articles.").arg(m_all_articles.size()));
    }

    if (!savedFilter.isEmpty()) {
        {
            // Signals are blocked while the field is set, so textChanged does not run
            // apply_filter() a second time; it is called once directly below.
            const QSignalBlocker blocker(m_filter_edit);
            m_filter_edit->setText(savedFilter);
        }
        // apply_filter() fills the table and sets its own status, so the fill below is skipped.
        apply_filter(savedFilter);
        return;
    }

    QElapsedTimer timer;
    timer.start();
    {
        const WaitCursor wait;
        populate_table();
    }
    const int rows = m_model->rowCount();
    // Replaces the status set above with the model's row count.
    set_status(QStringLiteral("Showing %1 articles.").arg(rows));
    log::info("Table populated with %d rows in %.0f ms (load_articles_from_db)",
              {rows, static_cast<double>(timer.nsecsElapsed()) / 1e6});
}

void PelorinApp::apply_header_style()
{
    QHeaderView *header = m_table->horizontalHeader();
    // Setting a style sheet restyles the header, so an identical sheet is not set again.
    if (header->styleSheet() != HEADER_STYLE)
        header->setStyleSheet(HEADER_STYLE);
}

void PelorinApp::populate_table()
{
    // Painting is held off while the model resets; the guard turns it back on when the function
    // returns.
    m_table->setUpdatesEnabled(false);
    const auto resume = qScopeGuard([this] { m_table->setUpdatesEnabled(true); });

    m_model->reset_rows();
    apply_header_style();
    // A model reset re-creates the header sections, so the width modes are
    // set again after every fill.
    QHeaderView *header = m_table->horizontalHeader();
    header->setSectionResizeMode(ArticleTableModel::TitleColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(ArticleTableModel::AuthorsColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(ArticleTableModel::YearColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(ArticleTableModel::JournalColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(ArticleTableModel::FlagColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(ArticleTableModel::PdfColumn, QHeaderView::ResizeToContents);
}

// --- Search text and filter -------------------------------------------------

QString PelorinApp::_normalise_search_text(const QString &value)
{
    // simplified() trims and collapses every run of white space to one space.
    return value.simplified().toLower();
}

QString PelorinApp::_build_article_search_blob(const JournalReview &record)
{
    QString blob;
    // Joins the non-empty normalised fields with single spaces in REVIEW_KEYS order; example:
    // fields "Deep  Learning" and " Lee, K " give "deep learning lee, k".
    for (const QString &key : REVIEW_KEYS) {
        const QString value = _normalise_search_text(record.field(key));
        if (value.isEmpty())
            continue;
        if (!blob.isEmpty())
            blob += QLatin1Char(' ');
        blob += value;
    }
    return blob;
}

void PelorinApp::_rebuild_search_cache()
{
    m_search_cache.clear();
    m_search_cache.reserve(m_all_articles.size());
    for (const JournalReview &record : std::as_const(m_all_articles))
        m_search_cache.append(record.id > 0 ? _build_article_search_blob(record).toUtf8() : QByteArray());
}

void PelorinApp::apply_filter(const QString &text)
{
    QElapsedTimer timer;
    timer.start();

    // The cache holds UTF-8 text, where a byte-wise substring test is the same
    // as a test on code points.
    const QByteArray query = _normalise_search_text(text).toUtf8();
    // In the flagged view only flagged records are searched, and the status counts against that
    // smaller base.
    const QList<qsizetype> base = m_last_view_flagged_only ? flagged_rows() : all_rows();

    // An empty query, including one of only white space, shows the whole base.
    if (query.isEmpty()) {
        set_rows(base);
    } else {
        // Collects the matching rows of base[from, to) in order. Reads only
        // the cache and the records, so two halves can run at once.
        const auto scan = [this, &base, &query](qsizetype from, qsizetype to, QList<qsizetype> &out) {
            for (qsizetype i = from; i < to; ++i) {
                const qsizetype index = base.at(i);
                const QByteArray &cached = m_search_cache.at(index);
                // An empty cache entry means the record was not cached, so its text is built on
                // the spot.
                const bool hit = cached.isEmpty()
                                     ? ui::contains_bytes(_build_article_search_blob(m_all_articles.at(index)).toUtf8(),
                                                          query)
                                     : ui::contains_bytes(cached, query);
                if (hit)
                    out.append(index);
            }
        };
        QList<qsizetype> matches;
        // A large library is scanned in two halves, the second on a pool
        // thread, so a keystroke stays within one frame.
        constexpr qsizetype PARALLEL_SCAN_MIN_ROWS = 4096;
        // Example: 10,000 rows split at 5,000; a pool thread scans rows 5,000 to 9,999 while this
        // thread scans 0 to 4,999, and adding the second half after the first keeps base order.
        if (base.size() >= PARALLEL_SCAN_MIN_ROWS && QThread::idealThreadCount() > 1) {
            const qsizetype middle = base.size() / 2;
            QList<qsizetype> secondHalf;
            // The captured references stay valid because waitForFinished() below returns before
            // these locals leave scope.
            QFuture<void> pending = QtConcurrent::run([&scan, &secondHalf, middle, &base] {
                scan(middle, base.size(), secondHalf);
            });
            scan(0, middle, matches);
            pending.waitForFinished();
            matches += secondHalf;
        } else {
            scan(0, base.size(), matches);
        }
        set_rows(std::move(matches));
    }

    {
        const WaitCursor wait;
        populate_table();
    }
    const auto shown = m_rows.size();
    const auto total = base.size();
    // Example: "Filtered 12 of 340 articles.", where 340 is the size of the base, all articles or
    // only the flagged ones.
    set_status(QStringLiteral("Filtered %1 of %2 articles.").arg(shown).arg(total));
    log::info("Filtered populate: %d/%d in %.0f ms",
              {static_cast<long long>(shown), static_cast<long long>(total),
               static_cast<double>(timer.nsecsElapsed()) / 1e6});
}

// --- Table interactions -----------------------------------------------------

void PelorinApp::set_record_flag(int row, bool flagged)
{
    // row is a table row; m_rows maps it to the record's index in m_all_articles.
    const qsizetype index = m_rows.at(row);
    m_all_articles[index].flagged = flagged;
    // A fresh visible copy is patched in place, so it need not be rebuilt for one flag.
    if (!m_db_articles_stale && row < m_db_articles.size())
        m_db_articles[row].flagged = flagged;
    // Only the one changed row is refreshed, not the whole table.
    m_model->flag_changed(row);
}

bool PelorinApp::show_all_flagged_or_leave_view()
{
    // Returns true when it left the flagged view. The rows are refilled from every flagged record;
    // when none remain, the view switches back to all articles with the text filter applied again.
    set_rows(flagged_rows());
    populate_table();
    if (!m_rows.isEmpty())
        return false;
    m_last_view_flagged_only = false;
    apply_filter(m_filter_edit->text().trimmed());
    set_status(QStringLiteral("No flagged articles remain."));
    return true;
}

void PelorinApp::handle_table_click(int row, int column)
{
    if (row < 0 || row >= m_rows.size())
        return;
    // The id and the title are copied before the record's flag changes.
    const JournalReview &record = m_model->record(row);
    const qint64 id = record.id;
    const QString title = record.title;

    if (column == ArticleTableModel::FlagColumn) {
        const bool newFlag = !record.is_flagged();
        // The store is updated first; memory and the table change only when it succeeds.
        if (!update_flag_status(id, newFlag)) {
            Prompts::warning(this, QStringLiteral("Update failed"), QStringLiteral("The flag status could not be updated."));
            return;
        }
        set_record_flag(row, newFlag);
        set_status(newFlag ? QStringLiteral("Article '%1' flagged for review.").arg(title)
                           : QStringLiteral("Review flag removed from '%1'.").arg(title));
        // In the flagged view a row that loses its flag must disappear, so the rows are rebuilt.
        if (m_last_view_flagged_only && !newFlag)
            show_all_flagged_or_leave_view();
    } else if (column == ArticleTableModel::PdfColumn) {
        if (record.has_pdf()) {
            // A store or file error leaves the status as it is; the store
            // logs why the PDF could not be opened.
            bool opened = false;
            // An exception is logged and leaves opened false, so the status stays as it was.
            try {
                opened = open_pdf_from_record(id);
            } catch (const std::exception &e) {
                log::exception("Uncaught exception", e);
            }
            if (opened)
                set_status(QStringLiteral("Opened PDF for '%1'.").arg(title));
        } else {
            Prompts::information(this, QStringLiteral("No PDF Attached"),
                                 QStringLiteral("No PDF found for '%1'.").arg(title));
        }
    }
}

void PelorinApp::handle_header_click(int index)
{
    // Only the title, authors and year columns sort; clicks on other headers are ignored.
    if (index < ArticleTableModel::TitleColumn || index > ArticleTableModel::YearColumn)
        return;
    // Clicking the same column again reverses the order; a new column starts ascending.
    if (index == m_last_sorted_column) {
        m_sort_order = m_sort_order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    } else {
        m_last_sorted_column = index;
        m_sort_order = Qt::AscendingOrder;
    }

    // UTF-8 keys compare byte-wise in code-point order.
    std::vector<std::pair<QByteArray, qsizetype>> keyed;
    keyed.reserve(static_cast<size_t>(m_rows.size()));
    for (const qsizetype row : std::as_const(m_rows)) {
        const JournalReview &record = m_all_articles.at(row);
        QString key;
        // Titles and authors are compared case-folded; a missing year gives an empty key, which
        // sorts first when ascending.
        if (index == ArticleTableModel::TitleColumn)
            key = text::full_casefold(record.title);
        else if (index == ArticleTableModel::AuthorsColumn)
            key = text::full_casefold(record.authors);
        else
            key = record.year.value_or(QString());
        keyed.emplace_back(key.toUtf8(), row);
    }
    const bool ascending = m_sort_order == Qt::AscendingOrder;
    // A stable sort keeps rows with equal keys in their current order, so sorting by year after
    // title leaves titles ordered within each year.
    std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto &a, const auto &b) {
        return ascending ? a.first < b.first : b.first < a.first;
    });

    QList<qsizetype> sorted;
    sorted.reserve(static_cast<qsizetype>(keyed.size()));
    for (const auto &entry : keyed)
        sorted.append(entry.second);
    set_rows(std::move(sorted));
    populate_table();
}

void PelorinApp::copy_selected_text()
{
    QModelIndexList selected = m_table->selectionModel()->selectedIndexes();
    QClipboard *clipboard = QApplication::clipboard();
    if (selected.isEmpty()) {
        // With nothing selected the clipboard is cleared, not left holding older text.
        clipboard->clear();
        return;
    }
    // Sorted by row, then column, so the text follows table order whatever order the selection
    // lists the cells in.
    std::sort(selected.begin(), selected.end(), [](const QModelIndex &a, const QModelIndex &b) {
        return std::pair(a.row(), a.column()) < std::pair(b.row(), b.column());
    });
    QStringList texts;
    for (const QModelIndex &index : std::as_const(selected))
        texts.append(m_model->cell_text(index.row(), index.column()));
    // One cell per line.
    clipboard->setText(texts.join(QLatin1Char('\n')));
}

// --- Reading list -----------------------------------------------------------

void PelorinApp::show_flagged_articles()
{
    // Checks every record, not only the visible ones.
    const bool anyFlagged = std::any_of(m_all_articles.cbegin(), m_all_articles.cend(),
                                        [](const JournalReview &r) { return r.is_flagged(); });
    if (!anyFlagged) {
        Prompts::information(this, QStringLiteral("No flagged articles"),
                             QStringLiteral("There are no articles currently flagged for review."));
        m_last_view_flagged_only = false;
        return;
    }
    m_last_view_flagged_only = true;
    // The filter is applied again over the flagged records, so the current text filter still
    // holds.
    apply_filter(m_filter_edit->text().trimmed());
    set_status(QStringLiteral("Showing %1 flagged articles.").arg(m_rows.size()));
}

void PelorinApp::remove_selected_flag()
{
    const int row = current_row();
    if (row < 0) {
        Prompts::information(this, QStringLiteral("No selection"), QStringLiteral("Please select an article first."));
        return;
    }
    // A current row beyond m_rows is ignored without a message.
    if (row >= m_rows.size())
        return;
    const JournalReview &record = m_model->record(row);
    const QString title = record.title;
    if (!record.is_flagged()) {
        Prompts::information(this, QStringLiteral("Article not flagged"),
                             QStringLiteral("The selected article is not currently flagged for review."));
        return;
    }
    if (!update_flag_status(record.id, false)) {
        Prompts::warning(this, QStringLiteral("Update failed"), QStringLiteral("The selected article could not be unflagged."));
        return;
    }
    set_record_flag(row, false);

    if (m_last_view_flagged_only) {
        // When the view was left, the helper has already set its own status.
        if (show_all_flagged_or_leave_view())
            return;
    } else {
        // Outside the flagged view the row stays and the table is refilled.
        populate_table();
    }
    set_status(QStringLiteral("Review flag removed from '%1'.").arg(title));
}

void PelorinApp::unflag_all_articles()
{
    const bool anyFlagged = std::any_of(m_all_articles.cbegin(), m_all_articles.cend(),
                                        [](const JournalReview &r) { return r.is_flagged(); });
    if (!anyFlagged) {
        Prompts::information(this, QStringLiteral("No flagged articles"), QStringLiteral("There are no flagged articles to clear."));
        return;
    }
    if (Prompts::question(this, QStringLiteral("Clear all flags"), QStringLiteral("Clear all review flags from all articles?"))
        != QMessageBox::Yes)
        return;
    // The store is cleared first; the in-memory flags are cleared only when that succeeds.
    if (!unflag_all_reviews()) {
        Prompts::warning(this, QStringLiteral("Update failed"), QStringLiteral("The review flags could not be cleared."));
        return;
    }
    for (JournalReview &record : m_all_articles)
        record.flagged = false;
    // Every record changed, so the visible copy is marked stale; apply_filter() below also
    // rebuilds the rows.
    m_db_articles_stale = true;
    m_last_view_flagged_only = false;
    apply_filter(m_filter_edit->text().trimmed());
    set_status(QStringLiteral("All review flags have been cleared."));
}

// --- Saved searches ---------------------------------------------------------

void PelorinApp::save_current_filter()
{
    // Text of only white space counts as no filter.
    const QString text = m_filter_edit->text().trimmed();
    if (text.isEmpty()) {
        Prompts::warning(this, QStringLiteral("No Filter"), QStringLiteral("Please enter a filter to save."));
        return;
    }
    add_saved_filter(text);
    Prompts::information(this, QStringLiteral("Filter Saved"), QStringLiteral("The filter '%1' has been saved.").arg(text));
    // Rebuilt so the new filter appears in the menu at once.
    refresh_my_searches_menu();
}

void PelorinApp::refresh_my_searches_menu()
{
    QMenuBar *bar = menuBar();
    QList<QAction *> entries = bar->actions();
    // Keeps the rebuilt menu at the old menu's place; example: an old menu at index 4 is replaced
    // by a new one inserted before the action that is at index 4 once it is removed.
    qsizetype position = entries.size();
    if (m_my_searches_menu) {
        const qsizetype found = entries.indexOf(m_my_searches_menu->menuAction());
        if (found >= 0)
            position = found;
        bar->removeAction(m_my_searches_menu->menuAction());
        // The request may come from a row inside the old menu: delete later.
        m_my_searches_menu->hide();
        m_my_searches_menu->deleteLater();
    }
    m_my_searches_menu = ui::create_saved_filters_menu(
        this, [this](const QString &text) { apply_filter(text); }, [this] { refresh_my_searches_menu(); });
    entries = bar->actions();
    // When the old menu was last or not found, the new one is appended.
    if (position < entries.size())
        bar->insertMenu(entries.at(position), m_my_searches_menu);
    else
        bar->addMenu(m_my_searches_menu);
}

// --- Show and close ---------------------------------------------------------

void PelorinApp::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Only the first show runs the API key check, 300 ms later, after the first show has finished.
    if (!m_shown_once) {
        m_shown_once = true;
        QTimer::singleShot(300, this, &PelorinApp::_startup_api_key_check);
    }
}

void PelorinApp::write_session_state_on_close()
{
    // An error is logged and the close goes on; the window never stays open because the state
    // could not be saved.
    try {
        const QString view = m_last_view_flagged_only ? QStringLiteral("flagged_only") : QStringLiteral("all");
        write_session_state({view, m_filter_edit->text().trimmed()});
    } catch (const std::exception &e) {
        log::exception("Error saving session state", e);
    }
}

void PelorinApp::closeEvent(QCloseEvent *event)
{
    // The state is written before the base class handles the close.
    write_session_state_on_close();
    QMainWindow::closeEvent(event);
}

} // namespace pelorin
