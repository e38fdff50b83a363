#pragma once

// Searches the full-text index (store/fulltext_index.h) with the queries of
// fulltext_query.h. Reads only: one unit of work per call, on any thread.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

namespace pelorin::search {

// Snippets mark each match with these two characters (private-use code
// points, never in extracted text): the window shows the span in bold, the
// plain-text copy drops the marks.
inline constexpr QChar MATCH_START = QChar(0xE000);
inline constexpr QChar MATCH_END = QChar(0xE001);

struct FulltextPageHit
{
    int page = 0; // from 1
    QString snippet; // white space collapsed, matches marked
};

struct FulltextArticleHit
{
    qint64 article_id = 0;
    QString title;
    QString authors;
    QString year;
    QList<int> pages; // every matching page, ascending
    FulltextPageHit best; // the most relevant page (bm25) and its snippet
};

struct FulltextResults
{
    QString error; // the query's problem in plain words; empty when it ran
    QList<FulltextArticleHit> articles; // most relevant first, at most the limit
    qsizetype total_articles = 0; // matching articles, also beyond the limit
    bool cancelled = false; // stopped by the caller's flag; nothing else is set
};

// One row per article, ranked by its best page's bm25 score (ties by article
// id). Titles and snippets are read for the listed rows only. When cancel is
// given and becomes true, the search stops soon and returns `cancelled`.
//
// With first_rows, the search first hands over (on its own thread) the
// results cut to the first first_count rows, as soon as they are ranked and
// titled: counted in full, with their pages, and with their snippets unless
// the query has a prefix (whose snippets need a pass over all its matches,
// made once for all rows afterwards). A window can paint its first screen
// then; the returned results begin with the same rows.
FulltextResults search_fulltext(const QString &query, int max_articles = 200, const std::atomic<bool> *cancel = nullptr,
    int first_count = 0, const std::function<void(const FulltextResults &)> &first_rows = {});

// Every matching page of one article with its snippet, by page number.
// Empty for a malformed query.
QList<FulltextPageHit> fulltext_article_pages(const QString &query, qint64 article_id);

// The same for several articles at once, in one pass over the query's
// matches: per article id its pages by page number (an article without
// matching pages is left out). Empty for a malformed query.
QHash<qint64, QList<FulltextPageHit>> fulltext_articles_pages(const QString &query, const QList<qint64> &article_ids);

// The ids of the articles whose pages match the FTS5 expression fts (already
// built by fulltext_query.h); nothing when the index is missing, the
// expression fails or cancel (when given) becomes true.
std::optional<QSet<qint64>> fulltext_matching_articles(const QString &fts, const std::atomic<bool> *cancel = nullptr);

// The snippet without its match marks.
QString plain_snippet(const QString &snippet);

// The results as a plain-text list: per article a line "Title — Authors
// (Year)", then one indented line per matching page, "p. N: snippet" (pages
// holds the snippets per article id; an article missing there lists its page
// numbers and its best snippet).
QString fulltext_results_as_text(
    const FulltextResults &results, const QHash<qint64, QList<FulltextPageHit>> &pages = {});

} // namespace pelorin::search
