/*
 * Keeps notebooks, each a titled text with UTC creation and update stamps, in the `notebooks`
 * table, opening a fresh Session for every call. Reads run without an explicit transaction. Each
 * change begins one, checks the title where the change needs it, writes, commits, and then reads
 * the row back through the same session to return a snapshot. Titles are trimmed, must be
 * non-empty, and must be unique among the other rows. Failures of changes pass through
 * logAndRethrow, which keeps NotebookTitleError as it is and turns any other std::exception into
 * NotebookStoreError.
 */
#include "store/notes.h"

#include "store/db_handler.h"
#include "store/schema.h"
#include "store/session.h"
#include "util/log.h"

#include <QDateTime>

#include <chrono>
#include <utility>

namespace pelorin {
namespace {

// Column list shared by the full-row reads. The trailing space lets callers append a WHERE clause
// directly, and its order fixes the indices that notebookFromRow reads.
constexpr char NOTEBOOK_COLUMNS[] = "SELECT id, title, content, created_at, updated_at FROM notebooks ";

// Current UTC time as "YYYY-MM-DD HH:MM:SS.ffffff" (no zone).
QString utcTimestamp()
{
    using namespace std::chrono;
    // Milliseconds feed QDateTime, which has no finer precision, and the remaining microseconds
    // are appended as a six-digit fraction. A count ending in 000005 formats as ".000005" because
    // of the zero padding.
    const qint64 micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC);
    return moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss."))
        + QStringLiteral("%1").arg(micros % 1000000, 6, 10, QLatin1Char('0'));
}

// Expects a row selected with NOTEBOOK_COLUMNS; positions 0 to 4 follow that list.
Notebook notebookFromRow(const Statement &row)
{
    Notebook nb;
    nb.id = row.int64(0);
    nb.title = row.text(1);
    nb.content = row.text(2);
    nb.created_at = row.text(3);
    nb.updated_at = row.text(4);
    return nb;
}

// Used after a commit, so the returned record holds what the store actually kept; nullopt when no
// row has this id.
std::optional<Notebook> loadById(Session &session, qint64 id)
{
    Statement query = session.prepare(std::string(NOTEBOOK_COLUMNS) + "WHERE id = ?;");
    query.bind(1, id);
    if (query.step())
        return notebookFromRow(query);
    return std::nullopt;
}

// Surrounding whitespace is removed before the check, so "   " is refused and "  Ideas " is stored
// as "Ideas".
QString checkedTitle(const QString &title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        throw NotebookTitleError("Notebook title cannot be empty.");
    return trimmed;
}

[[noreturn]] void throwDuplicate(const QString &title)
{
    const QString message = QStringLiteral("A notebook \"") + title + QStringLiteral("\" already exists.");
    throw NotebookTitleError(message.toStdString());
}

// Another notebook than `except_id` holding exactly this title.
bool titleTaken(Session &session, const QString &title, qint64 except_id)
{
    // The id != except_id condition lets a rename keep its own title; create passes -1 so that
    // every existing row counts.
    Statement query = session.prepare("SELECT 1 FROM notebooks WHERE title = ? AND id != ? LIMIT 1;");
    query.bind(1, title).bind(2, except_id);
    return query.step();
}

// Logs a failure of a changing operation (its unit of work is already rolled
// back) and raises it again: title errors as they are, anything else as a
// store error.
[[noreturn]] void logAndRethrow(const char *message, std::initializer_list<log::Arg> args)
{
    // Must only be called inside a catch block, because the bare throw re-raises the exception
    // being handled. An exception not derived from std::exception matches neither clause and
    // passes through unchanged, without being logged.
    try {
        throw;
    } catch (const NotebookTitleError &e) {
        log::exception(message, e, args);
        throw;
    } catch (const std::exception &e) {
        log::exception(message, e, args);
        throw NotebookStoreError(e.what());
    }
}

} // namespace

// On PostgreSQL the whole library schema, which includes notebooks, is ensured; on other engines
// only the notebooks table is.
void init_notebooks_db()
{
    Session session;
    if (session.engine_kind() == EngineKind::Postgres)
        create_postgres_schema(session); // the notebooks come with the library's schema
    else
        create_notebooks_table(session);
    log::info("Notebooks table ensured.");
}

QStringList get_all_notebook_titles()
{
    Session session;
    // Byte order, as SQLite sorts.
    Statement query = session.prepare(session.engine_kind() == EngineKind::Postgres
            ? "SELECT title FROM notebooks ORDER BY title COLLATE \"C\";"
            : "SELECT title FROM notebooks ORDER BY title;");
    QStringList titles;
    while (query.step())
        titles.append(query.text(0));
    return titles;
}

