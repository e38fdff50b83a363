/*
 * Reads and changes the library's article records for either SQLite or PostgreSQL, each public
 * function opening its own Session. Queries are built by selectReviews, which puts the shared
 * column list before the caller's tail; on PostgreSQL the flagged column is swapped for a per-role
 * lookup in member_flags. Rows become JournalReview through review_from_row. The writing functions
 * begin a transaction, commit only after their steps succeed, and catch exceptions to log them and
 * return false. The matrix functions turn records into display rows, either from a given list or
 * from every record ordered by authors and year.
 */
#include "store/db_handler.h"

#include "model/field_key.h"
#include "store/backup.h"
#include "store/engine.h"
#include "store/fulltext_index.h"
#include "store/pdf_storage.h"
#include "store/review_columns.h"
#include "store/schema.h"
#include "store/session.h"
#include "store/trash.h"
#include "util/log.h"

#include <QFile>
#include <QFileInfo>

#include <string>

namespace pelorin {
namespace {

// On PostgreSQL the reading list is each member's own: the flag read with a
// record is whether the database role of this connection flagged it.
const std::string &postgresReviewColumns()
{
    // Built once on the first call and reused. Only the first occurrence of "flagged" in the
    // column list is replaced, by a CASE that gives 1 when member_flags has a row for current_user
    // and this article, else 0, so the column keeps its place and name for review_from_row.
    static const std::string columns = [] {
        std::string text = review_columns_sql();
        const std::string flagged = "flagged";
        const std::size_t at = text.find(flagged);
        text.replace(at, flagged.size(),
            "CASE WHEN EXISTS (SELECT 1 FROM member_flags f WHERE f.member = current_user "
            "AND f.article_id = journal_reviews.id) THEN 1 ELSE 0 END AS flagged");
        return text;
    }();
    return columns;
}

// The tail carries any WHERE or ORDER BY and the closing semicolon: " WHERE id = ?;" gives "SELECT
// <columns> FROM journal_reviews WHERE id = ?;".
std::string selectReviews(const Session &session, const char *tail)
{
    return "SELECT " + (session.engine_kind() == EngineKind::Postgres ? postgresReviewColumns() : review_columns_sql())
        + " FROM journal_reviews" + tail;
}

QList<JournalReview> loadReviews(Session &session, const char *tail)
{
    // The count only sizes the reserve, and it counts every row even when the tail filters, so it
    // is an upper bound. If its step yields no row the count stays 0. The inner scope ends the
    // counting statement before the main query is prepared.
    qsizetype count = 0;
    {
        Statement counter = session.prepare("SELECT count(*) FROM journal_reviews;");
        if (counter.step())
            count = static_cast<qsizetype>(counter.int64(0));
    }
    QList<JournalReview> result;
    result.reserve(count);
    Statement query = session.prepare(selectReviews(session, tail));
    while (query.step())
        result.append(review_from_row(query));
    return result;
}

// Takes only the first row; the callers' queries use LIMIT 1 or match by id.
std::optional<JournalReview> firstReview(Statement &query)
{
    if (query.step())
        return review_from_row(query);
    return std::nullopt;
}

} // namespace

void init_db()
{
    Session session;
    if (session.engine_kind() == EngineKind::Postgres) {
        create_postgres_schema(session);
        log::info("Database initialized successfully.");
        return;
    }
    // A read first: a file that is not a database fails here, untouched.
    session.prepare("SELECT count(*) FROM sqlite_master;").run();
    if (schema_migration_pending(session)) {
        // A failed copy is logged; the migration only adds columns.
        backup::create_backup(backup::Kind::BeforeMigration, QDateTime::currentDateTimeUtc());
    }
    // Tables first, then ensure_sqlite_columns adds columns that older files lack, then the
    // full-text tables.
    create_journal_reviews_table(session);
    create_notebooks_table(session);
    ensure_sqlite_columns(session);
    create_fulltext_tables(session);
    log::info("Database initialized successfully.");
}

void dispose_db()
{
    // A failure while disposing is only logged, so the caller is never interrupted by an
    // exception.
    try {
        dispose_engine();
    } catch (const std::exception &e) {
        log::exception("Error disposing database engine", e);
    }
}

QList<JournalReview> get_all_reviews()
{
    Session session;
    return loadReviews(session, ";");
}

// The match ignores case and surrounding spaces on both sides: the input "  Deep Nets " is bound
// as "deep nets" and matches a stored title "Deep nets ".
std::optional<JournalReview> get_review_by_title(const QString &title)
{
    Session session;
    // SQLite's trim() removes spaces only and lower() folds ASCII letters;
    // PostgreSQL's lower() folds only ASCII letters too under the "C" collation.
    Statement query = session.prepare(selectReviews(session,
        session.engine_kind() == EngineKind::Postgres ? " WHERE lower(trim(title) COLLATE \"C\") = ? LIMIT 1;"
                                                      : " WHERE lower(trim(title)) = ? LIMIT 1;"));
    query.bind(1, title.trimmed().toLower());
    return firstReview(query);
}

std::optional<JournalReview> get_review_by_sha256(const QString &sha256)
{
    Session session;
    Statement query = session.prepare(selectReviews(session, " WHERE pdf_sha256 = ? LIMIT 1;"));
    query.bind(1, sha256);
    return firstReview(query);
}

std::optional<JournalReview> get_review_by_id(qint64 id)
{
    Session session;
    Statement query = session.prepare(selectReviews(session, " WHERE id = ?;"));
    query.bind(1, id);
    return firstReview(query);
}

// One of two paths is taken: a PDF kept in the database goes with the row inside the transaction;
// a PDF on disk is removed only after the commit.
bool delete_review_by_id(qint64 record_id)
{
    try {
        QString fileToRemove;
        QString relative;
        {
            Session session;
            session.begin();
            lock_library_pdfs(session);
            Statement lookup = session.prepare("SELECT pdf_path, pdf_sha256 FROM journal_reviews WHERE id = ?;");
            lookup.bind(1, record_id);
            // No record with that id: false, and nothing is deleted or committed.
            if (!lookup.step())
                return false;
            relative = lookup.text(0);
            const QString digest = lookup.text(1);
            // A digest on the row together with a digest that database_pdf_digest finds for the
            // path means the PDF is held in the database, so the row delete and the blob cleanup
            // share one transaction and no file on disk is touched.
            if (!digest.isEmpty() && !database_pdf_digest(relative).isEmpty()) {
                // Kept in the database: it goes with the row unless another
                // record or a trashed article names it.
                Statement remove = session.prepare("DELETE FROM journal_reviews WHERE id = ?;");
                remove.bind(1, record_id).run();
                remove_unreferenced_pdf_blobs(session, digest);
                session.commit();
                log::info("Deleted review ID %s", {record_id});
                return true;
            }
            // Otherwise the file is noted only when the path resolves and the file exists; a
            // missing file still lets the row be deleted.
            if (!relative.isEmpty()) {
                const std::optional<QString> absolute = resolve_abs_path(relative);
                if (absolute && QFileInfo::exists(*absolute))
                    fileToRemove = *absolute;
            }
            Statement remove = session.prepare("DELETE FROM journal_reviews WHERE id = ?;");
            remove.bind(1, record_id).run();
            session.commit();
        }
        // The file goes once the row is gone for good: a failed delete never
        // leaves a record whose PDF has vanished.
        // A trashed article or a kept backup may still need the file.
        if (!fileToRemove.isEmpty() && !stored_pdf_is_referenced(relative) && !QFile::remove(fileToRemove))
            log::warning("Failed to remove file %s (continuing)", {fileToRemove});
        log::info("Deleted review ID %s", {record_id});
        return true;
    } catch (const std::exception &e) {
        log::exception("Error deleting review ID %s", e, {record_id});
        return false;
    }
}

bool update_flag_status(qint64 record_id, bool new_flag)
{
    try {
        Session session;
        session.begin();
        // On PostgreSQL the record's existence is checked by itself, because inserting into or
        // deleting from member_flags says nothing about whether the article exists.
        if (session.engine_kind() == EngineKind::Postgres) {
            // The member's own reading list, keyed by the database role.
            Statement exists = session.prepare("SELECT 1 FROM journal_reviews WHERE id = ?;");
            exists.bind(1, record_id);
            if (!exists.step())
                return false;
            Statement change = session.prepare(new_flag
                    ? "INSERT INTO member_flags (member, article_id) VALUES (current_user, ?) ON CONFLICT DO NOTHING;"
                    : "DELETE FROM member_flags WHERE member = current_user AND article_id = ?;");
            change.bind(1, record_id).run();
        } else {
            Statement update = session.prepare("UPDATE journal_reviews SET flagged = ? WHERE id = ?;");
            update.bind_bool(1, new_flag).bind(2, record_id).run();
            // No changed row means no record with that id, so false is returned before the commit.
            if (session.changes() == 0)
                return false;
        }
        session.commit();
        log::info("Updated flag status for ID %s \u2192 %s", {record_id, new_flag});
        return true;
    } catch (const std::exception &e) {
        log::exception("Error updating flag status for ID %s", e, {record_id});
        return false;
    }
}

bool unflag_all_reviews()
{
    try {
        Session session;
        session.begin();
        // On PostgreSQL only this role's flags are removed; the other members' reading lists stay.
        session
            .prepare(session.engine_kind() == EngineKind::Postgres
                    ? "DELETE FROM member_flags WHERE member = current_user;"
                    : "UPDATE journal_reviews SET flagged = 0;")
            .run();
        session.commit();
        log::info("All reviews unflagged");
        return true;
    } catch (const std::exception &e) {
        log::exception("Error unflagging all reviews", e);
        return false;
    }
}

// Takes the first author as the part before ';', then before " and ", then before ','. Example:
// authors "Smith, J.; Lee, K." with year " 2020 " gives "Smith (2020)". Without a year the author
// alone is used, without an author the trimmed title, and with neither "Article 42" for id 42.
QString citation_label(qint64 id, const QString &title, const QString &authors, const QString &year)
{
    QString first = authors.trimmed();
    if (!first.isEmpty()) {
        first = first.section(QLatin1Char(';'), 0, 0);
        const qsizetype andAt = first.indexOf(QStringLiteral(" and "));
        if (andAt >= 0)
            first.truncate(andAt);
        first = first.section(QLatin1Char(','), 0, 0).trimmed();
    }
    const QString trimmedYear = year.trimmed();
    if (!first.isEmpty() && !trimmedYear.isEmpty())
        return first + QStringLiteral(" (") + trimmedYear + QLatin1Char(')');
    if (!first.isEmpty())
        return first;
    const QString trimmedTitle = title.trimmed();
    if (!trimmedTitle.isEmpty())
        return trimmedTitle;
    return QStringLiteral("Article ") + QString::number(id);
}

// The citation is built from the untrimmed fields, which citation_label trims itself. sample is
// always empty, and context comes from the journal field.
ArticleForMatrix synthesis_row_from_record(const JournalReview &record)
{
    const auto trimmed = [&record](QStringView key) { return record.field(key).trimmed(); };
    ArticleForMatrix row;
    row.id = record.id;
    row.title = trimmed(field_key::title);
    row.authors = trimmed(field_key::authors);
    row.year = trimmed(field_key::year);
    row.citation = citation_label(
        record.id, record.field(field_key::title), record.field(field_key::authors), record.field(field_key::year));
    row.theory = trimmed(field_key::theories_frameworks);
    row.constructs = trimmed(field_key::key_constructs_concepts);
    row.method = trimmed(field_key::methodology);
    row.sample = QString();
    row.context = trimmed(field_key::journal);
    row.key_findings = trimmed(field_key::key_findings);
    // The gap field wins whenever it holds anything, even only spaces.
    const QString gaps = record.field(field_key::identified_research_gaps);
    // Example: a gap field of "  " gives an empty research_gap rather than the research problem.
    row.research_gap = !gaps.isEmpty() ? gaps.trimmed() : trimmed(field_key::research_problem);
    return row;
}

ComponentsRow components_row_from_record(const JournalReview &record)
{
    const auto trimmed = [&record](QStringView key) { return record.field(key).trimmed(); };
    ComponentsRow row;
    row.id = record.id;
    row.title = trimmed(field_key::title);
    row.authors = trimmed(field_key::authors);
    row.year = trimmed(field_key::year);
    row.reference = trimmed(field_key::reference);
    row.summary = trimmed(field_key::summary);
    row.research_gap = trimmed(field_key::identified_research_gaps);
    row.research_problem = trimmed(field_key::research_problem);
    row.theories_frameworks = trimmed(field_key::theories_frameworks);
    row.key_constructs_concepts = trimmed(field_key::key_constructs_concepts);
    row.methodology = trimmed(field_key::methodology);
    row.context = trimmed(field_key::journal);
    row.key_findings = trimmed(field_key::key_findings);
    return row;
}

namespace {

QList<JournalReview> recordsOrAllByAuthors(const RecordList &records)
{
    // A given list is used as it stands, in its own order; all records are loaded only when
    // records is not set.
    if (records)
        return *records;
    Session session;
    // SQLite's order: bytewise, an empty year (NULL) first.
    return loadReviews(session,
        session.engine_kind() == EngineKind::Postgres
            ? " ORDER BY authors COLLATE \"C\", year COLLATE \"C\" NULLS FIRST;"
            : " ORDER BY authors, year;");
}

} // namespace

QList<ArticleForMatrix> get_articles_for_synthesis_matrix(const RecordList &records)
{
    // An empty list that was given yields no rows instead of falling back to every record.
    if (records && records->isEmpty())
        return {};
    const QList<JournalReview> source = recordsOrAllByAuthors(records);
    QList<ArticleForMatrix> rows;
    rows.reserve(source.size());
    for (const JournalReview &record : source)
        rows.append(synthesis_row_from_record(record));
    return rows;
}

QList<ArticleForMatrix> get_articles_for_overlap_grid(const RecordList &records)
{
    // The overlap grid uses exactly the synthesis matrix rows.
    return get_articles_for_synthesis_matrix(records);
}

QList<ComponentsRow> get_articles_for_components_matrix(const RecordList &records)
{
    // Unlike the synthesis matrix, an error here is logged and yields an empty list instead of
    // propagating to the caller.
    try {
        if (records && records->isEmpty())
            return {};
        const QList<JournalReview> source = recordsOrAllByAuthors(records);
        QList<ComponentsRow> rows;
        rows.reserve(source.size());
        for (const JournalReview &record : source)
            rows.append(components_row_from_record(record));
        return rows;
    } catch (const std::exception &e) {
        log::exception("Error building Components Matrix projection", e);
        return {};
    }
}

} // namespace pelorin
