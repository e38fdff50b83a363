/*
 * Lets the user pick a row field, a column field and a minimum occurrence count, builds the
 * cross-tabulation on a worker through m_builder, and shows it through SynthesisMatrixTableModel.
 * build_matrix copies the visible records and the threshold into the worker, which reads the
 * articles, keeps their titles for drill-down and returns a BuildOutcome; finish_build then either
 * stores it or falls back to an empty page. Three pieces of state work together: m_baseResult
 * holds the unfiltered matrix, the model holds the filtered copy on screen, and m_metadata maps
 * article ids to titles. Changing the occurrence picker refilters m_baseResult without rebuilding,
 * and find_label, open_cell and export_csv read only what the model currently shows.
 */
#include "matrices/synthesis_matrix_dialog.h"

#include "common/prompts.h"
#include "common/style.h"
#include "matrices/cell_articles_dialog.h"
#include "matrices/synthesis_matrix_table_model.h"
#include "store/db_handler.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

namespace pelorin::ui {

namespace {

// Indexes into m_chips, in the order the constructor appends the chip titles; the enum and that
// title list must change together, or update_summary writes values into the wrong chip.
enum Chip { RowsChip, ColumnsChip, PopulatedChip, ArticlesChip, PeakChip };

// Shown in the summary whenever update_summary receives no result.
const QString NO_RESULT_MESSAGE = QStringLiteral(
    "Choose two different fields and click Build matrix to inspect structured intersections across the current "
    "article set.");

// Each item shows its FIELD_LABELS text and carries the field key as item data, which build_matrix
// reads back with currentData(). If the initial key is not in MATRIX_FIELDS, indexOf returns -1
// and the picker starts with nothing selected.
QComboBox *make_field_picker(QWidget *parent, const QString &object_name, const QString &initial)
{
    auto *picker = new QComboBox(parent);
    picker->setObjectName(object_name);
    picker->setMinimumWidth(170);
    for (const QString &key : MATRIX_FIELDS)
        picker->addItem(FIELD_LABELS.value(key), key);
    picker->setCurrentIndex(int(MATRIX_FIELDS.indexOf(initial)));
    return picker;
}

// Rethrows the captured exception to recover its text: a std::exception gives its what() message,
// and anything else gives a fixed fallback. It is called from inside the worker's catch-all with
// std::current_exception().
QString error_text(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

// What a worker hands back: the matrix (with what the threshold chosen at the
// start shows of it), the articles' titles for the drill-down, or why there
// is no matrix. Nothing at all when the build was cancelled.
struct SynthesisMatrixDialog::BuildOutcome
{
    // Stays empty for a cancel, for a failure and when there are no articles; finish_build tells
    // these cases apart through failure and no_articles. An outcome with all three empty is a
    // cancel and changes nothing on screen.
    std::optional<SynthesisMatrixResult> base;
    // The base matrix filtered by minimum on the worker, so that finish_build usually does not
    // have to filter it again.
    SynthesisMatrixResult shown;
    // The threshold read when the build started; finish_build compares it with the picker's
    // current value.
    int minimum = 1;
    // Titles, authors and years keyed by article id, used by open_cell to fill the drill-down
    // rows.
    QHash<qint64, CellArticleRow> metadata;
    bool no_articles = false;
    QString failure;
};

SynthesisMatrixDialog::SynthesisMatrixDialog(const EvidenceContext &ctx)
    : QDialog(evidence_view::dialog_parent(ctx))
    , m_ctx(ctx)
{
    setWindowTitle(QStringLiteral("Cross article synthesis matrix"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setModal(true);
    // The dialog deletes itself once it is closed, so callers must not keep the pointer after
    // that.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(900, 560);
    setStyleSheet(evidence_view::view_style_sheet());

    auto *layout = new QVBoxLayout(this);

    auto *controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Rows"), this));
    m_rowPicker = make_field_picker(this, QStringLiteral("rowFieldPicker"), QStringLiteral("theory"));
    controls->addWidget(m_rowPicker);
    controls->addWidget(new QLabel(QStringLiteral("Columns"), this));
    m_colPicker = make_field_picker(this, QStringLiteral("columnFieldPicker"), QStringLiteral("method"));
    controls->addWidget(m_colPicker);
    controls->addWidget(new QLabel(QStringLiteral("Occurrences"), this));
    m_occurrencePicker = evidence_view::make_occurrence_picker(this);
    m_occurrencePicker->setObjectName(QStringLiteral("occurrencePicker"));
    m_occurrencePicker->setMinimumWidth(90);
    controls->addWidget(m_occurrencePicker);
    controls->addWidget(new QLabel(QStringLiteral("Find"), this));
    m_find = new QLineEdit(this);
    m_find->setObjectName(QStringLiteral("findField"));
    m_find->setPlaceholderText(QStringLiteral("Find row or column"));
    m_find->setClearButtonEnabled(true);
    controls->addWidget(m_find);
    controls->addStretch(1);
    m_build = new QPushButton(QStringLiteral("Build matrix"), this);
    m_build->setObjectName(QStringLiteral("buildButton"));
    // With auto-default off, pressing Enter in the find field runs find_label instead of clicking
    // Build or Export.
    m_build->setAutoDefault(false);
    controls->addWidget(m_build);
    m_export = new QPushButton(QStringLiteral("Export CSV…"), this);
    m_export->setObjectName(QStringLiteral("exportButton"));
    m_export->setAutoDefault(false);
    controls->addWidget(m_export);
    layout->addLayout(controls);

    auto *purpose = new QLabel(
        QStringLiteral(
            "Purpose: Compare visible articles by intersections between the selected row and column fields."),
        this);
    purpose->setObjectName(QStringLiteral("purposeLabel"));
    purpose->setWordWrap(true);
    purpose->setStyleSheet(QStringLiteral("color: ") + style::evidence_purpose_accent
        + QStringLiteral("; font-size: 13px; font-weight: 600;"));
    layout->addWidget(purpose);

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("summaryMessage"));
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);

    auto *chips = new QHBoxLayout;
    chips->setSpacing(8);
    // The titles are appended in Chip order; m_chips.at(RowsChip) and the other indexes depend on
    // that order.
    for (const QString &title : {QStringLiteral("Rows"), QStringLiteral("Columns"), QStringLiteral("Populated cells"),
             QStringLiteral("Articles represented"), QStringLiteral("Peak cell")}) {
        QLabel *chip = evidence_view::make_chip(title, 140, this);
        m_chips.append(chip);
        chips->addWidget(chip);
    }
    layout->addLayout(chips);

    auto *hint = new QLabel(QStringLiteral("Double click a populated cell to open contributing articles. Blank cells "
                                           "indicate no intersection."),
        this);
    hint->setObjectName(QStringLiteral("hintLabel"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    m_progress = new evidence_view::BuildProgress(this);
    layout->addWidget(m_progress);
    // The progress bar's Cancel button takes the same path as Escape, which keeps the previous
    // matrix.
    connect(m_progress, &evidence_view::BuildProgress::cancel_requested, this, &SynthesisMatrixDialog::cancel_build);
    m_builder.set_progress(m_progress);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("viewStack"));
    m_empty = evidence_view::make_empty_state(m_stack);
    m_stack->addWidget(m_empty.page);
    m_model = new SynthesisMatrixTableModel(this);
    m_table = new QTableView(m_stack);
    m_table->setObjectName(QStringLiteral("matrixTable"));
    m_table->setModel(m_model);
    evidence_view::configure_matrix_table(m_table);
    m_table->setAlternatingRowColors(false);
    m_table->verticalHeader()->setDefaultSectionSize(30);
    // Matrix columns take the default width after every reset; only the
    // label column is set on its own.
    m_table->horizontalHeader()->setDefaultSectionSize(140);
    m_stack->addWidget(m_table);
    layout->addWidget(m_stack, 1);

    connect(m_build, &QPushButton::clicked, this, &SynthesisMatrixDialog::build_matrix);
    connect(m_export, &QPushButton::clicked, this, &SynthesisMatrixDialog::export_csv);
    connect(m_find, &QLineEdit::returnPressed, this, &SynthesisMatrixDialog::find_label);
    // Before the first successful build, or after reset_to_empty, there is no base result, so
    // changing the threshold does nothing.
    connect(m_occurrencePicker, &QComboBox::currentIndexChanged, this, [this] {
        if (m_baseResult)
            apply_occurrence_filter();
    });
    connect(m_table, &QTableView::doubleClicked, this, &SynthesisMatrixDialog::open_cell);

    // Starting state: placeholder summary, every chip showing a dash, and the empty page in front
    // of the table.
    update_summary(nullptr, 1);
    m_empty.show(m_stack, QStringLiteral("Build a synthesis matrix"),
        QStringLiteral("Choose two different fields, then click Build matrix to explore how extracted fields "
                       "intersect across the visible article set."));
    resize(1060, 680);
}

// Clears the base result and the model together, so later threshold changes, find, drill-down and
// export all see no matrix; m_metadata is left as it is.
void SynthesisMatrixDialog::reset_to_empty(const QString &title, const QString &text)
{
    m_baseResult.reset();
    m_model->set_result(std::nullopt);
    update_summary(nullptr, 1);
    m_empty.show(m_stack, title, text);
}

SynthesisMatrixDialog::~SynthesisMatrixDialog() = default;

// Clicks during a running build are ignored, and identical axes are refused before any work
// starts.
void SynthesisMatrixDialog::build_matrix()
{
    if (is_building())
        return;
    const QString row_field = m_rowPicker->currentData().toString();
    const QString col_field = m_colPicker->currentData().toString();
    if (row_field == col_field) {
        Prompts::information(
            this, QStringLiteral("Cannot build matrix"), QStringLiteral("Row and column axes must be different."));
        return;
    }

    // The visible records go to the worker as they are; without them the
    // worker reads the whole library.
    const QList<JournalReview> records = evidence_view::visible_records(m_ctx);
    // The threshold is captured now; if the user changes it during the build, finish_build catches
    // the difference.
    const int minimum = evidence_view::picker_minimum(m_occurrencePicker);
    using Job = evidence_view::WorkerJob<BuildOutcome>::Job;
    // The worker lambda captures copies of the records, fields and threshold and touches no
    // widget; the completion callback runs finish_build, and the progress callback reports
    // articles read against job.total.
    m_builder.start(
        {m_build, m_rowPicker, m_colPicker, m_occurrencePicker, m_find},
        [records, row_field, col_field, minimum](Job &job) {
            BuildOutcome outcome;
            outcome.minimum = minimum;
            try {
                QList<ArticleForMatrix> rows;
                // The no-argument overload reads the whole library. It is used when there are no
                // visible records and also when the visible records produce no rows.
                if (!records.isEmpty())
                    rows = get_articles_for_synthesis_matrix(records);
                if (rows.isEmpty())
                    rows = get_articles_for_synthesis_matrix();
                if (rows.isEmpty()) {
                    outcome.no_articles = true;
                    return outcome;
                }
                // Sets the total that the progress text counts read articles against.
                job.total = rows.size();
                QList<ArticleForMatrix> articles;
                articles.reserve(rows.size());
                outcome.metadata.reserve(rows.size());
                for (const ArticleForMatrix &row : std::as_const(rows)) {
                    // Checked once per article; returning an empty outcome makes finish_build
                    // treat the build as cancelled.
                    if (job.control.is_cancelled())
                        return BuildOutcome {};
                    outcome.metadata.insert(row.id,
                        CellArticleRow {row.id, row.title.trimmed(), row.authors.trimmed(), row.year.trimmed()});
                    articles.append(article_from_db_row(row));
                }
                // An empty result from build() is handled below in the same way as a cancel.
                outcome.base = SynthesisMatrixBuilder(std::move(articles), QStringLiteral("Unspecified"), 250)
                                   .build(row_field, col_field, job.control);
                if (!outcome.base)
                    return BuildOutcome {};
                outcome.shown = SynthesisMatrixBuilder::filter_result_by_minimum_count(*outcome.base, minimum);
            } catch (...) {
                outcome = BuildOutcome {};
                outcome.failure = error_text(std::current_exception());
            }
            return outcome;
        },
        [this](BuildOutcome outcome) { finish_build(std::move(outcome)); },
        [](const Job &job) { return evidence_view::reading_count(job.control, job.total); }, records.size());
}

// Emits build_ended only when cancel() reports that a build was actually stopped, so calling this
// while idle (as closeEvent does) emits nothing. The model is not touched, so the previous matrix
// stays on screen.
void SynthesisMatrixDialog::cancel_build()
{
    if (m_builder.cancel())
        Q_EMIT build_ended();
}

// The branches are checked in order: failure, then no articles, then a result. An outcome with
// none of these is a cancel and leaves the view unchanged. build_ended is emitted in every case.
void SynthesisMatrixDialog::finish_build(BuildOutcome outcome)
{
    if (!outcome.failure.isEmpty()) {
        Prompts::critical(this, QStringLiteral("Synthesis matrix error"),
            QStringLiteral("An unexpected error occurred while building the matrix:\n") + outcome.failure);
        reset_to_empty(QStringLiteral("Matrix build error"),
            QStringLiteral("An unexpected error interrupted the matrix build. Please try again after reviewing the "
                           "selected fields."));
    } else if (outcome.no_articles) {
        Prompts::information(this, QStringLiteral("No articles"),
            QStringLiteral("There are no articles available to build a synthesis matrix."));
        reset_to_empty(QStringLiteral("No articles available"),
            QStringLiteral("There are no articles available in the current set, so the synthesis matrix could "
                           "not be built."));
    } else if (outcome.base) {
        m_metadata = std::move(outcome.metadata);
        // Only successful builds are counted; threshold changes never add to the count.
        ++m_buildCount;
        m_baseResult = std::move(outcome.base);
        // If the threshold is unchanged, the worker's filtered copy is shown as it is. If the
        // picker moved from 1 to 3 during the build, for example, the base result is filtered
        // again at 3.
        if (outcome.minimum == evidence_view::picker_minimum(m_occurrencePicker))
            show_filtered(std::move(outcome.shown), outcome.minimum);
        else
            apply_occurrence_filter();
    }
    Q_EMIT build_ended();
}

void SynthesisMatrixDialog::reject()
{
    // Escape during a build cancels the build instead of closing the dialog.
    if (is_building()) {
        cancel_build();
        return;
    }
    QDialog::reject();
}

void SynthesisMatrixDialog::closeEvent(QCloseEvent *event)
{
    // Any running build is stopped before the dialog closes.
    cancel_build();
    QDialog::closeEvent(event);
}

// Always filters from the unfiltered base, so lowering the threshold brings back cells that a
// higher one hid.
void SynthesisMatrixDialog::apply_occurrence_filter()
{
    if (!m_baseResult)
        return;
    const int minimum = evidence_view::picker_minimum(m_occurrencePicker);
    show_filtered(SynthesisMatrixBuilder::filter_result_by_minimum_count(*m_baseResult, minimum), minimum);
}

void SynthesisMatrixDialog::show_filtered(SynthesisMatrixResult result, int minimum)
{
    // The result is moved into the model and then read back from the model's copy.
    m_model->set_result(std::move(result));
    const SynthesisMatrixResult &shown = *m_model->result();
    update_summary(&shown, minimum);

    // Any empty axis or a matrix with no populated cells shows the empty page instead. The wording
    // depends on the threshold: with minimum 3, for example, it reads "threshold of 3+".
    if (shown.rows.isEmpty() || shown.cols.isEmpty() || shown.populated_cell_count() == 0) {
        if (minimum == 1) {
            m_empty.show(m_stack, QStringLiteral("No populated intersections found"),
                QStringLiteral("The selected fields did not produce any populated intersections for the current "
                               "article set."));
        } else {
            m_empty.show(m_stack, QStringLiteral("No intersections meet the occurrence filter"),
                QStringLiteral("No intersections met the current occurrence threshold of ") + QString::number(minimum)
                    + QStringLiteral("+ for the selected fields."));
        }
        return;
    }

    m_stack->setCurrentWidget(m_table);
    // A model reset puts columns back to the header's default width, so the label column is
    // widened again after each result.
    m_table->setColumnWidth(0, 280);
    evidence_view::fit_row_heights(m_table);
    m_table->clearSelection();
}

// A null result resets the summary and every chip to placeholders. Otherwise the message reads "A
// × B matrix ready.", adds the peak cell when there is one, for example "Peak intersection: x × y
// (4).", and adds the threshold note only when minimum is above 1.
void SynthesisMatrixDialog::update_summary(const SynthesisMatrixResult *result, int minimum)
{
    if (!result) {
        m_summary->setText(NO_RESULT_MESSAGE);
        for (QLabel *chip : std::as_const(m_chips))
            evidence_view::set_chip_value(chip, QStringLiteral("—"));
        return;
    }
    // With no strongest cell, the peak chip shows 0.
    const qsizetype peak = result->strongest_cell ? result->strongest_cell->count : 0;
    evidence_view::set_chip_value(m_chips.at(RowsChip), QString::number(result->rows.size()));
    evidence_view::set_chip_value(m_chips.at(ColumnsChip), QString::number(result->cols.size()));
    evidence_view::set_chip_value(m_chips.at(PopulatedChip), QString::number(result->populated_cell_count()));
    evidence_view::set_chip_value(m_chips.at(ArticlesChip), QString::number(result->represented_article_count()));
    evidence_view::set_chip_value(m_chips.at(PeakChip), QString::number(peak));

    QString message = FIELD_LABELS.value(result->row_field) + QStringLiteral(" × ")
        + FIELD_LABELS.value(result->col_field) + QStringLiteral(" matrix ready. ");
    if (result->strongest_cell) {
        const StrongestCell &cell = *result->strongest_cell;
        message += QStringLiteral("Peak intersection: ") + result->row_display_labels.value(cell.row)
            + QStringLiteral(" × ") + result->col_display_labels.value(cell.col) + QStringLiteral(" (")
            + QString::number(cell.count) + QStringLiteral(").");
    } else {
        message += QStringLiteral("No populated intersections.");
    }
    if (minimum > 1)
        message += QStringLiteral(" Showing ") + QString::number(minimum) + QStringLiteral("+ occurrences only.");
    m_summary->setText(message);
}

// Matches case-insensitively against both the tooltip text and the display label. Rows are
// searched before columns, and the first match wins. An empty needle or a missing matrix returns
// without any message.
void SynthesisMatrixDialog::find_label()
{
    const QString needle = m_find->text().trimmed().toCaseFolded();
    const std::optional<SynthesisMatrixResult> &shown = m_model->result();
    if (needle.isEmpty() || !shown)
        return;
    const auto matches = [&needle](const QString &tooltip, const QString &label) {
        return tooltip.toCaseFolded().contains(needle) || label.toCaseFolded().contains(needle);
    };

    QModelIndex target;
    for (int r = 0; r < shown->rows.size() && !target.isValid(); ++r) {
        if (matches(shown->row_tooltips.value(r), shown->row_display_labels.value(r)))
            target = m_model->index(r, 0);
    }
    // A column match selects row 0 of column c + 1, so it needs at least one row.
    if (!target.isValid() && !shown->rows.isEmpty()) {
        for (int c = 0; c < shown->cols.size() && !target.isValid(); ++c) {
            if (matches(shown->col_tooltips.value(c), shown->col_display_labels.value(c)))
                target = m_model->index(0, c + 1);
        }
    }
    if (!target.isValid()) {
        Prompts::information(this, QStringLiteral("Find"),
            QStringLiteral("No matching row or column label was found in the current matrix."));
        return;
    }
    m_table->setCurrentIndex(target);
    m_table->scrollTo(target, QAbstractItemView::PositionAtCenter);
    m_table->setFocus();
}

// Clicks on the label column, and on empty cells, do nothing.
void SynthesisMatrixDialog::open_cell(const QModelIndex &index)
{
    if (!index.isValid() || index.column() == 0 || !m_model->result())
        return;
    const QList<qint64> ids = m_model->cell_article_ids(index.row(), index.column());
    if (ids.isEmpty())
        return;
    QList<CellArticleRow> rows;
    rows.reserve(ids.size());
    // An id missing from the last build's metadata still gets a row, with its text fields left
    // blank.
    for (qint64 id : ids)
        rows.append(m_metadata.value(id, CellArticleRow {id, {}, {}, {}}));

    const SynthesisMatrixResult &shown = *m_model->result();
    // Table column c shows result column c - 1, because column 0 holds the labels.
    const int col = index.column() - 1;
    const QString title = FIELD_LABELS.value(shown.row_field) + QStringLiteral(": ")
        + shown.row_tooltips.value(index.row()) + u'\n' + FIELD_LABELS.value(shown.col_field) + QStringLiteral(": ")
        + shown.col_tooltips.value(col) + QStringLiteral("\n\nContributing articles: ") + QString::number(rows.size());

    // Runs modally and blocks until the user closes the article list.
    CellArticlesDialog dialog(std::move(rows), title, this, m_ctx.open_details, evidence_view::pdf_opener(m_ctx));
    dialog.setObjectName(QStringLiteral("cellArticlesDialog"));
    dialog.exec();
}

void SynthesisMatrixDialog::export_csv()
{
    QList<QStringList> rows;
    // The table's rows are exported only when the table page is showing; while the empty page is
    // up, an empty row list is passed on.
    if (m_stack->currentWidget() == m_table)
        rows = evidence_view::model_rows_for_csv(*m_model);
    evidence_view::export_csv(this, rows, QStringLiteral("Synthesis Matrix"), QStringLiteral("synthesis_matrix.csv"));
}

} // namespace pelorin::ui
