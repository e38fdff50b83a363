#pragma once

#include "evidence/overlap_grid.h"
#include "matrices/evidence_context.h"
#include "matrices/evidence_view_parts.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QHash>
#include <QList>

#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace pelorin::ui {

class OverlapGridTableModel;

// Compares every pair of visible sources on the extracted values they share,
// as a square heat-shaded table narrowed by an occurrence threshold.
//
// The comparison runs on a worker thread while the window stays live and
// shows the last grid. A build that lasts longer than the progress delay
// shows a count of the compared pairs with a "Cancel" button; cancelling (the
// button or Escape) keeps the previous grid, and closing the window during a
// build closes it at once. Above LARGE_BUILD_SOURCES sources the user is told
// the number of pairs and the memory needed before the build starts.
//
// A new occurrence threshold is likewise worked out on a worker: the grid
// stays as it was until the new sources and figures arrive, and a threshold
// chosen meanwhile replaces the one still being worked out.
class OverlapGridDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlapGridDialog)

public:
    static constexpr int LARGE_BUILD_SOURCES = 5000;

    explicit OverlapGridDialog(const EvidenceContext &ctx);
    ~OverlapGridDialog() override;

    bool is_building() const { return m_builder.is_running(); }
    // Whether a newly chosen threshold is still being worked out.
    bool is_applying_threshold() const { return m_thresholdPass != nullptr; }
    // Stops the running build, if any, and keeps the grid shown before it.
    void cancel_build();
    // How long a build runs before its progress shows (half a second).
    void set_progress_delay(int ms) { m_progress->set_delay(ms); }

    OverlapGridTableModel *model() const { return m_model; }
    const QList<QAction *> &field_actions() const { return m_fieldActions; }

    void build_overlap();
    void open_cell(const QModelIndex &index);
    void export_csv();

Q_SIGNALS:
    // A build ended: finished, failed or cancelled.
    void build_ended();

protected:
    void closeEvent(QCloseEvent *event) override;

public Q_SLOTS:
    // Escape during a build cancels the build; otherwise it closes the window.
    void reject() override;

private:
    struct BuildOutcome;
    using Job = evidence_view::WorkerJob<BuildOutcome, OverlapBuildControl>::Job;

    void start_library_read(const QStringList &fields);
    void check_and_start_build(
        const QList<JournalReview> &records, const QList<ArticleForMatrix> &rows, const QStringList &fields);
    void start_build(
        const QList<JournalReview> &records, const QList<ArticleForMatrix> &library_rows, const QStringList &fields);
    bool confirm_large_build(qint64 sources);
    void finish_build(BuildOutcome outcome);
    static evidence_view::BuildProgress::Count progress_count(
        const OverlapBuildControl &control, qint64 sources, qint64 pairs);
    void show_result(std::optional<OverlapGridResult> result, std::optional<OverlapSummary> summary = std::nullopt);
    void start_threshold_pass(int minimum);
    void finish_threshold_pass();
    void drop_threshold_pass();
    void show_threshold();
    void show_build_error(const QString &failure);
    void update_fields_button();
    void on_occurrences_changed();
    void update_chips();
    void reset_chips();
    void size_columns();
    void show_table();
    void show_empty(const QString &title, const QString &text);

    EvidenceContext m_ctx;
    QHash<qint64, ArticleForOverlap> m_articles;

    OverlapGridTableModel *m_model = nullptr;
    QPushButton *m_build = nullptr;
    QToolButton *m_fields = nullptr;
    QList<QAction *> m_fieldActions;
    QComboBox *m_occurrencePicker = nullptr;
    QPushButton *m_export = nullptr;
    QList<QLabel *> m_chips;
    QStackedWidget *m_stack = nullptr;
    evidence_view::EmptyState m_empty;
    QTableView *m_table = nullptr;

    evidence_view::BuildProgress *m_progress = nullptr;
    evidence_view::WorkerJob<BuildOutcome, OverlapBuildControl> m_builder {this};
    QFutureWatcher<std::optional<OverlapSummary>> *m_thresholdPass = nullptr;
};

} // namespace pelorin::ui
