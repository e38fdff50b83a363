#pragma once

#include "store/article.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The trash: deleted articles wait in the table `trashed_reviews` (the
// columns of journal_reviews plus the time of deletion and the article's
// vector, if it had one) until they are restored or deleted for good. Moving
// a record there is one transaction that keeps its id and its stored PDF
// file; nothing that reads journal_reviews ever sees a trashed article.
// On SQLite the table is created by the first move to the trash; on
// PostgreSQL with the schema (its columns those of journal_reviews then).
namespace pelorin {

class Session;

// Inside the schema transaction on PostgreSQL: creates trashed_reviews
// unless it exists.
void create_postgres_trash_table(Session &session);

struct TrashedReview
{
    JournalReview review;
    QDateTime deleted_at; // UTC
};

// Moves a record, with its vector, to the trash. False for an unknown id or
// a database error (rolled back and logged).
bool move_review_to_trash(qint64 record_id, const QDateTime &now = QDateTime::currentDateTimeUtc());

// Every trashed article, most recently deleted first. Store errors propagate.
QList<TrashedReview> get_trashed_reviews();
std::optional<TrashedReview> get_trashed_review(qint64 record_id);

// Why a restore did not happen.
enum class RestoreOutcome { Restored, NotInTrash, PdfHeldByAnotherRecord, Failed };

// Puts a trashed article back into the library with its vector. It keeps
// its id unless a newer article took that id meanwhile; the id it has now
// goes to restored_id.
RestoreOutcome restore_review_from_trash(qint64 record_id, qint64 *restored_id = nullptr);

// Removes one trashed article for good, or all of them. Their stored PDF
// files go only when nothing else refers to them (see below).
bool delete_trashed_review_permanently(qint64 record_id);
bool empty_trash();

// Relative paths of stored PDFs that a trashed article or a kept backup
// refers to. A file in the storage folder named here must stay even when no
// library record refers to it.
QSet<QString> referenced_by_trash_or_backups();
// True when the stored file is still needed: a library record, a trashed
// article or a kept backup refers to it.
bool stored_pdf_is_referenced(const QString &relative_path);

// Duplicate look-ups against the trash, mirroring the library's rules.
std::optional<TrashedReview> find_trashed_by_sha256(const QString &sha256);
std::optional<TrashedReview> find_trashed_by_title(const QString &title);

} // namespace pelorin
