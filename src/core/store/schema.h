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
// True when an existing journal_reviews lacks a column that the migration
// adds (the library is backed up first).
bool schema_migration_pending(Session &session);

// The column definitions of journal_reviews, which the trash's table shares;
// the review fields' columns come from the field table.
const std::string &review_table_columns();

} // namespace pelorin
