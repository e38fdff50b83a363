#pragma once

#include "search/fulltext_search.h"

#include <QFuture>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace pelorin::ui {

// The non-modal "Search Full Text" window: a query field, one row per
// matching article (title, authors, year, matching pages, best snippet with
// the matches in bold), ranked by relevance; expanding a row lists every
// matching page with its snippet. Return or a double click opens the
// article's details, "Open PDF" its PDF, "Copy Results" puts the results on
// the clipboard as plain text with page numbers. A malformed query is
// explained in plain words below the field. The search runs on a worker
// thread; its first rows are shown as soon as they are ranked, the rest (and
// a prefix query's snippets) when it completes. A new search cancels the one
// still running, and the window shows only the results of the last query
// asked for.
class FulltextSearchWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FulltextSearchWindow)

public:
    struct Callbacks
    {
        std::function<void(qint64)> open_details;
        std::function<bool(qint64)> open_pdf; // true when a PDF was opened
    };

    // Columns of the results.
    enum Column { TitleColumn, AuthorsColumn, YearColumn, PagesColumn, SnippetColumn };
    static constexpr int MAX_ARTICLES = 200;
    // Rows shown as soon as they are ranked, before the others' snippets
    // are made: more than a screen holds.
    static constexpr int FIRST_ROWS = 40;

    explicit FulltextSearchWindow(Callbacks callbacks, QWidget *parent = nullptr);
    ~FulltextSearchWindow() override;

    // Starts the search for the query in the field; first_rows_shown() follows
    // once its first rows are shown, search_finished() once all its results
    // are (neither for a search cancelled by a newer one).
    void run_search();
    bool is_searching() const { return m_running.isValid() && !m_running.isFinished(); }
    // Opens the details of the current row's article.
    void open_current_details();
    // Opens the current row's PDF.
    void open_current_pdf();
    // The results as plain text, every matching page with its snippet.
    QString results_text() const;
    void copy_results();

    QLineEdit *query_field() const { return m_query; }
    QTreeWidget *results_tree() const { return m_tree; }
    QString message_text() const;
    const search::FulltextResults &results() const { return m_results; }

Q_SIGNALS:
    void first_rows_shown();
    void search_finished();

private:
    // complete: the results hold all their rows, not only the first ones.
    void show_results(const QString &query, const search::FulltextResults &results, bool complete);
    // The final results of the search whose first rows are shown: the rows
    // shown get their snippets, the others are added.
    void complete_results(const search::FulltextResults &results);
    void add_row(const search::FulltextArticleHit &hit);
    void update_message();
    void fill_pages(QTreeWidgetItem *item);
    qint64 current_article() const;
    void update_buttons();

    Callbacks m_callbacks;
    QLineEdit *m_query = nullptr;
    QLabel *m_message = nullptr;
    QTreeWidget *m_tree = nullptr;
    QPushButton *m_details = nullptr;
    QPushButton *m_pdf = nullptr;
    QPushButton *m_copy = nullptr;
    search::FulltextResults m_results;
    QString m_ranQuery; // the query of m_results
    QFuture<search::FulltextResults> m_running;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    quint64 m_generation = 0; // of the last search asked for
    quint64 m_shownGeneration = 0; // of the search whose rows are shown
    bool m_complete = true; // m_results holds all the rows, not the first ones
};

} // namespace pelorin::ui
