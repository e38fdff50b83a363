/*
 * A dialog that compares one chosen field across the visible articles. A frozen left table shows
 * title and author-year, and the main table shows only the compared column. Both tables sit on one
 * ComponentsMatrixTableModel and share its selection and vertical scrolling, beside a detail panel
 * for the selected row. refresh gets records from the context, and run_job projects them into
 * rows, trims them and sorts them. start_job runs that work inline for small counts or hands it to
 * m_worker, and finish_job loads the result into the model. A sort change starts a sort-only job.
 * A compare change swaps the visible column and re-sorts only for field-dependent sorts. Context
 * menus, double clicks, Return and the panel buttons lead to the context callbacks or to
 * CellTextDialog.
 */
#include "matrices/components_matrix_dialog.h"

#include "common/prompts.h"
#include "common/style.h"
#include "matrices/cell_text_dialog.h"
#include "matrices/components_matrix_table_model.h"
#include "store/db_handler.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace pelorin::ui {

using namespace components;

namespace {

const QString TITLE = QStringLiteral("Components Matrix");
const QString EXPORT_TITLE = QStringLiteral("Export CSV");

// This is the default projection, used when the constructor receives an empty Projection.
QList<ComponentsRow> store_projection(const QList<JournalReview> &records)
{
    return get_articles_for_components_matrix(records);
}

// The row is copied whole, then every text field is trimmed and author_year is rebuilt from
// authors and year. Any author_year the projection supplied is therefore replaced, and a field
// holding only whitespace becomes empty.
ComponentsRow matrix_row(const ComponentsRow &row)
{
    ComponentsRow out = row;
    out.title = row.title.trimmed();
    out.author_year = build_author_year(row.authors, row.year);
    out.reference = row.reference.trimmed();
    out.summary = row.summary.trimmed();
    out.research_gap = row.research_gap.trimmed();
    out.research_problem = row.research_problem.trimmed();
    out.theories_frameworks = row.theories_frameworks.trimmed();
    out.key_constructs_concepts = row.key_constructs_concepts.trimmed();
    out.methodology = row.methodology.trimmed();
    out.context = row.context.trimmed();
    out.key_findings = row.key_findings.trimmed();
    return out;
}

// Both default flags are cleared, so no button is the dialog's default and Return does not press
// Export CSV or Close.
QPushButton *make_button(const QString &text, const QString &object_name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(object_name);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// Fixed heights keep the panel's layout steady as the texts change length. Plain text keeps
// article titles from being read as markup.
QLabel *fixed_label(const QString &object_name, int height, bool wrap, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(object_name);
    label->setFixedHeight(height);
    label->setWordWrap(wrap);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Both views get the same fixed row height, so a given row sits at the same height in each. The
// value-for-value scroll bar link made later depends on this.
void set_up_view(QTableView *view)
{
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(ComponentsMatrixDialog::ROW_HEIGHT);
    view->setAlternatingRowColors(true);
    view->setWordWrap(true);
    view->setTextElideMode(Qt::ElideRight);
    view->setCornerButtonEnabled(false);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setStyleSheet(style::components_table_sheet());
}

} // namespace

// With load set, records are projected and all is ignored. Otherwise all is passed through and
// only displayed is re-sorted.
struct ComponentsMatrixDialog::Request
{
    bool load = false; // read the records; otherwise sort the rows shown
    QList<JournalReview> records;
    QList<ComponentsRow> all;
    QList<ComponentsRow> displayed;
    QString first_key; // a load sorts by this key first (the model's)
    QString sort_key;
    // Passed to every sort, so that field-dependent sort keys order by the compared field.
    QString focus_key;
    bool reselect = true; // a sort selects the first row
};

// What a job hands back: the rows in their order, or the message shown
// instead of them. Nothing when cancelled.
struct ComponentsMatrixDialog::Outcome
{
    // A copy of the request with its records cleared. finish_job reads load, sort_key and reselect
    // from it.
    Request request;
    QList<ComponentsRow> all;
    QList<ComponentsRow> displayed;
    QString message;
    bool warning = false;
    bool cancelled = false;
};

// build_window must run first, because every later step uses its widgets. The focus key is set
// before visibility and colours are applied. The combo is set while its signals are blocked, so no
// compare-change sort job starts before refresh loads the rows.
ComponentsMatrixDialog::ComponentsMatrixDialog(const EvidenceContext &ctx, Projection projection)
    : QDialog(ctx.parent)
    , m_ctx(ctx)
    , m_projection(projection ? std::move(projection) : Projection(store_projection))
{
    build_window();
    m_model->set_focus_key(m_compareKey);
    apply_default_widths();
    {
        const QSignalBlocker block(m_compare);
        m_compare->setCurrentIndex(m_compare->findData(m_compareKey));
    }
    apply_column_visibility();
    apply_focus_colours();
    refresh();
}

ComponentsMatrixDialog::~ComponentsMatrixDialog() = default;

void ComponentsMatrixDialog::build_window()
{
    setObjectName(QStringLiteral("componentsMatrixDialog"));
    setWindowTitle(TITLE);
    // Dialogs do not show minimise and maximise buttons by default, so the hint adds them for this
    // large window.
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    resize(1500, 860);

    auto *layout = new QVBoxLayout(this);
    auto *purpose
        = new QLabel(QStringLiteral("Purpose: Compare one selected field across the visible articles."), this);
    purpose->setStyleSheet(QStringLiteral("color:") + style::evidence_purpose_accent
        + QStringLiteral("; font-size:13px; font-weight:600;"));
    layout->addWidget(purpose);
    layout->addSpacing(6);

    auto *controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Compare field:"), this));
    m_compare = new QComboBox(this);
    m_compare->setObjectName(QStringLiteral("compareCombo"));
    // Only columns from FIRST_DETAIL_COLUMN on can be compared. Each item stores its key as data,
    // so findData can later map a key back to its entry.
    for (int c = FIRST_DETAIL_COLUMN; c < int(COLUMNS.size()); ++c)
        m_compare->addItem(COLUMNS[size_t(c)].header.toString(), COLUMNS[size_t(c)].key.toString());
    controls->addWidget(m_compare);
    controls->addSpacing(8);
    controls->addWidget(new QLabel(QStringLiteral("Sort:"), this));
    m_sort = new QComboBox(this);
    m_sort->setObjectName(QStringLiteral("sortCombo"));
    for (const auto &[label, key] : SORT_CHOICES)
        m_sort->addItem(label.toString(), key.toString());
    controls->addWidget(m_sort);
    controls->addStretch(1);
    QPushButton *export_button = make_button(QStringLiteral("Export CSV"), QStringLiteral("exportCsvButton"), this);
    controls->addWidget(export_button);
    layout->addLayout(controls);
    layout->addSpacing(12);

    m_progress = new evidence_view::BuildProgress(this);
    layout->addWidget(m_progress);
    connect(m_progress, &evidence_view::BuildProgress::cancel_requested, this, &ComponentsMatrixDialog::cancel_load);
    // The worker reports into this progress widget, and the widget's cancel request goes to
    // cancel_load.
    m_worker.set_progress(m_progress);

    auto *content = new QHBoxLayout;
    content->setSpacing(8);
    auto *views = new QHBoxLayout;
    views->setContentsMargins(0, 0, 0, 0);
    views->setSpacing(0);
    m_model = new ComponentsMatrixTableModel(this);
    m_frozen = new QTableView(this);
    m_frozen->setObjectName(QStringLiteral("frozenView"));
    m_main = new QTableView(this);
    m_main->setObjectName(QStringLiteral("mainView"));
    // Both views show the same model. The event filter lets eventFilter catch Return in either
    // view.
    for (QTableView *view : {m_frozen, m_main}) {
        set_up_view(view);
        view->setModel(m_model);
        view->installEventFilter(this);
    }
    // The frozen view shares the main view's selection model. Selecting a row in either view
    // therefore selects it in both, and the selectionChanged link below also covers clicks in the
    // frozen view.
    m_frozen->setSelectionModel(m_main->selectionModel());
    m_frozen->horizontalHeader()->setMinimumSectionSize(120);
    m_frozen->horizontalHeader()->setStretchLastSection(false);
    // The frozen view never scrolls on its own. Its width is fixed to its columns by
    // update_frozen_width, and its vertical position follows the main view through the scroll bar
    // links below.
    m_frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_frozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_main->horizontalHeader()->setMinimumSectionSize(180);
    m_main->horizontalHeader()->setStretchLastSection(true);
    // One column is shown: scrolling by whole columns could not reach its
    // right part.
    m_main->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    views->addWidget(m_frozen);
    views->addWidget(m_main, 1);
    content->addLayout(views, 1);

    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("componentsDetailPanel"));
    panel->setFixedWidth(400);
    panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    panel->setStyleSheet(style::components_detail_panel_sheet());
    auto *panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(10, 10, 10, 10);
    panel_layout->setSpacing(6);
    m_title = fixed_label(QStringLiteral("detailTitle"), 44, true, panel);
    m_title->setStyleSheet(QStringLiteral("font-weight:700; font-size:14px;"));
    m_author = fixed_label(QStringLiteral("detailAuthor"), 34, true, panel);
    m_field = fixed_label(QStringLiteral("detailField"), 22, false, panel);
    m_fieldStatus = fixed_label(QStringLiteral("detailStatus"), 22, false, panel);
    m_preview = new QPlainTextEdit(panel);
    m_preview->setObjectName(QStringLiteral("detailPreview"));
    m_preview->setReadOnly(true);
    for (QWidget *w : std::initializer_list<QWidget *> {m_title, m_author, m_field, m_fieldStatus})
        panel_layout->addWidget(w);
    panel_layout->addWidget(m_preview, 1);
    auto *panel_buttons = new QHBoxLayout;
    QPushButton *details = make_button(QStringLiteral("Article Details"), QStringLiteral("detailsButton"), panel);
    QPushButton *pdf = make_button(QStringLiteral("Open PDF"), QStringLiteral("pdfButton"), panel);
    panel_buttons->addWidget(details);
    panel_buttons->addWidget(pdf);
    panel_layout->addLayout(panel_buttons);
    content->addWidget(panel);
    layout->addLayout(content, 1);

    auto *bottom = new QHBoxLayout;
    m_status = new QLabel(QStringLiteral("0 articles"), this);
    m_status->setObjectName(QStringLiteral("statusLabel"));
    m_status->setStyleSheet(QStringLiteral("color:") + style::matrix_status_text + QStringLiteral("; font-size:11px;"));
    bottom->addWidget(m_status);
    bottom->addStretch(1);
    QPushButton *close = make_button(QStringLiteral("Close"), QStringLiteral("closeButton"), this);
    bottom->addWidget(close);
    layout->addLayout(bottom);

    connect(m_compare, &QComboBox::currentIndexChanged, this, &ComponentsMatrixDialog::on_compare_changed);
    connect(m_sort, &QComboBox::currentIndexChanged, this, &ComponentsMatrixDialog::on_sort_changed);
    connect(export_button, &QPushButton::clicked, this, &ComponentsMatrixDialog::export_csv);
    // close() delivers a close event, so closeEvent cancels a running job first.
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(details, &QPushButton::clicked, this, &ComponentsMatrixDialog::panel_open_details);
    connect(pdf, &QPushButton::clicked, this, &ComponentsMatrixDialog::panel_open_pdf);
    connect(m_main->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &ComponentsMatrixDialog::fill_detail_panel);
    // The two scroll bars follow each other both ways. setValue emits nothing when the value is
    // unchanged, so the pair does not loop.
    connect(
        m_frozen->verticalScrollBar(), &QScrollBar::valueChanged, m_main->verticalScrollBar(), &QScrollBar::setValue);
    connect(
        m_main->verticalScrollBar(), &QScrollBar::valueChanged, m_frozen->verticalScrollBar(), &QScrollBar::setValue);
    // Resizing a frozen column recomputes the view's fixed width, so the column is not clipped.
    connect(
        m_frozen->horizontalHeader(), &QHeaderView::sectionResized, this, &ComponentsMatrixDialog::update_frozen_width);
    for (QTableView *view : {m_frozen, m_main}) {
        connect(view, &QTableView::doubleClicked, this, &ComponentsMatrixDialog::open_cell_text);
        // A click outside a row, or on a row without an id, yields no menu. exec blocks until the
        // menu closes, and deleteLater then frees it.
        connect(view, &QTableView::customContextMenuRequested, this, [this, view](const QPoint &pos) {
            QMenu *menu = build_context_menu(view, view->indexAt(pos));
            if (!menu)
                return;
            menu->exec(view->viewport()->mapToGlobal(pos));
            menu->deleteLater();
        });
    }
    clear_detail_panel();
}

// A call made while a job runs is ignored. A throwing getter and an empty list both end in the
// empty-matrix message. first_key is the model's current sort key, so a reload keeps the order it
// had, and the chosen sort key falls back to title A–Z when the combo has no data.
void ComponentsMatrixDialog::refresh()
{
    if (is_busy())
        return;
    QList<JournalReview> records;
    if (m_ctx.get_visible_articles) {
        try {
            records = m_ctx.get_visible_articles();
        } catch (...) {
            records.clear();
        }
    }
    if (records.isEmpty()) {
        load_empty(QStringLiteral("No articles are currently visible to build a Components Matrix from."), false);
        return;
    }
    Request request;
    request.load = true;
    request.first_key = m_model->sort_key();
    request.sort_key = m_sort->currentData().toString();
    if (request.sort_key.isEmpty())
        request.sort_key = SORT_TITLE_AZ.toString();
    request.focus_key = m_model->focus_key();
    // The count is taken before the records are moved into the request.
    const qsizetype articles = records.size();
    request.records = std::move(records);
    start_job(std::move(request), articles);
}

// A sort request copies all and sorts only displayed. A load projects the records, catching
// std::exception as a warning message. It then checks for cancellation before each row, steps the
// progress and trims the row. An empty projection gives empty lists with no message, so
// show_loaded shows an empty table.
ComponentsMatrixDialog::Outcome ComponentsMatrixDialog::run_job(
    const Projection &projection, const Request &request, BuildControl &control)
{
    Outcome outcome;
    outcome.request = request;
    // The records are cleared so that the outcome does not carry the input list back to the
    // dialog.
    outcome.request.records.clear();
    if (!request.load) {
        outcome.all = request.all;
        outcome.displayed = ComponentsMatrixTableModel::sorted(request.displayed, request.sort_key, request.focus_key);
        return outcome;
    }
    QList<ComponentsRow> projected;
    try {
        projected = projection(request.records);
    } catch (const std::exception &e) {
        outcome.message = QStringLiteral("Could not load Components Matrix data.\n\n") + QString::fromUtf8(e.what());
        outcome.warning = true;
        return outcome;
    }
    QList<ComponentsRow> rows;
    rows.reserve(projected.size());
    for (const ComponentsRow &row : std::as_const(projected)) {
        if (control.is_cancelled()) {
            outcome.cancelled = true;
            return outcome;
        }
        control.step();
        rows.append(matrix_row(row));
    }
    // As the model would: the rows in its order, then in the chosen one.
    outcome.displayed = ComponentsMatrixTableModel::sorted(
        ComponentsMatrixTableModel::sorted(rows, request.first_key, request.focus_key), request.sort_key,
        request.focus_key);
    outcome.all = std::move(rows);
    return outcome;
}

// A count below m_workerArticles runs inline on a local BuildControl and finishes before start_job
// returns. For example, 5 rows against a threshold of 50 run inline. Larger counts go to m_worker.
void ComponentsMatrixDialog::start_job(Request request, qsizetype articles)
{
    if (articles < m_workerArticles) {
        BuildControl control;
        finish_job(run_job(m_projection, request, control));
        return;
    }
    using Job = evidence_view::WorkerJob<Outcome>::Job;
    // load is read before the request is moved into the job lambda.
    const bool load = request.load;
    // The job lambda owns copies of the projection and the request and does not capture this. Only
    // the finish callback touches the dialog.
    m_worker.start(
        {m_compare, m_sort},
        [projection = m_projection, request = std::move(request)](
            Job &job) { return run_job(projection, request, job.control); },
        [this](Outcome outcome) { finish_job(std::move(outcome)); },
        [load](const Job &job) {
            // A sort counts nothing; it ends well before its progress would show.
            return load ? evidence_view::reading_count(job.control, job.total)
                        : evidence_view::BuildProgress::Count {QStringLiteral("Sorting articles…"), 0, 0};
        },
        articles);
}

// A cancelled job leaves the model and the panel as they were, and a message empties them. A sort
// with reselect moves the selection to the first row. A compare-triggered sort keeps the current
// selection, and the panel is refilled because the selected row's data may now differ.
void ComponentsMatrixDialog::finish_job(Outcome outcome)
{
    if (outcome.cancelled)
        return;
    if (!outcome.message.isEmpty()) {
        load_empty(outcome.message, outcome.warning);
        return;
    }
    m_model->set_sorted_rows(outcome.all, outcome.displayed, outcome.request.sort_key);
    if (outcome.request.load) {
        show_loaded();
        return;
    }
    refresh_status();
    if (outcome.request.reselect) {
        if (m_model->rowCount() > 0)
            select_first_row();
        else
            clear_detail_panel();
    }
    fill_detail_panel();
}

// Both combos are synced to the loaded keys while their signals are blocked, so no new job starts.
// An unknown sort key finds -1, and max turns that into the first entry.
void ComponentsMatrixDialog::show_loaded()
{
    {
        const QSignalBlocker block(m_sort);
        m_sort->setCurrentIndex(std::max(0, m_sort->findData(m_model->sort_key())));
    }
    {
        const QSignalBlocker block(m_compare);
        m_compare->setCurrentIndex(m_compare->findData(m_compareKey));
    }
    apply_column_visibility();
    apply_focus_colours();
    refresh_status();
    if (m_model->rowCount() > 0) {
        select_first_row();
        fill_detail_panel();
    } else {
        clear_detail_panel();
    }
}

// This acts only when the worker reports a job cancelled. The combos then go back to the keys the
// kept rows were sorted and coloured by, because the change that started the job no longer
// applies.
void ComponentsMatrixDialog::cancel_load()
{
    if (!m_worker.cancel())
        return;
    // The choices show the rows that stay.
    const QSignalBlocker block_sort(m_sort);
    const QSignalBlocker block_compare(m_compare);
    m_sort->setCurrentIndex(std::max(0, m_sort->findData(m_model->sort_key())));
    m_compareKey = m_model->focus_key();
    m_compare->setCurrentIndex(m_compare->findData(m_compareKey));
}

// Escape rejects the dialog. While a job runs, the first Escape cancels the job and a second one
// closes the dialog.
void ComponentsMatrixDialog::reject()
{
    if (is_busy()) {
        cancel_load();
        return;
    }
    QDialog::reject();
}

void ComponentsMatrixDialog::closeEvent(QCloseEvent *event)
{
    cancel_load();
    QDialog::closeEvent(event);
}

// The model is emptied before the modal prompt, so the prompt appears over an empty table.
void ComponentsMatrixDialog::load_empty(const QString &message, bool warning)
{
    m_model->set_rows({});
    m_status->setText(QStringLiteral("0 articles"));
    clear_detail_panel();
    if (warning)
        Prompts::warning(this, TITLE, message);
    else
        Prompts::information(this, TITLE, message);
}

void ComponentsMatrixDialog::apply_default_widths()
{
    // Only frozen columns 0 and 1 and the detail columns get a width. The frozen width is then
    // recomputed from the new sizes.
    m_frozen->setColumnWidth(0, TITLE_WIDTH);
    m_frozen->setColumnWidth(1, AUTHOR_YEAR_WIDTH);
    for (int c = FIRST_DETAIL_COLUMN; c < int(COLUMNS.size()); ++c)
        m_main->setColumnWidth(c, FIELD_WIDTH);
    update_frozen_width();
}

void ComponentsMatrixDialog::apply_column_visibility()
{
    // The frozen view shows only the frozen columns and the main view shows only the compared
    // column, so no column appears in both.
    const int focus_column = column_index_by_key(m_compareKey);
    for (int c = 0; c < int(COLUMNS.size()); ++c) {
        m_frozen->setColumnHidden(c, !is_frozen_column(c));
        m_main->setColumnHidden(c, c != focus_column);
    }
    update_frozen_width();
}

// Both headers and viewports are repainted, so that drawing which depends on the focus key is
// redone without a model reset.
void ComponentsMatrixDialog::apply_focus_colours()
{
    for (QTableView *view : {m_frozen, m_main}) {
        view->horizontalHeader()->viewport()->update();
        view->viewport()->update();
    }
}

void ComponentsMatrixDialog::update_frozen_width()
{
    // The width is both frames, plus each visible frozen column, plus the vertical header when
    // shown. For example, a frame of 1 and columns of 300 and 160 give 2 + 300 + 160 = 462.
    int width = 2 * m_frozen->frameWidth();
    for (int c : FROZEN_COLUMN_INDEXES)
        if (!m_frozen->isColumnHidden(c))
            width += m_frozen->columnWidth(c);
    if (!m_frozen->verticalHeader()->isHidden())
        width += m_frozen->verticalHeader()->width();
    m_frozen->setFixedWidth(width);
}

void ComponentsMatrixDialog::update_main_stretch()
{
    // The compared column fills the view when the view is wider than the
    // column's width; when it is narrower the column keeps that width and
    // the view scrolls sideways, instead of the text being cut mid-word.
    QHeaderView *header = m_main->horizontalHeader();
    const bool fits = m_main->viewport()->width() >= FIELD_WIDTH;
    // When the stretch state is already right, the method returns, so a column width the user
    // dragged is not reset on every resize.
    if (header->stretchLastSection() == fits)
        return;
    header->setStretchLastSection(fits);
    if (!fits)
        m_main->setColumnWidth(column_index_by_key(m_compareKey), FIELD_WIDTH);
}

void ComponentsMatrixDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    update_frozen_width();
    update_main_stretch();
}

