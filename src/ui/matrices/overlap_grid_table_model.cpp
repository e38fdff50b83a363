/*
 * Presents an overlap grid result as a square source-by-source table under an occurrence
 * threshold. Rows map to m_visible[row] and columns 1..n map to m_visible[column - 1], with column
 * 0 holding each row's label, so both axes share one ordered list of source positions. set_result,
 * set_min_occurrences and set_summary each reset the model and replace m_summary and m_visible
 * together, either from a summary worked out elsewhere or by summarising the grid here. Cell text,
 * shading, fonts and tooltips are derived on each data() call from the shared count and whether it
 * meets the threshold.
 */
#include "matrices/overlap_grid_table_model.h"

#include "common/style.h"
#include "evidence/synthesis_matrix.h"
#include "matrices/evidence_view_parts.h"

#include <QApplication>
#include <QBrush>
#include <QFont>

namespace pelorin::ui {

namespace {

// Tooltips list at most this many values per field; with 6 shared values the line shows the first
// 4 and then "… (+2 more)".
constexpr int TOOLTIP_VALUES = 4;

} // namespace

OverlapGridTableModel::OverlapGridTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void OverlapGridTableModel::set_result(std::optional<OverlapGridResult> result, std::optional<OverlapSummary> summary)
{
    // The whole reset brackets the swap, so the view never sees m_visible and m_result out of
    // step.
    beginResetModel();
    m_result = std::move(result);
    // A precomputed summary is taken only together with a result; its own threshold replaces
    // m_minimum. Otherwise the current threshold is applied to the new result here.
    if (m_result && summary) {
        m_minimum = summary->minimum;
        m_summary = std::move(*summary);
        m_visible = m_summary.sources;
    } else {
        // Without a result this leaves an empty summary, so rowCount() and columnCount() both
        // become 0.
        recompute_visible_sources();
    }
    endResetModel();
}

void OverlapGridTableModel::set_min_occurrences(int minimum)
{
    beginResetModel();
    // Thresholds below 1 are raised to 1, so a pair needs at least one shared value to pass.
    m_minimum = qMax(1, minimum);
    recompute_visible_sources();
    endResetModel();
}

void OverlapGridTableModel::set_summary(OverlapSummary summary)
{
    beginResetModel();
    m_minimum = summary.minimum;
    m_summary = std::move(summary);
    m_visible = m_summary.sources;
    endResetModel();
}

void OverlapGridTableModel::recompute_visible_sources()
{
    // Rebuilds the summary from the grid at m_minimum; m_visible copies its sources, so only
    // sources in a passing pair get a row and a column.
    m_summary = m_result ? m_result->grid.summarise(m_minimum) : OverlapSummary {};
    m_visible = m_summary.sources;
}

// Four shading steps; for example 7 shared values reach the ">= 6" branch and give alpha 90, and 1
// or 2 give the faintest alpha, 34.
int OverlapGridTableModel::heat_alpha(int shared_count)
{
    if (shared_count >= 10)
        return 115;
    if (shared_count >= 6)
        return 90;
    if (shared_count >= 3)
        return 62;
    return 34;
}

std::optional<OverlapPairDetail> OverlapGridTableModel::pair_detail_at(int row, int column) const
{
    // Column is compared with "> size" because column 0 is the label column; column n maps to the
    // last visible source.
    if (!m_result || column < 1 || row < 0 || row >= m_visible.size() || column > m_visible.size())
        return std::nullopt;
    const int row_source = m_visible.at(row);
    const int col_source = m_visible.at(column - 1);
    if (row_source == col_source)
        return std::nullopt;
    const int shared = m_result->grid.shared_count(row_source, col_source);
    // Pairs with no shared values or below the threshold open no detail, matching the cells that
    // show no number.
    if (shared <= 0 || !passes(shared))
        return std::nullopt;
    return m_result->grid.at(row_source, col_source).pair_detail;
}

// Expects a result to be set; every caller in this file reaches it only after m_result has been
// checked.
QString OverlapGridTableModel::source_block(int position) const
{
    return QStringLiteral("Source article\nLabel: ") + m_result->article_display_labels.value(position)
        + QStringLiteral("\n\n") + m_result->article_tooltips.value(position);
}

int OverlapGridTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_visible.size());
}

int OverlapGridTableModel::columnCount(const QModelIndex &parent) const
{
    // The extra column is the label column, so a grid of n visible sources has n rows and n + 1
    // columns.
    return (parent.isValid() || !m_result) ? 0 : int(m_visible.size()) + 1;
}

