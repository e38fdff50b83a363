#pragma once

// What the user types into the full-text search, turned into an FTS5 query.
//
// Accepted: words (case and diacritics do not matter), "quoted phrases",
// prefix* (also "a phrase"*), AND, OR and NOT in capitals (two words side by
// side mean AND; NOT binds tighter than AND, AND tighter than OR), brackets,
// a NEAR b and a NEAR/n b (within n words, 10 by default), and
// NEAR(a b "c d", n). Every word and phrase reaches FTS5 quoted, so no
// character the user types can change the query's structure; a query that
// does not follow these rules gets an explanation in plain words instead.

#include <QString>

namespace pelorin::search {

struct FulltextQuery
{
    QString fts; // the FTS5 MATCH expression; empty when error is set
    QString error; // what is wrong, in plain words
    bool ok() const { return error.isEmpty(); }
};

FulltextQuery parse_fulltext_query(const QString &text);

// The main filter's text as a full-text query: its words as one phrase, the
// last one also as a prefix when it has three or more characters (the user
// may still be typing it). Empty when the text holds no letter or digit.
QString fulltext_filter_query(const QString &text);

} // namespace pelorin::search
