/*
 * Stores the PDFs attached to journal_reviews records and finds them again. On PostgreSQL a PDF is
 * read whole, up to DATABASE_PDF_MAX_BYTES, and kept once per SHA-256 digest in pdf_blobs. The
 * record then names it as "sha256:" plus the digest, and opening it writes a verified copy into a
 * local cache folder. On other engines the file is copied under a random two-level path in the
 * storage folder before any record names it. Saves, attachments and sweeps take a
 * transaction-scoped advisory lock on PostgreSQL. The sweep removes the blobs or storage files
 * that no record, trashed article or kept backup still names.
 */
#include "store/pdf_storage.h"

#include "store/trash.h"

#include "config/config.h"
#include "store/article.h"
#include "store/db_handler.h"
#include "store/engine.h"
#include "store/fulltext_index.h"
#include "store/session.h"
#include "util/log.h"
#include "util/sha256.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryFile>
#include <QUuid>

#include <algorithm>
#include <string>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pelorin {
namespace {

// Columns a dictionary may set when a record is created.
const QSet<QString> &recordColumns()
{
    // Built once, on the first call: the review keys plus the record's own and attach columns.
    // save_review_and_attach refuses any key outside this set, which also limits the column names
    // it splices into its SQL to these.
    static const QSet<QString> columns = [] {
        QSet<QString> set(REVIEW_KEYS.cbegin(), REVIEW_KEYS.cend());
        for (const char *column : {"id", "flagged", "pdf_data", "pdf_path", "pdf_size", "pdf_sha256", "is_external"})
            set.insert(QLatin1StringView(column));
        return set;
    }();
    return columns;
}

// Set by the attach itself, whatever the dictionary holds.
bool isAttachColumn(const QString &key)
{
    // These keys pass recordColumns but are skipped when building the insert. The attach writes
    // pdf_path, pdf_size and pdf_sha256 from the stored copy, and fixes is_external to 1 and
    // pdf_data to NULL.
    return key == u"pdf_data" || key == u"pdf_path" || key == u"pdf_size" || key == u"pdf_sha256"
        || key == u"is_external";
}

// A null QVariant binds SQL NULL for any column. flagged binds as a boolean, id as a 64-bit
// integer, and every other column as text.
void bindValue(Statement &statement, int index, const QString &column, const QVariant &value)
{
    if (value.isNull()) {
        statement.bind_null(index);
    } else if (column == u"flagged") {
        statement.bind_bool(index, value.toBool());
    } else if (column == u"id") {
        statement.bind(index, value.toLongLong());
    } else {
        statement.bind(index, value.toString());
    }
}

// Syncs the directory so that a new or renamed entry in it reaches the disk. A directory that
// cannot be opened is skipped silently, and on non-Unix systems nothing happens.
void syncDirectory([[maybe_unused]] const QString &dir)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
}

// relative is what the record stores, either a storage path or a "sha256:" reference. absolute
// stays empty for database PDFs, which removeQuietly then treats as nothing to remove.
struct StoredCopy
{
    QString relative;
    QString absolute;
    qint64 size = 0;
    QString sha256;
};

