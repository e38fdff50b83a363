#pragma once

#include "library/library_view.h"
#include "store/article.h"

#include <QFuture>
#include <QSet>
#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QModelIndex;
class QTableView;
class QToolBar;

namespace pelorin::ui {

class ArticleTableModel;

// The library part of the main window: the table of reviewed articles over a
// LibraryView, the one-line status label below it and the filter toolbar
// (created here, placed by the window). Owns the reading-list and filter
// workflows; its message boxes are parented to the top-level window.
class LibraryWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LibraryWidget)

public:
    explicit LibraryWidget(QWidget *parent = nullptr);
    ~LibraryWidget() override;

    // The toolbar with the filter field and its buttons, parented to parent.
    QToolBar *create_filter_toolbar(QWidget *parent);

    // Reloads every record from the store and re-applies the session state.
    void load_articles_from_db();
    // Reloads every record after another program changed the library,
    // keeping the filter, the flagged-only view, the sort, the selected
    // article (while it exists) and the scroll position. A store failure
    // leaves the table as it was and is shown in the status line.
    void reload_keeping_state();
    // Refills the table from the view.
    void populate_table();
    // Filters the current view by text and refills the table.
    void apply_filter(const QString &text);
    void handle_table_click(int row, int column);
    void handle_header_click(int index);
    void copy_selected_text();

    // Reading list.
    void show_flagged_articles();
    void remove_selected_flag();
    void unflag_all_articles();

    // Saves the filter text as a search; emits saved_filters_changed().
    void save_current_filter();
    // Writes the view and filter text for the next start.
    void write_session_state() const;

    void set_status(const QString &text);
    QString status_text() const;
    QString filter_text() const;

    const LibraryView &view() const { return *m_view; }
    LibraryView &view() { return *m_view; }
    ArticleTableModel *model() const { return m_model; }
    QTableView *table_view() const { return m_table; }
    QLineEdit *filter_lineedit() const { return m_filterEdit; }
    QCheckBox *include_full_text_check() const { return m_fullTextCheck; }
    // The table's current row, or -1.
    int current_row() const;
    // The record of the table's current row, if any.
    std::optional<JournalReview> selected_record() const;
    // The column sorted last, or -1.
    int last_sorted_column() const;

Q_SIGNALS:
    // A cell of the table was double-clicked.
    void cell_double_clicked(const QModelIndex &index);
    void saved_filters_changed();

protected:
    // Return or Enter on the table opens the current row like a double click.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build_table();
    // Header style and column width modes; a model reset re-creates the header
    // sections, so they are set again after every change of the rows.
    void apply_table_layout();
    // Shows every flagged record; true when none is left and the view went
    // back to the filtered library.
    bool show_all_flagged_or_leave_view();

    LibraryView *m_view = nullptr;
    ArticleTableModel *m_model = nullptr;
    QTableView *m_table = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLineEdit *m_filterEdit = nullptr;
    QCheckBox *m_fullTextCheck = nullptr;
    // "Include full text": the articles whose pages match m_fullTextFor, found
    // on a worker (a newer filter text cancels the search still running).
    void start_fulltext_filter(const QString &text);
    QString m_fullTextFor;
    std::optional<QSet<qint64>> m_fullTextMatches;
    QFuture<std::optional<QSet<qint64>>> m_fullTextRunning;
    std::shared_ptr<std::atomic<bool>> m_fullTextCancel;
    quint64 m_fullTextGeneration = 0;
};

} // namespace pelorin::ui
