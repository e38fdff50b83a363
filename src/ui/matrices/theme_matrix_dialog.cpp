/*
 * Builds a theme-by-article matrix from the visible articles and shows it as a table with summary
 * cards and an inspector pane. refresh fetches the records and runs run_build, inline for small
 * sets or through m_builder on a worker. finish_build then stores m_source and seeds the
 * row-height cache. Each sort or rebuild clones m_source into m_filtered and passes it through
 * show_sorted to the model. show_sorted then reapplies the concept search (inline or via
 * m_searcher) and the occurrence filter, which hides rows and calls fit_rows. The active article,
 * used for evidence, details, PDF and button states, comes from the inspector's list or else from
 * the last selected table column.
 */
#include "matrices/theme_matrix_dialog.h"

#include "common/prompts.h"
#include "common/style.h"
#include "evidence/synthesis_matrix.h"
#include "matrices/theme_evidence_dialog.h"
#include "matrices/theme_matrix_highlight_delegate.h"
#include "matrices/theme_matrix_model.h"
#include "matrices/theme_matrix_panel.h"
#include "matrices/theme_matrix_rules.h"
#include "store/db_handler.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace pelorin::ui {

namespace {

// Serves both as the default width of article columns and as the width at which run_build measures
// snippets. The heights seeded into m_cellHeights are keyed by it.
constexpr int ARTICLE_COLUMN_WIDTH = 220;
constexpr std::array<int, 4> FIXED_COLUMN_WIDTHS {360, 82, 92, 110};
// Must equal the sum of FIXED_COLUMN_WIDTHS (644), because apply_responsive_widths uses it to
// decide when article columns stretch.
constexpr int FIXED_COLUMNS_TOTAL = 360 + 82 + 92 + 110;
const QString TITLE = QStringLiteral("Theme Matrix");
const QString EXPORT_TITLE = QStringLiteral("Export CSV");

struct CardLayout
{
    const char16_t *title;
    const char16_t *object_name;
};
// The titles are also the keys of m_cards, and show_summary looks cards up by the same strings, so
// a title must change in both places.
constexpr std::array<CardLayout, 5> CARDS {{
    {u"Themes", u"themesCard"},
    {u"Shared", u"sharedCard"},
    {u"Unique", u"uniqueCard"},
    {u"Most shared theme", u"mostSharedCard"},
    {u"Richest source", u"richestSourceCard"},
}};

// Keeps QDialog from treating these buttons as default, so Return is not taken as a click. Return
// in the search field goes through returnPressed instead.
QPushButton *make_button(const QString &text, const QString &object_name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(object_name);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// The projection used when the caller passes none.
QList<ComponentsRow> store_projection(const QList<JournalReview> &records)
{
    return get_articles_for_components_matrix(records);
}

} // namespace

// What a build hands back: the matrix, its rows in the first sort order and
// the heights of its snippets in a column of the standard width, or the
// message shown instead of a matrix. Nothing when cancelled.
struct ThemeMatrixDialog::BuildOutcome
{
    // Empty when the build failed, found nothing or was cancelled. message and warning then
    // describe the failure.
    std::optional<ThemeMatrix> source;
    ThemeMatrix sorted;
    // Keys are the addresses of the evidence summaries in the source's index, the same pointers
    // fit_rows later reaches through cell.summary.
    QHash<const void *, int> snippet_heights;
    QString message;
    bool warning = false;
    bool cancelled = false;
};

ThemeMatrixDialog::ThemeMatrixDialog(const EvidenceContext &ctx, Projection projection)
    : QDialog(ctx.parent)
    , m_ctx(ctx)
    , m_projection(projection ? std::move(projection) : Projection(store_projection))
{
    // The window must exist before refresh, which reads the table font and fills the model.
    build_window();
    refresh();
}

ThemeMatrixDialog::~ThemeMatrixDialog() = default;

void ThemeMatrixDialog::build_window()
{
    setObjectName(QStringLiteral("themeMatrixDialog"));
    setWindowTitle(QStringLiteral("Theme Matrix (Themes \u00d7 Sources)"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    resize(1380, 860);
    setMinimumSize(1100, 720);
    setStyleSheet(style::theme_dialog_sheet());

    auto *main = new QVBoxLayout(this);
    main->setContentsMargins(10, 10, 10, 10);
    main->setSpacing(8);

    auto *controls = new QHBoxLayout;
    controls->setSpacing(8);
    controls->addWidget(new QLabel(QStringLiteral("Concept search:"), this));
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("conceptSearchEdit"));
    m_search->setPlaceholderText(
        QStringLiteral("Concept search (case insensitive). Example: safety and climate OR resilience"));
    m_search->setMinimumWidth(420);
    controls->addWidget(m_search, 1);
    m_find = make_button(QStringLiteral("Find"), QStringLiteral("findButton"), this);
    controls->addWidget(m_find);
    controls->addWidget(new QLabel(QStringLiteral("Occurrences:"), this));
    m_occurrence = new QComboBox(this);
    m_occurrence->setObjectName(QStringLiteral("occurrenceCombo"));
    // Each item's data holds the rule key, which the filters read back with currentData.
    for (const auto &mode : theme_rules::OCCURRENCE_MODES)
        m_occurrence->addItem(mode.label.toString(), mode.key.toString());
    controls->addWidget(m_occurrence);
    controls->addWidget(new QLabel(QStringLiteral("Sort:"), this));
    m_sort = new QComboBox(this);
    m_sort->setObjectName(QStringLiteral("sortCombo"));
    for (const auto &order : theme_rules::SORT_ORDERS)
        m_sort->addItem(order.label.toString(), order.key.toString());
    controls->addWidget(m_sort);
    controls->addSpacing(8);
    controls->addWidget(new QLabel(QStringLiteral("Articles"), this));
    m_rebuild = make_button(QStringLiteral("Rebuild"), QStringLiteral("rebuildButton"), this);
    controls->addWidget(m_rebuild);
    QPushButton *export_button
        = make_button(QStringLiteral("Export CSV\u2026"), QStringLiteral("exportCsvButton"), this);
    controls->addWidget(export_button);
    main->addLayout(controls);

    auto *cards = new QHBoxLayout;
    cards->setSpacing(8);
    for (const CardLayout &layout : CARDS) {
        auto *card = new QLabel(this);
        card->setObjectName(QString::fromUtf16(layout.object_name));
        card->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
        card->setMinimumHeight(66);
        card->setMargin(8);
        card->setTextFormat(Qt::RichText);
        cards->addWidget(card);
        m_cards.insert(QString::fromUtf16(layout.title), card);
    }
    main->addLayout(cards);
    // Fills the cards from a default summary so they are not blank before the first build.
    show_summary({});

    auto *purpose = new QLabel(QStringLiteral("Purpose: Discover recurring themes across the visible articles."), this);
    purpose->setWordWrap(true);
    purpose->setStyleSheet(QStringLiteral("color:") + style::evidence_purpose_accent
        + QStringLiteral("; font-size:13px; font-weight:600;"));
    main->addWidget(purpose);

    m_progress = new evidence_view::BuildProgress(this);
    main->addWidget(m_progress);
    connect(m_progress, &evidence_view::BuildProgress::cancel_requested, this, &ThemeMatrixDialog::cancel_build);
    // The progress widget's cancel button ends a worker build through cancel_build.
    m_builder.set_progress(m_progress);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    m_model = new ThemeMatrixModel(this);
    m_table = new QTableView(splitter);
    m_table->setObjectName(QStringLiteral("themeTable"));
    m_table->horizontalHeader()->setDefaultSectionSize(ARTICLE_COLUMN_WIDTH);
    m_table->setModel(m_model);
    m_table->setItemDelegate(new ThemeMatrixHighlightDelegate(m_table));
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_table->setWordWrap(true);
    m_table->setTextElideMode(Qt::ElideNone);
    m_table->setAlternatingRowColors(true);
    m_table->setSortingEnabled(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets eventFilter take Return keys pressed in the table.
    m_table->installEventFilter(this);
    splitter->addWidget(m_table);

    m_inspector = new ThemeMatrixInspector(splitter);
    splitter->addWidget(m_inspector);
    splitter->setSizes({980, 360});
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    main->addWidget(splitter, 1);

    connect(m_search, &QLineEdit::returnPressed, this, &ThemeMatrixDialog::apply_concept_search);
    connect(m_find, &QPushButton::clicked, this, &ThemeMatrixDialog::apply_concept_search);
    connect(m_occurrence, &QComboBox::currentIndexChanged, this, &ThemeMatrixDialog::apply_all_filters);
    connect(m_sort, &QComboBox::currentIndexChanged, this, &ThemeMatrixDialog::apply_all_filters);
    connect(m_rebuild, &QPushButton::clicked, this, &ThemeMatrixDialog::refresh);
    connect(export_button, &QPushButton::clicked, this, &ThemeMatrixDialog::export_csv);
    // A click refreshes the inspector even when the current cell does not change, for example
    // after a sort has reset it. The next two connections cover keyboard moves and selection
    // changes.
    connect(m_table, &QTableView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            on_current_cell(m_table->currentIndex());
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::currentChanged, this,
        [this](const QModelIndex &current) { on_current_cell(current); });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        [this] { on_current_cell(m_table->currentIndex()); });
    connect(m_table, &QTableView::doubleClicked, this, &ThemeMatrixDialog::on_table_double_click);
    connect(m_table, &QTableView::customContextMenuRequested, this, &ThemeMatrixDialog::on_context_menu);
    connect(m_inspector, &ThemeMatrixInspector::list_selection_changed, this, &ThemeMatrixDialog::update_buttons);
    connect(
        m_inspector, &ThemeMatrixInspector::open_evidence_requested, this, &ThemeMatrixDialog::open_active_evidence);
    connect(m_inspector, &ThemeMatrixInspector::details_requested, this, [this] {
        if (const auto id = active_article_id())
            open_details(*id);
    });
    connect(m_inspector, &ThemeMatrixInspector::pdf_requested, this, [this] {
        if (const auto id = active_article_id())
            open_pdf(*id);
    });
    connect(m_inspector, &ThemeMatrixInspector::clear_search_requested, this, &ThemeMatrixDialog::clear_search);

    reset_inspector();
}

void ThemeMatrixDialog::refresh()
{
    // A second build is not started while one is running.
    if (is_building())
        return;
    QList<JournalReview> records;
    if (m_ctx.get_visible_articles) {
        // An exception from the caller is treated the same as having no visible articles.
        try {
            records = m_ctx.get_visible_articles();
        } catch (...) {
            records.clear();
        }
    }
    if (records.isEmpty()) {
        install_empty(QStringLiteral("No articles are currently visible to build a Theme Matrix from."), false);
        return;
    }
    const QFont font = m_table->font();
    // Sets smaller than m_workerArticles are built here with a local BuildControl, and build_ended
    // is not emitted on this path.
    if (records.size() < m_workerArticles) {
        BuildControl control;
        finish_build(run_build(m_projection, records, font, control));
        return;
    }

    using Job = evidence_view::WorkerJob<BuildOutcome>::Job;
    // The worker lambda works on copies of the projection, records and font, so it never reads
    // dialog state. The controls listed are handed to the builder along with the job. Progress is
    // reported as reading_count out of records.size().
    m_builder.start(
        {m_search, m_find, m_occurrence, m_sort, m_rebuild},
        [projection = m_projection, records, font](
            Job &job) { return run_build(projection, records, font, job.control); },
        [this](BuildOutcome outcome) {
            finish_build(std::move(outcome));
            Q_EMIT build_ended();
        },
        [](const Job &job) { return evidence_view::reading_count(job.control, job.total); }, records.size());
}

// Uses only its arguments, so it can run on a worker thread. A projection error becomes a warning
// message, and rows that fail to convert are skipped.
ThemeMatrixDialog::BuildOutcome ThemeMatrixDialog::run_build(
    const Projection &projection, const QList<JournalReview> &records, const QFont &font, BuildControl &control)
{
    BuildOutcome outcome;
    QList<ComponentsRow> rows;
    try {
        rows = projection(records);
    } catch (const std::exception &e) {
        outcome.message = QStringLiteral("Could not load Theme Matrix data.\n\n") + QString::fromUtf8(e.what());
        outcome.warning = true;
        return outcome;
    }

    QList<ArticleDTO> articles;
    articles.reserve(rows.size());
    for (const ComponentsRow &row : std::as_const(rows)) {
        try {
            const ArticleForMatrix article = article_from_db_row(row);
            articles.append(theme_article_from_components_row(row, article.citation));
        } catch (...) {
            continue;
        }
    }
    if (articles.isEmpty()) {
        outcome.message = QStringLiteral("No suitable article data found to build a Theme Matrix.");
        return outcome;
    }

    // Cancellation is checked after the matrix is built and again for each snippet measured, so a
    // cancel stops before the outcome is filled.
    ThemeMatrix source = build_theme_matrix(articles, {.snippet_max_len = SNIPPET_MAX_LEN, .control = &control});
    if (control.is_cancelled()) {
        outcome.cancelled = true;
        return outcome;
    }
    // Sorted by the first sort order, matching the combo that finish_build resets to index 0.
    outcome.sorted
        = clone_theme_matrix(source, theme_rules::sort_themes(source.themes, theme_rules::SORT_ORDERS[0].key));
    // The snippets laid out in a column of the standard width, which is the
    // width of every article column once there are more than a few.
    const ThemeEvidenceIndex &index = source.evidence_index;
    outcome.snippet_heights.reserve(index.size());
    for (auto it = index.cbegin(); it != index.cend(); ++it) {
        if (control.is_cancelled()) {
            outcome.cancelled = true;
            return outcome;
        }
        // Empty snippets are not stored, because fit_rows measures an empty text as height 0
        // without a lookup.
        if (!it->first_snippet.isEmpty())
            outcome.snippet_heights.insert(
                &it.value(), ThemeMatrixHighlightDelegate::text_height(it->first_snippet, font, ARTICLE_COLUMN_WIDTH));
    }
    outcome.source = std::move(source);
    return outcome;
}

void ThemeMatrixDialog::finish_build(BuildOutcome outcome)
{
    // A cancelled build leaves the matrix already shown in place.
    if (outcome.cancelled)
        return;
    if (!outcome.source) {
        install_empty(outcome.message, outcome.warning);
        return;
    }
    m_source = std::move(outcome.source);
    m_textHeights.clear();
    m_cellHeights.clear();
    m_cellHeights.reserve(outcome.snippet_heights.size());
    // Seeds the cell cache at the standard width, so fit_rows measures no snippet again while the
    // columns stay at 220.
    for (auto it = outcome.snippet_heights.cbegin(); it != outcome.snippet_heights.cend(); ++it)
        m_cellHeights.insert(std::make_pair(ARTICLE_COLUMN_WIDTH, it.key()), it.value());
    {
        // The blockers stop the combo resets from firing apply_all_filters. The view is then shown
        // once, below, as a fresh matrix rather than a reorder.
        const QSignalBlocker block_occurrence(m_occurrence);
        const QSignalBlocker block_sort(m_sort);
        m_search->clear();
        m_occurrence->setCurrentIndex(0);
        m_sort->setCurrentIndex(0);
    }
    show_sorted(std::move(outcome.sorted), false);
}

void ThemeMatrixDialog::cancel_build()
{
    // build_ended is emitted only when the builder reports that it actually cancelled a build.
    if (m_builder.cancel())
        Q_EMIT build_ended();
}

// Escape or Close during a build cancels the build instead of closing. A second reject then closes
// the dialog.
void ThemeMatrixDialog::reject()
{
    if (is_building()) {
        cancel_build();
        return;
    }
    QDialog::reject();
}

void ThemeMatrixDialog::closeEvent(QCloseEvent *event)
{
    cancel_build();
    m_searcher.cancel();
    QDialog::closeEvent(event);
}

void ThemeMatrixDialog::install_empty(const QString &message, bool warning)
{
    // m_source becomes an empty matrix rather than nullopt, so sort changes afterwards still go
    // through show_sorted on an empty table.
    m_source = ThemeMatrix {};
    m_filtered = ThemeMatrix {};
    m_textHeights.clear();
    m_cellHeights.clear();
    m_model->set_matrix(*m_filtered);
    m_rowCounts.clear();
    show_summary(m_filtered->summary);
    reset_inspector();
    if (warning)
        Prompts::warning(this, TITLE, message);
    else
        Prompts::information(this, TITLE, message);
}

void ThemeMatrixDialog::apply_all_filters()
{
    if (!m_source)
        return;
    // A reorder when a matrix was already shown, and a fresh install otherwise.
    show_sorted(
        clone_theme_matrix(*m_source, theme_rules::sort_themes(m_source->themes, m_sort->currentData().toString())),
        m_filtered.has_value());
}

void ThemeMatrixDialog::show_sorted(ThemeMatrix sorted, bool reordered)
{
    // A search still being worked out belongs to the rows being replaced.
    m_searcher.cancel();
    // The search shown stays with its themes in their new order when the
    // field still holds it; otherwise the field's text is searched anew.
    std::optional<ThemeMatrixModel::ConceptSearch> carried;
    // The current search is kept only when the field still holds the query it was run for.
    // search_for maps its results onto the new theme order without searching again.
    if (m_model->has_active_search() && m_model->active_query() == m_search->text().trimmed())
        carried = m_model->search_for(sorted.themes);
    m_filtered = std::move(sorted);
    if (reordered)
        m_model->set_reordered_matrix(*m_filtered);
    else
        m_model->set_matrix(*m_filtered);
    // Widths are set before the search because fit_rows, which runs at the end of the search,
    // measures at the current column widths.
    apply_default_column_widths();
    // The rows are fitted to their contents once the search and the
    // occurrence filter have hidden the rows they leave out.
    if (carried) {
        m_model->set_concept_search(std::move(*carried));
        after_search();
    } else {
        apply_concept_search();
    }
    show_summary(m_filtered->summary);
    reset_inspector();
}

void ThemeMatrixDialog::apply_concept_search()
{
    // A newer search replaces one still being worked out.
    m_searcher.cancel();
    const QString query = m_search->text().trimmed();
    // An empty query, or fewer article columns than m_workerArticles, is handled inline. Otherwise
    // the search runs on m_searcher.
    if (query.isEmpty() || m_model->columnCount() - ThemeMatrixModel::FIRST_ARTICLE_COLUMN < m_workerArticles) {
        m_model->apply_concept_search(query);
        after_search();
        return;
    }
    using Job = evidence_view::WorkerJob<std::optional<ThemeMatrixModel::ConceptSearch>>::Job;
    // No controls are handed over. The worker searches a snapshot taken from search_input and
    // polls the job's cancelled flag. A nullopt result is ignored and leaves the table as it was.
    m_searcher.start(
        {},
        [input = m_model->search_input(), query](
            Job &job) { return ThemeMatrixModel::run_concept_search(input, query, &job.control.cancelled); },
        [this](std::optional<ThemeMatrixModel::ConceptSearch> search) {
            if (!search)
                return;
            m_model->set_concept_search(std::move(*search));
            after_search();
        });
}

void ThemeMatrixDialog::after_search()
{
    m_table->viewport()->update();
    apply_occurrence_filter();
    reset_inspector();
}

void ThemeMatrixDialog::clear_search()
{
    m_searcher.cancel();
    m_search->clear();
    m_model->clear_concept_search();
    apply_occurrence_filter();
    m_table->viewport()->update();
    reset_inspector();
}

void ThemeMatrixDialog::apply_occurrence_filter()
{
    const int rows = m_model->rowCount();
    // Subtracts the four fixed columns to get the article count. Example: 30 columns give 26
    // articles to widely_shared_threshold.
    const int widely_shared = theme_rules::widely_shared_threshold(std::max(0, m_model->columnCount() - 4));
    const QString mode = m_occurrence->currentData().toString();
    m_rowCounts.clear();
    for (int r = 0; r < rows; ++r) {
        const int count = m_model->article_count_at(r);
        // The article count is recorded for every row, hidden or not.
        m_rowCounts.insert(r, count);
        // A row is shown only when both the concept search and the occurrence mode keep it.
        const bool shown = m_model->row_matches_search(r) && theme_rules::occurrence_keeps(mode, count, widely_shared);
        m_table->setRowHidden(r, !shown);
    }
    fit_rows();
}

void ThemeMatrixDialog::apply_default_column_widths()
{
    QHeaderView *header = m_table->horizontalHeader();
    // Puts every section back to Interactive, undoing any Stretch from a wider window, before
    // restoring the standard widths.
    header->setSectionResizeMode(QHeaderView::Interactive);
    const int columns = m_model->columnCount();
    for (int c = ThemeMatrixModel::FIRST_ARTICLE_COLUMN; c < columns; ++c)
        if (header->sectionSize(c) != ARTICLE_COLUMN_WIDTH)
            header->resizeSection(c, ARTICLE_COLUMN_WIDTH);
    apply_responsive_widths();
}

void ThemeMatrixDialog::apply_responsive_widths()
{
    QHeaderView *header = m_table->horizontalHeader();
    const int columns = m_model->columnCount();
    for (int c = 0; c < std::min<int>(columns, int(FIXED_COLUMN_WIDTHS.size())); ++c) {
        header->setSectionResizeMode(c, QHeaderView::Interactive);
        header->resizeSection(c, FIXED_COLUMN_WIDTHS[size_t(c)]);
    }
    const int articles = columns - ThemeMatrixModel::FIRST_ARTICLE_COLUMN;
    if (articles < 1)
        return;
    // Example: 10 articles give 644 + 220 × 10 = 2844. A viewport wider than that stretches the
    // article columns; otherwise each is held at 220.
    const int preferred = FIXED_COLUMNS_TOTAL + ARTICLE_COLUMN_WIDTH * articles;
    const bool stretch = m_table->viewport()->width() > preferred;
    for (int c = ThemeMatrixModel::FIRST_ARTICLE_COLUMN; c < columns; ++c) {
        if (stretch) {
            header->setSectionResizeMode(c, QHeaderView::Stretch);
        } else {
            if (header->sectionResizeMode(c) != QHeaderView::Interactive)
                header->setSectionResizeMode(c, QHeaderView::Interactive);
            if (header->sectionSize(c) != ARTICLE_COLUMN_WIDTH)
                header->resizeSection(c, ARTICLE_COLUMN_WIDTH);
        }
    }
}

void ThemeMatrixDialog::fit_rows()
{
    // The heights the delegate reports, gathered from the cells that hold
    // text only: an empty cell has the standard height, and a table of
    // hundreds of rows by thousands of article columns is mostly empty.
    QStyleOptionViewItem option;
    option.font = m_table->font();
    option.widget = m_table;
    option.features = QStyleOptionViewItem::WrapText;
    option.rect = QRect(0, 0, ARTICLE_COLUMN_WIDTH, 0);
    // The delegate's height for an empty cell at the standard width is the floor for every row.
    const int empty_height = m_table->itemDelegate()->sizeHint(option, QModelIndex()).height();
    const auto measure = [&](const QString &text, int width) {
        return text.isEmpty() ? 0 : ThemeMatrixHighlightDelegate::text_height(text, option.font, width);
    };
    // Fixed-column texts are remembered by text; snippets by their cell,
    // which every clone of the source matrix shares until the next build.
    const auto fixed_height = [&](const QString &text, int column) {
        // The key includes the current column width, so after a resize a text is measured again
        // instead of reusing a height from another width.
        const auto key = std::make_pair(m_table->columnWidth(column), text);
        auto it = m_textHeights.constFind(key);
        if (it == m_textHeights.cend())
            it = m_textHeights.insert(key, measure(text, key.first));
        return *it;
    };
    const auto cell_height = [&](const ThemeMatrixModel::EvidenceCell &cell) {
        const auto key = std::make_pair(m_table->columnWidth(cell.column), static_cast<const void *>(cell.summary));
        auto it = m_cellHeights.constFind(key);
        if (it == m_cellHeights.cend())
            it = m_cellHeights.insert(key, measure(cell.summary->first_snippet, key.first));
        return *it;
    };
    QHeaderView *rows = m_table->verticalHeader();
    for (int r = 0; r < m_model->rowCount(); ++r) {
        // Hidden rows are skipped. They are fitted when they show again, because
        // apply_occurrence_filter ends with fit_rows.
        if (m_table->isRowHidden(r))
            continue;
        int height = empty_height;
        for (int c = 0; c < ThemeMatrixModel::FIRST_ARTICLE_COLUMN; ++c)
            height = std::max(height, fixed_height(m_model->data(m_model->index(r, c)).toString(), c));
        for (const ThemeMatrixModel::EvidenceCell &cell : m_model->evidence_cells(r))
            height = std::max(height, cell_height(cell));
        // Sections are resized only when their height changes, which avoids needless relayout on
        // large tables.
        if (rows->sectionSize(r) != height)
            rows->resizeSection(r, height);
    }
}

// Widths come first because stretching changes the column widths that row heights are measured at.
void ThemeMatrixDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    apply_responsive_widths();
    fit_rows();
}

bool ThemeMatrixDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Return opens the evidence of the current cell, or on a fixed
            // column the evidence of the active article.
            const QModelIndex current = m_table->currentIndex();
            if (current.isValid() && m_model->evidence_ptr(current.row(), current.column()))
                on_table_double_click(current);
            else
                open_active_evidence();
            // Return is always consumed here, so the table does not also act on it.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ThemeMatrixDialog::show_summary(const ThemeMatrixSummary &summary)
{
    const auto set = [this](const QString &title, const QString &value) {
        QLabel *card = m_cards.value(title);
        card->setText(theme_rules::card_html(title, value));
        // The plain value is stored as a property beside the HTML text.
        card->setProperty("value", value);
    };
    set(QStringLiteral("Themes"), QString::number(summary.total_themes));
    set(QStringLiteral("Shared"), QString::number(summary.shared_themes));
    set(QStringLiteral("Unique"), QString::number(summary.unique_themes));
    set(QStringLiteral("Most shared theme"), theme_rules::most_shared_value(summary));
    set(QStringLiteral("Richest source"), theme_rules::richest_source_value(summary));
}

void ThemeMatrixDialog::reset_inspector()
{
    m_selectedRow.reset();
    m_selectedColumn.reset();
    m_inspector->reset();
    update_buttons();
}

void ThemeMatrixDialog::on_current_cell(const QModelIndex &index)
{
    // A cell outside any theme row clears the selection and the inspector.
    if (!index.isValid() || !m_model->theme_at(index.row())) {
        reset_inspector();
        return;
    }
    m_selectedRow = index.row();
    m_selectedColumn = index.column();
    show_theme(index.row());
}

void ThemeMatrixDialog::show_theme(int row)
{
    const std::optional<ThemeRow> theme = m_model->theme_at(row);
    if (!theme)
        return;
    QList<ArticleHeader> supporting;
    // Supporting article ids with no header in the model are left out.
    for (const qint64 id : m_model->supporting_article_ids_for_row(row))
        if (const std::optional<ArticleHeader> header = m_model->article_header_by_id(id))
            supporting.append(*header);
    m_inspector->show_theme(*theme, supporting);
    update_buttons();
}

std::optional<qint64> ThemeMatrixDialog::active_article_id() const
{
    // A selection in the inspector's article list takes precedence over the selected table column.
    if (const std::optional<qint64> selected = m_inspector->selected_article_id())
        return selected;
    if (m_selectedColumn)
        return m_model->article_id_at(*m_selectedColumn);
    return std::nullopt;
}

void ThemeMatrixDialog::update_buttons()
{
    const std::optional<qint64> article = active_article_id();
    bool has_evidence = false;
    if (m_selectedRow && article && m_filtered)
        has_evidence = m_filtered->evidence(m_model->theme_key_at(*m_selectedRow), *article) != nullptr;
    m_inspector->set_action_states(
        has_evidence, article.has_value() && bool(m_ctx.open_details), article.has_value() && bool(m_ctx.open_pdf));
}

void ThemeMatrixDialog::open_active_evidence()
{
    const std::optional<qint64> article = active_article_id();
    if (!m_selectedRow || !article)
        return;
    open_evidence(*m_selectedRow, *article);
}

void ThemeMatrixDialog::open_evidence(int row, qint64 article_id)
{
    const std::optional<ArticleHeader> header = m_model->article_header_by_id(article_id);
    const std::optional<ThemeRow> theme = m_model->theme_at(row);
    if (!header || !theme || !m_filtered)
        return;
    const ThemeEvidenceSummary *evidence = m_filtered->evidence(theme->key, article_id);
    if (!evidence)
        return;
    // Runs modally. The summary is copied into the optional argument that the dialog takes.
    ThemeEvidenceDialog dialog(this, theme->label, header->citation, *evidence);
    dialog.exec();
}

void ThemeMatrixDialog::on_table_double_click(const QModelIndex &index)
{
    // Fixed columns hold no evidence, so double clicks on them do nothing.
    if (!index.isValid() || index.column() < ThemeMatrixModel::FIRST_ARTICLE_COLUMN)
        return;
    const ThemeEvidenceSummary *evidence = m_model->evidence_ptr(index.row(), index.column());
    const std::optional<ArticleHeader> header = m_model->article_header_at(index.column());
    if (!evidence || !header)
        return;
    ThemeEvidenceDialog dialog(this, m_model->theme_label_at(index.row()), header->citation, *evidence);
    dialog.exec();
}

QMenu *ThemeMatrixDialog::build_context_menu(const QModelIndex &index)
{
    if (!index.isValid() || index.column() < ThemeMatrixModel::FIRST_ARTICLE_COLUMN)
        return nullptr;
    const std::optional<qint64> article = m_model->article_id_at(index.column());
    if (!article)
        return nullptr;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("themeCellMenu"));
    if (m_model->evidence_ptr(index.row(), index.column())) {
        // A persistent index follows model changes made while the menu is open. If the cell goes
        // away, on_table_double_click sees it as invalid and does nothing.
        const QPersistentModelIndex cell(index);
        connect(menu->addAction(QStringLiteral("View full evidence")), &QAction::triggered, this,
            [this, cell] { on_table_double_click(cell); });
    }
    if (m_ctx.open_details)
        connect(menu->addAction(QStringLiteral("Open Article Details")), &QAction::triggered, this,
            [this, id = *article] { open_details(id); });
    if (m_ctx.open_pdf)
        connect(menu->addAction(QStringLiteral("Open Article PDF")), &QAction::triggered, this,
            [this, id = *article] { open_pdf(id); });
    // With no callbacks and no evidence there is nothing to offer, so no menu is shown.
    if (menu->actions().isEmpty()) {
        delete menu;
        return nullptr;
    }
    return menu;
}