QList<Notebook> get_notebook_summaries()
{
    Session session;
    // Uses the same collation choice as get_all_notebook_titles, so both lists order titles alike
    // on either engine. Content is not selected, which leaves it empty in every entry.
    Statement query = session.prepare(session.engine_kind() == EngineKind::Postgres
            ? "SELECT id, title, created_at, updated_at FROM notebooks ORDER BY title COLLATE \"C\";"
            : "SELECT id, title, created_at, updated_at FROM notebooks ORDER BY title;");
    QList<Notebook> notebooks;
    while (query.step()) {
        Notebook nb;
        nb.id = query.int64(0);
        nb.title = query.text(1);
        nb.created_at = query.text(2);
        nb.updated_at = query.text(3);
        notebooks.append(std::move(nb));
    }
    return notebooks;
}

std::optional<Notebook> get_notebook_by_title(const QString &title)
{
    Session session;
    // The title is matched exactly as given, without the trimming that create applies. LIMIT 1
    // returns only the first row if several match.
    Statement query = session.prepare(std::string(NOTEBOOK_COLUMNS) + "WHERE title = ? LIMIT 1;");
    query.bind(1, title);
    if (query.step())
        return notebookFromRow(query);
    return std::nullopt;
}

Notebook create_notebook(const QString &title, const QString &content)
{
    try {
        Session session;
        // The transaction begins before the title check, so the duplicate check and the insert
        // belong to the same unit of work.
        session.begin();
        const QString trimmed = checkedTitle(title);
        if (titleTaken(session, trimmed, -1))
            throwDuplicate(trimmed);
        // One timestamp serves both columns, so a new notebook starts with created_at equal to
        // updated_at.
        const QString now = utcTimestamp();
        Statement insert
            = session.prepare("INSERT INTO notebooks (title, content, created_at, updated_at) VALUES (?, ?, ?, ?);");
        insert.bind(1, trimmed).bind(2, content).bind(3, now).bind(4, now).run();
        const qint64 id = session.last_insert_id();
        session.commit();
        // Read back after the commit through the same session. A missing row raises DatabaseError,
        // which logAndRethrow wraps as NotebookStoreError.
        std::optional<Notebook> created = loadById(session, id);
        if (!created)
            throw DatabaseError("The new notebook could not be read back");
        log::info("Created notebook: %s", {trimmed});
        return *created;
    } catch (...) {
        // Logs the title as the caller passed it, before trimming.
        logAndRethrow("Error creating notebook: %s", {title});
    }
}

std::optional<Notebook> update_notebook(qint64 nb_id, const QString &content)
{
    try {
        Session session;
        session.begin();
        Statement update = session.prepare("UPDATE notebooks SET content = ?, updated_at = ? WHERE id = ?;");
        update.bind(1, content).bind(2, utcTimestamp()).bind(3, nb_id).run();
        // Zero changed rows means no notebook has this id, and the function returns nullopt
        // without committing.
        if (session.changes() == 0)
            return std::nullopt;
        session.commit();
        std::optional<Notebook> updated = loadById(session, nb_id);
        log::info("Updated notebook ID %s", {nb_id});
        return updated;
    } catch (...) {
        logAndRethrow("Error updating notebook ID %s", {nb_id});
    }
}

std::optional<Notebook> rename_notebook(qint64 nb_id, const QString &new_title)
{
    try {
        Session session;
        session.begin();
        // The existence check comes first, so renaming a missing id returns nullopt even when the
        // new title is empty, instead of raising a title error.
        if (!loadById(session, nb_id))
            return std::nullopt;
        const QString trimmed = checkedTitle(new_title);
        // Excluding nb_id means renaming to the current title, or to a padded form of it, is
        // accepted and only refreshes updated_at.
        if (titleTaken(session, trimmed, nb_id))
            throwDuplicate(trimmed);
        Statement update = session.prepare("UPDATE notebooks SET title = ?, updated_at = ? WHERE id = ?;");
        update.bind(1, trimmed).bind(2, utcTimestamp()).bind(3, nb_id).run();
        session.commit();
        std::optional<Notebook> renamed = loadById(session, nb_id);
        log::info("Renamed notebook ID %s to %s", {nb_id, trimmed});
        return renamed;
    } catch (...) {
        logAndRethrow("Error renaming notebook ID %s", {nb_id});
    }
}

bool delete_notebook(qint64 nb_id)
{
    try {
        Session session;
        session.begin();
        Statement remove = session.prepare("DELETE FROM notebooks WHERE id = ?;");
        remove.bind(1, nb_id).run();
        // When no row was deleted, the function returns false without committing; true is returned
        // only after the delete is committed.
        if (session.changes() == 0)
            return false;
        session.commit();
        log::info("Deleted notebook ID %s", {nb_id});
        return true;
    } catch (...) {
        logAndRethrow("Error deleting notebook ID %s", {nb_id});
    }
}

} // namespace pelorin
