#pragma once

#include "matrices/evidence_context.h"
#include "matrices/evidence_view_parts.h"
#include "model/field_key.h"
#include "store/projection_rows.h"

#include <QDialog>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTableView;

namespace pelorin::ui {

class ComponentsMatrixTableModel;

// One chosen review field of every visible article side by side: title and
// author-year frozen on the left, the compared field beside them, a side
// panel for the selected article, the full text of a cell, drill-down into
// details and PDFs, and a CSV export of the comparison.
//
// Over many articles (WORKER_ARTICLES and more) the rows are read and sorted
// on a worker thread while the window stays live and shows the previous
// rows; a load that lasts longer than the progress delay shows a count with a
// "Cancel" button (the button or Escape keep the previous rows, closing the
// window closes it at once). The sort and field choices wait meanwhile. Fewer
// articles are worked on at once, the same way.
class ComponentsMatrixDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ComponentsMatrixDialog)

public:
    // Reads the components projection of the given records (the store's by
    // default); may throw.
    using Projection = std::function<QList<pelorin::ComponentsRow>(const QList<JournalReview> &)>;

    static constexpr int ROW_HEIGHT = 88;
    static constexpr int TITLE_WIDTH = 360;
    static constexpr int AUTHOR_YEAR_WIDTH = 220;
    static constexpr int FIELD_WIDTH = 620;
    static constexpr int WORKER_ARTICLES = 1000;

    explicit ComponentsMatrixDialog(const EvidenceContext &ctx, Projection projection = {});
    ~ComponentsMatrixDialog() override;

    // Loads the rows from the articles visible now (once, at construction).
    void refresh();

    // Whether rows are being read or sorted on a worker.
    bool is_busy() const { return m_worker.is_running(); }
    // Stops the running load, if any, and keeps the rows shown before it.
    void cancel_load();
    // From how many articles loads and sorts go to a worker.
    void set_worker_articles(int articles) { m_workerArticles = articles; }
    // How long a load runs before its progress shows (half a second).
    void set_progress_delay(int ms) { m_progress->set_delay(ms); }

    ComponentsMatrixTableModel *model() const { return m_model; }
    QTableView *frozen_view() const { return m_frozen; }
    QTableView *main_view() const { return m_main; }
    QString compared_field() const { return m_compareKey; }
    // The displayed row selected in the views, if any.
    std::optional<int> selected_row() const;

    // The context menu of a cell of either view (selecting that row), its
    // entries wired; nullptr for an invalid cell. The caller owns it.
    QMenu *build_context_menu(QTableView *view, const QModelIndex &index);
    // Opens the full text of a cell in a modal viewer; nothing for a blank cell.
    void open_cell_text(const QModelIndex &index);

public Q_SLOTS:
    // Escape during a load cancels it; otherwise it closes the window.
    void reject() override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    struct Request;
    struct Outcome;

    // Reads the rows of the records through the projection and sorts them,
    // or sorts the rows shown; on a worker or on this thread.
    static Outcome run_job(const Projection &projection, const Request &request, BuildControl &control);
    void start_job(Request request, qsizetype articles);
    void finish_job(Outcome outcome);
    void show_loaded();
    void build_window();
    void load_empty(const QString &message, bool warning);
    void apply_default_widths();
    void apply_column_visibility();
    void apply_focus_colours();
    void update_frozen_width();
    void update_main_stretch();
    void refresh_status();
    void select_first_row();
    void fill_detail_panel();
    void clear_detail_panel();
    void on_sort_changed();
    void on_compare_changed();
    void panel_open_details();
    void panel_open_pdf();
    void open_details(qint64 article_id);
    void open_pdf(qint64 article_id);
    void export_csv();

    EvidenceContext m_ctx;
    Projection m_projection;
    QString m_compareKey = field_key::research_problem.toString();

    ComponentsMatrixTableModel *m_model = nullptr;
    QComboBox *m_compare = nullptr;
    QComboBox *m_sort = nullptr;
    QTableView *m_frozen = nullptr;
    QTableView *m_main = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_author = nullptr;
    QLabel *m_field = nullptr;
    QLabel *m_fieldStatus = nullptr;
    QPlainTextEdit *m_preview = nullptr;

    evidence_view::BuildProgress *m_progress = nullptr;
    int m_workerArticles = WORKER_ARTICLES;
    evidence_view::WorkerJob<Outcome> m_worker {this};
};

} // namespace pelorin::ui
