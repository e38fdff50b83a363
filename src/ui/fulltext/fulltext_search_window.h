#pragma once

#include "search/fulltext_search.h"

#include <QWidget>

#include <functional>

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
// explained in plain words below the field.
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

    explicit FulltextSearchWindow(Callbacks callbacks, QWidget *parent = nullptr);
    ~FulltextSearchWindow() override;

    // Runs the query in the field.
    void run_search();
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

private:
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
};

} // namespace pelorin::ui
