/*
 * Shows the Overlap Grid: the user picks fields and an occurrence threshold, and Build runs on a
 * worker through m_builder. When no record is visible, the library's rows are read in a first job
 * whose outcome starts the real build. Before building, the source count is checked, and large
 * builds need confirmation. The build turns rows into articles, builds the grid and summarises it
 * at the threshold; finish_build hands this to the table model, fills the chips and switches the
 * stack from the empty page to the table. A later threshold change runs a separate summarise pass
 * on m_thresholdPass, at most one at a time, and a pass whose threshold is already stale is
 * followed by one for the newest choice.
 */
#include "matrices/overlap_grid_dialog.h"

#include "common/prompts.h"
#include "common/style.h"
#include "evidence/synthesis_matrix.h"
#include "matrices/overlap_grid_table_model.h"
#include "matrices/overlap_pair_detail_dialog.h"
#include "store/db_handler.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTableView>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>

namespace pelorin::ui {

namespace {

// Indices into m_chips; the order must match CHIPS, because chips are appended in CHIPS' order.
enum Chip { SourcesChip, PairsChip, OverlappingChip, HighestChip, AverageChip };

// Title and tooltip of one summary chip.
struct ChipLayout
{
    const char16_t *title;
    const char16_t *tooltip;
};

// Display order of the chips, left to right.
constexpr ChipLayout CHIPS[] = {
    {u"Sources compared", u"Number of visible source articles included in the overlap grid."},
    {u"Compared pairs", u"Number of unique source to source comparisons assessed."},
    {u"Overlapping pairs", u"Number of source pairs meeting the current occurrences threshold."},
    {u"Highest overlap",
        u"Highest number of shared extracted values found in any compared pair under the current threshold view."},
    {u"Average overlap", u"Average shared extracted value count across source pairs meeting the current threshold."},
};

// Above this many visible sources the columns stop sharing the width.
constexpr int STRETCHED_SOURCES = 6;

// Pixel width of each source column when the columns do not stretch.
constexpr int SOURCE_COLUMN_WIDTH = 135;

// Comparison threads of one build.
int build_threads()
{
    // Uses at most four threads and at least one; a machine reporting 16 gets 4.
    return std::clamp(QThread::idealThreadCount(), 1, 4);
}

using evidence_view::grouped;

} // namespace

// What a worker hands back: the grid, or the reason it could not be built
// (neither when the build was cancelled).
struct OverlapGridDialog::BuildOutcome
{
    // Absent when the build failed or the builder gave no grid.
    std::optional<OverlapGridResult> result;
    // Only meaningful when result is set; it is worked out on the worker so the interface thread
    // does no extra pass.
    OverlapSummary summary; // at the threshold chosen when the build started
    // Articles keyed by id, kept for open_cell to check that both articles of a pair are known.
    QHash<qint64, ArticleForOverlap> articles;
    // Filled only by the library-read job, then handed to check_and_start_build.
    QList<ArticleForMatrix> library_rows; // read for a build
    // Non-empty only when an exception stopped the worker; finish_build checks it before result.
    QString failure;
};

// The dialog deletes itself on close; its parent comes from the context, so on macOS it has none.
OverlapGridDialog::OverlapGridDialog(const EvidenceContext &ctx)
    : QDialog(evidence_view::dialog_parent(ctx))
    , m_ctx(ctx)
{
    setWindowTitle(QStringLiteral("Overlap Grid"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setModal(true);
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(980, 620);
    // Adds the accent rule for the purpose label to the shared view sheet.
    setStyleSheet(evidence_view::view_style_sheet() + QStringLiteral("QLabel#purposeLabel { color: ")
        + style::evidence_purpose_accent + QStringLiteral("; font-size: 13px; font-weight: 600; }"));

    auto *layout = new QVBoxLayout(this);
    auto *controls = new QHBoxLayout;
    m_build = new QPushButton(QStringLiteral("Build overlap"), this);
    m_build->setObjectName(QStringLiteral("buildButton"));
    m_build->setDefault(true);
    controls->addWidget(m_build);
    controls->addSpacing(10);
    controls->addWidget(new QLabel(QStringLiteral("Included fields"), this));
    m_fields = new QToolButton(this);
    m_fields->setObjectName(QStringLiteral("fieldsButton"));
    m_fields->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_fields);
    // Every field starts checked. Each action carries its field key in its data, which
    // build_overlap reads back, and each toggle refreshes the count on the fields button.
    for (const QString &field : OVERLAP_FIELDS) {
        QAction *action = menu->addAction(FIELD_LABELS.value(field));
        action->setCheckable(true);
        action->setChecked(true);
        action->setData(field);
        connect(action, &QAction::toggled, this, &OverlapGridDialog::update_fields_button);
        m_fieldActions.append(action);
    }
    m_fields->setMenu(menu);
    controls->addWidget(m_fields);
    controls->addSpacing(10);
    controls->addWidget(new QLabel(QStringLiteral("Occurrences"), this));
    m_occurrencePicker = evidence_view::make_occurrence_picker(this);
    m_occurrencePicker->setObjectName(QStringLiteral("occurrencePicker"));
    controls->addWidget(m_occurrencePicker);
    controls->addStretch(1);
    // Not auto-default, so Enter keeps going to Build.
    m_export = new QPushButton(QStringLiteral("Export CSV…"), this);
    m_export->setObjectName(QStringLiteral("exportButton"));
    m_export->setAutoDefault(false);
    controls->addWidget(m_export);
    layout->addLayout(controls);

    auto *purpose = new QLabel(
        QStringLiteral("Purpose: Compare visible source articles by shared extracted values across selected fields."),
        this);
    purpose->setObjectName(QStringLiteral("purposeLabel"));
    purpose->setWordWrap(true);
    layout->addWidget(purpose);

    auto *chips = new QHBoxLayout;
    chips->setSpacing(10);
    for (const ChipLayout &entry : CHIPS) {
        QLabel *chip = evidence_view::make_chip(QString::fromUtf16(entry.title), 150, this);
        chip->setToolTip(QString::fromUtf16(entry.tooltip));
        m_chips.append(chip);
        chips->addWidget(chip);
    }
    layout->addLayout(chips);

    auto *hint = new QLabel(QStringLiteral("Double click a populated cell to inspect shared evidence."), this);
    hint->setObjectName(QStringLiteral("hintLabel"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    // The Cancel button of the progress row stops whichever job is running.
    m_progress = new evidence_view::BuildProgress(this);
    layout->addWidget(m_progress);
    connect(m_progress, &evidence_view::BuildProgress::cancel_requested, this, &OverlapGridDialog::cancel_build);
    // The builder drives this row; each job's count lambda feeds it.
    m_builder.set_progress(m_progress);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("viewStack"));
    // The empty page and the table share one stack; show_empty and show_table switch between them.
    m_empty = evidence_view::make_empty_state(m_stack);
    m_stack->addWidget(m_empty.page);
    // The model is owned by the dialog and reused for every build.
    m_model = new OverlapGridTableModel(this);
    m_table = new QTableView(m_stack);
    m_table->setObjectName(QStringLiteral("matrixTable"));
    m_table->setModel(m_model);
    evidence_view::configure_matrix_table(m_table);
    // The width of source columns beyond the stretched few; sections made by a
    // model reset take it at once, which stays fast for thousands of columns.
    m_table->horizontalHeader()->setDefaultSectionSize(SOURCE_COLUMN_WIDTH);
    m_table->setAlternatingRowColors(true);
    m_stack->addWidget(m_table);
    layout->addWidget(m_stack, 1);

    connect(m_build, &QPushButton::clicked, this, &OverlapGridDialog::build_overlap);
    connect(m_export, &QPushButton::clicked, this, &OverlapGridDialog::export_csv);
    connect(m_occurrencePicker, &QComboBox::currentIndexChanged, this, &OverlapGridDialog::on_occurrences_changed);
    connect(m_table, &QTableView::doubleClicked, this, &OverlapGridDialog::open_cell);

    // Starting state: the field count, dashes in every chip and the instructions page.
    update_fields_button();
    reset_chips();
    show_empty(QStringLiteral("Build an Overlap Grid"),
        QStringLiteral("Choose the fields to compare, then click Build overlap to inspect source to source overlap "
                       "across the visible article set."));
    resize(1160, 720);
}

// Counts the checked field actions; with 3 of 5 checked the button reads "3 selected".
void OverlapGridDialog::update_fields_button()
{
    qsizetype checked = 0;
    for (const QAction *action : std::as_const(m_fieldActions))
        checked += action->isChecked() ? 1 : 0;
    m_fields->setText(QString::number(checked) + QStringLiteral(" selected"));
}

void OverlapGridDialog::show_empty(const QString &title, const QString &text)
{
    m_empty.show(m_stack, title, text);
}

OverlapGridDialog::~OverlapGridDialog() = default;

void OverlapGridDialog::build_overlap()
{
    // A second click during a build is ignored; the busy state also disables the button.
    if (is_building())
        return;
    // Fields keep the menu's order, which is the order of OVERLAP_FIELDS.
    QStringList fields;
    for (const QAction *action : std::as_const(m_fieldActions)) {
        if (action->isChecked())
            fields.append(action->data().toString());
    }
    if (fields.isEmpty()) {
        Prompts::warning(this, QStringLiteral("Cannot build overlap"),
            QStringLiteral("Please select at least one field for the overlap comparison."));
        return;
    }

    // The visible records go to the worker as they are; without them the
    // library's rows are read on a worker first.
    const QList<JournalReview> records = evidence_view::visible_records(m_ctx);
    // Building from the library takes two worker jobs: the read, then the build.
    if (records.isEmpty()) {
        start_library_read(fields);
        return;
    }
    check_and_start_build(records, {}, fields);
}

void OverlapGridDialog::start_library_read(const QStringList &fields)
{
    // The read job disables the same controls as the build. Its progress row shows only a fixed
    // text, because 0 of 0 gives no count.
    m_builder.start(
        {m_build, m_fields, m_occurrencePicker},
        [](Job &) {
            BuildOutcome outcome;
            try {
                outcome.library_rows = get_articles_for_overlap_grid();
            } catch (const std::exception &error) {
                outcome.failure = QString::fromUtf8(error.what());
            } catch (...) {
                outcome.failure = QStringLiteral("Unknown error");
            }
            return outcome;
        },
        [this, fields](BuildOutcome outcome) {
            // No build follows a failed read, so the end of the build is signalled here.
            if (!outcome.failure.isEmpty()) {
                show_build_error(outcome.failure);
                Q_EMIT build_ended();
                return;
            }
            // WorkerJob calls done only after clearing its own job, so a new job may start from
            // here.
            check_and_start_build({}, outcome.library_rows, fields);
            // The checks stopped without building (too few sources or a declined confirmation), so
            // no finish_build will signal the end.
            if (!is_building())
                Q_EMIT build_ended();
        },
        [](const Job &) {
            return evidence_view::BuildProgress::Count {QStringLiteral("Reading the library…"), 0, 0};
        });
}

// The source count comes from the records when there are any, otherwise from the library rows.
// With 0 or 1 sources the grid is cleared and explained; above LARGE_BUILD_SOURCES the user must
// confirm.
void OverlapGridDialog::check_and_start_build(
    const QList<JournalReview> &records, const QList<ArticleForMatrix> &rows, const QStringList &fields)
{
    const qsizetype sources = records.isEmpty() ? rows.size() : records.size();
    // Clearing the old grid here means a rebuild that cannot start never leaves a stale grid on
    // show.
    if (sources == 0) {
        m_articles.clear();
        show_result(std::nullopt);
        reset_chips();
        show_empty(QStringLiteral("No articles available"),
            QStringLiteral("There are no articles available in the current set, so the overlap grid could not be "
                           "built."));
        Prompts::information(this, QStringLiteral("Overlap Grid"),
            QStringLiteral("There are no articles available to build the overlap grid."));
        return;
    }
    if (sources < 2) {
        m_articles.clear();
        show_result(std::nullopt);
        reset_chips();
        show_empty(QStringLiteral("Not enough sources"),
            QStringLiteral("At least two visible source articles are needed to build the overlap grid."));
        Prompts::information(this, QStringLiteral("Overlap Grid"),
            QStringLiteral("At least two source articles are required to build the overlap grid."));
        return;
    }
    // Declining leaves the previous grid, chips and page as they were.
    if (sources > LARGE_BUILD_SOURCES && !confirm_large_build(sources))
        return;
    start_build(records, rows, fields);
}

bool OverlapGridDialog::confirm_large_build(qint64 sources)
{
    // Rounds the estimate up to whole megabytes: 3,145,729 bytes gives (3,145,729 + 1,048,575) >>
    // 20 = 4.
    const qint64 megabytes = (OverlapGrid::estimated_bytes(sources) + (1 << 20) - 1) >> 20;
    const QString text = QStringLiteral("The overlap grid of ") + grouped(sources)
        + QStringLiteral(" sources compares ") + grouped(OverlapGrid::pair_count(sources))
        + QStringLiteral(" pairs and needs about ") + grouped(megabytes)
        + QStringLiteral(" MB of memory. The build may take a while; it can be cancelled.");
    // Only the first button, Continue, confirms the build.
    return Prompts::choose(this, QMessageBox::Question, QStringLiteral("Overlap Grid"), text,
               {QStringLiteral("Continue"), QStringLiteral("Cancel")}, 0, 1)
        == 0;
}

void OverlapGridDialog::start_build(
    const QList<JournalReview> &records, const QList<ArticleForMatrix> &library_rows, const QStringList &fields)
{
    // The source and pair counts are fixed here for the progress lambda, which runs on the
    // interface thread.
    const qint64 sources = records.isEmpty() ? library_rows.size() : records.size();
    const qint64 pairs = OverlapGrid::pair_count(sources);
    const int threads = build_threads();
    // The threshold cannot change while the build runs.
    const int minimum = evidence_view::picker_minimum(m_occurrencePicker);
    // The work lambda holds copies of the lists and plain values, so the worker never touches the
    // dialog.
    m_builder.start(
        {m_build, m_fields, m_occurrencePicker},
        [records, library_rows, fields, threads, minimum](Job &job) {
            BuildOutcome outcome;
            try {
                // Visible records are turned into rows on the worker; otherwise the rows from the
                // earlier library read are used.
                const QList<ArticleForMatrix> rows
                    = records.isEmpty() ? library_rows : get_articles_for_overlap_grid(records);
                QList<ArticleForOverlap> articles;
                articles.reserve(rows.size());
                for (const ArticleForMatrix &row : rows) {
                    // Cancellation is checked on every row; the outcome returned has no result and
                    // is dropped anyway.
                    if (job.control.cancelled.load(std::memory_order_relaxed))
                        return outcome;
                    articles.append(overlap::article_from_db_row(row));
                    // Articles are keyed by id, so with a repeated id the last one is kept.
                    outcome.articles.insert(articles.constLast().id, articles.constLast());
                }
                // The control carries the cancel flag and the progress counters; the builder may
                // return no grid.
                outcome.result = OverlapGridBuilder(std::move(articles)).build(fields, job.control, threads);
                if (outcome.result)
                    outcome.summary = outcome.result->grid.summarise(minimum, threads);
            } catch (const std::exception &error) {
                // Exceptions become the failure text, and anything other than std::exception
                // becomes "Unknown error".
                outcome.failure = QString::fromUtf8(error.what());
            } catch (...) {
                outcome.failure = QStringLiteral("Unknown error");
            }
            return outcome;
        },
        [this](BuildOutcome outcome) { finish_build(std::move(outcome)); },
        [sources, pairs](const Job &job) { return progress_count(job.control, sources, pairs); });
}

// Two phases: while no pair has been compared, the count shows preparation, then the comparisons.
// With 10 sources and pairs passed as 45, prepared 4 reads "Preparing 4 of 10 sources…" and
// compared 12 reads "Comparing 12 of 45 pairs…". Both counts are clamped to their totals.
evidence_view::BuildProgress::Count OverlapGridDialog::progress_count(
    const OverlapBuildControl &control, qint64 sources, qint64 pairs)
{
    // The values of every source are prepared before the first pair is
    // compared; that takes a while of its own at thousands of sources.
    const qint64 compared = std::min(control.compared.load(std::memory_order_relaxed), pairs);
    // The bar's numbers switch with the text, so the bar restarts from zero when comparing begins.
    if (compared == 0) {
        const qint64 prepared = std::min(control.prepared.load(std::memory_order_relaxed), sources);
        return {QStringLiteral("Preparing ") + grouped(prepared) + QStringLiteral(" of ") + grouped(sources)
                + QStringLiteral(" sources…"),
            prepared, sources};
    }
    return {QStringLiteral("Comparing ") + grouped(compared) + QStringLiteral(" of ") + grouped(pairs)
            + QStringLiteral(" pairs…"),
        compared, pairs};
}

// build_ended is emitted only if a job was actually stopped, so an idle close emits nothing.
void OverlapGridDialog::cancel_build()
{
    if (m_builder.cancel())
        Q_EMIT build_ended();
}

// A failure is shown first. An outcome with neither failure nor result leaves the view unchanged,
// but still ends the build.
void OverlapGridDialog::finish_build(BuildOutcome outcome)
{
    if (!outcome.failure.isEmpty()) {
        show_build_error(outcome.failure);
    } else if (outcome.result) {
        m_articles = std::move(outcome.articles);
        show_result(std::move(outcome.result), std::move(outcome.summary));
        update_chips();
        show_table();
    }
    Q_EMIT build_ended();
}

// After the message, the grid, the article map and the chips are cleared, and the error page is
// shown.
void OverlapGridDialog::show_build_error(const QString &failure)
{
    Prompts::critical(this, QStringLiteral("Overlap Grid error"),
        QStringLiteral("An unexpected error occurred while building the overlap grid:\n") + failure);
    m_articles.clear();
    show_result(std::nullopt);
    reset_chips();
    show_empty(QStringLiteral("Overlap build error"),
        QStringLiteral("An unexpected error interrupted the overlap build. Please try again after reviewing the "
                       "selected fields."));
}

// Escape during a build cancels the build and keeps the window open; the next Escape closes it.
void OverlapGridDialog::reject()
{
    if (is_building()) {
        cancel_build();
        return;
    }
    QDialog::reject();
}

// Stopping any job here lets its worker end while the window is deleted on close.
void OverlapGridDialog::closeEvent(QCloseEvent *event)
{
    cancel_build();
    QDialog::closeEvent(event);
}

// Without a grid the model only takes the new threshold, which the next build's summary will use.
void OverlapGridDialog::on_occurrences_changed()
{
    // A pass for the threshold the model already shows would change nothing.
    const int minimum = evidence_view::picker_minimum(m_occurrencePicker);
    if (!m_model->result()) {
        m_model->set_min_occurrences(minimum);
        return;
    }
    // A pass still running is followed by one for the newest choice when it
    // ends.
    if (!m_thresholdPass && minimum != m_model->min_occurrences())
        start_threshold_pass(minimum);
}

// The watcher is parented to the dialog and calls finish_threshold_pass when the pass ends.
void OverlapGridDialog::start_threshold_pass(int minimum)
{
    m_thresholdPass = new QFutureWatcher<std::optional<OverlapSummary>>(this);
    connect(m_thresholdPass, &QFutureWatcherBase::finished, this, &OverlapGridDialog::finish_threshold_pass);
    // The worker holds its own share of the counts, so that the window may
    // replace the grid or close meanwhile.
    const OverlapGrid grid = m_model->result()->grid;
    const int threads = build_threads();
    // Any exception in the pass becomes an empty result, which finish_threshold_pass treats as a
    // failure.
    m_thresholdPass->setFuture(QtConcurrent::run([grid, minimum, threads]() -> std::optional<OverlapSummary> {
        try {
            return grid.summarise(minimum, threads);
        } catch (...) {
            return std::nullopt;
        }
    }));
}

void OverlapGridDialog::finish_threshold_pass()
{
    // The result is read before the watcher is dropped and deleted.
    std::optional<OverlapSummary> summary = m_thresholdPass->result();
    drop_threshold_pass();
    // The picker may have moved on since this pass began.
    const int wanted = evidence_view::picker_minimum(m_occurrencePicker);
    if (!summary) {
        // Nothing could be worked out (no memory or threads left): the grid
        // stays and the picker shows its threshold again.
        const QSignalBlocker quiet(m_occurrencePicker);
        // Blocking signals keeps resetting the picker from starting another pass.
        m_occurrencePicker->setCurrentIndex(m_occurrencePicker->findData(m_model->min_occurrences()));
        return;
    }
    // A pass for 2 that ends after the user has chosen 3 starts a pass for 3. If the user has gone
    // back to the model's own threshold, nothing more is needed.
    if (summary->minimum != wanted) {
        // Another threshold was chosen meanwhile.
        if (wanted != m_model->min_occurrences())
            start_threshold_pass(wanted);
        return;
    }
    // The chips and the page are refreshed for the new threshold.
    m_model->set_summary(std::move(*summary));
    show_threshold();
}

// Detaches the current pass, if any, so its late result never reaches finish_threshold_pass.
void OverlapGridDialog::drop_threshold_pass()
{
    if (!m_thresholdPass)
        return;
    // Deleting the watcher drops its result; the worker ends on its own.
    m_thresholdPass->disconnect(this);
    m_thresholdPass->deleteLater();
    m_thresholdPass = nullptr;
}

// Used both to install a new grid and to clear it with nullopt.
void OverlapGridDialog::show_result(std::optional<OverlapGridResult> result, std::optional<OverlapSummary> summary)
{
    // A threshold still being worked out belongs to the grid being replaced.
    drop_threshold_pass();
    // With no grid the model still takes the picker's threshold, as on_occurrences_changed does
    // without a grid.
    const bool empty = !result;
    m_model->set_result(std::move(result), std::move(summary));
    if (empty)
        m_model->set_min_occurrences(evidence_view::picker_minimum(m_occurrencePicker));
}

// The visible-source count depends on the threshold; with none left the table gives way to an
// explanation.
void OverlapGridDialog::show_threshold()
{
    update_chips();
    if (m_model->visible_source_count() == 0) {
        show_empty(QStringLiteral("No overlaps at this threshold"),
            QStringLiteral("No source pairs meet the current occurrences threshold of ")
                + QString::number(m_model->min_occurrences()) + QStringLiteral("+."));
        return;
    }
    show_table();
}

// The page is switched before columns and rows are sized, so sizing works on the table as shown.
void OverlapGridDialog::show_table()
{
    m_stack->setCurrentWidget(m_table);
    size_columns();
    evidence_view::fit_row_heights(m_table);
    m_table->clearSelection();
    m_table->viewport()->update();
}

// Up to STRETCHED_SOURCES visible sources share the width. From 7 on, the columns become resizable
// at 135 px each, with a 260 px label column.
void OverlapGridDialog::size_columns()
{
    QHeaderView *header = m_table->horizontalHeader();
    if (m_model->visible_source_count() <= STRETCHED_SOURCES) {
        header->setSectionResizeMode(QHeaderView::Stretch);
        return;
    }
    header->setSectionResizeMode(QHeaderView::Interactive);
    // One default for the thousands of source columns instead of one call each.
    header->setDefaultSectionSize(SOURCE_COLUMN_WIDTH);
    m_table->setColumnWidth(0, 260);
}

// A dash marks every chip as having no value.
void OverlapGridDialog::reset_chips()
{
    for (QLabel *chip : std::as_const(m_chips))
        evidence_view::set_chip_value(chip, QStringLiteral("—"));
}

// Compared pairs come from the visible sources, so 7 visible give 21. The average is the
// shared-value total over the overlapping pairs, to one decimal (45 over 6 gives 7.5); with no
// overlapping pair it shows 0.0.
void OverlapGridDialog::update_chips()
{
    const std::optional<OverlapGridResult> &result = m_model->result();
    if (!result) {
        reset_chips();
        return;
    }
    const OverlapSummary &summary = m_model->summary();
    const qint64 overlapping = summary.pairs;
    const qint64 total = summary.total;
    const int highest = summary.highest;
    const qint64 visible = m_model->visible_source_count();
    evidence_view::set_chip_value(m_chips.at(SourcesChip), QString::number(visible));
    evidence_view::set_chip_value(m_chips.at(PairsChip), QString::number(visible * (visible - 1) / 2));
    evidence_view::set_chip_value(m_chips.at(OverlappingChip), QString::number(overlapping));
    evidence_view::set_chip_value(m_chips.at(HighestChip), QString::number(highest));
    evidence_view::set_chip_value(
        m_chips.at(AverageChip), QString::number(overlapping > 0 ? double(total) / double(overlapping) : 0.0, 'f', 1));
}

// Column 0 holds the row labels and is not a pair.
void OverlapGridDialog::open_cell(const QModelIndex &index)
{
    if (!index.isValid() || index.column() == 0)
        return;
    const std::optional<OverlapPairDetail> detail = m_model->pair_detail_at(index.row(), index.column());
    const std::optional<OverlapGridResult> &result = m_model->result();
    if (!detail || !result)
        return;
    // Both articles must be in the map from the last build, or no detail is shown.
    if (!m_articles.contains(detail->article_a_id()) || !m_articles.contains(detail->article_b_id()))
        return;
    // Tooltips are found by position in article_ids; an id that is missing gives index -1, and
    // value() then returns an empty tooltip.
    const qsizetype a = result->article_ids.indexOf(detail->article_a_id());
    const qsizetype b = result->article_ids.indexOf(detail->article_b_id());
    OverlapPairDetailDialog dialog(*detail, result->article_tooltips.value(a), result->article_tooltips.value(b),
        result->included_fields, this, m_ctx.open_details, evidence_view::pdf_opener(m_ctx));
    dialog.setObjectName(QStringLiteral("pairDetailDialog"));
    // Modal; the grid waits until the detail dialog closes.
    dialog.exec();
}

// Exports only while the table is on show; otherwise the rows stay empty and export_csv reports
// that there is nothing to export.
void OverlapGridDialog::export_csv()
{
    QList<QStringList> rows;
    if (m_stack->currentWidget() == m_table)
        rows = evidence_view::model_rows_for_csv(*m_model);
    evidence_view::export_csv(this, rows, QStringLiteral("Overlap Grid"), QStringLiteral("overlap_grid.csv"));
}

} // namespace pelorin::ui