QVariant OverlapGridTableModel::label_data(int source, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        return m_result->article_display_labels.value(source);
    case Qt::ToolTipRole:
        return source_block(source);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
        return {};
    }
}

QString OverlapGridTableModel::cell_tooltip(int row_source, int col_source) const
{
    const OverlapCell cell = m_result->grid.at(row_source, col_source);
    const QString row_block = source_block(row_source);
    // Diagonal cells describe a single source, since comparing a source with itself has no
    // shared-value meaning.
    if (cell.is_same_source)
        return row_block + QStringLiteral("\n\nSame source.");
    const QString blocks = row_block + QStringLiteral("\n\n") + source_block(col_source) + QStringLiteral("\n\n");
    if (cell.shared_count <= 0)
        return blocks + QStringLiteral("No shared extracted values across the selected fields.");
    const QString count_line = QStringLiteral("Shared extracted values: ") + QString::number(cell.shared_count);
    if (!passes(cell.shared_count)) {
        return blocks + count_line + QStringLiteral("\nBelow the current occurrences threshold of ")
            + QString::number(m_minimum) + QStringLiteral("+.");
    }
    QString text = blocks + count_line;
    // Field values follow the result's included_fields order, and fields without shared values are
    // skipped.
    if (cell.pair_detail) {
        const OverlapFieldValues shared = cell.pair_detail->shared_by_field();
        for (const QString &field : m_result->included_fields) {
            const QStringList values = shared.value(field);
            if (values.isEmpty())
                continue;
            text += QStringLiteral("\n\n") + FIELD_LABELS.value(field, field) + QStringLiteral(":\n")
                + values.mid(0, TOOLTIP_VALUES).join(QStringLiteral(", "));
            if (values.size() > TOOLTIP_VALUES)
                text += QStringLiteral(" … (+") + QString::number(values.size() - TOOLTIP_VALUES)
                    + QStringLiteral(" more)");
        }
    }
    return text + QStringLiteral("\n\nDouble click to inspect shared evidence.");
}

QVariant OverlapGridTableModel::data(const QModelIndex &index, int role) const
{
    if (!m_result || !index.isValid() || index.row() >= m_visible.size() || index.column() > m_visible.size())
        return {};
    const int row_source = m_visible.at(index.row());
    if (index.column() == 0) {
        if (role == Qt::BackgroundRole)
            return QBrush(evidence_view::label_column_background());
        return label_data(row_source, role);
    }
    const int col_source = m_visible.at(index.column() - 1);
    const bool same = row_source == col_source;
    // The diagonal is never looked up in the grid; its count is taken as 0 and it always counts as
    // passing.
    const int shared = same ? 0 : m_result->grid.shared_count(row_source, col_source);
    const bool passing = same || passes(shared);
    switch (role) {
    case Qt::DisplayRole:
        if (same)
            return QStringLiteral("Same");
        // A cell below the threshold stays blank rather than showing a count the user filtered
        // out.
        return passing && shared > 0 ? QString::number(shared) : QString();
    case Qt::ToolTipRole:
        return cell_tooltip(row_source, col_source);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    case Qt::BackgroundRole:
        if (same)
            return QBrush(style::overlap_diagonal_background());
        // Below-threshold cells get no brush, so they keep the view's default background.
        if (!passing)
            return {};
        return QBrush(evidence_view::heat_colour(heat_alpha(shared)));
    case Qt::ForegroundRole:
        if (same)
            return QBrush(style::overlap_diagonal_text());
        if (passing && shared > 0)
            return QBrush(evidence_view::populated_text_colour());
        return {};
    case Qt::FontRole: {
        QFont font = QApplication::font();
        // Diagonal cells are italic; passing cells with 3 or more shared values are bold.
        if (same)
            font.setItalic(true);
        else if (passing && shared >= 3)
            font.setBold(true);
        return font;
    }
    default:
        return {};
    }
}

QVariant OverlapGridTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and out-of-range sections fall back to the base class's default headers.
    if (orientation != Qt::Horizontal || !m_result || section < 0 || section > m_visible.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section == 0) {
        if (role == Qt::DisplayRole)
            return QStringLiteral("Source");
        if (role == Qt::ToolTipRole)
            return QStringLiteral("Source axis");
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        return {};
    }
    // Column headers reuse the row labels, so a source has the same label and tooltip on both
    // axes.
    return label_data(m_visible.at(section - 1), role);
}

Qt::ItemFlags OverlapGridTableModel::flags(const QModelIndex &index) const
{
    // Cells can be selected but not edited.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace pelorin::ui