// Copies the source into a new random place in the storage folder, keeping
// its modification time and permission bits. The bytes go to a ".part" file
// beside the destination, reach the disk, and only then take the final name,
// so a stored name never shows a partial copy.
StoredCopy copyIntoStorage(const QString &source, const QString &relative)
{
    StoredCopy copy;
    copy.relative = relative;
    copy.absolute = QDir::cleanPath(config::storage_dir() + QLatin1Char('/') + copy.relative);
    const QString folder = QFileInfo(copy.absolute).absolutePath();
    if (!QDir().mkpath(folder))
        throw PdfStorageError("Cannot create storage folder " + folder.toStdString());

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw PdfStorageError("Cannot read " + source.toStdString() + ": " + in.errorString().toStdString());

    const QString part = copy.absolute + QStringLiteral(".part");
    QFile out(part);
    // NewOnly makes the open fail when a ".part" file of that name already exists, so two copies
    // never write into one part file.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw PdfStorageError("Cannot create " + part.toStdString() + ": " + out.errorString().toStdString());
    try {
        QByteArray chunk;
        while (!in.atEnd()) {
            chunk = in.read(HASH_CHUNK_SIZE);
            if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
                throw PdfStorageError("Reading " + source.toStdString() + " failed: " + in.errorString().toStdString());
            if (out.write(chunk) != chunk.size())
                throw PdfStorageError("Writing " + part.toStdString() + " failed: " + out.errorString().toStdString());
        }
        if (!out.flush())
            throw PdfStorageError("Writing " + part.toStdString() + " failed: " + out.errorString().toStdString());
        const QFileInfo sourceInfo(source);
        out.setFileTime(sourceInfo.lastModified(), QFileDevice::FileModificationTime);
        out.setPermissions(sourceInfo.permissions());
#ifdef Q_OS_UNIX
        // The fsync runs before the rename, so the final name only ever points at bytes already on
        // disk.
        if (::fsync(out.handle()) != 0)
            throw PdfStorageError("Syncing " + part.toStdString() + " failed");
#endif
        out.close();
        if (out.error() != QFileDevice::NoError)
            throw PdfStorageError("Writing " + part.toStdString() + " failed: " + out.errorString().toStdString());
        if (!QFile::rename(part, copy.absolute))
            throw PdfStorageError("Cannot rename " + part.toStdString() + " to " + copy.absolute.toStdString());
    } catch (...) {
        // Every failure inside the try closes and deletes the part file, so no partial copy
        // remains under either name.
        out.close();
        QFile::remove(part);
        throw;
    }
    // Makes the rename itself durable.
    syncDirectory(folder);
    try {
        // Size and digest are taken from the stored copy, not the source, so they describe what
        // the record will name. If hashing fails, the copy is deleted before the error propagates.
        copy.size = QFileInfo(copy.absolute).size();
        copy.sha256 = hash_file(copy.absolute);
    } catch (...) {
        QFile::remove(copy.absolute);
        throw;
    }
    return copy;
}

void removeQuietly(const QString &path)
{
    // An empty path, meaning nothing was copied or the PDF lives in the database, is ignored.
    if (!path.isEmpty())
        QFile::remove(path);
}

// The key of the advisory lock that one program at a time holds while it
// saves, replaces or removes a stored PDF ("PELPDF" in ASCII).
constexpr qint64 PDF_LOCK_KEY = 0x50454c504446;

// A database reference is this prefix followed by 64 lowercase hex digits, 71 characters in all.
const QLatin1StringView DATABASE_PDF_PREFIX("sha256:");

// A PDF read whole for the database, with its digest.
struct PdfBytes
{
    QByteArray data;
    QString sha256;
};

QString megabytes(qint64 bytes)
{
    // One decimal in binary megabytes, e.g. 31457280 bytes gives "30.0".
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1);
}

PdfBytes readForDatabase(const QString &source)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw PdfStorageError("Cannot read " + source.toStdString() + ": " + in.errorString().toStdString());
    // The size is checked before reading, so an oversized file is refused without being loaded. It
    // is checked again on the bytes actually read, since those are what get stored.
    if (in.size() > DATABASE_PDF_MAX_BYTES)
        throw PdfStorageError(pdf_storage_refusal(source).toStdString());
    PdfBytes pdf;
    pdf.data = in.readAll();
    if (in.error() != QFileDevice::NoError)
        throw PdfStorageError("Reading " + source.toStdString() + " failed: " + in.errorString().toStdString());
    if (pdf.data.size() > DATABASE_PDF_MAX_BYTES)
        throw PdfStorageError(pdf_storage_refusal(source).toStdString());
    // QByteArray::toHex yields lowercase digits, which matches the form that database_pdf_digest
    // accepts.
    pdf.sha256 = QString::fromLatin1(Sha256::hash(pdf.data).toHex());
    return pdf;
}

