#pragma once

#include "store/article.h"

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QAction;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QModelIndex;
class QSettings;
class QShowEvent;
class QTableView;
class QToolBar;

namespace pelorin {

namespace ui {
class ArticleTableModel;
}

// The main window: menu bar, filter toolbar, the table of reviewed articles
// and a one-line status label. Its member functions are spread over several
// files by concern:
//   main_window.cpp          construction, menus, table, reload, filter,
//                            reading list, sort, copy, saved searches, close
//   main_window_review.cpp   review, delete and replace-PDF workflows
//   main_window_details.cpp  details view and the evidence-view callbacks
//   main_window_ai.cpp       start-up key check and the settings dialog
class PelorinApp final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PelorinApp)

public:
    explicit PelorinApp(QWidget *parent = nullptr);
    ~PelorinApp() override;

    // --- Library (main_window.cpp) ---
    // Reloads every record from the store and re-applies the session state.
    void load_articles_from_db();
    // Refills the table from _db_articles.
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

    // Search text.
    static QString _normalise_search_text(const QString &value);
    static QString _build_article_search_blob(const JournalReview &record);
    void _rebuild_search_cache();

    // --- Review workflow (main_window_review.cpp) ---
    void review_article();
    void delete_record();
    void replace_pdf();

    // --- Details and evidence-view callbacks (main_window_details.cpp) ---
    void on_db_item_double_clicked(const QModelIndex &index);
    QList<JournalReview> _get_visible_articles_for_matrix() const;
    void _open_article_details_from_matrix(qint64 article_id);
    bool _open_pdf_from_matrix(qint64 article_id);
    void show_article_details(const ArticleDict &article);
    // The details dialog's two callbacks: print the article (main window as
    // parent) and open its notes (the notebook chooser's parent, if given).
    void _print_article_details_cb(const ArticleDict &article);
    void _open_notes_cb(const ArticleDict &article, QWidget *parent = nullptr);

    // --- API key and settings (main_window_ai.cpp) ---
    void _startup_api_key_check();
    bool _show_api_key_invalid_dialog(); // true when the user chose to open the settings
    void open_settings_dialog();

    // --- Accessors ---
    void set_status(const QString &text);
    QString status_text() const;
    QString current_gpt_model() const { return m_current_gpt_model; }
    void set_current_gpt_model(const QString &model) { m_current_gpt_model = model; }
    const QList<JournalReview> &all_articles() const { return m_all_articles; }
    // The records shown in the table, in table order (row i is element i).
    const QList<JournalReview> &db_articles() const;
    QTableView *table_view() const { return m_table; }
    // The record of the table's current row, if any.
    std::optional<JournalReview> selected_record() const;
    // The table's current row, or -1.
    int current_row() const;
    QString filter_text() const;
    QLineEdit *filter_lineedit() const { return m_filter_edit; }
    bool last_view_flagged_only() const { return m_last_view_flagged_only; }
    int last_sorted_column() const { return m_last_sorted_column; }
    // The details dialog shown without blocking (macOS), remembered while open.
    QDialog *active_details_dialog() const { return m_active_details_dialog; }
    void set_active_details_dialog(QDialog *dialog) { m_active_details_dialog = dialog; }
    QMenu *my_searches_menu() const { return m_my_searches_menu; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void build_menus();
    void build_toolbar();
    void build_table();
    // Adds a top-level action to the menu bar (a one-entry menu on macOS).
    QAction *add_top_level_action(const QString &text, const QString &objectName);
    QAction *add_link_action(QMenu *menu, const QString &text, const QString &objectName, const QString &url);
    void apply_header_style();
    // Shows every flagged record; true when none is left and the view
    // went back to the filtered library.
    bool show_all_flagged_or_leave_view();
    // Indices into _all_articles of the flagged records, in that order.
    QList<qsizetype> flagged_rows() const;
    QList<qsizetype> all_rows() const;
    // Replaces the shown rows (indices into _all_articles).
    void set_rows(QList<qsizetype> rows);
    void set_record_flag(int row, bool flagged);
    void write_session_state_on_close();

    std::unique_ptr<QSettings> m_settings;
    QString m_current_gpt_model;
    // Every record, newest first. The table shows m_rows, indices into this
    // list, so filtering and sorting never copy records.
    QList<JournalReview> m_all_articles;
    QList<qsizetype> m_rows;
    // The shown records as a list, built on demand from m_rows.
    mutable QList<JournalReview> m_db_articles;
    mutable bool m_db_articles_stale = false;
    // Search text of each record of m_all_articles (same index; normalised,
    // UTF-8); empty for records without a positive id.
    QList<QByteArray> m_search_cache;
    bool m_last_view_flagged_only = false;
    int m_last_sorted_column = -1;
    Qt::SortOrder m_sort_order = Qt::AscendingOrder;
    bool m_shown_once = false;
    QPointer<QDialog> m_active_details_dialog;

    ui::ArticleTableModel *m_model = nullptr;
    QTableView *m_table = nullptr;
    QLabel *m_status_label = nullptr;
    QLineEdit *m_filter_edit = nullptr;
    QToolBar *m_filter_toolbar = nullptr;
    QMenu *m_my_searches_menu = nullptr;
};

} // namespace pelorin
