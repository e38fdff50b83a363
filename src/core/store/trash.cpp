/*
 * Moves library records into the trashed_reviews table and back, lists and looks up trashed rows,
 * and removes them for good. Each function that changes data opens its own Session and runs its
 * statements between begin() and commit(). On an exception it logs and returns a failure value
 * without committing. The readers let store errors propagate. Every function treats a missing
 * trash table as an empty trash. Permanent deletion first commits the row removal and closes its
 * session, then deletes only those stored PDFs that no library record, trashed row or backup still
 * names.
 */
#include "store/trash.h"

#include "store/backup.h"
#include "store/db_handler.h"
#include "store/pdf_storage.h"
#include "store/review_columns.h"
#include "store/schema.h"
#include "store/session.h"
#include "util/log.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <string>

namespace pelorin {
namespace {

// deleted_at is stored as text in this format. The fields are fixed-width and run from year down
// to milliseconds, so ORDER BY on the text gives time order.
const QString TIME_FORMAT = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ");

bool tableExists(const Session &session, const char *name)
{
    return session.table_exists(name);
}

// Inside a write transaction. On PostgreSQL the table comes with the schema
// (create_postgres_trash_table()).
void ensureTrashTable(const Session &session)
{
    if (session.engine_kind() == EngineKind::Postgres)
        return;
    // CREATE ... IF NOT EXISTS makes it harmless to call this on every move. The trash's own
    // columns come after the review columns, matching what selectTrashed() and deleted_at_column()
    // expect.
    const std::string create = std::string("CREATE TABLE IF NOT EXISTS trashed_reviews (") + review_table_columns()
        + ", deleted_at VARCHAR NOT NULL, vector_text_sha256 BLOB, vector_model_id TEXT, vector BLOB);";
    session.exec(create.c_str());
    session.exec("CREATE INDEX IF NOT EXISTS ix_trashed_reviews_pdf_sha256 ON trashed_reviews (pdf_sha256);");
}

// review_columns_sql() comes first so review_from_row() reads the same positions as it does for
// the library, with deleted_at last. tail supplies any WHERE or ORDER BY and the closing
// semicolon.
std::string selectTrashed(const char *tail)
{
    return std::string("SELECT ") + review_columns_sql() + ", deleted_at FROM trashed_reviews" + tail;
}

// deleted_at is the column after the review columns.
int deleted_at_column()
{
    // n commas mean n+1 review columns at indexes 0..n, so deleted_at sits at n+1. For example,
    // "id, title, pdf_path" has 2 commas, giving column 3. This holds only while no column
    // expression contains a comma. The value is computed once.
    static const int column
        = static_cast<int>(std::count(review_columns_sql().cbegin(), review_columns_sql().cend(), ',')) + 1;
    return column;
}

TrashedReview trashedFromRow(const Statement &row)
{
    TrashedReview t;
    t.review = review_from_row(row);
    // Text that does not match TIME_FORMAT yields an invalid QDateTime. The value was written from
    // toUTC(), so it is marked UTC rather than converted.
    t.deleted_at = QDateTime::fromString(row.text(deleted_at_column()), TIME_FORMAT);
    t.deleted_at.setTimeSpec(Qt::UTC);
    return t;
}

// tail must contain exactly one "?", which receives value. Only the first row is returned.
std::optional<TrashedReview> firstTrashed(const char *tail, const QString &value)
{
    Session session;
    if (!tableExists(session, "trashed_reviews"))
        return std::nullopt;
    Statement query = session.prepare(selectTrashed(tail));
    query.bind(1, value);
    if (query.step())
        return trashedFromRow(query);
    return std::nullopt;
}

// The table name is pasted into the SQL, so it must be a fixed name from this file. Null and empty
// paths are left out, so they are never counted as references.
QSet<QString> pathsIn(const Session &session, const char *table)
{
    QSet<QString> paths;
    if (!tableExists(session, table))
        return paths;
    Statement query = session.prepare(
        std::string("SELECT DISTINCT pdf_path FROM ") + table + " WHERE pdf_path IS NOT NULL AND pdf_path <> '';");
    while (query.step())
        paths.insert(query.text(0));
    return paths;
}

// Removes the stored files of the given paths that nothing refers to any more.
void removeUnreferencedFiles(const QStringList &relativePaths)
{
    // An empty list returns before any session is opened.
    if (relativePaths.isEmpty())
        return;
    QSet<QString> needed;
    {
        Session session;
        // The block ends this Session before referenced_by_trash_or_backups() opens its own.
        needed = pathsIn(session, "journal_reviews");
    }
    needed.unite(referenced_by_trash_or_backups());
    for (const QString &relative : relativePaths) {
        // Empty paths are skipped, and so is any path still named by the library, the trash or a
        // backup.
        if (relative.isEmpty() || needed.contains(relative))
            continue;
        // A PDF kept in the database (a shared library) goes from there.
        if (const QString digest = database_pdf_digest(relative); !digest.isEmpty()) {
            // The blob removal for this digest gets its own transaction, which locks the library
            // PDFs first. Such a path never reaches the file system.
            Session session;
            session.begin();
            lock_library_pdfs(session);
            remove_unreferenced_pdf_blobs(session, digest);
            session.commit();
            continue;
        }
        const std::optional<QString> absolute = resolve_abs_path(relative);
        // A path that does not resolve or a file that is already gone is skipped. A failed removal
        // is only logged, so the loop goes on and the caller still reports success.
        if (absolute && QFileInfo::exists(*absolute) && !QFile::remove(*absolute))
            log::warning("Failed to remove file %s (continuing)", {*absolute});
    }
}

} // namespace

void create_postgres_trash_table(Session &session)
{
    if (session.table_exists("trashed_reviews"))
        return;
    // The record's columns as journal_reviews has them (without its identity:
    // a trashed article keeps its id), then the trash's own.
    session.exec("CREATE TABLE trashed_reviews (LIKE journal_reviews INCLUDING DEFAULTS);"
                 "ALTER TABLE trashed_reviews ADD PRIMARY KEY (id), ADD COLUMN deleted_at TEXT NOT NULL, "
                 "ADD COLUMN vector_text_sha256 BYTEA, ADD COLUMN vector_model_id TEXT, ADD COLUMN vector BYTEA;"
                 "CREATE INDEX ix_trashed_reviews_pdf_sha256 ON trashed_reviews (pdf_sha256);");
}

bool move_review_to_trash(qint64 record_id, const QDateTime &now)
{
    try {
        Session session;
        session.begin();
        ensureTrashTable(session);
        // A record trashed before under the same id (ids of deleted newest
        // rows are given again) stays in the trash under its own row: the
        // older copy makes way only if it is the same record.
        {
            Statement exists = session.prepare("SELECT 1 FROM journal_reviews WHERE id = ?;");
            exists.bind(1, record_id);
            // Returning here leaves without commit, before anything has been written.
            if (!exists.step())
                return false;
        }
        {
            Statement clash = session.prepare("SELECT 1 FROM trashed_reviews WHERE id = ?;");
            clash.bind(1, record_id);
            if (clash.step()) {
                // Keep the older trashed article under a fresh id.
                Statement move = session.prepare(
                    "UPDATE trashed_reviews SET id = (SELECT max(id) + 1 FROM "
                    "(SELECT id FROM trashed_reviews UNION ALL SELECT id FROM journal_reviews) AS ids) WHERE id = ?;");
                // The new id is one past the highest id in both tables, so it collides with
                // neither. For example, with trash {5, 7} and library {5, 6}, moving 5 renames the
                // trashed 5 to 8, and the insert below can then use 5.
                move.bind(1, record_id).run();
            }
        }
        // When article_vectors is absent, the vector columns stay NULL.
        const bool haveVectors = tableExists(session, "article_vectors");
        Statement copy = session.prepare(std::string("INSERT INTO trashed_reviews (") + review_columns_sql()
            + ", deleted_at) SELECT " + review_columns_sql() + ", ? FROM journal_reviews WHERE id = ?;");
        // Parameter 1 is the time and 2 the id. The id column is copied too, so the trashed row
        // keeps its id.
        copy.bind(1, now.toUTC().toString(TIME_FORMAT)).bind(2, record_id).run();
        if (haveVectors) {
            Statement vector = session.prepare(
                "UPDATE trashed_reviews SET (vector_text_sha256, vector_model_id, vector) = "
                "(SELECT text_sha256, model_id, vector FROM article_vectors WHERE article_id = ?) WHERE id = ?;");
            // With no vector row, the subquery sets all three columns to NULL.
            // restore_review_from_trash() treats that as having no vector.
            vector.bind(1, record_id).bind(2, record_id).run();
        }
        if (session.engine_kind() == EngineKind::Postgres) {
            // The reading list is each member's own there: the trashed copy
            // keeps the flag of the member who trashed it.
            Statement flag = session.prepare("UPDATE trashed_reviews SET flagged = CASE WHEN EXISTS (SELECT 1 FROM "
                                             "member_flags WHERE member = current_user AND article_id = ?) "
                                             "THEN 1 ELSE 0 END WHERE id = ?;");
            // This overwrites the flagged value copied from journal_reviews: 1 if the current
            // member has a member_flags row for the article, otherwise 0.
            flag.bind(1, record_id).bind(2, record_id).run();
        }
        // The vector goes with the row (a trigger); the copy above keeps it.
        Statement remove = session.prepare("DELETE FROM journal_reviews WHERE id = ?;");
        // The delete comes last because every copy above reads from this row.
        remove.bind(1, record_id).run();
        session.commit();
        log::info("Moved review ID %s to the trash", {record_id});
        return true;
    } catch (const std::exception &e) {
        log::exception("Error moving review ID %s to the trash", e, {record_id});
        return false;
    }
}

QList<TrashedReview> get_trashed_reviews()
{
    Session session;
    QList<TrashedReview> result;
    if (!tableExists(session, "trashed_reviews"))
        return result;
    // Rows deleted at the same instant are ordered by id, highest first.
    Statement query = session.prepare(selectTrashed(" ORDER BY deleted_at DESC, id DESC;"));
    while (query.step())
        result.append(trashedFromRow(query));
    return result;
}

std::optional<TrashedReview> get_trashed_review(qint64 record_id)
{
    Session session;
    if (!tableExists(session, "trashed_reviews"))
        return std::nullopt;
    Statement query = session.prepare(selectTrashed(" WHERE id = ?;"));
    query.bind(1, record_id);
    if (query.step())
        return trashedFromRow(query);
    return std::nullopt;
}

RestoreOutcome restore_review_from_trash(qint64 record_id, qint64 *restored_id)
{
    try {
        Session session;
        session.begin();
        // Returning here leaves without commit, as do the other early returns.
        if (!tableExists(session, "trashed_reviews"))
            return RestoreOutcome::NotInTrash;
        QString sha256;
        {
            Statement lookup = session.prepare("SELECT pdf_sha256 FROM trashed_reviews WHERE id = ?;");
            lookup.bind(1, record_id);
            if (!lookup.step())
                return RestoreOutcome::NotInTrash;
            sha256 = lookup.text(0);
        }
        // text() gives empty for NULL, so a record without a digest skips the duplicate check. Any
        // library row with the same digest blocks the restore before anything is written.
        if (!sha256.isEmpty()) {
            Statement held = session.prepare("SELECT 1 FROM journal_reviews WHERE pdf_sha256 = ?;");
            held.bind(1, sha256);
            if (held.step())
                return RestoreOutcome::PdfHeldByAnotherRecord;
        }
        bool idTaken = false;
        {
            Statement taken = session.prepare("SELECT 1 FROM journal_reviews WHERE id = ?;");
            taken.bind(1, record_id);
            idTaken = taken.step();
        }
        // Every column but the id when a newer article holds that id: SQLite
        // then gives the restored one a new id.
        const std::string columns = review_columns_sql();
        // This drops the first column name and the ", " after it. For example, "id, title,
        // pdf_path" becomes "title, pdf_path". It relies on id being the first column.
        const std::string withoutId = columns.substr(columns.find(',') + 2);
        const std::string copied = idTaken ? withoutId : columns;
        Statement insert = session.prepare(
            "INSERT INTO journal_reviews (" + copied + ") SELECT " + copied + " FROM trashed_reviews WHERE id = ?;");
        insert.bind(1, record_id).run();
        // last_insert_id() is read only when the engine chose the id.
        const qint64 newId = idTaken ? session.last_insert_id() : record_id;
        const bool postgres = session.engine_kind() == EngineKind::Postgres;
        if (postgres && !idTaken) {
            // The id was given explicitly, past the identity's sequence
            // perhaps (a trashed article that made way for a newer one got
            // a fresh id): the sequence moves past it, never back, so the
            // next insert does not collide with it.
            Statement sequence
                = session.prepare("SELECT setval(s.seq, ?) FROM (SELECT pg_get_serial_sequence('journal_reviews', "
                                  "'id')::regclass AS seq) AS s WHERE ? > coalesce(pg_sequence_last_value(s.seq), 0);");
            // The WHERE yields no row unless newId is above the sequence's last value. For
            // example, with the last value at 40, restoring id 45 sets it to 45, while restoring
            // id 12 leaves it at 40.
            sequence.bind(1, newId).bind(2, newId).run();
        }
        if (postgres) {
            Statement flag = session.prepare(
                "INSERT INTO member_flags (member, article_id) SELECT current_user, ? FROM trashed_reviews "
                "WHERE id = ? AND flagged <> 0 ON CONFLICT DO NOTHING;");
            // newId is the library id to flag, and record_id finds the trashed row. An existing
            // flag is kept by ON CONFLICT DO NOTHING.
            flag.bind(1, newId).bind(2, record_id).run();
        }
        if (tableExists(session, "article_vectors")) {
            Statement vector = session.prepare(std::string(postgres ? "INSERT" : "INSERT OR REPLACE")
                + " INTO article_vectors (article_id, text_sha256, model_id, vector) "
                  "SELECT ?, vector_text_sha256, vector_model_id, vector FROM trashed_reviews "
                  "WHERE id = ? AND vector IS NOT NULL AND vector_model_id IS NOT NULL "
                  "AND vector_text_sha256 IS NOT NULL"
                + (postgres ? " ON CONFLICT (article_id) DO UPDATE SET text_sha256 = EXCLUDED.text_sha256, "
                              "model_id = EXCLUDED.model_id, vector = EXCLUDED.vector;"
                            : ";"));
            // A vector is copied only when all three vector columns are non-NULL. Both engines
            // overwrite any vector row already held under newId.
            vector.bind(1, newId).bind(2, record_id).run();
        }
        Statement remove = session.prepare("DELETE FROM trashed_reviews WHERE id = ?;");
        // The trashed row is removed last because the inserts above read from it.
        remove.bind(1, record_id).run();
        session.commit();
        if (restored_id)
            *restored_id = newId;
        log::info("Restored review ID %s from the trash as ID %s", {record_id, newId});
        return RestoreOutcome::Restored;
    } catch (const std::exception &e) {
        log::exception("Error restoring review ID %s from the trash", e, {record_id});
        return RestoreOutcome::Failed;
    }
}

bool delete_trashed_review_permanently(qint64 record_id)
{
    try {
        QStringList files;
        {
            Session session;
            session.begin();
            if (!tableExists(session, "trashed_reviews"))
                return false;
            Statement lookup = session.prepare("SELECT pdf_path FROM trashed_reviews WHERE id = ?;");
            lookup.bind(1, record_id);
            if (!lookup.step())
                return false;
            // The path may be empty; removeUnreferencedFiles() skips it.
            files.append(lookup.text(0));
            Statement remove = session.prepare("DELETE FROM trashed_reviews WHERE id = ?;");
            remove.bind(1, record_id).run();
            session.commit();
        }
        log::info("Permanently deleted trashed review ID %s", {record_id});
        // This runs after the commit and after the session has closed, so the reference check no
        // longer finds this row in trashed_reviews and the file can go.
        removeUnreferencedFiles(files);
        return true;
    } catch (const std::exception &e) {
        log::exception("Error permanently deleting trashed review ID %s", e, {record_id});
        return false;
    }
}

bool empty_trash()
{
    try {
        QStringList files;
        {
            Session session;
            session.begin();
            // With no trash table there is nothing to empty, which counts as success.
            if (!tableExists(session, "trashed_reviews"))
                return true;
            Statement lookup = session.prepare("SELECT pdf_path FROM trashed_reviews;");
            while (lookup.step())
                files.append(lookup.text(0));
            session.exec("DELETE FROM trashed_reviews;");
            session.commit();
        }
        // The count is the number of rows, including those with no path.
        log::info("Trash emptied (%d articles)", {files.size()});
        removeUnreferencedFiles(files);
        return true;
    } catch (const std::exception &e) {
        log::exception("Error emptying the trash", e);
        return false;
    }
}

QSet<QString> referenced_by_trash_or_backups()
{
    QSet<QString> paths;
    {
        Session session;
        // The session is closed before the backups are read.
        paths = pathsIn(session, "trashed_reviews");
    }
    paths.unite(backup::pdf_paths_in_backups());
    return paths;
}

bool stored_pdf_is_referenced(const QString &relative_path)
{
    {
        Session session;
        // The library is checked first with LIMIT 1. The full trash and backup sets are built only
        // when no record matches.
        Statement query = session.prepare("SELECT 1 FROM journal_reviews WHERE pdf_path = ? LIMIT 1;");
        query.bind(1, relative_path);
        if (query.step())
            return true;
    }
    return referenced_by_trash_or_backups().contains(relative_path);
}

std::optional<TrashedReview> find_trashed_by_sha256(const QString &sha256)
{
    return firstTrashed(" WHERE pdf_sha256 = ? LIMIT 1;", sha256);
}

std::optional<TrashedReview> find_trashed_by_title(const QString &title)
{
    // Both sides are trimmed and lowercased, in C++ for the argument and in SQL for the stored
    // title.
    return firstTrashed(" WHERE lower(trim(title)) = ? LIMIT 1;", title.trimmed().toLower());
}

} // namespace pelorin
