#pragma once

#include "evidence/synthesis_matrix.h"

#include <QAbstractTableModel>
#include <QList>

#include <optional>

namespace pelorin::ui {

// The shown synthesis matrix: column 0 holds the row labels, column c the
// cells of result column c - 1. Texts, tooltips, colours and fonts are worked
// out from the result when the view asks for them.
class SynthesisMatrixTableModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SynthesisMatrixTableModel)

public:
    explicit SynthesisMatrixTableModel(QObject *parent = nullptr);

    void set_result(std::optional<SynthesisMatrixResult> result);
    const std::optional<SynthesisMatrixResult> &result() const { return m_result; }
    // The article ids of a matrix cell; empty for column 0, a missing cell or no result.
    QList<qint64> cell_article_ids(int row, int column) const;

    // The alpha of a populated cell's shading.
    static int heat_alpha(qsizetype count);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QString row_field_label() const;
    QString col_field_label() const;
    QString row_line(int row) const;
    QString col_line(int col) const;
    QString cell_tooltip(int row, int col, qsizetype count) const;
    qsizetype cell_count(int row, int col) const;

    std::optional<SynthesisMatrixResult> m_result;
};

} // namespace pelorin::ui
