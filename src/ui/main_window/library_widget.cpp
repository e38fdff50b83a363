/*
 * Shows the reviewed articles in a read-only, single-row table that an ArticleTableModel fills
 * from the LibraryView, with a status label below it and a filter toolbar that the window places.
 * Each change of rows (reload, filter, sort or flag change) turns table updates off, lets the view
 * change its rows, and then calls apply_table_layout again. Filter text goes to the view at once.
 * With the full-text box checked, a worker searches the page text; if its generation is still the
 * current one, it stores the match set and calls apply_filter again, which uses that set once.
 * Flag clicks write to the store before the view changes.
 */
#include "main_window/library_widget.h"

#include "common/prompts.h"
#include "common/read_only_guard.h"
#include "common/record_pdf.h"
#include "common/style.h"
#include "common/wait_cursor.h"
#include "search/fulltext_query.h"
#include "search/fulltext_search.h"
#include "store/db_handler.h"
#include "table/article_table_model.h"
#include "table/center_icon_delegate.h"
#include "util/log.h"
#include "workspace/saved_filters.h"
#include "workspace/session_state.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <utility>

namespace pelorin::ui {

namespace {

// Built on first use. apply_table_layout compares the header's current sheet with this same
// string, so an unchanged sheet is not set again on every refill.
const QString &header_style_sheet()
{
    static const QString sheet = style::header_style();
    return sheet;
}

} // namespace

// The view is created in the initialiser list before build_table runs, because build_table hands
// m_view to the model.
LibraryWidget::LibraryWidget(QWidget *parent)
    : QWidget(parent)
    , m_view(new LibraryView(this))
{
    build_table();
}

// Sets the cancel flag of the latest search so its worker can stop early. It then blocks until
// that worker's future has finished, so no search is left running once the widget is gone.
LibraryWidget::~LibraryWidget()
{
    if (m_fullTextCancel)
        m_fullTextCancel->store(true);
    if (m_fullTextRunning.isValid())
        m_fullTextRunning.waitForFinished();
}

// Builds the table, its model over m_view, the shared icon delegate and the status label. The
// filter widgets are made separately in create_filter_toolbar, so m_filterEdit and m_fullTextCheck
// stay null until that is called.
void LibraryWidget::build_table()
{
    auto *layout = new QVBoxLayout(this);

    m_model = new ArticleTableModel(m_view, this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("article_table"));
    m_table->setModel(m_model);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Sorting is done by the view through handle_header_click, so the table's own sorting and its
    // sort indicator stay off.
    m_table->setSortingEnabled(false);
    m_table->setAlternatingRowColors(true);
    QPalette palette = m_table->palette();
    palette.setColor(QPalette::Base, style::field_background);
    palette.setColor(QPalette::AlternateBase, style::alternate_field_background);
    m_table->setPalette(palette);
    m_table->setStyleSheet(style::table_style());

    // One delegate, owned by the table, draws both icon columns.
    auto *iconDelegate = new CenterIconDelegate(m_table);
    m_table->setItemDelegateForColumn(ArticleTableModel::FlagColumn, iconDelegate);
    m_table->setItemDelegateForColumn(ArticleTableModel::PdfColumn, iconDelegate);

    QHeaderView *header = m_table->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    // "Fit to contents" measures the rows on screen only: the year and icon
    // columns have the same width in every row, and measuring a thousand
    // rows at every keystroke is what makes a large table feel slow.
    header->setResizeContentsPrecision(0);
    connect(header, &QHeaderView::sectionClicked, this, &LibraryWidget::handle_header_click);
    connect(m_table, &QTableView::clicked, this,
        [this](const QModelIndex &index) { handle_table_click(index.row(), index.column()); });
    connect(m_table, &QTableView::doubleClicked, this, &LibraryWidget::cell_double_clicked);
    // Installed so that eventFilter sees key presses on the table before the table handles them.
    m_table->installEventFilter(this);

    m_statusLabel = new QLabel(QStringLiteral("Status: Ready"), this);
    m_statusLabel->setObjectName(QStringLiteral("status_label"));

    layout->addWidget(m_table);
    layout->addWidget(m_statusLabel);
}

// Only an unmodified Return or Enter is taken. KeypadModifier is masked out so that the keypad
// Enter counts as plain. The bound check against the view's row count skips a current index that
// lies past the view's rows. Returning true keeps the table from also handling the key. Every
// other key or object goes to the base filter.
bool LibraryWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (enter && modifiers == Qt::NoModifier) {
            const QModelIndex current = m_table->currentIndex();
            if (current.isValid() && current.row() < m_view->row_count()) {
                // The whole row is selected: open it whichever cell is current.
                Q_EMIT cell_double_clicked(m_model->index(current.row(), ArticleTableModel::TitleColumn));
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Must be called before any filter work, because load_articles_from_db, reload_keeping_state,
// show_flagged_articles and the other flag actions read m_filterEdit, which is null until then.
// Each keystroke emits textChanged and so reruns apply_filter. Toggling the box reruns it with the
// current text.
QToolBar *LibraryWidget::create_filter_toolbar(QWidget *parent)
{
    auto *toolbar = new QToolBar(QStringLiteral("Filter Toolbar"), parent);
    toolbar->setObjectName(QStringLiteral("filter_toolbar"));
    toolbar->setMovable(false);

    toolbar->addWidget(new QLabel(QStringLiteral("Filter: "), toolbar));

    m_filterEdit = new QLineEdit(toolbar);
    m_filterEdit->setObjectName(QStringLiteral("filter_lineedit"));
    m_filterEdit->setPlaceholderText(QStringLiteral("Type to filter..."));
    connect(m_filterEdit, &QLineEdit::textChanged, this, &LibraryWidget::apply_filter);
    toolbar->addWidget(m_filterEdit);

    // Off by default: the filter then matches the review fields only.
    m_fullTextCheck = new QCheckBox(QStringLiteral("Include full text"), toolbar);
    m_fullTextCheck->setObjectName(QStringLiteral("include_full_text_check"));
    m_fullTextCheck->setToolTip(QStringLiteral("Also show articles whose PDF text holds the filter's words"));
    connect(m_fullTextCheck, &QCheckBox::toggled, this, [this] { apply_filter(m_filterEdit->text()); });
    toolbar->addWidget(m_fullTextCheck);

    auto *clearButton = new QPushButton(QStringLiteral("Clear Filter"), toolbar);
    clearButton->setObjectName(QStringLiteral("clear_filter_button"));
    clearButton->setToolTip(QStringLiteral("Click to clear the current filter"));
    // Setting empty text also emits textChanged, so clearing reruns apply_filter with an empty
    // string.
    connect(clearButton, &QPushButton::clicked, this, [this] { m_filterEdit->setText(QString()); });
    toolbar->addWidget(clearButton);

    auto *saveButton = new QPushButton(QStringLiteral("Save Filter"), toolbar);
    saveButton->setObjectName(QStringLiteral("save_filter_button"));
    saveButton->setToolTip(QStringLiteral("Click to save current filter for quick access"));
    connect(saveButton, &QPushButton::clicked, this, &LibraryWidget::save_current_filter);
    toolbar->addWidget(saveButton);
    return toolbar;
}

// --- Accessors --------------------------------------------------------------

void LibraryWidget::set_status(const QString &text)
{
    m_statusLabel->setText(text);
}

QString LibraryWidget::status_text() const
{
    return m_statusLabel->text();
}

QString LibraryWidget::filter_text() const
{
    return m_filterEdit->text();
}

int LibraryWidget::current_row() const
{
    const QModelIndex current = m_table->currentIndex();
    return current.isValid() ? current.row() : -1;
}

// Returns a copy of the record, so the caller keeps it after a later reload replaces the view's
// records. A current row past the view's rows yields nullopt, just as no current row does.
std::optional<JournalReview> LibraryWidget::selected_record() const
{
    const int row = current_row();
    if (row < 0 || row >= m_view->row_count())
        return std::nullopt;
    return m_view->record_at(row);
}

// handle_header_click makes the sort key by casting the column index, so casting back gives the
// clicked column's number.
int LibraryWidget::last_sorted_column() const
{
    return m_view->has_sort_key() ? static_cast<int>(m_view->last_sort_key()) : -1;
}

// --- Reload and fill --------------------------------------------------------

void LibraryWidget::load_articles_from_db()
{
    // Updates stay off for the whole reload. The scope guard turns them back on at every return,
    // including the two early ones.
    m_table->setUpdatesEnabled(false);
    const auto resume = qScopeGuard([this] { m_table->setUpdatesEnabled(true); });

    // The old records go first: a large library would otherwise be held
    // twice while the store is read.
    m_view->release_records();
    QList<JournalReview> records = get_all_reviews();
    // An empty store still sets an empty record list and the header layout, so the table is left
    // blank and its header is set up.
    if (records.isEmpty()) {
        m_view->set_records({});
        apply_table_layout();
        set_status(QStringLiteral("No articles in the database."));
        return;
    }

    m_view->set_records(std::move(records));
    const qsizetype total = m_view->records().size();

    // The session state is a list: entry 0 is the view ("all" or "flagged_only") and entry 1 is
    // the filter text. An empty list means the whole library with no filter.
    const QStringList state = read_session_state();
    const QString view = state.isEmpty() ? QStringLiteral("all") : state.at(0).trimmed();
    const QString savedFilter = state.size() > 1 ? state.at(1).trimmed() : QString();

    // The flagged-only view comes back only while some record is still flagged. Otherwise the
    // whole library shows.
    if (view == QLatin1String("flagged_only") && m_view->any_flagged()) {
        m_view->set_flagged_only(true);
        m_view->show_flagged();
        set_status(QStringLiteral("Showing %1 flagged articles.").arg(m_view->row_count()));
    } else {
        set_status(QStringLiteral("Showing %1 articles.").arg(total));
    }

    // The saved text is put into the field with its signals blocked, so textChanged does not run
    // apply_filter a second time. The one explicit call filters, lays out and sets its own status,
    // which is why the layout and timing below are skipped.
    if (!savedFilter.isEmpty()) {
        {
            const QSignalBlocker blocker(m_filterEdit);
            m_filterEdit->setText(savedFilter);
        }
        apply_filter(savedFilter);
        return;
    }

    QElapsedTimer timer;
    timer.start();
    {
        const WaitCursor wait;
        apply_table_layout();
    }
    const int rows = m_model->rowCount();
    set_status(QStringLiteral("Showing %1 articles.").arg(rows));
    log::info("Table populated with %d rows in %.0f ms (load_articles_from_db)",
        {rows, static_cast<double>(timer.nsecsElapsed()) / 1e6});
}

void LibraryWidget::reload_keeping_state()
{
    // Everything the user sees is captured first. The selected record is a copy, because
    // set_records replaces the records a reference would point into. The current column and both
    // scroll positions are plain numbers.
    const bool flaggedOnly = m_view->flagged_only();
    const std::optional<JournalReview> selected = selected_record();
    const int column = m_table->currentIndex().isValid() ? m_table->currentIndex().column() : 0;
    const int vertical = m_table->verticalScrollBar()->value();
    const int horizontal = m_table->horizontalScrollBar()->value();
    // Read before the old records go: when the server cannot be reached,
    // the table stays as it is.
    QList<JournalReview> records;
    try {
        records = get_all_reviews();
    } catch (const std::exception &e) {
        log::exception("Reloading the changed library failed", e);
        set_status(
            QStringLiteral("The library changed but could not be reloaded: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    {
        m_table->setUpdatesEnabled(false);
        const auto resume = qScopeGuard([this] { m_table->setUpdatesEnabled(true); });
        m_view->set_records(std::move(records));
        // As in load_articles_from_db, the flagged-only view is kept only while a record is still
        // flagged.
        m_view->set_flagged_only(flaggedOnly && m_view->any_flagged());
        // The filter runs over the new records first, and then the last sort is applied again, so
        // the rows return in the order the user chose.
        apply_filter(m_filterEdit->text());
        m_view->sort_again();
        apply_table_layout();
        // The selected article is looked up again by id, because its row number can change. If it
        // is no longer shown, no row becomes current.
        if (selected) {
            for (qsizetype row = 0; row < m_view->row_count(); ++row) {
                if (m_view->record_at(row).id == selected->id) {
                    m_table->setCurrentIndex(m_model->index(static_cast<int>(row), column));
                    break;
                }
            }
        }
        // The layout is forced before the scroll values are put back, so that the scroll bars'
        // ranges already fit the new rows.
        m_table->doItemsLayout();
        m_table->verticalScrollBar()->setValue(vertical);
        m_table->horizontalScrollBar()->setValue(horizontal);
    }
    log::info("Reloaded the library after a change in another program (%d rows shown)",
        {static_cast<long long>(m_view->row_count())});
}

void LibraryWidget::apply_table_layout()
{
    // The text columns stretch to share the width. Year, flag and PDF fit their contents, measured
    // over the visible rows only, as set in build_table.
    QHeaderView *header = m_table->horizontalHeader();
    if (header->styleSheet() != header_style_sheet())
        header->setStyleSheet(header_style_sheet());
    header->setSectionResizeMode(ArticleTableModel::TitleColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(ArticleTableModel::AuthorsColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(ArticleTableModel::YearColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(ArticleTableModel::JournalColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(ArticleTableModel::FlagColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(ArticleTableModel::PdfColumn, QHeaderView::ResizeToContents);
}

void LibraryWidget::populate_table()
{
    // Rebuilds the model's rows from the view without filtering or sorting again.
    // remove_selected_flag uses it when only a row's contents (its flag) changed.
    m_table->setUpdatesEnabled(false);
    const auto resume = qScopeGuard([this] { m_table->setUpdatesEnabled(true); });
    m_model->reset_rows();
    apply_table_layout();
}

// --- Filter -----------------------------------------------------------------

void LibraryWidget::apply_filter(const QString &text)
{
    QElapsedTimer timer;
    timer.start();

    // This is the total returned by LibraryView::apply_filter, next to the number of rows shown.
    // For example, 8 shown out of 120 reads "Filtered 8 of 120 articles."
    qsizetype total = 0;
    {
        const WaitCursor wait;
        m_table->setUpdatesEnabled(false);
        const auto resume = qScopeGuard([this] { m_table->setUpdatesEnabled(true); });
        // With "Include full text", articles whose pages hold the words as
        // one phrase match too. Their search runs on a worker: the field
        // matches show at once, the page matches join when found.
        // The matches found are used once: a later filter (after a review,
        // say) looks again.
        std::optional<QSet<qint64>> fullText;
        // There are three cases. If a search for this exact text has finished, its matches are
        // taken and cleared, so the next call searches again. Any other text starts a new search
        // and filters by fields only for now. With the box unchecked, a running search is
        // cancelled and the generation is bumped, so its finished handler discards the result.
        if (m_fullTextCheck && m_fullTextCheck->isChecked()) {
            if (m_fullTextMatches && m_fullTextFor == text)
                fullText = std::exchange(m_fullTextMatches, std::nullopt);
            else
                start_fulltext_filter(text);
        } else if (m_fullTextCancel) {
            m_fullTextCancel->store(true);
            ++m_fullTextGeneration;
        }
        // A null pointer tells the view that there are no page matches to add.
        total = m_view->apply_filter(text, fullText ? &*fullText : nullptr);
        apply_table_layout();
    }
    const qsizetype shown = m_view->row_count();
    set_status(QStringLiteral("Filtered %1 of %2 articles.").arg(shown).arg(total));
    log::info("Filtered populate: %d/%d in %.0f ms",
        {static_cast<long long>(shown), static_cast<long long>(total),
            static_cast<double>(timer.nsecsElapsed()) / 1e6});
}

void LibraryWidget::start_fulltext_filter(const QString &text)
{
    // The previous search is stopped through its own flag. The new search gets a fresh flag, so
    // the old flag stays set and cannot be reused by mistake.
    if (m_fullTextCancel)
        m_fullTextCancel->store(true);
    m_fullTextCancel = std::make_shared<std::atomic<bool>>(false);
    // Each call bumps the generation, and the finished handler compares its captured number with
    // the current one, so only the latest search's result is used. For example, typing "ab" and
    // then "abc" starts searches n and n+1. If search n finishes last, it sees n+1 and returns.
    const quint64 generation = ++m_fullTextGeneration;
    // The text becomes the full-text query on this thread. The worker gets only that query and the
    // cancel flag, not this widget.
    const QString fts = search::fulltext_filter_query(text);
    const auto cancel = m_fullTextCancel;
    m_fullTextRunning
        = QtConcurrent::run([fts, cancel] { return search::fulltext_matching_articles(fts, cancel.get()); });
    // The watcher belongs to this widget and schedules its own deletion when it finishes, whether
    // or not its result is used.
    auto *watcher = new QFutureWatcher<std::optional<QSet<qint64>>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, text] {
        watcher->deleteLater();
        if (generation != m_fullTextGeneration)
            return;
        m_fullTextFor = text;
        m_fullTextMatches = watcher->result();
        if (!m_fullTextMatches)
            m_fullTextMatches.emplace(); // no index, or a failed search: no page matches
        // Filters again with the text this search was for. apply_filter then finds m_fullTextFor
        // equal and, while the box is still checked, uses and clears the matches.
        apply_filter(text);
    });
    // The future is set after the connection is made, so a search that has already finished still
    // reaches the handler.
    watcher->setFuture(m_fullTextRunning);
}

// --- Table interactions -----------------------------------------------------

bool LibraryWidget::show_all_flagged_or_leave_view()
{
    {
        // The view either refills with every flagged record or, when none is left, leaves the
        // flagged-only view. Updates are off only for that change, because leaving then runs
        // apply_filter, which handles updates itself.
        m_table->setUpdatesEnabled(false);
        const auto resume = qScopeGuard([this] { m_table->setUpdatesEnabled(true); });
        const bool left = m_view->show_flagged_or_leave();
        apply_table_layout();
        if (!left)
            return false;
    }
    // Leaving brings back the whole library under the current trimmed filter text.
    apply_filter(m_filterEdit->text().trimmed());
    set_status(QStringLiteral("No flagged articles remain."));
    return true;
}

void LibraryWidget::handle_table_click(int row, int column)
{
    // Only the flag and PDF columns act on a single click. Other columns, and rows past the view,
    // do nothing.
    if (row < 0 || row >= m_view->row_count())
        return;
    const JournalReview &record = m_view->record_at(row);
    // The id and title are copied first, so the status text does not read through the reference
    // after the view has changed.
    const qint64 id = record.id;
    const QString title = record.title;

    if (column == ArticleTableModel::FlagColumn) {
        // Nothing changes when refuse_when_read_only returns true.
        if (refuse_when_read_only(window()))
            return;
        const bool newFlag = !record.is_flagged();
        // The store is written first, and the view's flag changes only after the store accepts it.
        // A failure therefore leaves the table as it was.
        if (!update_flag_status(id, newFlag)) {
            Prompts::warning(
                window(), QStringLiteral("Update failed"), QStringLiteral("The flag status could not be updated."));
            return;
        }
        m_view->set_row_flag(row, newFlag);
        set_status(newFlag ? QStringLiteral("Article '%1' flagged for review.").arg(title)
                           : QStringLiteral("Review flag removed from '%1'.").arg(title));
        // Unflagging in the flagged-only view drops the row. If it was the last flagged one, the
        // view falls back to the filtered library.
        if (m_view->flagged_only() && !newFlag)
            show_all_flagged_or_leave_view();
    } else if (column == ArticleTableModel::PdfColumn) {
        if (record.has_pdf()) {
            // A store or file error leaves the status as it is; the store
            // logs why the PDF could not be opened.
            bool opened = false;
            try {
                opened = open_pdf_from_record(id);
            } catch (const std::exception &e) {
                log::exception("Uncaught exception", e);
            }
            // Only a successful open changes the status. An exception is logged, and the status
            // stays as it was.
            if (opened)
                set_status(QStringLiteral("Opened PDF for '%1'.").arg(title));
        } else {
            Prompts::information(
                window(), QStringLiteral("No PDF Attached"), QStringLiteral("No PDF found for '%1'.").arg(title));
        }
    }
}

void LibraryWidget::handle_header_click(int index)
{
    // Only the columns from title through year sort; the flag and PDF columns, and any index past
    // them, are ignored. The column number is used directly as the sort key, so the model's column
    // order and LibraryView::SortKey must stay in step.
    if (index < ArticleTableModel::TitleColumn || index > ArticleTableModel::YearColumn)
        return;
    m_table->setUpdatesEnabled(false);
    const auto resume = qScopeGuard([this] { m_table->setUpdatesEnabled(true); });
    m_view->sort_by(static_cast<LibraryView::SortKey>(index));
    apply_table_layout();
}

void LibraryWidget::copy_selected_text()
{
    // Selected indexes come in selection order, so they are sorted by row and then by column. Each
    // cell's text goes on its own line, which puts the selected row's cells in left-to-right
    // order. With no selection, the clipboard is cleared.
    QModelIndexList selected = m_table->selectionModel()->selectedIndexes();
    QClipboard *clipboard = QApplication::clipboard();
    if (selected.isEmpty()) {
        clipboard->clear();
        return;
    }
    std::sort(selected.begin(), selected.end(), [](const QModelIndex &a, const QModelIndex &b) {
        return std::pair(a.row(), a.column()) < std::pair(b.row(), b.column());
    });
    QStringList texts;
    for (const QModelIndex &index : std::as_const(selected))
        texts.append(m_model->cell_text(index.row(), index.column()));
    clipboard->setText(texts.join(QLatin1Char('\n')));
}

// --- Reading list -----------------------------------------------------------

void LibraryWidget::show_flagged_articles()
{
    // With nothing flagged, the flagged-only state is turned off so that it does not linger.
    // Otherwise the flagged records show under the current trimmed filter text.
    if (!m_view->any_flagged()) {
        Prompts::information(window(), QStringLiteral("No flagged articles"),
            QStringLiteral("There are no articles currently flagged for review."));
        m_view->set_flagged_only(false);
        return;
    }
    m_view->set_flagged_only(true);
    apply_filter(m_filterEdit->text().trimmed());
    set_status(QStringLiteral("Showing %1 flagged articles.").arg(m_view->row_count()));
}

void LibraryWidget::remove_selected_flag()
{
    if (refuse_when_read_only(window()))
        return;
    // No current row gets a prompt, but a current row past the view's rows returns silently.
    const int row = current_row();
    if (row < 0) {
        Prompts::information(
            window(), QStringLiteral("No selection"), QStringLiteral("Please select an article first."));
        return;
    }
    if (row >= m_view->row_count())
        return;
    const JournalReview &record = m_view->record_at(row);
    // The title is copied before the store and view change, for the status message at the end.
    const QString title = record.title;
    if (!record.is_flagged()) {
        Prompts::information(window(), QStringLiteral("Article not flagged"),
            QStringLiteral("The selected article is not currently flagged for review."));
        return;
    }
    if (!update_flag_status(record.id, false)) {
        Prompts::warning(
            window(), QStringLiteral("Update failed"), QStringLiteral("The selected article could not be unflagged."));
        return;
    }
    m_view->set_row_flag(row, false);

    // In the flagged-only view the row is removed. If it was the last flagged row,
    // show_all_flagged_or_leave_view has already set its own status, so returning skips the
    // message below. Otherwise the rows stay, and populate_table redraws them with the cleared
    // flag.
    if (m_view->flagged_only()) {
        if (show_all_flagged_or_leave_view())
            return;
    } else {
        populate_table();
    }
    set_status(QStringLiteral("Review flag removed from '%1'.").arg(title));
}

void LibraryWidget::unflag_all_articles()
{
    if (refuse_when_read_only(window()))
        return;
    if (!m_view->any_flagged()) {
        Prompts::information(
            window(), QStringLiteral("No flagged articles"), QStringLiteral("There are no flagged articles to clear."));
        return;
    }
    // The default answer is No, so pressing Enter keeps the flags.
    if (Prompts::question(window(), QStringLiteral("Clear all flags"),
            QStringLiteral("Clear all review flags from all articles?"), QMessageBox::Yes | QMessageBox::No,
            QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // As with a single flag, the store is cleared first and the view only after it succeeds.
    if (!unflag_all_reviews()) {
        Prompts::warning(
            window(), QStringLiteral("Update failed"), QStringLiteral("The review flags could not be cleared."));
        return;
    }
    m_view->clear_all_flags();
    m_view->set_flagged_only(false);
    apply_filter(m_filterEdit->text().trimmed());
    set_status(QStringLiteral("All review flags have been cleared."));
}

// --- Saved searches and session ---------------------------------------------

void LibraryWidget::save_current_filter()
{
    // The trimmed text is what is saved, so text made only of whitespace counts as empty.
    const QString text = m_filterEdit->text().trimmed();
    if (text.isEmpty()) {
        Prompts::warning(window(), QStringLiteral("No Filter"), QStringLiteral("Please enter a filter to save."));
        return;
    }
    add_saved_filter(text);
    Prompts::information(
        window(), QStringLiteral("Filter Saved"), QStringLiteral("The filter '%1' has been saved.").arg(text));
    // The window rebuilds its saved-search menu on this signal.
    Q_EMIT saved_filters_changed();
}

void LibraryWidget::write_session_state() const
{
    // Writes the pair that load_articles_from_db reads back: the view name first, then the trimmed
    // filter. A failure is only logged, so closing goes on.
    try {
        const QString view = m_view->flagged_only() ? QStringLiteral("flagged_only") : QStringLiteral("all");
        // The qualified name calls the free function, not this member of the same name.
        pelorin::write_session_state({view, m_filterEdit->text().trimmed()});
    } catch (const std::exception &e) {
        log::exception("Error saving session state", e);
    }
}

} // namespace pelorin::ui