// Keeps the PDF in the database unless a PDF of that digest is there.
void storeBlob(Session &session, const PdfBytes &pdf)
{
    // The conflict on the digest makes a second store of the same bytes a no-op, so several
    // records can share one pdf_blobs row.
    Statement insert = session.prepare("INSERT INTO pdf_blobs (sha256, size, data) VALUES (?, ?, ?) "
                                       "ON CONFLICT (sha256) DO NOTHING;");
    insert.bind(1, pdf.sha256).bind(2, static_cast<qint64>(pdf.data.size())).bind_blob(3, pdf.data).run();
}

// The PDF kept in the database under this digest, as a file of the PDF
// cache: an existing file is used when it still matches the digest.
std::optional<QString> cachedDatabasePdf(const QString &digest)
{
    const QString folder = pdf_cache_dir();
    const QString path = folder + QLatin1Char('/') + digest + QStringLiteral(".pdf");
    // A cached file is reused only when its content hashes to the digest. An unreadable or
    // mismatching file falls through and is rewritten from the database.
    if (QFileInfo(path).isFile()) {
        try {
            if (hash_file(path) == digest)
                return path;
        } catch (const std::exception &e) {
            log::debug("The cached PDF %s cannot be read: %s", {path, e.what()});
        }
        log::warning("The cached PDF %s does not match its digest; it is written again", {path});
    }

    QByteArray data;
    {
        // The session lives only for the lookup and is gone before the cache file is written.
        Session session;
        // A "sha256:" reference cannot be served by a non-PostgreSQL library, so nullopt is
        // returned.
        if (session.engine_kind() != EngineKind::Postgres) {
            log::warning("The PDF %s is kept in a database library, not in this one", {digest});
            return std::nullopt;
        }
        Statement query = session.prepare("SELECT data FROM pdf_blobs WHERE sha256 = ?;");
        query.bind(1, digest);
        if (!query.step()) {
            log::warning("The PDF %s is not in the database", {digest});
            return std::nullopt;
        }
        data = query.blob(0);
    }
    // The bytes from the database are hashed again, so a row whose content does not match its
    // digest is never written to the cache.
    if (QString::fromLatin1(Sha256::hash(data).toHex()) != digest)
        throw PdfStorageError("The PDF kept in the database under " + digest.toStdString()
            + " does not match its digest; it is not opened");
    if (!QDir().mkpath(folder))
        throw PdfStorageError("Cannot create the PDF cache folder " + folder.toStdString());
    // QSaveFile writes to a temporary file and replaces the target only on commit, so readers
    // never see a half-written cache file.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        throw PdfStorageError("Cannot write " + path.toStdString() + ": " + out.errorString().toStdString());
    if (out.write(data) != data.size() || !out.commit())
        throw PdfStorageError("Writing " + path.toStdString() + " failed: " + out.errorString().toStdString());
    return path;
}

// The statement that removes the PDFs of pdf_blobs that no record names (nor
// a trashed article, which may still be restored with its PDF); one_digest
// adds a parameter that limits it to one digest.
std::string unreferencedBlobsDelete(Session &session, bool one_digest)
{
    // Only NOT EXISTS conditions on references are used. trashed_reviews is consulted only when
    // that table exists. With one_digest the statement ends in "AND b.sha256 = ?", and the caller
    // binds parameter 1.
    std::string sql = "DELETE FROM pdf_blobs b WHERE NOT EXISTS "
                      "(SELECT 1 FROM journal_reviews r WHERE r.pdf_sha256 = b.sha256)";
    if (session.table_exists("trashed_reviews"))
        sql += " AND NOT EXISTS (SELECT 1 FROM trashed_reviews t WHERE t.pdf_sha256 = b.sha256)";
    if (one_digest)
        sql += " AND b.sha256 = ?";
    return sql;
}

// Adds the current member's flag on an article (PostgreSQL's reading list).
void flagForMember(Session &session, qint64 article_id)
{
    // current_user ties the flag to the connected PostgreSQL role. The conflict clause makes
    // flagging the same article twice harmless.
    Statement flag = session.prepare(
        "INSERT INTO member_flags (member, article_id) VALUES (current_user, ?) ON CONFLICT DO NOTHING;");
    flag.bind(1, article_id).run();
}

} // namespace