void ThemeMatrixDialog::on_context_menu(const QPoint &pos)
{
    QMenu *menu = build_context_menu(m_table->indexAt(pos));
    if (!menu)
        return;
    menu->exec(m_table->viewport()->mapToGlobal(pos));
    // Deferred deletion lets the triggered action finish before the menu is freed.
    menu->deleteLater();
}

void ThemeMatrixDialog::open_details(qint64 article_id)
{
    if (m_ctx.open_details)
        m_ctx.open_details(article_id);
}

void ThemeMatrixDialog::open_pdf(qint64 article_id)
{
    if (!m_ctx.open_pdf)
        return;
    // The callback returns false when it could not open a PDF.
    if (!m_ctx.open_pdf(article_id))
        Prompts::information(
            this, QStringLiteral("Open Article PDF"), QStringLiteral("No PDF available for this article."));
}

QStringList ThemeMatrixDialog::visible_theme_labels() const
{
    QStringList labels;
    for (int r = 0; r < m_model->rowCount(); ++r)
        if (!m_table->isRowHidden(r))
            labels.append(m_model->theme_label_at(r));
    return labels;
}

void ThemeMatrixDialog::export_csv()
{
    if (!m_filtered || m_model->rowCount() == 0) {
        Prompts::information(this, EXPORT_TITLE, QStringLiteral("Nothing to export."));
        return;
    }
    // The records are built in the callback passed to write_csv_export. The header row comes from
    // the citations in m_filtered, and the rows skip whatever the table hides.
    evidence_view::write_csv_export(this, {QStringLiteral("Theme Matrix"), QStringLiteral("theme_matrix.csv")}, [this] {
        QList<QStringList> records;
        QStringList header {QStringLiteral("Theme"), QStringLiteral("Articles"), QStringLiteral("Coverage %"),
            QStringLiteral("Origin")};
        for (const ArticleHeader &article : std::as_const(m_filtered->articles))
            header.append(article.citation);
        records.append(header);
        const int columns = m_model->columnCount();
        for (int r = 0; r < m_model->rowCount(); ++r) {
            if (m_table->isRowHidden(r))
                continue;
            // Relies on model row r being m_filtered->themes[r], the list the model was given in
            // show_sorted.
            const ThemeRow &theme = m_filtered->themes.at(r);
            QStringList record {theme.label, QString::number(theme.article_count),
                ThemeMatrixModel::coverage_number(theme.coverage_pct), theme.primary_category};
            for (int c = ThemeMatrixModel::FIRST_ARTICLE_COLUMN; c < columns; ++c) {
                const ThemeEvidenceSummary *cell = m_model->evidence_ptr(r, c);
                // Cells without evidence export as an empty field, so every record has one field
                // per article.
                record.append(cell ? cell->first_snippet : QString());
            }
            records.append(record);
        }
        return records;
    });
}

} // namespace pelorin::ui
