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
//
// The matrix is built on a worker thread while the window stays live and
// shows the last matrix. A build that lasts longer than the progress delay
// shows a count of the articles read with a "Cancel" button; cancelling (the
// button or Escape) keeps the previous matrix, and closing the window during
// a build closes it at once.
class SynthesisMatrixDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SynthesisMatrixDialog)

public:
    explicit SynthesisMatrixDialog(const EvidenceContext &ctx);
    ~SynthesisMatrixDialog() override;

    SynthesisMatrixTableModel *model() const { return m_model; }
    // The unfiltered result of the last successful build.
    const std::optional<SynthesisMatrixResult> &base_result() const { return m_baseResult; }
    // How many builds ran (a filter change never adds one).
    int build_count() const { return m_buildCount; }
    bool is_building() const { return m_builder.is_running(); }
    // Stops the running build, if any, and keeps the matrix shown before it.
    void cancel_build();
    // How long a build runs before its progress shows (half a second).
    void set_progress_delay(int ms) { m_progress->set_delay(ms); }

    void build_matrix();
    void find_label();
    void open_cell(const QModelIndex &index);
    void export_csv();

Q_SIGNALS:
    // A build ended: finished, failed or cancelled.
    void build_ended();

public Q_SLOTS:
    // Escape during a build cancels the build; otherwise it closes the window.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct BuildOutcome;

    void finish_build(BuildOutcome outcome);
    void apply_occurrence_filter();
    void show_filtered(SynthesisMatrixResult shown, int minimum);
    void update_summary(const SynthesisMatrixResult *result, int minimum);
    void reset_to_empty(const QString &title, const QString &text);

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
    evidence_view::BuildProgress *m_progress = nullptr;
    evidence_view::WorkerJob<BuildOutcome> m_builder {this};
};

} // namespace pelorin::ui
