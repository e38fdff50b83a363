#pragma once

// The full-text index of a library on PostgreSQL (the SQLite index is in
// fulltext_index.h; the functions there hand over to these on PostgreSQL).
//
// `fulltext_pages` holds one row per page with text (article, page number
// from 1, text) and the generated column `tsv`, the page's tsvector, under
// the GIN index `ix_fulltext_pages_tsv`. The text search configuration
// `pelorin_fulltext` is `simple` (no stemming, no stop words, case folded)
// with the `unaccent` dictionary in front for words with letters beyond
// ASCII, so "Muller" finds "Müller"; queries go through the same
// configuration. `fulltext_state` says which PDF of an article was indexed or
// why it could not be read. Both tables reference the record and go with it
// (ON DELETE CASCADE); a trigger removes both when the record gets another PDF
// (a new pdf_path or pdf_sha256), as the SQLite triggers do.

#include <QString>
#include <QStringList>

namespace pelorin {

class Session;

// The text search configuration of the page texts and of the queries.
inline constexpr const char *POSTGRES_FULLTEXT_CONFIG = "pelorin_fulltext";

// Inside the schema transaction: creates the extension, the configuration,
// the tables, the index and the trigger unless the page table exists. A
// failure is logged and rolled back to a savepoint, leaving the rest of the
// schema transaction intact; returns false then.
bool create_postgres_fulltext_tables(Session &session);

void store_fulltext_pages_pg(Session &session, qint64 article_id, const QString &pdf_path, const QStringList &pages);
void mark_fulltext_unreadable_pg(Session &session, qint64 article_id, const QString &pdf_path, const QString &reason);

} // namespace pelorin
