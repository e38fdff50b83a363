#pragma once

// The full-text search of a library on PostgreSQL (store/fulltext_index_pg.h):
// the functions of fulltext_search.h hand over to these there.
//
// The query language is the same: parse_fulltext_query() checks what the
// user typed and builds its FTS5 expression, and postgres_tsquery() turns
// that expression into tsquery text in which every word is a quoted lexeme
// (so nothing the user typed can add an operator); the text reaches the
// server as a bound parameter of to_tsquery() with the index's configuration.
// Words, phrases (<->), prefixes (:*), AND (&), OR (|) and NOT (& !) map
// one to one. NEAR has no direct counterpart (tsquery's <N> is an exact
// distance in one order): NEAR(a b, n) becomes "a <k> b or b <k> a for some k
// from 1 to n + 1", for every pair of its terms; a distance above
// NEAR_EXACT_LIMIT words is searched as all terms on the same page.
// Relevance is ts_rank_cd (higher is better), snippets come from ts_headline
// with the same match marks as on SQLite.

#include "search/fulltext_search.h"

namespace pelorin::search {

inline constexpr int NEAR_EXACT_LIMIT = 50;

// Whether the library is on PostgreSQL (false when no engine can be made:
// the SQLite path then reports the problem as before).
bool library_on_postgres();

// The tsquery text of an FTS5 expression built by fulltext_query.h; empty
// when the expression is not one that it builds.
QString postgres_tsquery(const QString &fts);

FulltextResults search_fulltext_pg(const QString &query, int max_articles, const std::atomic<bool> *cancel);
QList<FulltextPageHit> fulltext_article_pages_pg(const QString &query, qint64 article_id);
std::optional<QSet<qint64>> fulltext_matching_articles_pg(const QString &fts, const std::atomic<bool> *cancel);

} // namespace pelorin::search
