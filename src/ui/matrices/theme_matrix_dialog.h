#pragma once

#include "evidence/theme_matrix_service.h"
#include "matrices/evidence_context.h"
#include "matrices/evidence_view_parts.h"
#include "matrices/theme_matrix_model.h"
#include "store/projection_rows.h"

#include <QDialog>
#include <QFont>
#include <QHash>
#include <QMap>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;

namespace pelorin::ui {

class ThemeMatrixInspector;

// The recurring themes of the visible articles: a "Themes x Sources" table
// with a concept search, an occurrence filter, five sort orders, summary
// cards, an inspector of the selected theme, the evidence dialog, drill-down
// into details and PDFs, and a CSV export.
//
// Over many articles (WORKER_ARTICLES and more) the matrix is built and the
// concept search worked out on worker threads while the window stays live and
// shows the previous state. A build that lasts longer than the progress delay
// shows a count of the articles read with a "Cancel" button; cancelling (the
// button or Escape) keeps the previous matrix, and closing the window during
// a build closes it at once. A search started while another runs replaces it.
// Fewer articles are worked on at once, the same way.
class ThemeMatrixDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThemeMatrixDialog)

public:
    // Reads the components projection of the given records (the store's by
    // default); may throw.
    using Projection = std::function<QList<ComponentsRow>(const QList<JournalReview> &)>;

    static constexpr int SNIPPET_MAX_LEN = 80;
    static constexpr int WORKER_ARTICLES = 300;

    explicit ThemeMatrixDialog(const EvidenceContext &ctx, Projection projection = {});
    ~ThemeMatrixDialog() override;

    // Builds the matrix again from the articles visible now ("Rebuild").
    void refresh();

    bool is_building() const { return m_builder.is_running(); }
    bool is_searching() const { return m_searcher.is_running(); }
    // Stops the running build, if any, and keeps the matrix shown before it.
    void cancel_build();
    // From how many articles builds and searches go to a worker.
    void set_worker_articles(int articles) { m_workerArticles = articles; }
    // How long a build runs before its progress shows (half a second).
    void set_progress_delay(int ms) { m_progress->set_delay(ms); }

    // State for the window's own use and for tests.
    ThemeMatrixModel *model() const { return m_model; }
    QTableView *table() const { return m_table; }
    const std::optional<ThemeMatrix> &source_matrix() const { return m_source; }
    const std::optional<ThemeMatrix> &filtered_matrix() const { return m_filtered; }
    std::optional<int> selected_row() const { return m_selectedRow; }
    std::optional<int> selected_column() const { return m_selectedColumn; }
    // The article the actions act on: the one selected in the supporting
    // list, else the one of the table's current column.
    std::optional<qint64> active_article_id() const;
    // The labels of the rows shown, in table order.
    QStringList visible_theme_labels() const;

    // The context menu of a cell, its entries already wired (nullptr when no
    // entry applies). The caller owns the menu.
    QMenu *build_context_menu(const QModelIndex &index);
    // Opens the evidence dialog of a row and an article (modal).
    void open_evidence(int row, qint64 article_id);

Q_SIGNALS:
    // A build ended: finished, failed or cancelled.
    void build_ended();

public Q_SLOTS:
    // Escape during a build cancels the build; otherwise it closes the window.
    void reject() override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    struct BuildOutcome;

    static BuildOutcome run_build(
        const Projection &projection, const QList<JournalReview> &records, const QFont &font, BuildControl &control);
    void finish_build(BuildOutcome outcome);
    // Shows the rows of a new matrix, or (reordered) of the shown one in
    // another order.
    void show_sorted(ThemeMatrix sorted, bool reordered);
    void after_search();
    void build_window();
    void install_empty(const QString &message, bool warning);
    void apply_all_filters();
    void apply_concept_search();
    void clear_search();
    void apply_occurrence_filter();
    void apply_default_column_widths();
    void apply_responsive_widths();
    void fit_rows();
    void show_summary(const ThemeMatrixSummary &summary);
    void reset_inspector();
    void show_theme(int row);
    void update_buttons();
    void on_current_cell(const QModelIndex &index);
    void on_table_double_click(const QModelIndex &index);
    void on_context_menu(const QPoint &pos);
    void open_active_evidence();
    void open_details(qint64 article_id);
    void open_pdf(qint64 article_id);
    void export_csv();

    EvidenceContext m_ctx;
    Projection m_projection;
    std::optional<ThemeMatrix> m_source;
    std::optional<ThemeMatrix> m_filtered;
    QHash<int, int> m_rowCounts;
    // Measured text heights by cell width and text, for the current matrix.
    QHash<std::pair<int, QString>, int> m_textHeights;
    // Measured snippet heights by cell width and evidence cell of the source matrix.
    QHash<std::pair<int, const void *>, int> m_cellHeights;
    std::optional<int> m_selectedRow;
    std::optional<int> m_selectedColumn;

    ThemeMatrixModel *m_model = nullptr;
    QLineEdit *m_search = nullptr;
    QComboBox *m_occurrence = nullptr;
    QComboBox *m_sort = nullptr;
    QMap<QString, QLabel *> m_cards;
    QTableView *m_table = nullptr;
    ThemeMatrixInspector *m_inspector = nullptr;
    QPushButton *m_find = nullptr;
    QPushButton *m_rebuild = nullptr;

    evidence_view::BuildProgress *m_progress = nullptr;
    int m_workerArticles = WORKER_ARTICLES;
    evidence_view::WorkerJob<BuildOutcome> m_builder {this};
    evidence_view::WorkerJob<std::optional<ThemeMatrixModel::ConceptSearch>> m_searcher {this};
};

} // namespace pelorin::ui
