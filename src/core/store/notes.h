#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace pelorin {

// A notebook record: a value snapshot of one row of `notebooks`.
struct Notebook
{
    qint64 id = 0;
    QString title;
    QString content;
    QString created_at; // "YYYY-MM-DD HH:MM:SS.ffffff", naive UTC
    QString updated_at;
};

// Raised for an empty or duplicate notebook title; what() is the message
// shown to the user.
class NotebookTitleError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// Raised when the notebook store fails (after rollback and logging).
class NotebookStoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

void init_notebooks_db();
QStringList get_all_notebook_titles();
// Every notebook in title order with its content left empty: what a list
// of notebooks shows, without reading every note's text.
QList<Notebook> get_notebook_summaries();
std::optional<Notebook> get_notebook_by_title(const QString &title);
Notebook create_notebook(const QString &title, const QString &content = QString());
std::optional<Notebook> update_notebook(qint64 nb_id, const QString &content);
std::optional<Notebook> rename_notebook(qint64 nb_id, const QString &new_title);
bool delete_notebook(qint64 nb_id);

} // namespace pelorin
