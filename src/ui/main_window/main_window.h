#pragma once

#include "matrices/evidence_context.h"
#include "store/article.h"

#include <QDialog>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

class QCloseEvent;
class QLabel;
class QMenu;
class QModelIndex;
class QShowEvent;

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

public:
    // Size of the window when it is not maximised, bounded by the screen.
    static constexpr int NORMAL_WIDTH = 1280;
    static constexpr int NORMAL_HEIGHT = 800;

    explicit PelorinApp(QWidget *parent = nullptr);
    ~PelorinApp() override;

    // The parts the window is made of; tests and controllers talk to them
    // directly (the library's records, table, filter and status; the review
    // workflows; the Resources menu). Settings are read through AppSettings.
    ui::LibraryWidget *library_widget() const { return m_library; }
    ui::ReviewController *review_controller() const { return m_review; }
    ui::ResourcesMenu *resources_menu() const { return m_resources; }
    QMenu *my_searches_menu() const { return m_mySearchesMenu; }

    // Rebuilds "My Searches" in place from the saved-searches file.
    void refresh_my_searches_menu();

    // "Recommend Citation(s)": ranks every loaded record, not only the visible ones.
    void open_recommendations();
    // "Synthesis Matrix": the chooser of the four evidence views.
    void open_synthesis_matrix_dialog();
    // The visible articles, in table order, as RIS or BibTeX.
    void export_visible_ris();
    void export_visible_bibtex();
    // "Settings": the settings dialog; the chosen model is stored when it is accepted.
    void open_settings_dialog();
    // The status bar's "<service> · <model>" from the settings.
    void refresh_service_status();
    QLabel *service_status_label() const { return m_serviceLabel; }

    // --- Details and evidence-view callbacks (main_window_details.cpp) ---
    void on_db_item_double_clicked(const QModelIndex &index);
    void show_article_details(const ArticleDict &article);
    QList<JournalReview> visible_articles_for_matrix() const;
    void open_article_details_from_matrix(qint64 article_id);
    bool open_pdf_from_matrix(qint64 article_id);
    // What an evidence view needs from this window: the visible articles, the
    // details and PDF callbacks and the presenting parent.
    ui::EvidenceContext make_evidence_context();
    // The details dialog's two callbacks: print the article (main window as
    // parent) and open its notes (the notebook chooser's parent, if given).
    void print_from_details(const ArticleDict &article);
    void open_notes_from_details(const ArticleDict &article, QWidget *parent = nullptr);
    // The details dialog shown without blocking (macOS), remembered while open.
    QDialog *active_details_dialog() const { return m_activeDetailsDialog; }

    // --- API key (api_key_reminder) ---
    // The start-up reminder, run once 300 ms after the window is first shown.
    void check_api_key_at_startup();
    // The invalid-key warning; true when the user chose to open the settings.
    bool report_invalid_api_key();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void build_menus();

    bool m_shownOnce = false;
    QPointer<QDialog> m_activeDetailsDialog;
    // The last notes editor opened for an article, while it is open.
    QPointer<QWidget> m_lastNotesEditor;

    ui::LibraryWidget *m_library = nullptr;
    ui::ReviewController *m_review = nullptr;
    ui::ResourcesMenu *m_resources = nullptr;
    QMenu *m_mySearchesMenu = nullptr;
    QLabel *m_serviceLabel = nullptr;
};

} // namespace pelorin::ui
