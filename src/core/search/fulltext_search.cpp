#include "search/fulltext_search.h"

#include "search/fulltext_query.h"
#include "store/fulltext_index.h"
#include "store/session.h"
#include "util/log.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace pelorin::search {

namespace {

constexpr int SNIPPET_TOKENS = 24;

QString clean_snippet(const QString &raw)
{
    return raw.simplified();
}

// The snippet of one page (index row) for the FTS5 expression.
QString page_snippet(const Session &session, const QString &fts, qint64 rowid)
{
    Statement query = session.prepare("SELECT snippet(fulltext_index, 0, ?, ?, '\u2026', ?) FROM fulltext_index "
                                      "WHERE fulltext_index MATCH ? AND rowid = ?;");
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

FulltextResults search_fulltext(const QString &query, int max_articles)
{
    FulltextResults results;
    const FulltextQuery parsed = parse_fulltext_query(query);
    if (!parsed.ok()) {
        results.error = parsed.error;
        return results;
    }
    try {
        Session session;
        if (!fulltext_tables_exist(session)) {
            results.error = QStringLiteral("The full-text index is not available in this library.");
            return results;
        }
        // One group per article: its page count, its best page (the bare
        // columns come from the row with the lowest bm25, i.e. the best) and
        // every matching page number.
        // (bm25 works only in the MATCH query itself, hence the materialised
        // page hits.)
        Statement hits = session.prepare(
            "WITH hits AS MATERIALIZED (SELECT p.article_id AS article_id, bm25(fulltext_index) AS score, "
            "fulltext_index.rowid AS row_id, p.page_no AS page_no "
            "FROM fulltext_index CROSS JOIN fulltext_pages p ON p.id = fulltext_index.rowid "
            "WHERE fulltext_index MATCH ?) "
            "SELECT article_id, min(score) AS best, row_id, page_no, group_concat(page_no) FROM hits "
            "GROUP BY article_id ORDER BY best, article_id;");
        hits.bind(1, parsed.fts);
        QList<qint64> bestRows;
        while (hits.step()) {
            ++results.total_articles;
            if (results.articles.size() >= max_articles)
                continue;
            FulltextArticleHit hit;
            hit.article_id = hits.int64(0);
            bestRows.append(hits.int64(2));
            hit.best.page = static_cast<int>(hits.int64(3));
            for (const QString &page : hits.text(4).split(QLatin1Char(','), Qt::SkipEmptyParts))
                hit.pages.append(page.toInt());
            std::sort(hit.pages.begin(), hit.pages.end());
            results.articles.append(hit);
        }
        Statement record = session.prepare("SELECT title, authors, year FROM journal_reviews WHERE id = ?;");
        for (qsizetype i = 0; i < results.articles.size(); ++i) {
            FulltextArticleHit &hit = results.articles[i];
            hit.best.snippet = page_snippet(session, parsed.fts, bestRows.at(i));
            record.reset();
            record.bind(1, hit.article_id);
            if (record.step()) {
                hit.title = record.text(0);
                hit.authors = record.text(1);
                hit.year = record.text(2);
            }
        }
    } catch (const std::exception &e) {
        log::warning("Full-text search failed for %s: %s", {parsed.fts, e.what()});
        results.articles.clear();
        results.total_articles = 0;
        results.error = RUN_FAILED;
    }
    return results;
}

QList<FulltextPageHit> fulltext_article_pages(const QString &query, qint64 article_id)
{
    QList<FulltextPageHit> pages;
    const FulltextQuery parsed = parse_fulltext_query(query);
    if (!parsed.ok())
        return pages;
    try {
        Session session;
        if (!fulltext_tables_exist(session))
            return pages;
        // An article's pages are written together, so their rows are close:
        // the rowid range lets FTS5 skip the rest of the library.
        Statement range = session.prepare("SELECT min(id), max(id) FROM fulltext_pages WHERE article_id = ?;");
        range.bind(1, article_id);
        if (!range.step() || range.is_null(0))
            return pages;
        const qint64 first = range.int64(0);
        const qint64 last = range.int64(1);
        Statement hits = session.prepare("SELECT p.page_no, snippet(fulltext_index, 0, ?, ?, '\u2026', ?) "
                                         "FROM fulltext_index CROSS JOIN fulltext_pages p "
                                         "ON p.id = fulltext_index.rowid "
                                         "WHERE fulltext_index MATCH ? AND fulltext_index.rowid BETWEEN ? AND ? "
                                         "AND p.article_id = ? ORDER BY p.page_no;");
        hits.bind(1, QString(MATCH_START))
            .bind(2, QString(MATCH_END))
            .bind(3, static_cast<qint64>(SNIPPET_TOKENS))
            .bind(4, parsed.fts)
            .bind(5, first)
            .bind(6, last)
            .bind(7, article_id);
        while (hits.step())
            pages.append(FulltextPageHit {static_cast<int>(hits.int64(0)), clean_snippet(hits.text(1))});
    } catch (const std::exception &e) {
        log::warning("Full-text page search failed for %s: %s", {parsed.fts, e.what()});
        pages.clear();
    }
    return pages;
}

std::optional<QSet<qint64>> fulltext_matching_articles(const QString &fts)
{
    if (fts.isEmpty())
        return std::nullopt;
    try {
        Session session;
        if (!fulltext_tables_exist(session))
            return std::nullopt;
        Statement hits = session.prepare("SELECT DISTINCT p.article_id FROM fulltext_index CROSS JOIN "
                                         "fulltext_pages p ON p.id = fulltext_index.rowid "
                                         "WHERE fulltext_index MATCH ?;");
        hits.bind(1, fts);
        QSet<qint64> ids;
        while (hits.step())
            ids.insert(hits.int64(0));
        return ids;
    } catch (const std::exception &e) {
        log::warning("Full-text filter failed for %s: %s", {fts, e.what()});
        return std::nullopt;
    }
}

QString plain_snippet(const QString &snippet)
{
    QString plain = snippet;
    plain.remove(MATCH_START);
    plain.remove(MATCH_END);
    return plain;
}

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
    return lines.join(QLatin1Char('\n')) + (lines.isEmpty() ? QString() : QStringLiteral("\n"));
}

} // namespace pelorin::search
