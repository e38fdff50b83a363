/*
 * Runs the full-text search over the SQLite FTS5 index and hands a Postgres library to the _pg
 * functions. search_fulltext parses the query, walks every matching page once, groups the pages by
 * article keeping the best bm25 page, and sorts only the top max_articles. It can pass a first
 * screen to a callback before it builds the final rows with titles and snippets.
 * fulltext_articles_pages fetches every matching page with its snippet for chosen articles, and
 * fulltext_matching_articles gives the id set that filters a list. A shared atomic flag, polled
 * during long loops, lets the caller cancel.
 */
#include "search/fulltext_search.h"

#include "search/fulltext_query.h"
#include "search/fulltext_search_pg.h"
#include "store/fulltext_hits.h"
#include "store/fulltext_index.h"
#include "store/session.h"
#include "util/log.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace pelorin::search {

namespace {

// Passed to snippet() as the most tokens a snippet may have.
constexpr int SNIPPET_TOKENS = 24;

QString clean_snippet(const QString &raw)
{
    return raw.simplified();
}

// The arguments are column 0, the start and end marks, an ellipsis and the token count. Fixing the
// rowid limits FTS5 to a single row.
constexpr const char *PAGE_SNIPPET_SQL = "SELECT snippet(fulltext_index, 0, ?, ?, '\u2026', ?) FROM fulltext_index "
                                         "WHERE fulltext_index MATCH ? AND rowid = ?;";

// The snippet of one page (index row) for the FTS5 expression, with the
// statement of PAGE_SNIPPET_SQL.
QString page_snippet(Statement &query, const QString &fts, qint64 rowid)
{
    // The statement is reused for every row, so it is reset before it is bound again. An empty
    // string comes back when the row no longer matches.
    query.reset();
    query.bind(1, QString(MATCH_START))
        .bind(2, QString(MATCH_END))
        .bind(3, static_cast<qint64>(SNIPPET_TOKENS))
        .bind(4, fts)
        .bind(5, rowid);
    return query.step() ? clean_snippet(query.text(0)) : QString();
}

const QString RUN_FAILED = QStringLiteral("The search could not be run for this query. Try fewer symbols, or put "
                                          "unusual words in quotation marks.");

} // namespace

