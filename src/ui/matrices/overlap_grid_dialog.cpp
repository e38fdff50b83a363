#include "matrices/overlap_grid_dialog.h"

#include "common/prompts.h"
#include "evidence/synthesis_matrix.h"
#include "matrices/overlap_grid_table_model.h"
#include "matrices/overlap_pair_detail_dialog.h"
#include "store/db_handler.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace pelorin::ui {

namespace {

enum Chip { SourcesChip, PairsChip, OverlappingChip, HighestChip, AverageChip };

struct ChipLayout
{
    const char16_t *title;
    const char16_t *tooltip;
};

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

} // namespace

OverlapGridDialog::OverlapGridDialog(const EvidenceContext &ctx)
    : QDialog(evidence_view::dialog_parent(ctx))
    , m_ctx(ctx)
{
    setWindowTitle(QStringLiteral("Overlap Grid"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setModal(true);
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(980, 620);
    setStyleSheet(evidence_view::view_style_sheet()
        + QStringLiteral("QLabel#purposeLabel { color: #0ea5e9; font-size: 13px; font-weight: 600; }"));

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

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("viewStack"));
    m_empty = evidence_view::make_empty_state(m_stack);
    m_stack->addWidget(m_empty.page);
    m_model = new OverlapGridTableModel(this);
    m_table = new QTableView(m_stack);
    m_table->setObjectName(QStringLiteral("matrixTable"));
    m_table->setModel(m_model);
    evidence_view::configure_matrix_table(m_table);
    m_table->setAlternatingRowColors(true);
    m_stack->addWidget(m_table);
    layout->addWidget(m_stack, 1);

    connect(m_build, &QPushButton::clicked, this, &OverlapGridDialog::build_overlap);
    connect(m_export, &QPushButton::clicked, this, &OverlapGridDialog::export_csv);
    connect(m_occurrencePicker, &QComboBox::currentIndexChanged, this, &OverlapGridDialog::on_occurrences_changed);
    connect(m_table, &QTableView::doubleClicked, this, &OverlapGridDialog::open_cell);

    update_fields_button();
    reset_chips();
    show_empty(QStringLiteral("Build an Overlap Grid"),
        QStringLiteral("Choose the fields to compare, then click Build overlap to inspect source to source overlap "
                       "across the visible article set."));
    resize(1160, 720);
}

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

void OverlapGridDialog::build_overlap()
{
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

    evidence_view::BusyState busy({m_build, m_fields, m_occurrencePicker});
    QString failure;
    try {
        const QList<JournalReview> records = evidence_view::visible_records(m_ctx);
        QList<ArticleForMatrix> rows;
        if (!records.isEmpty())
            rows = get_articles_for_overlap_grid(records);
        if (rows.isEmpty())
            rows = get_articles_for_overlap_grid();
        build_from_rows(rows, fields);
        return;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }
    Prompts::critical(this, QStringLiteral("Overlap Grid error"),
        QStringLiteral("An unexpected error occurred while building the overlap grid:\n") + failure);
    m_articles.clear();
    m_model->set_result(std::nullopt);
    reset_chips();
    show_empty(QStringLiteral("Overlap build error"),
        QStringLiteral("An unexpected error interrupted the overlap build. Please try again after reviewing the "
                       "selected fields."));
}

void OverlapGridDialog::build_from_rows(const QList<ArticleForMatrix> &rows, const QStringList &fields)
{
    if (rows.isEmpty()) {
        m_articles.clear();
        m_model->set_result(std::nullopt);
        reset_chips();
        show_empty(QStringLiteral("No articles available"),
            QStringLiteral("There are no articles available in the current set, so the overlap grid could not be "
                           "built."));
        Prompts::information(this, QStringLiteral("Overlap Grid"),
            QStringLiteral("There are no articles available to build the overlap grid."));
        return;
    }

    QList<ArticleForOverlap> articles;
    articles.reserve(rows.size());
    m_articles.clear();
    for (const ArticleForMatrix &row : rows) {
        ArticleForOverlap article = overlap::article_from_db_row(row);
        m_articles.insert(article.id, article);
        articles.append(std::move(article));
    }
    if (articles.size() < 2) {
        m_model->set_result(std::nullopt);
        reset_chips();
        show_empty(QStringLiteral("Not enough sources"),
            QStringLiteral("At least two visible source articles are needed to build the overlap grid."));
        Prompts::information(this, QStringLiteral("Overlap Grid"),
            QStringLiteral("At least two source articles are required to build the overlap grid."));
        return;
    }

    m_model->set_result(OverlapGridBuilder(std::move(articles)).build(fields));
    m_model->set_min_occurrences(evidence_view::picker_minimum(m_occurrencePicker));
    update_chips();
    show_table();
}

void OverlapGridDialog::on_occurrences_changed()
{
    m_model->set_min_occurrences(evidence_view::picker_minimum(m_occurrencePicker));
    if (!m_model->result())
        return;
    update_chips();
    if (m_model->visible_source_count() == 0) {
        show_empty(QStringLiteral("No overlaps at this threshold"),
            QStringLiteral("No source pairs meet the current occurrences threshold of ")
                + QString::number(m_model->min_occurrences()) + QStringLiteral("+."));
        return;
    }
    show_table();
}

void OverlapGridDialog::show_table()
{
    m_stack->setCurrentWidget(m_table);
    size_columns();
    evidence_view::fit_row_heights(m_table);
    m_table->clearSelection();
    m_table->viewport()->update();
}

void OverlapGridDialog::size_columns()
{
    QHeaderView *header = m_table->horizontalHeader();
    if (m_model->visible_source_count() <= STRETCHED_SOURCES) {
        header->setSectionResizeMode(QHeaderView::Stretch);
        return;
    }
    header->setSectionResizeMode(QHeaderView::Interactive);
    m_table->setColumnWidth(0, 260);
    for (int c = 1; c < m_model->columnCount(); ++c)
        m_table->setColumnWidth(c, 135);
}

void OverlapGridDialog::reset_chips()
{
    for (QLabel *chip : std::as_const(m_chips))
        evidence_view::set_chip_value(chip, QStringLiteral("—"));
}

void OverlapGridDialog::update_chips()
{
    const std::optional<OverlapGridResult> &result = m_model->result();
    if (!result) {
        reset_chips();
        return;
    }
    const int minimum = m_model->min_occurrences();
    const OverlapGrid &grid = result->grid;
    const int n = grid.source_count();
    qint64 overlapping = 0;
    qint64 total = 0;
    int highest = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const int shared = grid.at(i, j).shared_count;
            if (shared < minimum)
                continue;
            ++overlapping;
            total += shared;
            highest = qMax(highest, shared);
        }
    }
    const qint64 visible = m_model->visible_source_count();
    evidence_view::set_chip_value(m_chips.at(SourcesChip), QString::number(visible));
    evidence_view::set_chip_value(m_chips.at(PairsChip), QString::number(visible * (visible - 1) / 2));
    evidence_view::set_chip_value(m_chips.at(OverlappingChip), QString::number(overlapping));
    evidence_view::set_chip_value(m_chips.at(HighestChip), QString::number(highest));
    evidence_view::set_chip_value(
        m_chips.at(AverageChip), QString::number(overlapping > 0 ? double(total) / double(overlapping) : 0.0, 'f', 1));
}

