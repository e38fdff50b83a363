#pragma once

// The pages matching a full-text query with their bm25 scores, read from
// the SQLite index in one pass (store/fulltext_index.h).
//
// FTS5's bm25() costs a few microseconds a row: it asks the index for the
// row's token count with a statement of its own, and its first call runs
// every phrase of the query once more to count the rows holding it. A query
// for a word on almost every page pays that for each of hundreds of
// thousands of pages. Here the auxiliary function "pelorin_fulltext_terms"
// only notes each matching row and how often each phrase occurs in it (a
// query that is a single phrase is read inside the function in one go, with
// no trip through the statement per row); the token counts and the rows'
// articles and page numbers are then read forward, in row order, beside the
// hits, and the score is worked out with bm25()'s own formula and constants,
// operation for operation, so that it is the same number.

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>

struct sqlite3;

namespace pelorin {

class Session;

// Registers "pelorin_fulltext_terms" on a new SQLite connection. A failure
// (a SQLite without FTS5) is left for the search to report.
void register_fulltext_functions(sqlite3 *db);

struct FulltextHit
{
    qint64 row = 0; // the index row (page row id)
    qint64 article_id = 0;
    int page_no = 0;
    double score = 0; // bm25(fulltext_index) of the row: lower is better
};

// Calls visit for every page matching the FTS5 expression, in index (row)
// order, with the score bm25(fulltext_index) gives that row. Returns false
// when cancel (if given) became true, having stopped soon after. Raises
// DatabaseError when the expression fails or the index cannot be read.
bool for_each_fulltext_hit(Session &session, const QString &fts, const std::atomic<bool> *cancel,
    const std::function<void(const FulltextHit &)> &visit);

} // namespace pelorin