FulltextResults search_fulltext(const QString &query, int max_articles, const std::atomic<bool> *cancel,
    int first_count, const std::function<void(const FulltextResults &)> &first_rows)
{
    // The Postgres path gets neither first_count nor first_rows, so no early first screen is sent
    // there.
    if (library_on_postgres())
        return search_fulltext_pg(query, max_articles, cancel);
    FulltextResults results;
    const FulltextQuery parsed = parse_fulltext_query(query);
    if (!parsed.ok()) {
        results.error = parsed.error;
        return results;
    }
    // A relaxed load is enough, because the flag is only a request to stop and guards no other
    // data.
    const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    try {
        Session session;
        if (!fulltext_tables_exist(session)) {
            results.error = QStringLiteral("The full-text index is not available in this library.");
            return results;
        }
        // Every matching page once, in index order, with its bm25 score and
        // its article and page number (the page texts are not read). The
        // articles are grouped and ranked here: an article's score is that
        // of its best page, the first such page in index order on a tie, and
        // equal scores go by article id.
        struct Article
        {
            qint64 id = 0;
            double best = 0;
            qint64 best_row = 0;
            int best_page = 0;
            QList<int> pages;
        };
        std::vector<Article> articles;
        QHash<qint64, std::size_t> slots;
        qint64 lastId = -1;
        std::size_t lastSlot = 0;
        // A false return is treated as cancellation, and partial groupings are discarded.
        const bool finished = for_each_fulltext_hit(session, parsed.fts, cancel, [&](const FulltextHit &hit) {
            // An article's pages are usually neighbours in the index.
            if (hit.article_id != lastId) {
                auto at = slots.constFind(hit.article_id);
                if (at == slots.constEnd()) {
                    at = slots.insert(hit.article_id, articles.size());
                    // The first hit sets best from its own score. Its page is added to pages just
                    // below, like every later hit.
                    articles.push_back(Article {hit.article_id, hit.score, hit.row, hit.page_no, {}});
                }
                lastId = hit.article_id;
                lastSlot = at.value();
            }
            Article &article = articles[lastSlot];
            article.pages.append(hit.page_no);
            // Smaller bm25 scores are better. The strict < keeps the earliest page on a tie.
            if (hit.score < article.best) {
                article.best = hit.score;
                article.best_row = hit.row;
                article.best_page = hit.page_no;
            }
        });
        if (!finished) {
            results.cancelled = true;
            return results;
        }
        results.total_articles = static_cast<qsizetype>(articles.size());
        const auto better
            = [](const Article &a, const Article &b) { return a.best < b.best || (a.best == b.best && a.id < b.id); };
        // A negative max_articles shows nothing, but total_articles still counts every matching
        // article.
        const std::size_t shown = std::min(articles.size(), static_cast<std::size_t>(std::max(max_articles, 0)));
        // Only the first shown articles are put in order, and the rest stay unordered.
        std::partial_sort(
            articles.begin(), articles.begin() + static_cast<std::ptrdiff_t>(shown), articles.end(), better);

        // Any * in the expression selects the single-pass snippet path below.
        const bool prefix = parsed.fts.contains(QLatin1Char('*'));
        const auto cancelledResults = [] {
            FulltextResults none;
            none.cancelled = true;
            return none;
        };

        // The rows with their titles; their snippets come from `snippets`
        // (by index row) or, when asked for, one look-up each.
        QHash<qint64, QString> snippets;
        Statement record = session.prepare("SELECT title, authors, year FROM journal_reviews WHERE id = ?;");
        Statement snippet = session.prepare(PAGE_SNIPPET_SQL);
        // Sorts the article's pages in place. A second call for the same article finds them
        // already sorted. Title, authors and year stay empty if the record has gone.
        const auto makeRow = [&](std::size_t i, bool withSnippet) {
            Article &article = articles[i];
            FulltextArticleHit hit;
            hit.article_id = article.id;
            std::sort(article.pages.begin(), article.pages.end());
            hit.pages = article.pages;
            hit.best.page = article.best_page;
            auto found = snippets.constFind(article.best_row);
            if (found == snippets.constEnd() && withSnippet)
                found = snippets.insert(article.best_row, page_snippet(snippet, parsed.fts, article.best_row));
            if (found != snippets.constEnd())
                hit.best.snippet = *found;
            record.reset();
            record.bind(1, hit.article_id);
            if (record.step()) {
                hit.title = record.text(0);
                hit.authors = record.text(1);
                hit.year = record.text(2);
            }
            return hit;
        };

        // The first screen: everything but a prefix query's snippets.
        if (first_rows && first_count > 0 && shown > 0) {
            FulltextResults first;
            first.total_articles = results.total_articles;
            for (std::size_t i = 0; i < std::min(shown, static_cast<std::size_t>(first_count)); ++i)
                first.articles.append(makeRow(i, !prefix));
            // Checked after the first rows are built, so a cancelled search never reaches the
            // callback.
            if (cancelled())
                return cancelledResults();
            first_rows(first);
        }

        // Snippets for the listed rows only. FTS5 finds one row of a word
        // at once, but a prefix query merges the lists of all its words
        // first, whatever row is asked for: then the rows' snippets come from
        // one pass over the matches (the snippet is made only for the rows
        // asked for), else from one look-up per row.
        if (shown > 0 && prefix) {
            QStringList rowList;
            // Best rows 40, 7 and 300 give the JSON list [40,7,300] and the range BETWEEN 7 AND
            // 300.
            qint64 first = std::numeric_limits<qint64>::max();
            qint64 last = std::numeric_limits<qint64>::min();
            for (std::size_t i = 0; i < shown; ++i) {
                rowList.append(QString::number(articles[i].best_row));
                first = std::min(first, articles[i].best_row);
                last = std::max(last, articles[i].best_row);
            }
            Statement pass
                = session.prepare("SELECT rowid, CASE WHEN rowid IN (SELECT value FROM json_each(?)) "
                                  "THEN snippet(fulltext_index, 0, ?, ?, '\u2026', ?) END FROM fulltext_index "
                                  "WHERE fulltext_index MATCH ? AND rowid BETWEEN ? AND ?;");
            pass.bind(1, QString(QLatin1Char('[') + rowList.join(QLatin1Char(',')) + QLatin1Char(']')))
                .bind(2, QString(MATCH_START))
                .bind(3, QString(MATCH_END))
                .bind(4, static_cast<qint64>(SNIPPET_TOKENS))
                .bind(5, parsed.fts)
                .bind(6, first)
                .bind(7, last);
            // The flag is polled on every 1024th row to keep the loop cheap.
            for (qint64 row = 0; pass.step(); ++row) {
                if ((row & 1023) == 0 && cancelled())
                    return cancelledResults();
                // The column is NULL for matching rows outside the list, and those rows are
                // skipped.
                if (!pass.is_null(1))
                    snippets.insert(pass.int64(0), clean_snippet(pass.text(1)));
            }
        }

        // For a prefix query the snippets come from the cache. Otherwise each row has one lookup,
        // except rows already done for the first screen.
        for (std::size_t i = 0; i < shown; ++i) {
            if (cancelled())
                return cancelledResults();
            results.articles.append(makeRow(i, true));
        }
    } catch (const std::exception &e) {
        log::warning("Full-text search failed for %s: %s", {parsed.fts, e.what()});
        results.articles.clear();
        results.total_articles = 0;
        results.error = RUN_FAILED;
    }
    return results;
}

