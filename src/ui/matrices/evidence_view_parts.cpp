/*
 * Supplies the building blocks shared by the evidence views: an occurrence picker whose minimum
 * count is stored as item data, summary chips that render a title and value as HTML, an
 * empty-state page for a stacked widget, and table setup. BusyState disables widgets for its own
 * lifetime. BuildProgress polls a count function on a timer and shows the count only after a
 * delay; reading_count builds that count from a BuildControl's atomic done counter. Exports run
 * from model_rows_for_csv through export_csv to write_csv_export, which asks for a path and only
 * then builds and writes the rows.
 */
#include "matrices/evidence_view_parts.h"

#include "common/prompts.h"
#include "common/record_pdf.h"
#include "common/style.h"
#include "util/csv_writer.h"
#include "util/platform.h"
#include "util/text.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <exception>
#include <limits>

namespace pelorin::ui::evidence_view {

namespace {

// One picker entry: its label and the minimum occurrence count stored as its item data.
struct OccurrenceChoice
{
    const char16_t *text;
    int minimum;
};

constexpr OccurrenceChoice OCCURRENCE_CHOICES[] = {
    {u"All", 1},
    {u"2+", 2},
    {u"3+", 3},
    {u"5+", 5},
};

// Name of the dynamic property in which make_chip keeps the chip title, so set_chip_value can
// rebuild both lines.
const char *const CHIP_TITLE = "chipTitle";

} // namespace

QString view_style_sheet()
{
    return style::evidence_view_sheet();
}

QComboBox *make_occurrence_picker(QWidget *parent)
{
    auto *picker = new QComboBox(parent);
    for (const OccurrenceChoice &choice : OCCURRENCE_CHOICES)
        picker->addItem(QString::fromUtf16(choice.text), choice.minimum);
    picker->setCurrentIndex(0);
    return picker;
}

int picker_minimum(const QComboBox *picker)
{
    // A missing or non-numeric item gives 0 from toInt, so qMax keeps the minimum at least 1.
    return qMax(1, picker->currentData().toInt());
}

QLabel *make_chip(const QString &title, int minimum_width, QWidget *parent)
{
    auto *chip = new QLabel(parent);
    chip->setObjectName(QStringLiteral("summaryChip"));
    chip->setTextFormat(Qt::RichText);
    chip->setAlignment(Qt::AlignCenter);
    chip->setMinimumWidth(minimum_width);
    chip->setProperty(CHIP_TITLE, title);
    // A new chip shows a dash until a value is set.
    set_chip_value(chip, QStringLiteral("—"));
    return chip;
}

void set_chip_value(QLabel *chip, const QString &value)
{
    // Both parts are HTML-escaped because the label renders rich text; each call rewrites the
    // whole text.
    const QString title = chip->property(CHIP_TITLE).toString();
    chip->setText(QStringLiteral("<div style='color:") + style::evidence_chip_title
        + QStringLiteral("; font-size:11px;'>") + text::escape_html(title) + QStringLiteral("</div><div style='color:")
        + style::evidence_value_text + QStringLiteral("; font-size:14px; font-weight:600; margin-top:2px;'>")
        + text::escape_html(value) + QStringLiteral("</div>"));
}

void EmptyState::show(QStackedWidget *stack, const QString &title_text, const QString &body) const
{
    title->setText(title_text);
    text->setText(body);
    // The page must already have been added to the stack.
    stack->setCurrentWidget(page);
}

EmptyState make_empty_state(QWidget *parent)
{
    EmptyState state;
    state.page = new QWidget(parent);
    auto *layout = new QVBoxLayout(state.page);
    state.title = new QLabel(state.page);
    state.title->setObjectName(QStringLiteral("emptyTitle"));
    state.title->setAlignment(Qt::AlignCenter);
    state.text = new QLabel(state.page);
    state.text->setObjectName(QStringLiteral("emptyText"));
    state.text->setAlignment(Qt::AlignCenter);
    state.text->setWordWrap(true);
    // The stretches above and below centre the title and text vertically. The page is only
    // parented here; the caller adds it to a stack.
    layout->addStretch(1);
    layout->addWidget(state.title);
    layout->addWidget(state.text);
    layout->addStretch(1);
    return state;
}

void configure_matrix_table(QTableView *table)
{
    // Cells are read-only and selected one at a time, with no wrapping and right elision. Pixel
    // scrolling keeps tall rows from jumping, and fixed, unstretched columns keep the widths that
    // callers set.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectItems);
    table->verticalHeader()->setVisible(false);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideRight);
    table->setCornerButtonEnabled(false);
    table->setShowGrid(true);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView *header = table->horizontalHeader();
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void fit_row_heights(QTableView *table)
{
    // Only the first four rows are measured, and the tallest becomes the default height for every
    // row, so a large model is not resized row by row. With no model or no rows, nothing changes.
    const int rows = table->model() ? table->model()->rowCount() : 0;
    if (rows == 0)
        return;
    int height = 0;
    for (int row = 0; row < qMin(rows, 4); ++row) {
        table->resizeRowToContents(row);
        height = qMax(height, table->rowHeight(row));
    }
    if (height > 0)
        table->verticalHeader()->setDefaultSectionSize(height);
}

BusyState::BusyState(QList<QWidget *> widgets, bool wait_cursor)
    : m_widgets(std::move(widgets))
{
    // Each listed widget is disabled until destruction; the optional wait cursor lives in
    // m_waitCursor and ends with the object. The widgets must outlive this object.
    for (QWidget *widget : std::as_const(m_widgets))
        widget->setEnabled(false);
    if (wait_cursor)
        m_waitCursor.emplace();
}

BusyState::~BusyState()
{
    // Re-enables every listed widget, whatever its state was before.
    for (QWidget *widget : std::as_const(m_widgets))
        widget->setEnabled(true);
}

BuildProgress::BuildProgress(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("buildProgress"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("buildProgressLabel"));
    layout->addWidget(m_label);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("buildProgressBar"));
    m_bar->setTextVisible(false);
    layout->addWidget(m_bar, 1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelBuildButton"));
    m_cancel->setAutoDefault(false);
    layout->addWidget(m_cancel);
    // Hidden until a poll runs past the delay. The timer polls every 50 ms, and Cancel only emits
    // cancel_requested; stopping is the owner's job.
    hide();
    m_timer = new QTimer(this);
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, &BuildProgress::update_count);
    connect(m_cancel, &QPushButton::clicked, this, &BuildProgress::cancel_requested);
}

