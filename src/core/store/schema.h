#pragma once

#include <string>

namespace pelorin {

class Session;

// Creates `journal_reviews` with its declared indexes unless it exists.
// Raises DatabaseError on failure.
void create_journal_reviews_table(Session &session);
// Creates `notebooks` with its index unless it exists. Raises on failure.
void create_notebooks_table(Session &session);
// Adds the PDF columns and indexes that older tables lack. Failures are
// logged, never raised.
void ensure_sqlite_columns(Session &session);
// The recommendation vectors' table where it is missing: on SQLite the table
// and the trigger that drops a deleted article's vector; on PostgreSQL it
// comes with the schema (create_postgres_schema()), so nothing is done.
// Inside a write transaction.
void ensure_article_vectors_table(Session &session);
// True when an existing journal_reviews lacks a column that the migration
// adds (the library is backed up first).
bool schema_migration_pending(Session &session);

// The schema version of a library on PostgreSQL that this program makes and
// reads (kept in the table pelorin_schema_version).
inline constexpr int POSTGRES_SCHEMA_VERSION = 2;

// PostgreSQL: creates every table of the library unless the schema version
// table says they exist, and upgrades an older schema, one program at a time
// (a transaction-scoped advisory lock). Raises DatabaseError, the database
// untouched, when it holds tables with our names but no schema version (the
// database of another program) or a schema newer than this program knows.
void create_postgres_schema(Session &session);

// The column definitions of journal_reviews, which the trash's table shares;
// the review fields' columns come from the field table.
const std::string &review_table_columns();

} // namespace pelorin