namespace {

// Every matching page of each article, by page number. A prefix query's
// matches are read in one pass over the rows between the articles' first and
// last (FTS5 merges the lists of all the prefix's words whatever rows are
// asked for); for any other query each article's rows are looked up on their
// own, which FTS5 does at once.
QHash<qint64, QList<FulltextPageHit>> pages_of_articles(const QString &fts, const QList<qint64> &article_ids)
{
    QHash<qint64, QList<FulltextPageHit>> pages;
    if (article_ids.isEmpty())
        return pages;
    Session session;
    if (!fulltext_tables_exist(session))
        return pages;
    // An article's pages are written together, so their rows are close:
    // the rowid range lets FTS5 skip the rest of the library.
    Statement range = session.prepare("SELECT min(id), max(id) FROM fulltext_pages WHERE article_id = ?;");
    // Returns nothing when the article has no indexed pages, because min() over no rows is NULL.
    const auto rowsOf = [&range](qint64 id) -> std::optional<std::pair<qint64, qint64>> {
        range.reset();
        range.bind(1, id);
        if (!range.step() || range.is_null(0))
            return std::nullopt;
        return std::make_pair(range.int64(0), range.int64(1));
    };
    // A NULL snippet marks an article outside the requested list, which only the prefix query's
    // range can bring in.
    const auto add = [&pages](Statement &hits) {
        while (hits.step()) {
            if (!hits.is_null(2))
                pages[hits.int64(0)].append(
                    FulltextPageHit {static_cast<int>(hits.int64(1)), clean_snippet(hits.text(2))});
        }
    };

    // One range covers every article from its lowest row to its highest. CROSS JOIN keeps SQLite
    // from reordering the join, so fulltext_index stays the outer loop.
    if (fts.contains(QLatin1Char('*'))) {
        QStringList idList;
        qint64 first = std::numeric_limits<qint64>::max();
        qint64 last = std::numeric_limits<qint64>::min();
        for (const qint64 id : article_ids) {
            if (const auto rows = rowsOf(id)) {
                idList.append(QString::number(id));
                first = std::min(first, rows->first);
                last = std::max(last, rows->second);
            }
        }
        // None of the requested articles has indexed pages.
        if (idList.isEmpty())
            return pages;
        Statement hits = session.prepare("SELECT p.article_id, p.page_no, CASE WHEN p.article_id IN "
                                         "(SELECT value FROM json_each(?)) THEN "
                                         "snippet(fulltext_index, 0, ?, ?, '\u2026', ?) END "
                                         "FROM fulltext_index CROSS JOIN fulltext_pages p INDEXED BY "
                                         "ix_fulltext_pages_rows ON p.id = fulltext_index.rowid "
                                         "WHERE fulltext_index MATCH ? AND fulltext_index.rowid BETWEEN ? AND ?;");
        hits.bind(1, QString(QLatin1Char('[') + idList.join(QLatin1Char(',')) + QLatin1Char(']')))
            .bind(2, QString(MATCH_START))
            .bind(3, QString(MATCH_END))
            .bind(4, static_cast<qint64>(SNIPPET_TOKENS))
            .bind(5, fts)
            .bind(6, first)
            .bind(7, last);
        add(hits);
    } else {
        Statement hits = session.prepare("SELECT p.article_id, p.page_no, "
                                         "snippet(fulltext_index, 0, ?, ?, '\u2026', ?) "
                                         "FROM fulltext_index CROSS JOIN fulltext_pages p "
                                         "ON p.id = fulltext_index.rowid "
                                         "WHERE fulltext_index MATCH ? AND fulltext_index.rowid BETWEEN ? AND ? "
                                         "AND p.article_id = ?;");
        for (const qint64 id : article_ids) {
            const auto rows = rowsOf(id);
            if (!rows)
                continue;
            hits.reset();
            hits.bind(1, QString(MATCH_START))
                .bind(2, QString(MATCH_END))
                .bind(3, static_cast<qint64>(SNIPPET_TOKENS))
                .bind(4, fts)
                .bind(5, rows->first)
                .bind(6, rows->second)
                .bind(7, id);
            add(hits);
        }
    }
    // Rows arrive in rowid order, not page order, so each list is sorted by page.
    for (QList<FulltextPageHit> &list : pages) {
        std::sort(list.begin(), list.end(),
            [](const FulltextPageHit &a, const FulltextPageHit &b) { return a.page < b.page; });
    }
    return pages;
}

} // namespace

