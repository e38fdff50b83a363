#pragma once

#include "store/article.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

namespace pelorin {

// Chunk size of the streamed SHA-256 digest (1 MiB).
inline constexpr qint64 HASH_CHUNK_SIZE = 1048576;

// Raised when a file cannot be read, copied or written.
class PdfStorageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A new random path relative to the storage folder: "ab/cd/abcd....pdf",
// forward slashes, from a version-4 UUID written as 32 hexadecimal digits.
QString make_storage_relpath(const QString &ext = QStringLiteral(".pdf"));

// The absolute path of a stored copy, or nothing for an empty path. A path
// that is absolute, climbs out with "..", or leads (through a link) outside
// the storage folder is treated as missing, so a tampered database can never
// point delete or open at another file.
std::optional<QString> resolve_abs_path(const QString &rel);

// Lower-case hexadecimal SHA-256 of a file, read chunk by chunk. Raises
// PdfStorageError when the file cannot be read.
QString hash_file(const QString &path, qint64 chunk_size = HASH_CHUNK_SIZE);

// Expands a leading "~" and makes the path absolute with links resolved.
QString resolve_source_path(const QString &path);

// A library on PostgreSQL keeps each stored PDF once, in the table
// pdf_blobs under its SHA-256 (bytea, apart from the records so that listing
// them never reads PDF bytes); such a record's pdf_path is "sha256:" followed
// by the digest. A library on SQLite keeps files in the storage folder.
QString database_pdf_reference(const QString &sha256);
// The digest that a pdf_path names as kept in the database; empty text for
// any other path (also a malformed one).
QString database_pdf_digest(const QString &pdf_path);

// The largest PDF that a library on PostgreSQL keeps. A bytea value holds at
// most 1 GB, and a read of it travels as hexadecimal text (twice its size),
// whole in memory at both ends: 256 MiB keeps well inside both.
inline constexpr qint64 DATABASE_PDF_MAX_BYTES = 256LL * 1024 * 1024;

// Why the library cannot keep this file as a record's PDF (over the size
// limit of a library on PostgreSQL), or empty text when it can.
QString pdf_storage_refusal(const QString &pdf_path);

// The per-user folder where PDFs kept in the database are written when they
// are opened: "pdf_cache" in the data folder, one "<sha256>.pdf" each.
QString pdf_cache_dir();

// The file of a record's stored PDF, named by its pdf_path: the copy in the
// storage folder, or for a PDF kept in the database its copy in the PDF
// cache, written there first (atomically, checked against the digest) when
// it is missing or does not match. Nothing when there is no such file or
// PDF (logged). Raises PdfStorageError when the cache cannot be written or
// the database's copy does not match its digest; database errors propagate.
std::optional<QString> stored_pdf_on_disk(const QString &pdf_path);

// Checked inside a save's transaction, once every other save of the library
// has committed (saves wait for each other there): false refuses the save as
// a duplicate, with nothing written.
using SaveCheck = std::function<bool()>;

// Creates a record from the article dictionary with a stored copy of the PDF
// (a file in the storage folder, or on PostgreSQL a row of pdf_blobs written
// in the record's transaction). On failure neither a record nor a copy is
// left behind. On success the new record's id goes to record_id when given.
// Page texts, when given, go into the full-text index in the same
// transaction as the record; without them the background indexer reads the
// stored copy later. still_new, when given, is asked last before the insert.
bool save_review_and_attach(const ArticleDict &data, const QString &pdf_path, qint64 *record_id = nullptr,
    const std::optional<QStringList> &page_texts = std::nullopt, const SaveCheck &still_new = {});
// Stores a new copy of a PDF and points an existing record at it. The old
// PDF's pages leave the full-text index in the same transaction; the new
// one's page texts, when given, enter it there too. On PostgreSQL the old
// PDF leaves the database in that transaction unless something still names it.
bool attach_pdf_to_record(
    qint64 record_id, const QString &pdf_path, const std::optional<QStringList> &page_texts = std::nullopt);

// A record's PDF as a file on disk: the stored copy, or the legacy inline copy
// written to a temporary ".pdf" file (`from_legacy_blob`), which is left for
// the viewer and not removed.
struct RecordPdf
{
    QString path;
    bool from_legacy_blob = false;
};

// The file to open for a record, or nothing when the record is unknown or has
// neither a stored copy nor an inline one (both logged). Raises PdfStorageError
// when the temporary file cannot be written; database errors propagate.
std::optional<RecordPdf> resolve_record_pdf(qint64 record_id);

// Duplicate look-up against legacy inline copies: the id of a record whose
// pdf_data has this digest. Only BLOBs of the given size are read and hashed,
// and a library without any BLOB answers from one indexless probe.
std::optional<qint64> find_legacy_blob_duplicate(const QString &sha256, qint64 file_size);

class Session;

// Writes the bytes as a new file of the storage folder, in a new random
// place, whole or not at all (a temporary file renamed once synced), and
// returns its path relative to the folder. Raises PdfStorageError.
QString store_pdf_file(const QByteArray &bytes);

// On PostgreSQL, inside an open transaction: waits until no other program
// saves, replaces or removes a stored PDF of the library, and holds that
// until the transaction ends (a transaction-scoped advisory lock). Nothing
// on SQLite, where a writing transaction already excludes the others.
void lock_library_pdfs(Session &session);
// On PostgreSQL, inside a transaction holding lock_library_pdfs(): removes
// the PDFs of pdf_blobs that no record and no trashed article names (only
// the given digest when one is given). Returns how many went.
qint64 remove_unreferenced_pdf_blobs(Session &session, const QString &sha256 = QString());

// Files of the storage folder that nothing refers to: copies cut short (the
// ".part" files) and whole copies whose record was never committed (a kill
// between the copy and the commit). Only files older than min_age are
// touched, measured from when they were written into the folder (a copy
// keeps its source's modification time, so that time says nothing), so that
// a copy that another program on the same folder is storing right now is
// never harmed. Each removal is logged with its size; returns what went.
// On PostgreSQL the storage folder is left alone (it may hold the files of
// a library on SQLite) and the PDFs of pdf_blobs that nothing names go
// instead, counted in `removed` and `bytes` the same way.
struct StraySweep
{
    int removed = 0;
    qint64 bytes = 0;
};
inline constexpr int STRAY_FILE_MIN_AGE_SECONDS = 10 * 60;
StraySweep remove_stray_storage_files(int min_age_seconds = STRAY_FILE_MIN_AGE_SECONDS);

} // namespace pelorin