void OverlapGridDialog::open_cell(const QModelIndex &index)
{
    if (!index.isValid() || index.column() == 0)
        return;
    const std::optional<OverlapPairDetail> detail = m_model->pair_detail_at(index.row(), index.column());
    const std::optional<OverlapGridResult> &result = m_model->result();
    if (!detail || !result)
        return;
    if (!m_articles.contains(detail->article_a_id()) || !m_articles.contains(detail->article_b_id()))
        return;
    const qsizetype a = result->article_ids.indexOf(detail->article_a_id());
    const qsizetype b = result->article_ids.indexOf(detail->article_b_id());
    OverlapPairDetailDialog dialog(*detail, result->article_tooltips.value(a), result->article_tooltips.value(b),
        result->included_fields, this, m_ctx.open_details, evidence_view::pdf_opener(m_ctx));
    dialog.setObjectName(QStringLiteral("pairDetailDialog"));
    dialog.exec();
}

void OverlapGridDialog::export_csv()
{
    QList<QStringList> rows;
    if (m_stack->currentWidget() == m_table)
        rows = evidence_view::model_rows_for_csv(*m_model);
    evidence_view::export_csv(this, rows, QStringLiteral("Overlap Grid"), QStringLiteral("overlap_grid.csv"));
}

} // namespace pelorin::ui
