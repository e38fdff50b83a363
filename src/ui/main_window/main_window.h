#pragma once

#include "matrices/evidence_context.h"
#include "store/article.h"

#include <QDialog>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QAction;
class QCloseEvent;
class QLineEdit;
class QMenu;
class QModelIndex;
class QShowEvent;
class QTableView;

namespace pelorin::settings {
class AppSettings;
}

namespace pelorin::ui {

class LibraryWidget;
class ResourcesMenu;
class ReviewController;

// The main window: a shell around the library widget (table, filter toolbar,
// status label). Its menus are declared in one table in main_window.cpp;
// each feature lives in its own class or file:
//   library_widget          table, filter, sort, reading list, saved filter
//   review_controller       review, delete and replace-PDF workflows
//   api_key_reminder        start-up key check and the invalid-key warning
//   shell/resources_menu    Resources menu and custom links; shell/help_menu
//   main_window_details.cpp details view and the evidence-view context
class PelorinApp final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PelorinApp)
    // The writing aids find the model of their window's main window here.
    Q_PROPERTY(QString current_gpt_model READ current_gpt_model)

public:
    // Size of the window when it is not maximised, bounded by the screen.
    static constexpr int NORMAL_WIDTH = 1280;
    static constexpr int NORMAL_HEIGHT = 800;

    explicit PelorinApp(QWidget *parent = nullptr);
    ~PelorinApp() override;

    // --- Library (library_widget) ---
    // Reloads every record from the store and re-applies the session state.
    void load_articles_from_db();
    // Refills the table from the library view.
    void populate_table();
    // Filters the current view by text and refills the table.
    void apply_filter(const QString &text);
    void handle_table_click(int row, int column);
    void handle_header_click(int index);
    void copy_selected_text();
    // "blur" or "dim", from the overlay_mode setting.
    QString _get_overlay_mode() const;

    // Reading list.
    void show_flagged_articles();
    void remove_selected_flag();
    void unflag_all_articles();

    // Saved searches.
    void save_current_filter();
    void refresh_my_searches_menu();

    // "Recommend Citation(s)": ranks every loaded record, not only the visible ones.
    void open_recommendations();

    // --- Resources menu (shell/resources_menu) ---
    void build_resources_menu();
    // "Add Custom Link" of the File menu.
    void add_custom_link();
    ui::ResourcesMenu *resources_menu() const { return m_resources; }

    // --- Review workflow (review_controller) ---
    void review_article();
    void delete_record();
    void replace_pdf();
    void review_multiple_articles();
    ui::ReviewController *review_controller() const { return m_review; }

    // --- Details and evidence-view callbacks (main_window_details.cpp) ---
    void on_db_item_double_clicked(const QModelIndex &index);
    QList<JournalReview> _get_visible_articles_for_matrix() const;
    void _open_article_details_from_matrix(qint64 article_id);
    bool _open_pdf_from_matrix(qint64 article_id);
    // What an evidence view needs from this window: the visible articles, the
    // details and PDF callbacks and the presenting parent.
    ui::EvidenceContext make_evidence_context();

    // --- Tools (main_window_tools.cpp) ---
    // "Synthesis Matrix": the chooser of the four evidence views.
    void open_synthesis_matrix_dialog();
    // The visible articles, in table order, as RIS or BibTeX.
    void export_visible_ris();
    void export_visible_bibtex();
    void show_article_details(const ArticleDict &article);
    // The details dialog's two callbacks: print the article (main window as
    // parent) and open its notes (the notebook chooser's parent, if given).
    void _print_article_details_cb(const ArticleDict &article);
    void _open_notes_cb(const ArticleDict &article, QWidget *parent = nullptr);

    // --- API key and settings (api_key_reminder) ---
    void _startup_api_key_check();
    bool _show_api_key_invalid_dialog(); // true when the user chose to open the settings
    void open_settings_dialog();

    // --- Accessors ---
    void set_status(const QString &text);
    QString status_text() const;
    QString current_gpt_model() const { return m_currentGptModel; }
    void set_current_gpt_model(const QString &model) { m_currentGptModel = model; }
    const QList<JournalReview> &all_articles() const;
    // The records shown in the table, in table order (row i is element i).
    const QList<JournalReview> &db_articles() const;
    QTableView *table_view() const;
    ui::LibraryWidget *library_widget() const { return m_library; }
    // The record of the table's current row, if any.
    std::optional<JournalReview> selected_record() const;
    // The table's current row, or -1.
    int current_row() const;
    QString filter_text() const;
    QLineEdit *filter_lineedit() const;
    bool last_view_flagged_only() const;
    int last_sorted_column() const;
    // The details dialog shown without blocking (macOS), remembered while open.
    QDialog *active_details_dialog() const { return m_activeDetailsDialog; }
    void set_active_details_dialog(QDialog *dialog) { m_activeDetailsDialog = dialog; }
    QMenu *my_searches_menu() const { return m_mySearchesMenu; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void build_menus();

    std::unique_ptr<settings::AppSettings> m_settings;
    QString m_currentGptModel;
    bool m_shownOnce = false;
    QPointer<QDialog> m_activeDetailsDialog;
    // The last notes editor opened for an article, while it is open.
    QPointer<QWidget> m_lastNotesEditor;

    ui::LibraryWidget *m_library = nullptr;
    ui::ReviewController *m_review = nullptr;
    ui::ResourcesMenu *m_resources = nullptr;
    QMenu *m_mySearchesMenu = nullptr;
};

} // namespace pelorin::ui