QString database_pdf_reference(const QString &sha256)
{
    return DATABASE_PDF_PREFIX + sha256;
}

QString database_pdf_digest(const QString &pdf_path)
{
    // Only the prefix followed by exactly 64 characters of 0-9 or a-f is accepted. Anything else,
    // uppercase hex included, gives an empty string, which stored_pdf_on_disk takes as a storage
    // path.
    if (!pdf_path.startsWith(DATABASE_PDF_PREFIX) || pdf_path.size() != DATABASE_PDF_PREFIX.size() + 64)
        return QString();
    const QString digest = pdf_path.mid(DATABASE_PDF_PREFIX.size());
    const bool hex = std::all_of(
        digest.cbegin(), digest.cend(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
    return hex ? digest : QString();
}

QString pdf_storage_refusal(const QString &pdf_path)
{
    // An empty result means the PDF is accepted, and only PostgreSQL libraries limit the size. A
    // file that does not exist reports size 0 through QFileInfo, so it passes here.
    if (get_engine()->kind() != EngineKind::Postgres)
        return QString();
    const qint64 size = QFileInfo(resolve_source_path(pdf_path)).size();
    if (size <= DATABASE_PDF_MAX_BYTES)
        return QString();
    return QStringLiteral("The PDF is %1 MB; a library on a database server keeps PDFs of up to %2 MB.")
        .arg(megabytes(size), megabytes(DATABASE_PDF_MAX_BYTES));
}

QString pdf_cache_dir()
{
    return QDir::cleanPath(config::app_data_dir() + QStringLiteral("/pdf_cache"));
}

std::optional<QString> stored_pdf_on_disk(const QString &pdf_path)
{
    // Database references go through the PDF cache. Any other path must resolve inside the storage
    // folder and name a regular file.
    const QString digest = database_pdf_digest(pdf_path);
    if (!digest.isEmpty())
        return cachedDatabasePdf(digest);
    const std::optional<QString> absolute = resolve_abs_path(pdf_path);
    if (absolute && QFileInfo(*absolute).isFile())
        return absolute;
    return std::nullopt;
}

QString store_pdf_file(const QByteArray &bytes)
{
    const QString relative = make_storage_relpath();
    const QString absolute = QDir::cleanPath(config::storage_dir() + QLatin1Char('/') + relative);
    const QString folder = QFileInfo(absolute).absolutePath();
    if (!QDir().mkpath(folder))
        throw PdfStorageError("Cannot create storage folder " + folder.toStdString());
    // The folder is synced after the commit, so the returned relative path names a complete file.
    QSaveFile out(absolute);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw PdfStorageError("Writing " + absolute.toStdString() + " failed: " + out.errorString().toStdString());
    syncDirectory(folder);
    return relative;
}

void lock_library_pdfs(Session &session)
{
    // Does nothing on other engines. pg_advisory_xact_lock waits while another session holds the
    // key and releases it at commit or rollback, so the caller must already have begun a
    // transaction.
    if (session.engine_kind() != EngineKind::Postgres)
        return;
    Statement lock = session.prepare("SELECT pg_advisory_xact_lock(?);");
    lock.bind(1, PDF_LOCK_KEY).run();
}

qint64 remove_unreferenced_pdf_blobs(Session &session, const QString &sha256)
{
    // Returns the number of deleted blobs. An empty digest sweeps every unreferenced blob, while a
    // given digest limits the delete to that one row, which stays if anything still names it.
    if (session.engine_kind() != EngineKind::Postgres)
        return 0;
    Statement remove = session.prepare(unreferencedBlobsDelete(session, !sha256.isEmpty()) + ";");
    if (!sha256.isEmpty())
        remove.bind(1, sha256);
    remove.run();
    return session.changes();
}

QString make_storage_relpath(const QString &ext)
{
    // Id128 gives 32 hex digits without braces. A uuid starting "ab12" becomes "ab/12/ab12…" plus
    // ext, which spreads files over two directory levels.
    const QString u = QUuid::createUuid().toString(QUuid::Id128);
    return u.left(2) + QLatin1Char('/') + u.mid(2, 2) + QLatin1Char('/') + u + ext;
}

std::optional<QString> resolve_abs_path(const QString &rel)
{
    if (rel.isEmpty())
        return std::nullopt;
    QString normalised = rel;
    // Backslashes become slashes first, so Windows-style stored paths split the same way. Any ":"
    // is refused, which covers drive letters and scheme prefixes.
    normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (QDir::isAbsolutePath(normalised) || normalised.startsWith(QLatin1Char('/'))
        || normalised.contains(QLatin1Char(':')))
        return std::nullopt;
    const QStringList parts = normalised.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Empty parts are dropped, so "ab//12/x.pdf" resolves like "ab/12/x.pdf". Any ".." part is
    // refused outright.
    if (parts.isEmpty() || parts.contains(QStringLiteral("..")))
        return std::nullopt;

    const QString storage = QDir::cleanPath(QDir(config::storage_dir()).absolutePath());
    const QString joined = QDir::cleanPath(storage + QLatin1Char('/') + parts.join(QLatin1Char('/')));
    const QFileInfo info(joined);
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty())
        return joined; // not there (yet): callers check existence
    // Links are resolved: the target must still lie inside the storage folder.
    const QString canonicalStorage = QFileInfo(storage).canonicalFilePath();
    // The appended "/" stops a sibling folder whose name merely starts with the storage folder's
    // name from passing the check.
    if (canonicalStorage.isEmpty() || !canonical.startsWith(canonicalStorage + QLatin1Char('/')))
        return std::nullopt;
    return canonical;
}

QString hash_file(const QString &path, qint64 chunk_size)
{
    // The file is read in chunks of chunk_size, so large files are hashed without being loaded
    // whole. The lowercase hex result matches the stored pdf_sha256 values.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PdfStorageError("Cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    Sha256 hash;
    QByteArray chunk;
    while (!file.atEnd()) {
        chunk = file.read(chunk_size);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                throw PdfStorageError("Reading " + path.toStdString() + " failed: " + file.errorString().toStdString());
            break;
        }
        hash.add(chunk);
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString resolve_source_path(const QString &path)
{
    QString expanded = path;
    // Only "~" and "~/" expand, so "~user/x" stays literal. Existing paths come back canonical
    // with links resolved, and missing ones come back as a cleaned absolute path.
    if (expanded == u"~")
        expanded = QDir::homePath();
    else if (expanded.startsWith(QStringLiteral("~/")))
        expanded = QDir::homePath() + expanded.mid(1);
    const QFileInfo info(expanded);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool save_review_and_attach(const ArticleDict &data, const QString &pdf_path, qint64 *record_id,
    const std::optional<QStringList> &page_texts, const SaveCheck &still_new)
{
    // Holds the absolute path of a file copy once one exists, so that every failure path below can
    // remove it.
    QString copied;
    try {
        QStringList columns;
        QList<QVariant> values;
        for (const auto &[key, value] : data.items()) {
            // An unknown key raises, and the outer catch turns that into false.
            if (!recordColumns().contains(key))
                throw DatabaseError("journal_reviews has no column named " + key.toStdString());
            if (isAttachColumn(key))
                continue;
            columns.append(key);
            values.append(value);
        }
        // A record always gets an explicit flagged value, false when the dictionary has none.
        if (!columns.contains(u"flagged")) {
            columns.append(QStringLiteral("flagged"));
            values.append(QVariant(false));
        }

        const QString source = resolve_source_path(pdf_path);
        if (!QFileInfo(source).isFile()) {
            log::warning("save_review_and_attach: source file does not exist: %s", {source});
            return false;
        }

        Session session;
        const bool inDatabase = session.engine_kind() == EngineKind::Postgres;
        // On PostgreSQL the PDF goes into the database with the record.
        // Otherwise the file is in place before the record names it: an
        // interruption at any point leaves at most an unreferenced file,
        // never a record whose PDF is missing or partial.
        PdfBytes pdf;
        StoredCopy copy;
        if (inDatabase) {
            pdf = readForDatabase(source);
            copy.relative = database_pdf_reference(pdf.sha256);
            copy.size = pdf.data.size();
            copy.sha256 = pdf.sha256;
        } else {
            // On this branch copied is set, so any later failure or refusal deletes the stored
            // file.
            copy = copyIntoStorage(source, make_storage_relpath());
            copied = copy.absolute;
        }

        // Column names come from the checked key set, and all values go through placeholders. For
        // columns title and flagged the statement reads "INSERT INTO journal_reviews (title,
        // flagged, pdf_path, pdf_size, pdf_sha256, is_external, pdf_data) VALUES (?, ?, ?, ?, ?,
        // 1, NULL);".
        QString sql = QStringLiteral("INSERT INTO journal_reviews (");
        QString placeholders;
        for (const QString &column : std::as_const(columns)) {
            sql += column + QStringLiteral(", ");
            placeholders += QStringLiteral("?, ");
        }
        sql += QStringLiteral("pdf_path, pdf_size, pdf_sha256, is_external, pdf_data) VALUES (") + placeholders
            + QStringLiteral("?, ?, ?, 1, NULL);");

        session.begin();
        // The lock is taken before still_new is asked, so the check and the insert happen while no
        // other program holds the PDF lock. A false answer rolls back and deletes the copy.
        lock_library_pdfs(session);
        if (still_new && !still_new()) {
            log::info("Not saved: the article reached the library meanwhile");
            session.rollback();
            removeQuietly(copied);
            return false;
        }
        // The blob is stored in the same transaction as the record, so both commit together or not
        // at all.
        if (inDatabase)
            storeBlob(session, pdf);
        Statement insert = session.prepare(sql.toStdString());
        int index = 1;
        for (qsizetype i = 0; i < columns.size(); ++i)
            bindValue(insert, index++, columns.at(i), values.at(i));
        insert.bind(index++, copy.relative);
        insert.bind(index++, copy.size);
        insert.bind(index++, copy.sha256);
        insert.run();
        const qint64 id = session.last_insert_id();
        const qsizetype flagAt = columns.indexOf(QStringLiteral("flagged"));
        // On PostgreSQL, a save with flagged true also adds the current member's flag row.
        if (inDatabase && flagAt >= 0 && values.at(flagAt).toBool())
            flagForMember(session, id);
        // Page texts are stored only when they were given and the full-text tables exist, inside
        // the same transaction.
        if (page_texts && fulltext_tables_exist(session))
            store_fulltext_pages(session, id, copy.relative, *page_texts);
        session.commit();
        log::info("Saved review + attached PDF to record ID %s", {id});
        if (record_id)
            *record_id = id;
        return true;
    } catch (const std::exception &e) {
        log::exception("Error in save_review_and_attach", e);
        removeQuietly(copied);
        return false;
    }
}

bool attach_pdf_to_record(qint64 record_id, const QString &pdf_path, const std::optional<QStringList> &page_texts)
{
    // The file is copied or read before any transaction starts, so the locked transaction only has
    // to point the record at it.
    const QString source = resolve_source_path(pdf_path);
    if (!QFileInfo(source).isFile()) {
        log::warning("attach_pdf_to_record: source file does not exist: %s", {source});
        return false;
    }
    bool inDatabase = false;
    try {
        // get_engine may throw, and that failure is reported as false like a database error.
        inDatabase = get_engine()->kind() == EngineKind::Postgres;
    } catch (const std::exception &e) {
        log::exception("Database error during PDF attachment for ID %s", e, {record_id});
        return false;
    }
    PdfBytes pdf;
    StoredCopy copy;
    if (inDatabase) {
        try {
            pdf = readForDatabase(source);
        } catch (const std::exception &e) {
            log::exception("Failed reading PDF %s for the database", e, {source});
            return false;
        }
        copy.relative = database_pdf_reference(pdf.sha256);
        copy.size = pdf.data.size();
        copy.sha256 = pdf.sha256;
    } else {
        const QString relative = make_storage_relpath();
        try {
            copy = copyIntoStorage(source, relative);
        } catch (const std::exception &e) {
            const QString destination = QDir::cleanPath(config::storage_dir() + QLatin1Char('/') + relative);
            log::exception("Failed copying PDF to storage: %s \u2192 %s", e, {source, destination});
            return false;
        }
    }

    try {
        Session session;
        session.begin();
        lock_library_pdfs(session);
        Statement lookup = session.prepare("SELECT pdf_sha256 FROM journal_reviews WHERE id = ?;");
        lookup.bind(1, record_id);
        if (!lookup.step()) {
            log::warning("Record ID %s not found when attaching PDF", {record_id});
            // In the database case copy.absolute is empty, so nothing is removed.
            removeQuietly(copy.absolute);
            return false;
        }
        // The record's previous digest, read under the lock, which lets the old blob be dropped
        // once nothing names it.
        const QString oldDigest = lookup.text(0);
        if (inDatabase)
            storeBlob(session, pdf);
        Statement update = session.prepare("UPDATE journal_reviews SET pdf_path = ?, pdf_size = ?, pdf_sha256 = ?, "
                                           "is_external = 1, pdf_data = NULL WHERE id = ?;");
        update.bind(1, copy.relative).bind(2, copy.size).bind(3, copy.sha256).bind(4, record_id).run();
        if (page_texts && fulltext_tables_exist(session))
            store_fulltext_pages(session, record_id, copy.relative, *page_texts);
        // Runs after the update, so the record no longer names the old digest. The same digest is
        // skipped so that the blob just reused is never considered.
        if (inDatabase && !oldDigest.isEmpty() && oldDigest != copy.sha256)
            remove_unreferenced_pdf_blobs(session, oldDigest);
        session.commit();
        log::info("PDF attached to record ID %s at %s", {record_id, copy.relative});
        return true;
    } catch (const std::exception &e) {
        log::exception("Database error during PDF attachment for ID %s", e, {record_id});
        removeQuietly(copy.absolute);
        return false;
    }
}

std::optional<RecordPdf> resolve_record_pdf(qint64 record_id)
{
    // The stored path is tried first, then legacy bytes held in pdf_data.
    const std::optional<JournalReview> record = get_review_by_id(record_id);
    if (!record)
        return std::nullopt;

    const QString relative = record->pdf_path.value_or(QString());
    if (!relative.isEmpty()) {
        if (const std::optional<QString> file = stored_pdf_on_disk(relative))
            return RecordPdf {*file, false};
        log::warning("Stored PDF path not found for ID %s: %s", {record_id, relative});
    }

    if (!record->pdf_data.isEmpty()) {
        // setAutoRemove(false) keeps the file after temp goes out of scope; the true in the result
        // marks this temporary copy.
        QTemporaryFile temp(QDir::tempPath() + QStringLiteral("/pelorin-XXXXXX.pdf"));
        temp.setAutoRemove(false);
        if (!temp.open())
            throw PdfStorageError("Cannot create a temporary file: " + temp.errorString().toStdString());
        if (temp.write(record->pdf_data) != record->pdf_data.size() || !temp.flush())
            throw PdfStorageError("Cannot write a temporary file: " + temp.errorString().toStdString());
        const QString tempPath = temp.fileName();
        temp.close();
        return RecordPdf {tempPath, true};
    }

    log::warning("No PDF found for record ID %s", {record_id});
    return std::nullopt;
}

std::optional<qint64> find_legacy_blob_duplicate(const QString &sha256, qint64 file_size)
{
    Session session;
    {
        // A single probe lets libraries without any legacy pdf_data skip the scan.
        Statement probe = session.prepare("SELECT 1 FROM journal_reviews WHERE pdf_data IS NOT NULL LIMIT 1;");
        if (!probe.step())
            return std::nullopt;
    }
    // length() reads a BLOB's size from the row header without loading it.
    Statement candidates = session.prepare("SELECT id, pdf_data FROM journal_reviews "
                                           "WHERE pdf_data IS NOT NULL AND length(pdf_data) = ?;");
    candidates.bind(1, file_size);
    // The given hex digest is turned into raw bytes, since Sha256::hash returns raw bytes.
    const QByteArray wanted = QByteArray::fromHex(sha256.toLatin1());
    while (candidates.step()) {
        const auto *data = static_cast<const char *>(candidates.blob_data(1));
        const int size = candidates.bytes(1);
        // Empty or null blobs are skipped, so only real candidates of the right length are hashed.
        if (size <= 0 || !data)
            continue;
        if (Sha256::hash(QByteArrayView(data, size)) == wanted)
            return candidates.int64(0);
    }
    return std::nullopt;
}

namespace {

// When the file came into the storage folder: the latest of its times, since
// a stored copy carries its source's modification time while its status
// change (or birth) time is that of the copy.
QDateTime arrived_in_storage(const QFileInfo &info)
{
    // A copy carries its source's modification time, so a long-existing source copied just now
    // still counts as new through its status-change or birth time, and the sweep leaves it alone.
    QDateTime latest = info.lastModified();
    for (const QDateTime &other : {info.metadataChangeTime(), info.birthTime()})
        if (other.isValid() && other > latest)
            latest = other;
    return latest;
}

} // namespace

StraySweep remove_stray_storage_files(int min_age_seconds)
{
    StraySweep sweep;
    {
        Session session;
        // On PostgreSQL only unreferenced blobs are removed and counted, under the lock, and
        // min_age_seconds plays no part.
        if (session.engine_kind() == EngineKind::Postgres) {
            session.begin();
            lock_library_pdfs(session);
            Statement remove = session.prepare(unreferencedBlobsDelete(session, false) + " RETURNING sha256, size;");
            while (remove.step()) {
                log::info(
                    "Removed the unreferenced PDF %s (%s bytes) from the database", {remove.text(0), remove.int64(1)});
                ++sweep.removed;
                sweep.bytes += remove.int64(1);
            }
            session.commit();
            return sweep;
        }
    }
    const QString storage = config::storage_dir();
    // Without a storage folder there is nothing to sweep, and an empty result is returned.
    if (!QFileInfo(storage).isDir())
        return sweep;

    // Read the references first: a file stored after this read is younger
    // than min_age and left alone.
    QSet<QString> referenced;
    {
        Session session;
        Statement paths
            = session.prepare("SELECT pdf_path FROM journal_reviews WHERE pdf_path IS NOT NULL AND pdf_path <> '';");
        while (paths.step()) {
            if (const std::optional<QString> absolute = resolve_abs_path(paths.text(0)))
                referenced.insert(QFileInfo(*absolute).canonicalFilePath());
        }
    }
    // Trashed articles and kept backups may still be restored: their files
    // stay. When they cannot be read, this raises and nothing is removed.
    for (const QString &path : referenced_by_trash_or_backups()) {
        if (const std::optional<QString> absolute = resolve_abs_path(path))
            referenced.insert(QFileInfo(*absolute).canonicalFilePath());
    }

    // With min_age_seconds 3600, files that arrived in the storage folder during the last hour are
    // kept.
    const QDateTime cutoff = QDateTime::currentDateTime().addSecs(-min_age_seconds);
    QDirIterator files(QFileInfo(storage).canonicalFilePath(), QDir::Files | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QFileInfo info(files.next());
        // Links are skipped, so no symbolic link inside the storage folder is ever deleted.
        if (info.isSymLink() || referenced.contains(info.canonicalFilePath()))
            continue;
        if (arrived_in_storage(info) > cutoff)
            continue;
        const qint64 size = info.size();
        // A file that cannot be removed is logged and left out of the counts.
        if (!QFile::remove(info.absoluteFilePath())) {
            log::warning("Could not remove the stray storage file %s", {info.absoluteFilePath()});
            continue;
        }
        log::info("Removed stray storage file %s (%s bytes)", {info.absoluteFilePath(), size});
        ++sweep.removed;
        sweep.bytes += size;
    }
    if (sweep.removed > 0)
        log::info("Removed %s stray files (%s bytes) from the storage folder", {sweep.removed, sweep.bytes});
    return sweep;
}

} // namespace pelorin