bool ComponentsMatrixDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Return and Enter are consumed even when no row is selected, so the view's own key handling
    // never sees them.
    if ((watched == m_main || watched == m_frozen) && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Return shows the whole compared field of the selected row.
            if (const auto row = selected_row())
                open_cell_text(m_model->index(*row, column_index_by_key(m_compareKey)));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ComponentsMatrixDialog::refresh_status()
{
    // The count is of all rows, not only the ones shown.
    m_status->setText(QString::number(m_model->get_all_rows().size()) + QStringLiteral(" articles \u2022 Comparing ")
        + detail_label_by_key(m_compareKey));
}

void ComponentsMatrixDialog::select_first_row()
{
    if (m_model->rowCount() == 0)
        return;
    // The current cell is the compared column, which is the main view's only visible cell. The
    // Rows flag selects the whole row.
    const QModelIndex first = m_model->index(0, column_index_by_key(m_compareKey));
    m_main->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

std::optional<int> ComponentsMatrixDialog::selected_row() const
{
    // selectedRows lists a row only when all of its columns are selected.
    const QModelIndexList rows = m_main->selectionModel()->selectedRows();
    if (!rows.isEmpty())
        return rows.first().row();
    // A selection of the visible cells only also counts.
    const QModelIndexList cells = m_main->selectionModel()->selectedIndexes();
    if (!cells.isEmpty())
        return cells.first().row();
    return std::nullopt;
}

void ComponentsMatrixDialog::fill_detail_panel()
{
    const std::optional<int> row_idx = selected_row();
    const std::optional<components::ComponentsRow> row = row_idx ? m_model->get_row(*row_idx) : std::nullopt;
    if (!row) {
        clear_detail_panel();
        return;
    }
    m_title->setText(row->title.isEmpty() ? QStringLiteral("Untitled article") : row->title);
    m_author->setText(
        QStringLiteral("Author, Year: ") + (row->author_year.isEmpty() ? QStringLiteral("\u2014") : row->author_year));
    const QString label = detail_label_by_key(m_compareKey);
    m_field->setText(QStringLiteral("Selected field: ") + label);
    // A field holding only whitespace counts as empty. The coverage then reads, for example, 3/10
    // when 3 of the 10 shown rows have the field filled.
    const QString value = row->value(m_compareKey).trimmed();
    if (!value.isEmpty()) {
        m_fieldStatus->setText(QStringLiteral("Field status: Populated"));
        m_preview->setPlainText(value);
    } else {
        m_fieldStatus->setText(QStringLiteral("Field status: No extracted content \u2022 Visible coverage ")
            + QString::number(m_model->count_populated_in_filtered(m_compareKey)) + QLatin1Char('/')
            + QString::number(m_model->rowCount()));
        m_preview->setPlainText(QStringLiteral("No extracted content for this field."));
    }
    // A newly shown row starts at the top of its text.
    m_preview->moveCursor(QTextCursor::Start);
    m_preview->verticalScrollBar()->setValue(0);
}

void ComponentsMatrixDialog::clear_detail_panel()
{
    m_title->setText(QStringLiteral("Select an article row"));
    m_author->setText(QStringLiteral("Author, Year: \u2014"));
    m_field->setText(QStringLiteral("Selected field: \u2014"));
    m_fieldStatus->setText(QStringLiteral("Field status: \u2014"));
    m_preview->clear();
    // The placeholder shows only while the box is empty.
    m_preview->setPlaceholderText(QStringLiteral("Select an article row to inspect the chosen field."));
}

// A sort that comes back from the job reselects the first row, since reselect defaults to true.
void ComponentsMatrixDialog::on_sort_changed()
{
    const QString key = m_sort->currentData().toString();
    if (key.isEmpty())
        return;
    Request request;
    request.all = m_model->get_all_rows();
    request.displayed = m_model->get_filtered_rows();
    request.sort_key = key;
    request.focus_key = m_model->focus_key();
    start_job(std::move(request), m_model->rowCount());
}

// The column, colours, status and panel update at once. Of the sort keys, only field-present and
// field-longest depend on the compared field, so only they start a re-sort, and that re-sort keeps
// the selection.
void ComponentsMatrixDialog::on_compare_changed()
{
    const QString key = m_compare->currentData().toString();
    if (key.isEmpty())
        return;
    m_compareKey = key;
    m_model->set_focus_key(key);
    apply_column_visibility();
    apply_focus_colours();
    refresh_status();
    fill_detail_panel();
    if (m_model->sort_key() == SORT_FIELD_PRESENT || m_model->sort_key() == SORT_FIELD_LONGEST) {
        Request request;
        request.all = m_model->get_all_rows();
        request.displayed = m_model->get_filtered_rows();
        request.sort_key = m_model->sort_key();
        request.focus_key = key;
        request.reselect = false;
        start_job(std::move(request), m_model->rowCount());
    }
}

// An empty cell, or one holding only whitespace, opens nothing. The dialog lives on the stack, and
// exec blocks until it closes.
void ComponentsMatrixDialog::open_cell_text(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    const auto [header, value] = m_model->get_cell_full_text(index.row(), index.column());
    if (value.trimmed().isEmpty())
        return;
    CellTextDialog dialog(header, value, this);
    dialog.exec();
}

// The menu captures the article id rather than the row, so a later re-sort does not change its
// target. The caller owns the returned menu.
QMenu *ComponentsMatrixDialog::build_context_menu(QTableView *view, const QModelIndex &index)
{
    if (!view || !index.isValid())
        return nullptr;
    const std::optional<qint64> id = m_model->get_row_id(index.row());
    if (!id)
        return nullptr;
    view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("componentsCellMenu"));
    connect(menu->addAction(QStringLiteral("Open Article Details")), &QAction::triggered, this,
        [this, article = *id] { open_details(article); });
    connect(menu->addAction(QStringLiteral("Open Article PDF")), &QAction::triggered, this,
        [this, article = *id] { open_pdf(article); });
    return menu;
}

void ComponentsMatrixDialog::panel_open_details()
{
    const std::optional<int> row = selected_row();
    const std::optional<qint64> id = row ? m_model->get_row_id(*row) : std::nullopt;
    // With no selected row, or no id for it, both panel buttons show the same prompt.
    if (!id) {
        Prompts::information(this, QStringLiteral("Article Details"), QStringLiteral("Select an article row first."));
        return;
    }
    open_details(*id);
}

void ComponentsMatrixDialog::panel_open_pdf()
{
    const std::optional<int> row = selected_row();
    const std::optional<qint64> id = row ? m_model->get_row_id(*row) : std::nullopt;
    if (!id) {
        Prompts::information(this, QStringLiteral("Open PDF"), QStringLiteral("Select an article row first."));
        return;
    }
    open_pdf(*id);
}

void ComponentsMatrixDialog::open_details(qint64 article_id)
{
    // An empty callback shows a prompt instead of failing silently.
    if (!m_ctx.open_details) {
        Prompts::information(
            this, QStringLiteral("Open Article Details"), QStringLiteral("Article Details is not available here."));
        return;
    }
    m_ctx.open_details(article_id);
}

void ComponentsMatrixDialog::open_pdf(qint64 article_id)
{
    if (!m_ctx.open_pdf) {
        Prompts::information(this, QStringLiteral("Open Article PDF"),
            QStringLiteral("Open PDF is not wired for Components Matrix yet."));
        return;
    }
    // A false return from the callback means no PDF, and the user is told so.
    if (!m_ctx.open_pdf(article_id))
        Prompts::information(
            this, QStringLiteral("Open Article PDF"), QStringLiteral("No PDF available for this article."));
}

void ComponentsMatrixDialog::export_csv()
{
    // An empty table writes no file.
    if (m_model->rowCount() == 0) {
        Prompts::information(this, EXPORT_TITLE, QStringLiteral("Nothing to export."));
        return;
    }
    evidence_view::write_csv_export(this,
        {QStringLiteral("Components Matrix"), QStringLiteral("components_matrix.csv"), QStringLiteral("Export failed."),
            QStringLiteral("Export complete.")},
        [this] {
            // The records are built from the model when the lambda runs. The export holds a header
            // row and then one row per shown article, in displayed order, with only the compared
            // field.
            QList<QStringList> records;
            records.append(
                {QStringLiteral("Title"), QStringLiteral("Author, Year"), detail_label_by_key(m_compareKey)});
            for (const components::ComponentsRow &row : m_model->get_filtered_rows())
                records.append({row.title, row.author_year, row.value(m_compareKey).trimmed()});
            return records;
        });
}

} // namespace pelorin::ui