QList<FulltextPageHit> fulltext_article_pages(const QString &query, qint64 article_id)
{
    // value() gives an empty list when the article has no matching page.
    return fulltext_articles_pages(query, {article_id}).value(article_id);
}

QHash<qint64, QList<FulltextPageHit>> fulltext_articles_pages(const QString &query, const QList<qint64> &article_ids)
{
    // For Postgres each article is asked for on its own, and articles with no matches are left out
    // of the hash.
    if (library_on_postgres()) {
        QHash<qint64, QList<FulltextPageHit>> pages;
        for (const qint64 id : article_ids) {
            QList<FulltextPageHit> found = fulltext_article_pages_pg(query, id);
            if (!found.isEmpty())
                pages.insert(id, std::move(found));
        }
        return pages;
    }
    const FulltextQuery parsed = parse_fulltext_query(query);
    // An invalid query gives an empty hash, and its error is not passed on.
    if (!parsed.ok())
        return {};
    try {
        return pages_of_articles(parsed.fts, article_ids);
    } catch (const std::exception &e) {
        log::warning("Full-text page search failed for %s: %s", {parsed.fts, e.what()});
        return {};
    }
}

// Takes an FTS5 expression that is already built. nullopt means no filter, no index, cancelled or
// failed, which is distinct from an empty set, where nothing matched.
std::optional<QSet<qint64>> fulltext_matching_articles(const QString &fts, const std::atomic<bool> *cancel)
{
    if (fts.isEmpty())
        return std::nullopt;
    if (library_on_postgres())
        return fulltext_matching_articles_pg(fts, cancel);
    try {
        Session session;
        if (!fulltext_tables_exist(session))
            return std::nullopt;
        Statement hits = session.prepare(fulltext_page_hits_sql("NULL"));
        hits.bind(1, fts);
        QSet<qint64> ids;
        qint64 last = -1;
        for (qint64 row = 0; hits.step(); ++row) {
            if ((row & 1023) == 0 && cancel && cancel->load(std::memory_order_relaxed))
                return std::nullopt;
            // An article's pages are usually neighbours in the index.
            const qint64 id = hits.int64(0);
            // Consecutive pages of one article skip the insert. The set would also remove any
            // other duplicates.
            if (id != last)
                ids.insert(id);
            last = id;
        }
        return ids;
    } catch (const std::exception &e) {
        log::warning("Full-text filter failed for %s: %s", {fts, e.what()});
        return std::nullopt;
    }
}

QString plain_snippet(const QString &snippet)
{
    QString plain = snippet;
    // Leaves the snippet's text without the match marks, for plain-text output.
    plain.remove(MATCH_START);
    plain.remove(MATCH_END);
    return plain;
}

// Writes Title — Authors (Year) for each article, with Untitled when there is no title. Then it
// writes a p. N: snippet line for each page found, or else the page list and the best page's
// snippet.
QString fulltext_results_as_text(const FulltextResults &results, const QHash<qint64, QList<FulltextPageHit>> &pages)
{
    QStringList lines;
    for (const FulltextArticleHit &hit : results.articles) {
        QString head = hit.title.trimmed().isEmpty() ? QStringLiteral("Untitled") : hit.title.trimmed();
        if (!hit.authors.trimmed().isEmpty())
            head += QStringLiteral(" \u2014 ") + hit.authors.trimmed();
        if (!hit.year.trimmed().isEmpty())
            head += QStringLiteral(" (") + hit.year.trimmed() + QLatin1Char(')');
        lines.append(head);
        const auto found = pages.constFind(hit.article_id);
        if (found != pages.constEnd() && !found->isEmpty()) {
            for (const FulltextPageHit &page : *found)
                lines.append(QStringLiteral("    p. %1: %2").arg(page.page).arg(plain_snippet(page.snippet)));
        } else {
            QStringList numbers;
            for (int page : hit.pages)
                numbers.append(QString::number(page));
            lines.append(QStringLiteral("    pages %1").arg(numbers.join(QStringLiteral(", "))));
            lines.append(QStringLiteral("    p. %1: %2").arg(hit.best.page).arg(plain_snippet(hit.best.snippet)));
        }
    }
    // A trailing newline is added only when there is at least one line, so no results give an
    // empty string.
    return lines.join(QLatin1Char('\n')) + (lines.isEmpty() ? QString() : QStringLiteral("\n"));
}

} // namespace pelorin::search
