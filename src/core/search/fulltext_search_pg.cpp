/*
 * Turns the FTS5 expressions built by fulltext_query.h into PostgreSQL tsquery text and runs the
 * full-text searches against the fulltext_pages and journal_reviews tables. Translator is a
 * recursive-descent parser whose methods nest by operator precedence, and any text it cannot read
 * throws Malformed. postgres_tsquery turns that into empty text. Each search parses the user's
 * query, translates it, checks the index tables through a Session, and binds the tsquery as a
 * parameter into SQL built by with_tsquery. Failures are logged and become RUN_FAILED, an empty
 * list or nullopt rather than exceptions.
 */
#include "search/fulltext_search_pg.h"

#include "search/fulltext_query.h"
#include "store/engine.h"
#include "store/fulltext_index.h"
#include "store/session.h"
#include "util/log.h"

#include <QStringList>

#include <algorithm>
#include <string>

namespace pelorin::search {

namespace {

// MaxWords takes this value and MinWords takes half of it, so a snippet runs from 12 to 24 words.
constexpr int SNIPPET_WORDS = 24;

// Reported both when the expression cannot be translated and when the server rejects or fails the
// query, so the user sees one message for either cause.
const QString RUN_FAILED = QStringLiteral("The search could not be run for this query. Try fewer symbols, or put "
                                          "unusual words in quotation marks.");

// ts_headline's options: one fragment of about SNIPPET_WORDS words around
// the best match, each match between the two marks.
QString headline_options()
{
    // Each .arg fills the lowest placeholder still open: the two marks go to %1 and %2, then 24 to
    // %3 and 12 to %4. The finished string is bound as a parameter, not spliced into SQL.
    return QStringLiteral("StartSel=\"%1\", StopSel=\"%2\", MaxWords=%3, MinWords=%4, ShortWord=2, "
                          "MaxFragments=1, FragmentDelimiter=\" \u2026 \"")
        .arg(MATCH_START)
        .arg(MATCH_END)
        .arg(SNIPPET_WORDS)
        .arg(SNIPPET_WORDS / 2);
}

// Thrown from anywhere inside Translator; only postgres_tsquery catches it and turns it into empty
// text.
struct Malformed
{
};

// Reads the FTS5 expressions that fulltext_query.cpp writes: quoted terms
// (a doubled quote inside), an optional " *" after a term, AND, OR, NOT
// (NOT binding tighter than AND, AND than OR), brackets and NEAR(terms, n).
class Translator
{
public:
    explicit Translator(const QString &fts)
        : m_text(fts)
    {
    }

    // The whole text must be used up after one OR-level expression. Two terms with no operator
    // between them, as in "a" "b", stop after "a" and then throw, because text is left over.
    QString run()
    {
        QString out = parse_or();
        skip_space();
        if (m_pos != m_text.size())
            throw Malformed {};
        return out;
    }

private:
    // words holds the raw text between the quotes, with each doubled quote already reduced to one,
    // and prefix records a trailing *.
    struct Term
    {
        QString words;
        bool prefix = false;
    };

    void skip_space()
    {
        while (m_pos < m_text.size() && m_text.at(m_pos).isSpace())
            ++m_pos;
    }

    // Matches case-sensitively after skipping spaces and moves forward only on success. A letter
    // keyword must not run on into a letter or digit, so OR fails on "ORx" but succeeds before "("
    // or a space. Symbols such as "*" or "," have no such boundary check.
    bool take(QStringView word)
    {
        skip_space();
        if (!QStringView(m_text).mid(m_pos).startsWith(word))
            return false;
        const qsizetype end = m_pos + word.size();
        // A keyword ends at a space or bracket; a symbol ends where it is.
        if (word.front().isLetter() && end < m_text.size() && m_text.at(end).isLetterOrNumber())
            return false;
        m_pos = end;
        return true;
    }

    // Doubles every backslash and single quote, then wraps the word in single quotes, so it's
    // becomes 'it''s' and stays one quoted lexeme whatever characters it holds.
    static QString lexeme(const QString &word)
    {
        QString escaped = word;
        escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        escaped.replace(QLatin1Char('\''), QStringLiteral("''"));
        return QLatin1Char('\'') + escaped + QLatin1Char('\'');
    }

