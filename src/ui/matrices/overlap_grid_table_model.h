#pragma once

#include "evidence/overlap_grid.h"

#include <QAbstractTableModel>
#include <QList>

#include <optional>

namespace pelorin::ui {

// The square source-by-source table of an overlap grid under an occurrence
// threshold. Only the sources that take part in a passing pair are shown
// (every source at a threshold of 1); cell texts, tooltips and colours are
// worked out from the result when the view asks for them.
class OverlapGridTableModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlapGridTableModel)

public:
    explicit OverlapGridTableModel(QObject *parent = nullptr);

    // summary, when given, is the result's summary worked out beforehand (on
    // the build's worker); its threshold becomes min_occurrences().
    void set_result(std::optional<OverlapGridResult> result, std::optional<OverlapSummary> summary = std::nullopt);
    // Works out the sources and figures of the threshold here.
    void set_min_occurrences(int minimum);
    // Shows the threshold of a summary of result() worked out elsewhere.
    void set_summary(OverlapSummary summary);
    const std::optional<OverlapGridResult> &result() const { return m_result; }
    int min_occurrences() const { return m_minimum; }
    int visible_source_count() const { return int(m_visible.size()); }
    const QList<int> &visible_source_indexes() const { return m_visible; }
    // The pairs that meet the threshold (none without a result).
    const OverlapSummary &summary() const { return m_summary; }

    // The comparison behind a table cell; absent for column 0, the diagonal,
    // a pair without shared values or a pair below the threshold.
    std::optional<OverlapPairDetail> pair_detail_at(int row, int column) const;

    // The "Source article" block of a source position.
    QString source_block(int position) const;

    // The alpha of a passing pair's shading.
    static int heat_alpha(int shared_count);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    void recompute_visible_sources();
    bool passes(int shared_count) const { return shared_count >= m_minimum; }
    QString cell_tooltip(int row_source, int col_source) const;
    QVariant label_data(int source, int role) const;

    std::optional<OverlapGridResult> m_result;
    int m_minimum = 1;
    QList<int> m_visible;
    OverlapSummary m_summary;
};

} // namespace pelorin::ui
