#pragma once

#include "evidence/synthesis_matrix.h"
#include "matrices/cell_articles_table_model.h"
#include "matrices/evidence_context.h"
#include "matrices/evidence_view_parts.h"

#include <QDialog>
#include <QHash>
#include <QList>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace pelorin::ui {

class SynthesisMatrixTableModel;

// Cross-tabulates two extracted fields over the visible articles, shades the
// intersections by their article count, narrows them by a minimum count and
// drills from a cell into its articles.
class SynthesisMatrixDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SynthesisMatrixDialog)

public:
    explicit SynthesisMatrixDialog(const EvidenceContext &ctx);

    SynthesisMatrixTableModel *model() const { return m_model; }
    // The unfiltered result of the last successful build.
    const std::optional<SynthesisMatrixResult> &base_result() const { return m_baseResult; }
    // How many builds ran (a filter change never adds one).
    int build_count() const { return m_buildCount; }

    void build_matrix();
    void find_label();
    void open_cell(const QModelIndex &index);
    void export_csv();

private:
    void apply_occurrence_filter();
    void update_summary(const SynthesisMatrixResult *result, int minimum);
    void reset_to_empty(const QString &title, const QString &text);
    void build_from_rows(const QList<ArticleForMatrix> &rows, const QString &row_field, const QString &col_field);

    EvidenceContext m_ctx;
    std::optional<SynthesisMatrixResult> m_baseResult;
    QHash<qint64, CellArticleRow> m_metadata;
    int m_buildCount = 0;

    SynthesisMatrixTableModel *m_model = nullptr;
    QComboBox *m_rowPicker = nullptr;
    QComboBox *m_colPicker = nullptr;
    QComboBox *m_occurrencePicker = nullptr;
    QLineEdit *m_find = nullptr;
    QPushButton *m_build = nullptr;
    QPushButton *m_export = nullptr;
    QLabel *m_summary = nullptr;
    QList<QLabel *> m_chips;
    QStackedWidget *m_stack = nullptr;
    evidence_view::EmptyState m_empty;
    QTableView *m_table = nullptr;
};

} // namespace pelorin::ui