    // A quoted term: the configuration splits a quoted lexeme into its words
    // and joins them as a phrase; a prefix applies to the last word only.
    static QString term_query(const Term &term)
    {
        if (!term.prefix)
            return lexeme(term.words);
        // With a prefix, the words are split on spaces, each is quoted, and ":*" goes on the last
        // one only. For example "data min" * becomes ('data' <-> 'min':*). A term of only spaces
        // throws.
        const QStringList words = term.words.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            throw Malformed {};
        QStringList parts;
        for (qsizetype i = 0; i < words.size(); ++i)
            parts.append(lexeme(words.at(i)) + (i + 1 == words.size() ? QStringLiteral(":*") : QString()));
        return parts.size() == 1 ? parts.first() : QLatin1Char('(') + parts.join(QStringLiteral(" <-> ")) + u')';
    }

    // The term must start at a double quote. A lone quote ends it, while two quotes in a row add
    // one quote character and continue. Running out of text before the closing quote throws. take
    // skips spaces, so the " *" form after the term is also recognised.
    Term read_term()
    {
        skip_space();
        if (m_pos >= m_text.size() || m_text.at(m_pos) != u'"')
            throw Malformed {};
        Term term;
        for (++m_pos;; ++m_pos) {
            if (m_pos >= m_text.size())
                throw Malformed {};
            if (m_text.at(m_pos) == u'"') {
                if (m_pos + 1 < m_text.size() && m_text.at(m_pos + 1) == u'"') {
                    term.words += u'"';
                    ++m_pos;
                    continue;
                }
                ++m_pos;
                break;
            }
            term.words += m_text.at(m_pos);
        }
        term.prefix = take(u"*");
        return term;
    }

    // Only peeks: it skips spaces but consumes no quote, so parse_near can stop at the comma.
    bool at_term()
    {
        skip_space();
        return m_pos < m_text.size() && m_text.at(m_pos) == u'"';
    }

    // Each level is left-associative and brackets every step. For example "a" OR "b" AND "c" gives
    // ('a' | ('b' & 'c')), because parse_and takes "b" AND "c" before OR sees them.
    QString parse_or()
    {
        QString left = parse_and();
        while (take(u"OR"))
            left = QLatin1Char('(') + left + QStringLiteral(" | ") + parse_and() + u')';
        return left;
    }

    QString parse_and()
    {
        QString left = parse_not();
        while (take(u"AND"))
            left = QLatin1Char('(') + left + QStringLiteral(" & ") + parse_not() + u')';
        return left;
    }

    // NOT is binary: "a" NOT "b" becomes ('a' & !'b'), and a chain like "a" NOT "b" NOT "c" nests
    // as (('a' & !'b') & !'c').
    QString parse_not()
    {
        QString left = parse_primary();
        while (take(u"NOT"))
            left = QLatin1Char('(') + left + QStringLiteral(" & !") + parse_primary() + u')';
        return left;
    }

    // NEAR is tried before the quoted term. A bracketed group adds no brackets of its own, since
    // every operator level already brackets what it builds.
    QString parse_primary()
    {
        if (take(u"NEAR"))
            return parse_near();
        if (take(u"(")) {
            QString inner = parse_or();
            if (!take(u")"))
                throw Malformed {};
            return inner;
        }
        return term_query(read_term());
    }

    // Needs at least two space-separated terms, a comma and a run of digits. A missing or empty
    // distance, or digits too large for int, makes toInt fail and throws.
    QString parse_near()
    {
        if (!take(u"("))
            throw Malformed {};
        QStringList terms;
        while (at_term())
            terms.append(term_query(read_term()));
        if (terms.size() < 2 || !take(u","))
            throw Malformed {};
        skip_space();
        qsizetype end = m_pos;
        while (end < m_text.size() && m_text.at(end).isDigit())
            ++end;
        bool ok = false;
        const int distance = QStringView(m_text).mid(m_pos, end - m_pos).toInt(&ok);
        m_pos = end;
        if (!ok || distance < 0 || !take(u")"))
            throw Malformed {};

        // For example, NEAR("a" "b", 60) becomes ('a' & 'b'), which only requires both terms on
        // the same page.
        if (distance > NEAR_EXACT_LIMIT)
            return QLatin1Char('(') + terms.join(QStringLiteral(" & ")) + u')';
        // Every pair within the distance, in either order: k positions
        // apart means k - 1 words between them.
        QStringList pairs;
        // For example, NEAR("a" "b", 1) gives k = 1 and 2 in both orders: (('a' <1> 'b') | ('b'
        // <1> 'a') | ('a' <2> 'b') | ('b' <2> 'a')). With three terms the three pairs are joined
        // with &. The size grows as pairs × 2(n + 1), so three terms at n = 50 give 306
        // alternatives.
        for (qsizetype a = 0; a < terms.size(); ++a) {
            for (qsizetype b = a + 1; b < terms.size(); ++b) {
                QStringList either;
                for (int k = 1; k <= distance + 1; ++k) {
                    // The two-argument arg fills %1 and %2 with the terms first; only then does
                    // arg(k) fill %3.
                    either.append(QStringLiteral("(%1 <%3> %2)").arg(terms.at(a), terms.at(b)).arg(k));
                    either.append(QStringLiteral("(%2 <%3> %1)").arg(terms.at(a), terms.at(b)).arg(k));
                }
                pairs.append(QLatin1Char('(') + either.join(QStringLiteral(" | ")) + u')');
            }
        }
        return QLatin1Char('(') + pairs.join(QStringLiteral(" & ")) + u')';
    }

