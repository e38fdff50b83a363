/*
 * Copies a whole library between two database URLs, each of which may be SQLite or PostgreSQL.
 * `copy_library` checks the source and target, makes the target's tables, then runs `copyRecords`,
 * `copyNotebooks`, `copyVectors` and `continueIds` in one target transaction. After commit, it
 * compares counts and rehashes every copied PDF. `CopiedPdfs` is shared along that path: it lists
 * the files written to the storage folder, which are removed on failure, and the digest of each
 * article's PDF, which `checkPdfs` uses. PDFs move between storage forms: storage-folder files on
 * SQLite and `pdf_blobs` rows on PostgreSQL.
 */
#include "store/library_copy.h"

#include "config/config.h"
#include "model/article.h"
#include "store/db_handler.h"
#include "store/engine.h"
#include "store/fulltext_index.h"
#include "store/pdf_storage.h"
#include "store/postgres_engine.h"
#include "store/schema.h"
#include "store/session.h"
#include "util/log.h"
#include "util/sha256.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <memory>
#include <string>

namespace pelorin {
namespace {

std::shared_ptr<Engine> engineFor(const QString &url)
{
    // The URL is tried as PostgreSQL first, then as SQLite. Anything else is refused, with a
    // masked URL in the message.
    if (config::is_postgres_url(url))
        return std::make_shared<PostgresEngine>(url);
    if (url.startsWith(QStringLiteral("sqlite"))) {
        const QString path = sqlite_path_from_url(url);
        if (path.isEmpty())
            throw LibraryCopyError("The URL " + url.toStdString() + " names no database file");
        return std::make_shared<SqliteEngine>(path);
    }
    throw LibraryCopyError("Unsupported database URL " + config::masked_database_url(url).toStdString()
        + ": only sqlite:/// and postgresql:// URLs name a library");
}

bool onPostgres(const Session &session)
{
    return session.engine_kind() == EngineKind::Postgres;
}

qint64 countOf(Session &session, const char *table)
{
    // A missing table counts as 0, which lets callers compare libraries that lack optional tables.
    if (!session.table_exists(table))
        return 0;
    Statement count = session.prepare(std::string("SELECT count(*) FROM ") + table + ";");
    return count.step() ? count.int64(0) : 0;
}

// Makes the library's tables where they are missing, as a start would.
void createTables(Session &target)
{
    // On SQLite, `journal_reviews` is made before the full-text tables because their triggers
    // refer to it. The result of `create_fulltext_tables` is not checked, so a copy goes on
    // without the index.
    if (onPostgres(target)) {
        create_postgres_schema(target);
        return;
    }
    create_journal_reviews_table(target);
    create_notebooks_table(target);
    ensure_sqlite_columns(target);
    create_fulltext_tables(target);
}

// The review fields' columns, then the flag and PDF columns.
QStringList recordColumns()
{
    // The positions matter: `copyRecords` treats index 0 (id) and the last column (is_external) as
    // integers and finds the others by name.
    QStringList columns {QStringLiteral("id")};
    for (const ReviewField *field : review_fields_with(FieldRole::Review))
        columns << field->column;
    columns << QStringLiteral("flagged") << QStringLiteral("pdf_data") << QStringLiteral("pdf_path")
            << QStringLiteral("pdf_size") << QStringLiteral("pdf_sha256") << QStringLiteral("is_external");
    return columns;
}

// The bytes of a record's stored PDF in the source library: a row of
// pdf_blobs or a file of the storage folder.
QByteArray sourcePdf(Session &source, qint64 id, const QString &pdf_path)
{
    const QString digest = database_pdf_digest(pdf_path);
    // A source on PostgreSQL whose path parses as a database reference is read from `pdf_blobs`.
    // Any other path is resolved in the storage folder. A missing PDF aborts the copy either way.
    if (!digest.isEmpty() && onPostgres(source)) {
        Statement blob = source.prepare("SELECT data FROM pdf_blobs WHERE sha256 = ?;");
        blob.bind(1, digest);
        if (!blob.step())
            throw LibraryCopyError("The PDF of article " + std::to_string(id) + " is missing from the source library");
        return blob.blob(0);
    }
    const std::optional<QString> file = resolve_abs_path(pdf_path);
    QFile in(file.value_or(QString()));
    if (!file || !in.open(QIODevice::ReadOnly))
        throw LibraryCopyError("The PDF of article " + std::to_string(id) + " (" + pdf_path.toStdString()
            + ") is missing from the storage folder");
    return in.readAll();
}

QString hexDigest(const QByteArray &bytes)
{
    return QString::fromLatin1(Sha256::hash(bytes).toHex());
}

struct CopiedPdfs
{
    QStringList written; // files of the storage folder, removed if the copy fails
    QHash<qint64, QString> digests; // article id -> digest of its PDF
};

// Each source record is written with the same id. Its PDF columns are bound first as read and then
// overwritten with the target's own reference, size and digest whenever pdf_path is set. Inline
// `pdf_data` is copied unchanged.
void copyRecords(Session &source, Session &target, CopiedPdfs &pdfs, const LibraryCopyProgress &progress)
{
    const QStringList columns = recordColumns();
    const qsizetype flagAt = columns.indexOf(QStringLiteral("flagged"));
    const qsizetype pathAt = columns.indexOf(QStringLiteral("pdf_path"));
    const qsizetype sizeAt = columns.indexOf(QStringLiteral("pdf_size"));
    const qsizetype digestAt = columns.indexOf(QStringLiteral("pdf_sha256"));
    const qsizetype dataAt = columns.indexOf(QStringLiteral("pdf_data"));

    QStringList selected = columns;
    // On a PostgreSQL source, the flag is computed per row from `member_flags` for `current_user`,
    // so the reading list copied is that role's.
    if (onPostgres(source)) {
        // The reading list of the role the source URL connects as.
        selected[flagAt] = QStringLiteral("CASE WHEN EXISTS (SELECT 1 FROM member_flags f WHERE f.member = "
                                          "current_user AND f.article_id = journal_reviews.id) THEN 1 ELSE 0 END");
    }
    // The total is counted before reading and is only used to report progress, so it does not
    // change during the copy.
    const qint64 total = countOf(source, "journal_reviews");
    Statement read = source.prepare(
        "SELECT " + selected.join(QStringLiteral(", ")).toStdString() + " FROM journal_reviews ORDER BY id;");
    QStringList marks;
    for (qsizetype i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    Statement write = target.prepare("INSERT INTO journal_reviews (" + columns.join(QStringLiteral(", ")).toStdString()
        + ") VALUES (" + marks.join(QStringLiteral(", ")).toStdString() + ");");
    // The flag insert is run only for a PostgreSQL target. On SQLite, the placeholder statement is
    // prepared but never run.
    Statement flag = target.prepare(
        onPostgres(target) ? "INSERT INTO member_flags (member, article_id) VALUES (current_user, ?);" : "SELECT ?;");

    qint64 done = 0;
    while (read.step()) {
        const qint64 id = read.int64(0);
        write.reset();
        // A NULL flag counts as not flagged.
        const bool flagged = !read.is_null(int(flagAt)) && read.int64(int(flagAt)) != 0;
        for (qsizetype i = 0; i < columns.size(); ++i) {
            const int column = int(i);
            if (i == flagAt) {
                // On PostgreSQL the flag lives in member_flags.
                write.bind(column + 1, onPostgres(target) ? qint64(0) : qint64(flagged ? 1 : 0));
            } else if (read.is_null(column)) {
                write.bind_null(column + 1);
            } else if (i == dataAt) {
                write.bind_blob(column + 1, read.blob(column));
            } else if (i == 0 || i == sizeAt || i == columns.size() - 1) {
                write.bind(column + 1, read.int64(column));
            } else {
                write.bind(column + 1, read.text(column));
            }
        }
        const QString pdfPath = read.text(int(pathAt));
        if (!pdfPath.isEmpty()) {
            const QByteArray bytes = sourcePdf(source, id, pdfPath);
            const QString digest = hexDigest(bytes);
            const QString recorded = read.text(int(digestAt));
            // A source record with no recorded digest is accepted. One whose digest disagrees with
            // its bytes stops the copy.
            if (!recorded.isEmpty() && recorded != digest)
                throw LibraryCopyError(
                    "The PDF of article " + std::to_string(id) + " does not match its digest in the source library");
            QString stored;
            if (onPostgres(target)) {
                if (bytes.size() > DATABASE_PDF_MAX_BYTES)
                    throw LibraryCopyError("The PDF of article " + std::to_string(id)
                        + " is larger than a library on a database server keeps");
                // ON CONFLICT DO NOTHING lets several articles with identical PDFs share one blob
                // row.
                Statement blob = target.prepare("INSERT INTO pdf_blobs (sha256, size, data) VALUES (?, ?, ?) "
                                                "ON CONFLICT (sha256) DO NOTHING;");
                blob.bind(1, digest).bind(2, qint64(bytes.size())).bind_blob(3, bytes).run();
                stored = database_pdf_reference(digest);
            } else {
                // The file name is remembered at once, so that a later failure in this transaction
                // can delete it.
                stored = store_pdf_file(bytes);
                pdfs.written << stored;
            }
            write.bind(int(pathAt) + 1, stored);
            write.bind(int(sizeAt) + 1, qint64(bytes.size()));
            write.bind(int(digestAt) + 1, digest);
            pdfs.digests.insert(id, digest);
        }
        write.run();
        // The `member_flags` row is added after the record is written.
        if (flagged && onPostgres(target)) {
            flag.reset();
            flag.bind(1, id).run();
        }
        ++done;
        if (progress)
            progress(done, total);
    }
}

void copyNotebooks(Session &source, Session &target)
{
    if (!source.table_exists("notebooks"))
        return;
    Statement read = source.prepare("SELECT id, title, content, created_at, updated_at FROM notebooks ORDER BY id;");
    Statement write
        = target.prepare("INSERT INTO notebooks (id, title, content, created_at, updated_at) VALUES (?, ?, ?, ?, ?);");
    while (read.step()) {
        write.reset();
        write.bind(1, read.int64(0));
        // Columns 1 to 4 (title, content, created_at, updated_at) are copied as text or NULL.
        for (int column = 1; column < 5; ++column) {
            if (read.is_null(column))
                write.bind_null(column + 1);
            else
                write.bind(column + 1, read.text(column));
        }
        write.run();
    }
}

// The recommendation vectors, as they are (the same model's vectors of the
// same texts); the target's table is made when the source has one.
void copyVectors(Session &source, Session &target)
{
    if (!source.table_exists("article_vectors"))
        return;
    // The vector table is made on the target only when the source has one, so `vectorCount` reads
    // 0 on both sides otherwise.
    ensure_article_vectors_table(target);
    Statement read
        = source.prepare("SELECT article_id, text_sha256, model_id, vector FROM article_vectors ORDER BY article_id;");
    Statement write = target.prepare(
        "INSERT INTO article_vectors (article_id, text_sha256, model_id, vector) VALUES (?, ?, ?, ?);");
    while (read.step()) {
        write.reset();
        write.bind(1, read.int64(0)).bind_blob(2, read.blob(1)).bind(3, read.text(2)).bind_blob(4, read.blob(3));
        write.run();
    }
}

qint64 vectorCount(Session &session)
{
    return session.table_exists("article_vectors") ? countOf(session, "article_vectors") : 0;
}

// New ids on PostgreSQL continue after the copied ones.
void continueIds(Session &target)
{
    if (!onPostgres(target))
        return;
    for (const char *table : {"journal_reviews", "notebooks"}) {
        // The sequence is set to the largest copied id. For example, ids 1 to 250 set it to 250,
        // so the next insert gets 251. The WHERE EXISTS skips empty tables, where max(id) would be
        // NULL.
        Statement next = target.prepare(std::string("SELECT setval(pg_get_serial_sequence('") + table
            + "', 'id'), (SELECT max(id) FROM " + table + ")) WHERE EXISTS (SELECT 1 FROM " + table + ");");
        next.run();
    }
}

qint64 flagCount(Session &session)
{
    // On PostgreSQL, only the connecting role's flags are counted, which matches what
    // `copyRecords` copied.
    Statement count
        = session.prepare(onPostgres(session) ? "SELECT count(*) FROM member_flags WHERE member = current_user;"
                                              : "SELECT count(*) FROM journal_reviews WHERE flagged <> 0;");
    return count.step() ? count.int64(0) : 0;
}

// Every copied PDF read back from the target and hashed.
qint64 checkPdfs(Session &target, const QHash<qint64, QString> &digests)
{
    // A missing row, blob or file leaves the bytes empty. Those empty bytes are hashed and
    // compared like any others, so a PDF that could not be read fails the check.
    Statement read = target.prepare("SELECT pdf_path FROM journal_reviews WHERE id = ?;");
    for (auto it = digests.cbegin(); it != digests.cend(); ++it) {
        read.reset();
        read.bind(1, it.key());
        QByteArray bytes;
        if (read.step()) {
            const QString path = read.text(0);
            if (onPostgres(target)) {
                Statement blob = target.prepare("SELECT data FROM pdf_blobs WHERE sha256 = ?;");
                blob.bind(1, database_pdf_digest(path));
                if (blob.step())
                    bytes = blob.blob(0);
            } else if (const std::optional<QString> file = resolve_abs_path(path)) {
                QFile in(*file);
                if (in.open(QIODevice::ReadOnly))
                    bytes = in.readAll();
            }
        }
        if (hexDigest(bytes) != it.value())
            throw LibraryCopyError("Check failed: the PDF of article " + std::to_string(it.key())
                + " in the target does not match the source's");
    }
    // The result is the number of PDFs checked, one per article that had a pdf_path.
    return digests.size();
}

} // namespace

LibraryCopyCounts copy_library(const QString &from_url, const QString &to_url, const LibraryCopyProgress &progress)
{
    // Only the masked URLs are used in messages and logs.
    const std::string from = config::masked_database_url(from_url).toStdString();
    const std::string to = config::masked_database_url(to_url).toStdString();
    CopiedPdfs pdfs;
    try {
        // A SQLite source must already be an existing file before an engine is made for it.
        if (!config::is_postgres_url(from_url) && !sqlite_path_from_url(from_url).isEmpty()
            && !QFileInfo(sqlite_path_from_url(from_url)).isFile())
            throw LibraryCopyError("There is no library at " + from);
        const std::shared_ptr<Engine> sourceEngine = engineFor(from_url);
        const std::shared_ptr<Engine> targetEngine = engineFor(to_url);
        // Two URLs that name the same library are detected by engine kind and display name.
        if (sourceEngine->kind() == targetEngine->kind()
            && sourceEngine->display_name() == targetEngine->display_name())
            throw LibraryCopyError("The source and the target are the same library");

        LibraryCopyCounts counts;
        {
            // The sessions live in this block, so they close before their engines are disposed.
            Session source(sourceEngine);
            if (!source.table_exists("journal_reviews"))
                throw LibraryCopyError("The source " + from + " holds no library");
            Session target(targetEngine);
            // A target that already holds articles is refused before anything is created or
            // written.
            if (const qint64 held = countOf(target, "journal_reviews"); held > 0)
                throw LibraryCopyError(
                    "The target " + to + " already holds " + std::to_string(held) + " articles; nothing was copied");
            // The tables are created before `begin`, so they are not part of the copy transaction.
            createTables(target);

            target.begin();
            lock_library_pdfs(target);
            copyRecords(source, target, pdfs, progress);
            copyNotebooks(source, target);
            copyVectors(source, target);
            continueIds(target);
            target.commit();
            // After commit, the written files belong to the target, so they are cleared from the
            // list and later failures do not delete them.
            pdfs.written.clear(); // committed: the files are the target's now

            // These checks run after commit. If they fail, the exception leaves the committed rows
            // and their files in place.
            counts.articles = countOf(target, "journal_reviews");
            counts.notebooks = countOf(target, "notebooks");
            counts.flags = flagCount(target);
            const qint64 sourceArticles = countOf(source, "journal_reviews");
            const qint64 sourceNotebooks = countOf(source, "notebooks");
            const qint64 sourceFlags = flagCount(source);
            counts.vectors = vectorCount(target);
            const qint64 sourceVectors = vectorCount(source);
            if (counts.articles != sourceArticles || counts.notebooks != sourceNotebooks || counts.flags != sourceFlags
                || counts.vectors != sourceVectors)
                throw LibraryCopyError("Check failed: the target holds " + std::to_string(counts.articles)
                    + " articles, " + std::to_string(counts.notebooks) + " notebooks, " + std::to_string(counts.flags)
                    + " flags and " + std::to_string(counts.vectors) + " vectors; the source "
                    + std::to_string(sourceArticles) + ", " + std::to_string(sourceNotebooks) + ", "
                    + std::to_string(sourceFlags) + " and " + std::to_string(sourceVectors));
            counts.pdfs = checkPdfs(target, pdfs.digests);
        }
        sourceEngine->dispose();
        targetEngine->dispose();
        log::info("Copied the library %s to %s: %s articles, %s PDFs, %s notebooks, %s flags, %s vectors",
            {QString::fromStdString(from), QString::fromStdString(to), counts.articles, counts.pdfs, counts.notebooks,
                counts.flags, counts.vectors});
        return counts;
    } catch (const LibraryCopyError &) {
        // A `LibraryCopyError` is passed on as it is, after the files of an uncommitted copy are
        // removed.
        for (const QString &written : std::as_const(pdfs.written))
            QFile::remove(config::storage_dir() + QLatin1Char('/') + written);
        throw;
    } catch (const std::exception &e) {
        for (const QString &written : std::as_const(pdfs.written))
            QFile::remove(config::storage_dir() + QLatin1Char('/') + written);
        // Other errors are wrapped so that every failure reaches the caller as a
        // `LibraryCopyError` naming both libraries.
        throw LibraryCopyError(std::string("Copying ") + from + " to " + to + " failed: " + e.what());
    }
}

} // namespace pelorin