void BuildProgress::start(std::function<Count()> poll)
{
    m_poll = std::move(poll);
    m_clock.start();
    m_timer->start();
    // The immediate poll shows nothing unless the delay has already passed, for example a delay of
    // 0.
    update_count();
}

void BuildProgress::stop()
{
    // Clearing the poll turns a timer tick that is still queued into a no-op.
    m_poll = nullptr;
    m_timer->stop();
    hide();
}

void BuildProgress::update_count()
{
    // Loads shorter than the delay never show the row.
    if (!m_poll || m_clock.elapsed() < m_delayMs)
        return;
    const Count count = m_poll();
    const qint64 total = std::max<qint64>(count.total, 0);
    const qint64 done = std::clamp<qint64>(count.done, 0, total);
    // The bar counts while the total fits its range, thousandths beyond.
    const bool exact = total <= std::numeric_limits<int>::max();
    // With total 3,000,000,000 (above int's maximum) and done 1,500,000,000, the range is 0..1000
    // and the value is 500. A total of 0 gives a 0..0 range, which QProgressBar shows as busy.
    m_bar->setRange(0, exact ? int(total) : 1000);
    m_bar->setValue(exact ? int(done) : int(done * 1000 / std::max<qint64>(total, 1)));
    m_label->setText(count.text);
    show();
}

BuildProgress::Count reading_count(const BuildControl &control, qint64 total)
{
    // A relaxed load is enough because the count is only displayed. Done is capped at total: 1234
    // of 5000 reads "Reading 1,234 of 5,000 articles…".
    const qint64 done = std::min(control.done.load(std::memory_order_relaxed), total);
    return {QStringLiteral("Reading ") + grouped(done) + QStringLiteral(" of ") + grouped(total)
            + QStringLiteral(" articles…"),
        done, total};
}

QString grouped(qint64 number)
{
    // A fixed English locale groups with commas whatever the system locale is.
    return QLocale(QLocale::English).toString(number);
}

QWidget *dialog_parent(const EvidenceContext &ctx)
{
    // On macOS dialogs get no parent, as EvidenceContext describes.
    return platform::is_macos() ? nullptr : ctx.parent.data();
}

QList<JournalReview> visible_records(const EvidenceContext &ctx)
{
    // A missing callback or any exception it throws gives an empty list instead of an error.
    if (!ctx.get_visible_articles)
        return {};
    try {
        return ctx.get_visible_articles();
    } catch (...) {
        return {};
    }
}

std::function<bool(qint64)> pdf_opener(const EvidenceContext &ctx)
{
    if (ctx.open_pdf)
        return ctx.open_pdf;
    // When the context has no opener, opening falls back to open_pdf_from_record.
    return [](qint64 id) { return open_pdf_from_record(id); };
}

QList<QStringList> model_rows_for_csv(const QAbstractItemModel &model)
{
    // The first row holds the header texts, and every cell is its DisplayRole text, so the export
    // matches what the model displays, shortening included.
    QList<QStringList> rows;
    const int columns = model.columnCount();
    QStringList header;
    for (int c = 0; c < columns; ++c)
        header.append(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
    rows.append(header);
    for (int r = 0; r < model.rowCount(); ++r) {
        QStringList row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c)
            row.append(model.index(r, c).data(Qt::DisplayRole).toString());
        rows.append(row);
    }
    return rows;
}

void export_csv(QWidget *parent, const QList<QStringList> &rows, const QString &what, const QString &proposed_name)
{
    // A single row is only the header. The lambda captures rows by reference, which is sound
    // because write_csv_export calls it before returning.
    if (rows.size() < 2) {
        Prompts::information(parent, QStringLiteral("Export CSV"), QStringLiteral("Nothing to export."));
        return;
    }
    write_csv_export(parent, {what, proposed_name}, [&rows] { return rows; });
}

void write_csv_export(QWidget *parent, const CsvExport &how, const std::function<QList<QStringList>()> &make_rows)
{
    const QString title = QStringLiteral("Export CSV");
    const QString path
        = Prompts::save_file_name(parent, QStringLiteral("Export ") + how.what + QStringLiteral(" to CSV"),
            how.proposed_name, QStringLiteral("CSV files (*.csv)"));
    // An empty path means the save dialog was cancelled; rows are built only after a path is
    // chosen.
    if (path.isEmpty())
        return;
    try {
        csv::write_csv_file(path, make_rows());
    } catch (const std::exception &error) {
        const QString failure = how.failure_text.isEmpty()
            ? QStringLiteral("Could not export ") + how.what + QStringLiteral(" to CSV.")
            : how.failure_text;
        Prompts::warning(parent, title, failure + QStringLiteral("\n\n") + QString::fromUtf8(error.what()));
        return;
    }
    // The success message is optional; without done_text the export finishes silently.
    if (!how.done_text.isEmpty())
        Prompts::information(parent, title, how.done_text);
}

} // namespace pelorin::ui::evidence_view