    // A reference only: the expression passed to the constructor must outlive the Translator.
    const QString &m_text;
    qsizetype m_pos = 0;
};

// The tsquery of the bound parameter, as SQL (the configuration's name is a
// constant of this program).
constexpr const char *TSQUERY_SQL = "to_tsquery('pelorin_fulltext', ?)";

// Only fixed SQL is spliced in. The tsquery stays the "?" inside TSQUERY_SQL, so parameters number
// in text order: a "?" in before comes first, then the tsquery, then any in after.
std::string with_tsquery(const char *before, const char *after)
{
    return std::string(before) + TSQUERY_SQL + after;
}

} // namespace

// Any std::exception from making the engine counts as not PostgreSQL.
bool library_on_postgres()
{
    try {
        return get_engine()->kind() == EngineKind::Postgres;
    } catch (const std::exception &) {
        return false;
    }
}

QString postgres_tsquery(const QString &fts)
{
    try {
        return Translator(fts).run();
    } catch (const Malformed &) {
        return QString();
    }
}

// Unlike search_fulltext, there is no first-rows callback. The work runs as one ranked, grouped
// query, then one ts_headline call per listed row. The cancel flag is checked before connecting
// and before each snippet.
FulltextResults search_fulltext_pg(const QString &query, int max_articles, const std::atomic<bool> *cancel)
{
    FulltextResults results;
    const FulltextQuery parsed = parse_fulltext_query(query);
    if (!parsed.ok()) {
        results.error = parsed.error;
        return results;
    }
    // A relaxed load is enough, because the flag is only polled and guards no other data.
    const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    const QString tsquery = postgres_tsquery(parsed.fts);
    if (tsquery.isEmpty()) {
        log::warning("Full-text search: no tsquery for %s", {parsed.fts});
        results.error = RUN_FAILED;
        return results;
    }
    if (cancelled()) {
        results.cancelled = true;
        return results;
    }
    try {
        Session session;
        if (!fulltext_tables_exist(session)) {
            results.error = QStringLiteral("The full-text index is not available in this library.");
            return results;
        }
        // One row per matching article, best first: its best page (highest
        // ts_rank_cd, the lower page number on a tie), its pages in order and
        // the number of matching articles; equal scores go by article id.
        Statement hits = session.prepare(with_tsquery("WITH q AS (SELECT ",
            " AS q), hits AS (SELECT p.id, p.article_id, p.page_no, ts_rank_cd(p.tsv, q.q) AS rank "
            "FROM fulltext_pages p, q WHERE p.tsv @@ q.q) "
            "SELECT h.article_id, string_agg(h.page_no::text, ',' ORDER BY h.page_no), "
            "(array_agg(h.id ORDER BY h.rank DESC, h.page_no))[1], "
            "(array_agg(h.page_no ORDER BY h.rank DESC, h.page_no))[1], count(*) OVER (), "
            "r.title, r.authors, r.year "
            "FROM hits h JOIN journal_reviews r ON r.id = h.article_id "
            "GROUP BY h.article_id, r.title, r.authors, r.year "
            "ORDER BY max(h.rank) DESC, h.article_id LIMIT ?;"));
        // Parameter 1 is the tsquery and parameter 2 the LIMIT. The limit is kept at least 1, so
        // with max_articles 0 one row still arrives and carries count(*) OVER (), which is
        // computed after GROUP BY but before LIMIT.
        hits.bind(1, tsquery).bind(2, static_cast<qint64>(std::max(max_articles, 1)));
        QList<qint64> bestRows;
        while (hits.step()) {
            // Every row carries the same total. It is read before the size check, so max_articles
            // 0 still reports the total with no articles listed.
            results.total_articles = static_cast<qsizetype>(hits.int64(4));
            if (results.articles.size() >= max_articles)
                break;
            FulltextArticleHit hit;
            hit.article_id = hits.int64(0);
            // The pages arrive comma-joined in ascending order, from string_agg's ORDER BY.
            for (const QString &page : hits.text(1).split(QLatin1Char(',')))
                hit.pages.append(page.toInt());
            // Kept parallel to articles by index: the fulltext_pages row id of each article's best
            // page, used below to fetch its headline.
            bestRows.append(hits.int64(2));
            hit.best.page = static_cast<int>(hits.int64(3));
            hit.title = hits.text(5);
            hit.authors = hits.text(6);
            hit.year = hits.text(7);
            results.articles.append(std::move(hit));
        }

        // Snippets for the listed rows only.
        Statement snippet = session.prepare(
            with_tsquery("SELECT ts_headline('pelorin_fulltext', text, ", ", ?) FROM fulltext_pages WHERE id = ?;"));
        const QString options = headline_options();
        // On cancellation the partial rows and the total are dropped and only cancelled is set.
        for (qsizetype i = 0; i < results.articles.size(); ++i) {
            if (cancelled()) {
                results = FulltextResults {};
                results.cancelled = true;
                return results;
            }
            // One prepared statement serves every row: reset, then rebind the tsquery, the options
            // and the page row id in parameter order.
            snippet.reset();
            snippet.bind(1, tsquery).bind(2, options).bind(3, bestRows.at(i));
            // If the page row is not found, the snippet stays empty.
            if (snippet.step())
                results.articles[i].best.snippet = snippet.text(0).simplified();
        }
    } catch (const std::exception &e) {
        // The error text shows the translated tsquery, not the user's words. The partial results
        // are cleared so that only the error remains.
        log::warning("Full-text search failed for %s: %s", {tsquery, e.what()});
        results.articles.clear();
        results.total_articles = 0;
        results.error = RUN_FAILED;
    }
    return results;
}

// Returns one hit per matching page of the article, by page number, each with its headline. Any
// parse, translation or server failure gives an empty list. Parameters bind as 1 the tsquery, 2
// the headline options and 3 the article id.
QList<FulltextPageHit> fulltext_article_pages_pg(const QString &query, qint64 article_id)
{
    QList<FulltextPageHit> pages;
    const FulltextQuery parsed = parse_fulltext_query(query);
    if (!parsed.ok())
        return pages;
    const QString tsquery = postgres_tsquery(parsed.fts);
    if (tsquery.isEmpty())
        return pages;
    try {
        Session session;
        if (!fulltext_tables_exist(session))
            return pages;
        Statement hits = session.prepare(with_tsquery("WITH q AS (SELECT ",
            " AS q) SELECT p.page_no, ts_headline('pelorin_fulltext', p.text, q.q, ?) FROM fulltext_pages p, q "
            "WHERE p.article_id = ? AND p.tsv @@ q.q ORDER BY p.page_no;"));
        hits.bind(1, tsquery).bind(2, headline_options()).bind(3, article_id);
        while (hits.step())
            pages.append(FulltextPageHit {static_cast<int>(hits.int64(0)), hits.text(1).simplified()});
    } catch (const std::exception &e) {
        log::warning("Full-text page search failed for %s: %s", {tsquery, e.what()});
        pages.clear();
    }
    return pages;
}

// Takes a finished FTS5 expression and skips parse_fulltext_query. nullopt covers a bad
// expression, missing tables, a server error and cancellation alike.
std::optional<QSet<qint64>> fulltext_matching_articles_pg(const QString &fts, const std::atomic<bool> *cancel)
{
    const QString tsquery = postgres_tsquery(fts);
    if (tsquery.isEmpty())
        return std::nullopt;
    try {
        Session session;
        if (!fulltext_tables_exist(session))
            return std::nullopt;
        Statement hits
            = session.prepare(with_tsquery("SELECT DISTINCT article_id FROM fulltext_pages WHERE tsv @@ ", ";"));
        hits.bind(1, tsquery);
        QSet<qint64> ids;
        // The flag is checked only at rows 0, 1024, 2048 and so on, so a cancel takes effect
        // within 1024 rows.
        for (qint64 row = 0; hits.step(); ++row) {
            if ((row & 1023) == 0 && cancel && cancel->load(std::memory_order_relaxed))
                return std::nullopt;
            ids.insert(hits.int64(0));
        }
        return ids;
    } catch (const std::exception &e) {
        log::warning("Full-text filter failed for %s: %s", {tsquery, e.what()});
        return std::nullopt;
    }
}

} // namespace pelorin::search
