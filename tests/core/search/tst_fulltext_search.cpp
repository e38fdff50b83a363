// The full-text index and its search: the query forms as one table (with
// diacritics, a phrase across a line break and the malformed cases), ranking,
// snippets and pages, the index kept in step with the library across review,
// Replace PDF and delete, the background indexer (unreadable files, legacy
// copies, a kill at any moment), and the real PDFs found by their own phrases.
#include "store_fixtures.h"

#include "config/config.h"
#include "pdf/pdf_handler.h"
#include "pdf_fixtures.h"
#include "search/fulltext_indexer.h"
#include "search/fulltext_query.h"
#include "search/fulltext_search.h"
#include "store/db_handler.h"
#include "store/fulltext_hits.h"
#include "store/fulltext_index.h"
#include "store/pdf_storage.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

using namespace pelorin;
using namespace pelorin::search;
using namespace Qt::StringLiterals;
using pelorin::testing::LogCapture;

namespace {

// Builds the smallest record a review needs. The default author and the fixed year feed the checks
// in ranking_snippetsAndPages, which compare `top.authors` with "Ana Ruiz", `top.year` with "2021"
// and the plain-text head line "Many — Ana Ruiz (2021)". Changing either default breaks those
// checks.
ArticleDict articleDict(const QString &title, const QString &authors = QStringLiteral("Ana Ruiz"))
{
    ArticleDict data;
    data.set(QStringLiteral("title"), title);
    data.set(QStringLiteral("authors"), authors);
    data.set(QStringLiteral("year"), QStringLiteral("2021"));
    return data;
}

// Collects the hit titles into a set, so the comparison ignores rank order. Two hits with one
// title would collapse into one, which is why queryForms also compares `total_articles` with the
// expected count.
QSet<QString> titlesOf(const FulltextResults &results)
{
    QSet<QString> titles;
    for (const FulltextArticleHit &hit : results.articles)
        titles.insert(hit.title);
    return titles;
}

// Opens its own session for the one statement and returns the first column of the first row. It
// returns -1 when the statement yields no row, so a count query that comes back as -1 produced
// nothing rather than zero.
qint64 scalar(const char *sql)
{
    Session session;
    Statement query = session.prepare(sql);
    return query.step() ? query.int64(0) : -1;
}

// FTS5's own check that the index holds exactly the page table's text (on
// PostgreSQL the index is the page table's own column).
void checkIndexIntegrity()
{
    // On SQLite, when the FTS5 'integrity-check' command is inserted with rank 1, the index is
    // also compared against its content table, and the statement fails when the two disagree.
    if (testing::on_postgres())
        return;
    Session session;
    session.exec("INSERT INTO fulltext_index (fulltext_index, rank) VALUES ('integrity-check', 1);");
}

// Every page row belongs to an article whose state says "indexed".
qint64 orphanPages()
{
    // A page whose article has no state row counts as an orphan here, and so does one whose state
    // is anything but 'indexed'. Callers expect 0 after each update, delete and kill.
    return scalar("SELECT count(*) FROM fulltext_pages p WHERE NOT EXISTS (SELECT 1 FROM fulltext_state s "
                  "WHERE s.article_id = p.article_id AND s.status = 'indexed');");
}

bool writeTwoPageArticle(const QString &path, int n)
{
    // The parent directory is made before the writer is called, so that a fresh environment's src
    // folder exists.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Page one carries a word unique to the article (marker0, marker1, …), so the rerun check can
    // find each article by its own word. Every article has exactly two pages, so a half-written
    // article shows up as a count of one.
    return testing::write_text_pdf(path,
        {{QStringLiteral("Interrupted Article %1").arg(n), QStringLiteral("marker%1 teams learn from errors").arg(n)},
            {QStringLiteral("Second page of article %1").arg(n), QStringLiteral("psychological safety climate")}});
}

// The child of the kill loop: indexes the library, forgets the index and
// indexes it again, until it is killed.
int runChildIndexer(const QString &programDir)
{
    // Loads the configuration from the program directory the parent passed on the command line, so
    // the child opens the same library and database as the parent's environment.
    config::load(QString(), programDir);
    init_db();
    // Each round uses a fresh indexer. When start() reports work, the round waits up to two
    // minutes for finished and exits with code 2 if it stalls. Wiping every page and state row
    // afterwards makes all articles pending again, so the next round always has work and a kill
    // lands mid-indexing at almost any moment.
    for (;;) {
        FulltextIndexer indexer;
        QSignalSpy finished(&indexer, &FulltextIndexer::finished);
        if (indexer.start() > 0 && !finished.wait(120000))
            return 2;
        testing::exec_sql("DELETE FROM fulltext_pages; DELETE FROM fulltext_state;");
    }
}

} // namespace

// Every slot runs once per engine row that initTestCase_data adds. init gives each run a fresh
// environment and database, and cleanup tears them down, so no test sees another's articles.
class TestFulltextSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void init();
    void cleanup();

    void queryForms_data();
    void queryForms();
    void malformedQueries_explainInPlainWords_data();
    void malformedQueries_explainInPlainWords();
    void ranking_snippetsAndPages();
    void ranking_matchesTheGroupedReference_data();
    void ranking_matchesTheGroupedReference();
    void pageScores_equalBm25_data();
    void pageScores_equalBm25();
    void articlesPages_equalEachArticleLookedUpAlone_data();
    void articlesPages_equalEachArticleLookedUpAlone();
    void cancelledSearch_returnsNothing();
    void index_followsReviewReplaceAndDelete();
    void backgroundIndexer_indexesWhatIsMissing_andRecordsUnreadableFiles();
    void twoIndexersOfOneArticle_leaveOneCopyOfItsPages();
    void killedWhileIndexing_leavesAConsistentIndex_andARerunCompletes();
    void realPdfs_areFoundByPhrasesFromTheirPages();

private:
    // Returns the new record's ID, or 0 when writing the PDF or saving fails. With indexNow false
    // no page texts are passed, so the article is left for the background indexer.
    qint64 addArticle(const QString &title, const QList<QStringList> &pages, bool indexNow = true);
    void addCorpus();
    void addGeneratedCorpus();

    // The temporary library each test runs in; it is rebuilt by init and dropped by cleanup.
    std::unique_ptr<testing::TestEnvironment> m_env;
    // Holds the PostgreSQL database when the current engine row uses one; it is reset in cleanup
    // before the environment.
    std::unique_ptr<testing::PostgresTestDatabase> m_postgres;
    // Numbers the PDFs that addArticle writes. init resets it, so a test's first article is always
    // src/1.pdf, which index_followsReviewReplaceAndDelete reads back by that path.
    int m_files = 0;
};

void TestFulltextSearch::initTestCase_data()
{
    // Adds one global data row per database engine, and each test function then runs under each
    // row.
    testing::add_engine_rows();
}

void TestFulltextSearch::init()
{
    // Any connection left from the previous run is closed before the new environment replaces it.
    dispose_db();
    m_env = std::make_unique<testing::TestEnvironment>();
    // Picks the engine named by the current row and may create the PostgreSQL database into
    // m_postgres. Without a server URL the row is skipped rather than failed.
    if (!testing::use_engine_of_row(*m_env, m_postgres))
        QSKIP("No PostgreSQL test server (PELORIN_TEST_PG_URL is not set)");
    // The storage folders must exist before init_db opens the library inside them.
    config::ensure_storage_dirs();
    init_db();
    m_files = 0;
}

void TestFulltextSearch::cleanup()
{
    // The database is disposed before the PostgreSQL database and the environment holding its
    // files are released, so no open connection outlives them.
    dispose_db();
    m_postgres.reset();
    m_env.reset();
}

qint64 TestFulltextSearch::addArticle(const QString &title, const QList<QStringList> &pages, bool indexNow)
{
    // The pre-increment makes the first file of a test 1.pdf, the second 2.pdf, and so on.
    const QString path = m_env->path() + QStringLiteral("/src/%1.pdf").arg(++m_files);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!testing::write_text_pdf(path, pages))
        return 0;
    // The optional stays empty when indexNow is false, which save_review_and_attach receives as
    // "no pages". Such an article is counted by fulltext_pending_articles.
    std::optional<QStringList> texts;
    if (indexNow)
        texts = extract_page_texts_from_pdf(path);
    qint64 id = 0;
    // The new record's ID is written through the pointer. A failed save returns 0 even if an ID
    // was assigned.
    if (!save_review_and_attach(articleDict(title), path, &id, texts))
        return 0;
    return id;
}

// Four small articles; each line is a line of the PDF.
void TestFulltextSearch::addCorpus()
{
    // Each line of a page is a separate line of the PDF. The first article splits "Utrecht Work /
    // Engagement Scale" across a line break on page 2 and carries Müller and Šimić for the
    // diacritics rows. The last carries Café, naïve and COVID-19 for the accent and hyphen rows.
    QVERIFY(addArticle(QStringLiteral("Engagement"),
        {{QStringLiteral("Work engagement of nurses"), QStringLiteral("as Müller and Šimić (2019) reported.")},
            {QStringLiteral("Engagement was measured with the Utrecht Work"),
                QStringLiteral("Engagement Scale in three hospitals.")}}));
    QVERIFY(addArticle(QStringLiteral("Trust"),
        {{QStringLiteral("Social capital rests on trust between colleagues."),
            QStringLiteral("Leadership shapes a climate of trust.")}}));
    QVERIFY(addArticle(QStringLiteral("Hiding"),
        {{QStringLiteral("Knowledge hiding among engaged employees"), QStringLiteral("harms trust in small teams.")}}));
    QVERIFY(addArticle(QStringLiteral("Cafe"),
        {{QStringLiteral("Café culture after COVID-19"), QStringLiteral("and the naïve coffee drinker.")}}));
}

// Forty generated articles of one to six pages, words drawn from a small
// list ("the" on most pages); every fifth article is a copy of the one before,
// so that equal scores occur; the third page of each is blank (not stored).
void TestFulltextSearch::addGeneratedCorpus()
{
    // "the" makes up three of the ten entries, so it lands on most pages and gives bm25 a common
    // term. "trust" and "climate" are rarer, for the phrase and NEAR rows.
    const QStringList words = {u"the"_s, u"the"_s, u"the"_s, u"trust"_s, u"climate"_s, u"leadership"_s, u"learning"_s,
        u"of"_s, u"teams"_s, u"nurses"_s};
    // A fixed seed makes the corpus identical on every run. The rankings are checked against SQL
    // run on the same rows, though, so no expectation depends on the words drawn.
    QRandomGenerator rng(3);
    QList<QStringList> articles;
    for (int a = 0; a < 40; ++a) {
        // Articles 4, 9, 14, … 39 repeat the article before them. Their pages score exactly alike,
        // so the tie order by article ID is exercised.
        if (a % 5 == 4) {
            articles.append(articles.at(a - 1)); // a copy: equal scores
            continue;
        }
        QStringList pages;
        for (int p = 0; p < 1 + static_cast<int>(rng.bounded(6)); ++p) {
            QStringList text;
            for (int w = 0; w < 5 + static_cast<int>(rng.bounded(30)); ++w)
                text.append(words.at(static_cast<qsizetype>(rng.bounded(words.size()))));
            // Index 2 is the third page. It is stored as an empty string and, per the comment, not
            // stored in the index, so an article's page numbers can jump from 2 to 4.
            pages.append(p == 2 ? QString() : text.join(QLatin1Char(' '))); // a blank page is not stored
        }
        articles.append(pages);
    }
    {
        // The rows are inserted straight into journal_reviews inside one transaction, with a PDF
        // path that names no file. On a fresh database the IDs run 1 to 40 in order, which is why
        // the ranking check expects the title "Article <ID − 1>".
        Session session;
        session.begin();
        for (qsizetype a = 0; a < articles.size(); ++a) {
            Statement insert = session.prepare("INSERT INTO journal_reviews (title, authors, year, pdf_path, "
                                               "is_external) VALUES (?, 'A', '2020', ?, 1);");
            insert.bind(1, u"Article %1"_s.arg(a)).bind(2, u"x/%1.pdf"_s.arg(a)).run();
            // The pages are stored in the same transaction under the ID just inserted, so a record
            // and its pages are committed together.
            store_fulltext_pages(session, session.last_insert_id(), u"x/%1.pdf"_s.arg(a), articles.at(a));
        }
        session.commit();
    }
}

void TestFulltextSearch::queryForms_data()
{
    // Each row is a query and the titles it must find. An empty list means the query is valid but
    // matches nothing, and the error must still be empty.
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("titles");

    const QStringList none;
    QTest::newRow("one word") << u"leadership"_s << QStringList {u"Trust"_s};
    QTest::newRow("case folded") << u"LEADERSHIP"_s << QStringList {u"Trust"_s};
    QTest::newRow("diacritics folded in the text") << u"Muller"_s << QStringList {u"Engagement"_s};
    // Diacritics are folded, but two words mean AND. "naïve" appears only in Cafe and "müller"
    // only in Engagement, so no single article has both.
    QTest::newRow("diacritics folded in the query") << u"naïve müller"_s << none;
    QTest::newRow("diacritics folded both ways") << u"Simic"_s << QStringList {u"Engagement"_s};
    // Folding drops the accent but does no stemming. "cafés" becomes "cafes", which differs from
    // the text's "cafe".
    QTest::newRow("accented query, plain text") << u"cafés"_s << none;
    QTest::newRow("accented word") << u"cafe"_s << QStringList {u"Cafe"_s};
    QTest::newRow("phrase") << u"\"social capital\""_s << QStringList {u"Trust"_s};
    QTest::newRow("phrase across a line break")
        << u"\"utrecht work engagement scale\""_s << QStringList {u"Engagement"_s};
    // A phrase keeps word order. "capital social" never occurs, although both words are on the
    // Trust page.
    QTest::newRow("phrase words out of order") << u"\"capital social\""_s << none;
    QTest::newRow("typographic quotes") << u"\u201Csocial capital\u201D"_s << QStringList {u"Trust"_s};
    // Matches "Engagement"/"engagement" in the first article and "engaged" in Hiding.
    QTest::newRow("prefix") << u"engag*"_s << QStringList {u"Engagement"_s, u"Hiding"_s};
    QTest::newRow("phrase prefix") << u"\"knowledge hid\"*"_s << QStringList {u"Hiding"_s};
    QTest::newRow("two words mean AND") << u"trust leadership"_s << QStringList {u"Trust"_s};
    QTest::newRow("AND") << u"trust AND teams"_s << QStringList {u"Hiding"_s};
    QTest::newRow("OR") << u"müller OR hiding"_s << QStringList {u"Engagement"_s, u"Hiding"_s};
    QTest::newRow("NOT") << u"trust NOT knowledge"_s << QStringList {u"Trust"_s};
    // NOT binds tighter, so this reads cafe OR (trust NOT social). Trust falls out because its
    // page has "social", Hiding stays with "trust" and no "social", and Cafe matches "cafe". The
    // bracket row that follows gives the same set only because Cafe has no "social".
    QTest::newRow("NOT binds tighter than OR") << u"cafe OR trust NOT social"_s << QStringList {u"Cafe"_s, u"Hiding"_s};
    QTest::newRow("brackets") << u"(cafe OR trust) NOT social"_s << QStringList {u"Cafe"_s, u"Hiding"_s};
    QTest::newRow("NEAR") << u"knowledge NEAR employees"_s << QStringList {u"Hiding"_s};
    // In "Knowledge hiding among engaged employees", three words lie between "knowledge" and
    // "employees". NEAR/2 therefore fails while NEAR/3, and the plain NEAR row above, match.
    QTest::newRow("NEAR too far") << u"knowledge NEAR/2 employees"_s << none;
    QTest::newRow("NEAR close enough") << u"knowledge NEAR/3 employees"_s << QStringList {u"Hiding"_s};
    // In "Social capital rests on trust", two words separate the phrase from "trust", within the
    // distance of 5.
    QTest::newRow("NEAR group") << u"NEAR(trust \"social capital\", 5)"_s << QStringList {u"Trust"_s};
    // Only upper-case AND is an operator. Here "and" is a third word, and the Trust page contains
    // no "and".
    QTest::newRow("lower-case operators are words") << u"capital and trust"_s << none;
    QTest::newRow("hyphenated word") << u"covid-19"_s << QStringList {u"Cafe"_s};
    // The column filter and caret are not honoured. The query becomes the words title, trust and
    // climate, and no article holds "title".
    QTest::newRow("FTS5 syntax is only text") << u"title:trust ^climate"_s << none;
    // The ampersand and exclamation mark are dropped rather than read as AND and NOT, leaving
    // "trust climate". That is AND, which finds Trust, and the climate must not be excluded.
    QTest::newRow("tsquery operators are only text") << u"trust & !climate"_s << QStringList {u"Trust"_s};
    QTest::newRow("tsquery distance is only text") << u"trust <-> climate"_s << QStringList {u"Trust"_s};
    QTest::newRow("quote and backslash are only text") << u"leadership' trust\\"_s << QStringList {u"Trust"_s};
    // A lone hyphen is dropped rather than read as a NOT, leaving trust AND climate.
    QTest::newRow("stray punctuation ignored") << u"trust - climate"_s << QStringList {u"Trust"_s};
    QTest::newRow("no match") << u"photosynthesis"_s << none;
}

void TestFulltextSearch::queryForms()
{
    // init runs before every row, so each row builds the corpus into an empty database.
    QFETCH(QString, query);
    QFETCH(QStringList, titles);
    addCorpus();
    const FulltextResults results = search_fulltext(query);
    QVERIFY2(results.error.isEmpty(), qPrintable(results.error));
    QCOMPARE(titlesOf(results), QSet<QString>(titles.begin(), titles.end()));
    // Also catches a title counted twice, which the set comparison above would hide.
    QCOMPARE(results.total_articles, titles.size());
}

void TestFulltextSearch::malformedQueries_explainInPlainWords_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("explanation");

    // Each explanation is matched as a substring of the error, so the wording around it may change
    // freely.
    QTest::newRow("empty") << u""_s << u"Type a word or a phrase"_s;
    QTest::newRow("only spaces") << u"   "_s << u"Type a word or a phrase"_s;
    // The hyphen and ampersand are dropped like other stray punctuation, leaving no word at all.
    QTest::newRow("only punctuation") << u"- &"_s << u"Type a word or a phrase"_s;
    QTest::newRow("unclosed quote") << u"\"social capital"_s << u"quotation mark is not closed"_s;
    QTest::newRow("empty quotes") << u"trust \"\""_s << u"hold no word"_s;
    QTest::newRow("AND at the start") << u"AND trust"_s << u"AND needs a word or phrase on each side"_s;
    QTest::newRow("OR at the end") << u"trust OR"_s << u"OR needs a word or phrase on each side"_s;
    // With two operators in a row, the first one is the one reported as lacking a word on its
    // right.
    QTest::newRow("two operators") << u"trust AND OR climate"_s << u"AND needs"_s;
    QTest::newRow("NOT at the start") << u"NOT trust"_s << u"NOT needs a word or phrase on each side"_s;
    QTest::newRow("NEAR at the end") << u"trust NEAR"_s << u"NEAR needs"_s;
    QTest::newRow("NEAR with a bracket") << u"trust NEAR (a OR b)"_s << u"not brackets"_s;
    QTest::newRow("NEAR distance not a number") << u"trust NEAR/x climate"_s << u"whole number"_s;
    QTest::newRow("NEAR group with one word") << u"NEAR(trust)"_s << u"two or more words"_s;
    // A distance that is not a number is reported with the same message as a group of one word.
    QTest::newRow("NEAR group with a bad distance") << u"NEAR(trust climate, far)"_s << u"two or more words"_s;
    QTest::newRow("unclosed bracket") << u"(trust OR climate"_s << u"is not closed"_s;
    QTest::newRow("stray closing bracket") << u"trust) climate"_s << u"no opening bracket"_s;
    QTest::newRow("empty brackets") << u"trust ()"_s << u"hold nothing"_s;
    QTest::newRow("lone star") << u"trust *"_s << u"must follow the start of a word"_s;
    QTest::newRow("star inside a word") << u"en*gage"_s << u"can only end a word"_s;
}

void TestFulltextSearch::malformedQueries_explainInPlainWords()
{
    // The malformed query must give an explanation with no rows. The regular expression rejects
    // any engine wording (FTS5, SQL, "syntax error", MATCH) in any case. The per-article look-up
    // must also come back empty rather than fail.
    QFETCH(QString, query);
    QFETCH(QString, explanation);
    addCorpus();
    LogCapture log;
    const FulltextResults results = search_fulltext(query);
    QVERIFY2(results.error.contains(explanation), qPrintable(results.error));
    QVERIFY(results.articles.isEmpty());
    static const QRegularExpression technical(
        QStringLiteral("fts5|sql|syntax error|MATCH"), QRegularExpression::CaseInsensitiveOption);
    QVERIFY2(!technical.match(results.error).hasMatch(), qPrintable(results.error));
    QVERIFY(fulltext_article_pages(query, 1).isEmpty());
}

void TestFulltextSearch::ranking_snippetsAndPages()
{
    addCorpus();
    // "Many" has "burnout" three times on a short page 2 and once on page 4. "Once" has it a
    // single time on one long page. bm25 rewards the repetition and penalises the length, so Many
    // ranks first.
    const qint64 many = addArticle(QStringLiteral("Many"),
        {{QStringLiteral("Intro")}, {QStringLiteral("burnout burnout burnout among nurses")},
            {QStringLiteral("Nothing here")}, {QStringLiteral("burnout again")}});
    QVERIFY(addArticle(QStringLiteral("Once"),
        {{QStringLiteral("A long page about hospitals, shifts, wards, rosters and one case of burnout "
                         "among the staff of the night shift in winter")}}));

    const FulltextResults results = search_fulltext(QStringLiteral("burnout"));
    QCOMPARE(results.articles.size(), 2);
    const FulltextArticleHit &top = results.articles.first();
    QCOMPARE(top.article_id, many);
    QCOMPARE(top.authors, QStringLiteral("Ana Ruiz"));
    QCOMPARE(top.year, QStringLiteral("2021"));
    // Only pages 2 and 4 hold the word. Pages 1 and 3 are left out of the list.
    QCOMPARE(top.pages, (QList<int> {2, 4}));
    QCOMPARE(top.best.page, 2);
    // Every occurrence is wrapped in its own MATCH_START/MATCH_END pair, with plain spaces between
    // the pairs and the rest of the page after them.
    QCOMPARE(top.best.snippet,
        QString(MATCH_START + QStringLiteral("burnout") + MATCH_END + QLatin1Char(' ') + MATCH_START
            + QStringLiteral("burnout") + MATCH_END + QLatin1Char(' ') + MATCH_START + QStringLiteral("burnout")
            + MATCH_END + QStringLiteral(" among nurses")));

    // The per-article look-up lists matching pages in page order. plain_snippet strips the markers
    // from each snippet.
    const QList<FulltextPageHit> pages = fulltext_article_pages(QStringLiteral("burnout"), many);
    QCOMPARE(pages.size(), 2);
    QCOMPARE(pages.at(0).page, 2);
    QCOMPARE(pages.at(1).page, 4);
    QCOMPARE(plain_snippet(pages.at(1).snippet), QStringLiteral("burnout again"));

    // The phrase split over two lines is shown on one line, its page named.
    const FulltextResults phrase = search_fulltext(QStringLiteral("\"utrecht work engagement scale\""));
    QCOMPARE(phrase.articles.size(), 1);
    QCOMPARE(phrase.articles.first().best.page, 2);
    QVERIFY(!phrase.articles.first().best.snippet.contains(QLatin1Char('\n')));

    // The plain-text list: a head line per article, then its pages.
    QHash<qint64, QList<FulltextPageHit>> perArticle;
    perArticle.insert(many, pages);
    const QString text = fulltext_results_as_text(results, perArticle);
    QVERIFY2(text.startsWith(QStringLiteral("Many \u2014 Ana Ruiz (2021)\n    p. 2: burnout burnout burnout among "
                                            "nurses\n    p. 4: burnout again\nOnce \u2014 Ana Ruiz (2021)\n")),
        qPrintable(text));
    QVERIFY(!text.contains(MATCH_START) && !text.contains(MATCH_END));

    // The main filter's "Include full text": its words as one phrase, the
    // last one perhaps unfinished.
    const auto matching = [](const char *filter) {
        return fulltext_matching_articles(fulltext_filter_query(QString::fromUtf8(filter))).value_or(QSet<qint64> {-1});
    };
    QCOMPARE(matching("Burnout aga"), QSet<qint64> {many});
    QCOMPARE(matching("burnout among").size(), 2);
    QCOMPARE(matching("among burnout"), QSet<qint64> {});

    // A limit keeps the best rows and still counts them all.
    const FulltextResults limited = search_fulltext(QStringLiteral("burnout"), 1);
    QCOMPARE(limited.articles.size(), 1);
    QCOMPARE(limited.total_articles, 2);
}

void TestFulltextSearch::ranking_matchesTheGroupedReference_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("limit");
    // A limit of 7 cuts the list, 200 exceeds any match count, and 0 shows no row while the total
    // must still be counted.
    QTest::newRow("word on most pages, cut") << u"the"_s << 7;
    QTest::newRow("word on most pages, all") << u"the"_s << 200;
    QTest::newRow("rarer word") << u"trust"_s << 5;
    QTest::newRow("phrase") << u"\"the trust\""_s << 4;
    QTest::newRow("prefix") << u"lea*"_s << 3;
    QTest::newRow("NEAR") << u"trust NEAR/2 climate"_s << 200;
    QTest::newRow("no row shown") << u"the"_s << 0;
}

// The ranking against the same ranking done by SQL alone (each article's best
// page by bm25, equal scores by article id), on generated pages where some
// articles are copies of others, so that equal scores occur.
void TestFulltextSearch::ranking_matchesTheGroupedReference()
{
    QFETCH(QString, query);
    QFETCH(int, limit);
    if (testing::on_postgres())
        QSKIP("The reference is SQLite's bm25");
    addGeneratedCorpus();

    // The reference query runs on the same FTS string the search itself builds from the query.
    const QString fts = parse_fulltext_query(query).fts;
    QList<FulltextArticleHit> expected;
    {
        Session session;
        // The MATERIALIZED hits table keeps one row per matching page. bm25 gives lower (more
        // negative) scores to better matches, so min() is each article's best page. Ties, which
        // the copied articles produce, are broken by article ID.
        Statement reference = session.prepare(
            "WITH hits AS MATERIALIZED (SELECT p.article_id AS article_id, bm25(fulltext_index) AS score, "
            "p.page_no AS page_no FROM fulltext_index JOIN fulltext_pages p ON p.id = fulltext_index.rowid "
            "WHERE fulltext_index MATCH ?) "
            "SELECT article_id, min(score) AS best, group_concat(page_no) FROM hits GROUP BY article_id "
            "ORDER BY best, article_id;");
        reference.bind(1, fts);
        while (reference.step()) {
            FulltextArticleHit hit;
            hit.article_id = reference.int64(0);
            // group_concat returns the page numbers as comma-separated text in no promised order,
            // so they are parsed and sorted.
            for (const QString &page : reference.text(2).split(QLatin1Char(',')))
                hit.pages.append(page.toInt());
            std::sort(hit.pages.begin(), hit.pages.end());
            expected.append(hit);
        }
    }
    // Guards against a query that matches too little for the order to mean anything.
    QVERIFY(expected.size() >= 3);

    const FulltextResults results = search_fulltext(query, limit);
    QVERIFY2(results.error.isEmpty(), qPrintable(results.error));
    QCOMPARE(results.total_articles, expected.size());
    // For example, "the" with a limit of 7 shows 7 rows, while "trust NEAR/2 climate" with 200
    // shows every match.
    QCOMPARE(results.articles.size(), std::min<qsizetype>(limit, expected.size()));
    for (qsizetype i = 0; i < results.articles.size(); ++i) {
        const FulltextArticleHit &hit = results.articles.at(i);
        QCOMPARE(hit.article_id, expected.at(i).article_id);
        QCOMPARE(hit.pages, expected.at(i).pages);
        // Relies on addGeneratedCorpus naming the record with ID n "Article n−1".
        QCOMPARE(hit.title, u"Article %1"_s.arg(hit.article_id - 1));
        QVERIFY(hit.pages.contains(hit.best.page));
        QVERIFY2(hit.best.snippet.contains(MATCH_START), qPrintable(hit.best.snippet));
        // The best page's snippet is that page's own.
        const QList<FulltextPageHit> pages = fulltext_article_pages(query, hit.article_id);
        const auto best = std::find_if(
            pages.begin(), pages.end(), [&](const FulltextPageHit &page) { return page.page == hit.best.page; });
        QVERIFY(best != pages.end());
        QCOMPARE(hit.best.snippet, best->snippet);
    }
}

void TestFulltextSearch::pageScores_equalBm25_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("word on most pages") << u"the"_s;
    QTest::newRow("rarer word") << u"nurses"_s;
    QTest::newRow("phrase") << u"\"the trust\""_s;
    QTest::newRow("prefix") << u"lea*"_s;
    QTest::newRow("AND") << u"the AND climate"_s;
    QTest::newRow("OR") << u"nurses OR teams OR the"_s;
    QTest::newRow("NOT") << u"the NOT trust"_s;
    QTest::newRow("NEAR") << u"trust NEAR/2 climate"_s;
    QTest::newRow("NEAR group with a phrase") << u"NEAR(\"the trust\" of, 3)"_s;
    QTest::newRow("no match") << u"photosynthesis"_s;
}

// Every matching page with the score FTS5's own bm25() gives it, to the last
// bit, and with its article and page number.
void TestFulltextSearch::pageScores_equalBm25()
{
    QFETCH(QString, query);
    if (testing::on_postgres())
        QSKIP("FTS5's bm25 is SQLite's");
    addGeneratedCorpus();
    const QString fts = parse_fulltext_query(query).fts;
    Session session;
    QList<FulltextHit> hits;
    // The hits are collected in the order they are delivered. The reference below is ordered by
    // rowid, so delivery must follow rowid order too.
    QVERIFY(for_each_fulltext_hit(session, fts, nullptr, [&](const FulltextHit &hit) { hits.append(hit); }));
    Statement reference = session.prepare(
        "SELECT fulltext_index.rowid, p.article_id, p.page_no, bm25(fulltext_index) FROM fulltext_index "
        "JOIN fulltext_pages p ON p.id = fulltext_index.rowid WHERE fulltext_index MATCH ? "
        "ORDER BY fulltext_index.rowid;");
    reference.bind(1, fts);
    qsizetype i = 0;
    for (; reference.step(); ++i) {
        QVERIFY(i < hits.size());
        const FulltextHit &hit = hits.at(i);
        QCOMPARE(hit.row, reference.int64(0));
        QCOMPARE(hit.article_id, reference.int64(1));
        QCOMPARE(hit.page_no, static_cast<int>(reference.int64(2)));
        // The scores are compared exactly, not within a tolerance. The message prints 17
        // significant digits, enough to tell any two doubles apart.
        QVERIFY2(hit.score == reference.real(3),
            qPrintable(u"row %1: %2 against bm25 %3"_s.arg(hit.row)
                           .arg(hit.score, 0, 'g', 17)
                           .arg(reference.real(3), 0, 'g', 17)));
    }
    // Catches hits beyond the reference's rows. For the "no match" row both sides are empty.
    QCOMPARE(hits.size(), i);
}

void TestFulltextSearch::articlesPages_equalEachArticleLookedUpAlone_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("word") << u"the"_s;
    QTest::newRow("prefix") << u"lea*"_s;
    QTest::newRow("phrase prefix") << u"\"the t\"*"_s;
}

// The pages of several articles at once (one pass for a prefix query) are
// those each article's own look-up in SQL finds, with their snippets; other
// articles' pages stay out.
void TestFulltextSearch::articlesPages_equalEachArticleLookedUpAlone()
{
    QFETCH(QString, query);
    if (testing::on_postgres())
        QSKIP("The reference is SQLite's own look-up");
    addGeneratedCorpus();
    const QString fts = parse_fulltext_query(query).fts;
    // A mix of articles, including copies (9 and 14 repeat 8 and 13). ID 999 does not exist, and
    // some of the others may not match. Only articles with a matching page get a key below.
    const QList<qint64> ids = {2, 3, 7, 8, 9, 20, 38, 999};
    QHash<qint64, QList<FulltextPageHit>> expected;
    {
        Session session;
        Statement reference
            = session.prepare("SELECT p.page_no, snippet(fulltext_index, 0, ?, ?, '\u2026', 24) FROM fulltext_index "
                              "JOIN fulltext_pages p ON p.id = fulltext_index.rowid WHERE fulltext_index MATCH ? "
                              "AND p.article_id = ? ORDER BY p.page_no;");
        for (const qint64 id : ids) {
            // The prepared statement is reset before each ID so it can be rebound and stepped
            // again.
            reference.reset();
            reference.bind(1, QString(MATCH_START)).bind(2, QString(MATCH_END)).bind(3, fts).bind(4, id);
            while (reference.step())
                expected[id].append(
                    FulltextPageHit {static_cast<int>(reference.int64(0)), reference.text(1).simplified()});
        }
    }
    QVERIFY(expected.size() >= 4);
    const QHash<qint64, QList<FulltextPageHit>> pages = fulltext_articles_pages(query, ids);
    // Equal key counts mean that articles without matching pages, and the unknown ID, get no entry
    // at all.
    QCOMPARE(pages.keys().size(), expected.size());
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        const QList<FulltextPageHit> found = pages.value(it.key());
        QCOMPARE(found.size(), it->size());
        for (qsizetype i = 0; i < found.size(); ++i) {
            QCOMPARE(found.at(i).page, it->at(i).page);
            QCOMPARE(found.at(i).snippet, it->at(i).snippet);
        }
        QCOMPARE(fulltext_article_pages(query, it.key()).size(), it->size());
    }
}

void TestFulltextSearch::cancelledSearch_returnsNothing()
{
    addCorpus();
    // The flag is set before the call, so the search must stop before returning any row.
    const std::atomic<bool> cancel = true;
    const FulltextResults results = search_fulltext(QStringLiteral("trust"), 200, &cancel);
    QVERIFY(results.cancelled);
    QVERIFY(results.error.isEmpty());
    QVERIFY(results.articles.isEmpty());
    QCOMPARE(results.total_articles, 0);
    // The same query without a flag finds Trust and Hiding, showing that the cancelled call left
    // nothing behind.
    QCOMPARE(search_fulltext(QStringLiteral("trust"), 200).total_articles, 2);
}

void TestFulltextSearch::index_followsReviewReplaceAndDelete()
{
    // A review stores the pages with the record.
    const qint64 id = addArticle(QStringLiteral("Stored"), {{QStringLiteral("alpha wording")}});
    QVERIFY(id > 0);
    QCOMPARE(search_fulltext(QStringLiteral("alpha")).total_articles, 1);
    QVERIFY(fulltext_pending_articles().isEmpty());

    // A save that fails leaves no pages behind (the same bytes again).
    const QString copy = m_env->path() + QStringLiteral("/src/1.pdf");
    const std::optional<QStringList> copyPages = extract_page_texts_from_pdf(copy);
    // Saving the same bytes under another title is refused, and the single page row of "Stored"
    // must still be the only one.
    QVERIFY(!save_review_and_attach(articleDict(QStringLiteral("Twice")), copy, nullptr, copyPages));
    QCOMPARE(scalar("SELECT count(*) FROM fulltext_pages;"), 1);

    // Replace PDF with the new pages: the old text is gone, the new is found.
    const QString second = m_env->path() + QStringLiteral("/src/second.pdf");
    QVERIFY(testing::write_text_pdf(second, {{QStringLiteral("beta wording")}, {QStringLiteral("gamma page")}}));
    // The pages passed with the new PDF replace the old ones. "gamma" is on the second page, so
    // best.page is 2.
    QVERIFY(attach_pdf_to_record(id, second, extract_page_texts_from_pdf(second)));
    QCOMPARE(search_fulltext(QStringLiteral("alpha")).total_articles, 0);
    QCOMPARE(search_fulltext(QStringLiteral("gamma")).articles.value(0).best.page, 2);
    checkIndexIntegrity();

    // Replace PDF without pages: the old pages go, the article waits for
    // the background indexer.
    const QString third = m_env->path() + QStringLiteral("/src/third.pdf");
    QVERIFY(testing::write_text_pdf(third, {{QStringLiteral("delta wording")}}));
    // Without page texts the old pages are removed and the article becomes pending. index_article
    // then indexes it directly, without starting the background indexer.
    QVERIFY(attach_pdf_to_record(id, third));
    QCOMPARE(search_fulltext(QStringLiteral("beta")).total_articles, 0);
    QCOMPARE(fulltext_pending_articles().size(), 1);
    QVERIFY(FulltextIndexer::index_article(id));
    QCOMPARE(search_fulltext(QStringLiteral("delta")).total_articles, 1);

    // A failed Replace PDF (unknown record) changes nothing.
    QVERIFY(!attach_pdf_to_record(id + 100, second, extract_page_texts_from_pdf(second)));
    QCOMPARE(search_fulltext(QStringLiteral("beta")).total_articles, 0);

    // Delete takes the pages and the state along.
    const qint64 other = addArticle(QStringLiteral("Other"), {{QStringLiteral("delta elsewhere")}});
    // Both articles hold "delta", so after the delete only the other one may be found, and no
    // state or page row may remain for the deleted ID.
    QVERIFY(delete_review_by_id(id));
    const FulltextResults left = search_fulltext(QStringLiteral("delta"));
    QCOMPARE(left.total_articles, 1);
    QCOMPARE(left.articles.first().article_id, other);
    QCOMPARE(
        scalar("SELECT count(*) FROM fulltext_state WHERE article_id NOT IN (SELECT id FROM journal_reviews);"), 0);
    QCOMPARE(orphanPages(), 0);
    checkIndexIntegrity();
}

void TestFulltextSearch::backgroundIndexer_indexesWhatIsMissing_andRecordsUnreadableFiles()
{
    // Saved without page texts, so it is pending.
    const qint64 plain = addArticle(QStringLiteral("Later"), {{QStringLiteral("epsilon text")}}, false);
    const qint64 scanned = [&] {
        const QString path = m_env->path() + QStringLiteral("/src/scan.pdf");
        testing::write_pdf(path, {testing::PdfPageSpec {{}, true}});
        qint64 id = 0;
        save_review_and_attach(articleDict(QStringLiteral("Scanned")), path, &id);
        return id;
    }();
    const qint64 broken = [&] {
        const QString path = m_env->path() + QStringLiteral("/src/broken.pdf");
        testing::write_non_pdf(path);
        qint64 id = 0;
        save_review_and_attach(articleDict(QStringLiteral("Broken")), path, &id);
        return id;
    }();
    // A legacy record: its PDF lives in the database row only.
    const QString legacyPath = m_env->path() + QStringLiteral("/src/legacy.pdf");
    QVERIFY(testing::write_text_pdf(legacyPath, {{QStringLiteral("zeta legacy")}}));
    QFile legacyFile(legacyPath);
    QVERIFY(legacyFile.open(QIODevice::ReadOnly));
    // The legacy row has PDF bytes in pdf_data and no file on disk. The indexer must read those
    // bytes.
    const qint64 legacy = testing::insert_row({{QStringLiteral("title"), QStringLiteral("Legacy")},
        {QStringLiteral("authors"), QStringLiteral("Old")}, {QStringLiteral("pdf_data"), legacyFile.readAll()}});
    // A record without a PDF is never pending, which is why the count is 4 and not 5.
    testing::insert_review(QStringLiteral("No PDF at all"));
    QVERIFY(plain > 0 && scanned > 0 && broken > 0);
    QCOMPARE(fulltext_pending_articles().size(), 4);

    LogCapture log;
    FulltextIndexer indexer;
    QSignalSpy progress(&indexer, &FulltextIndexer::progress);
    QSignalSpy finished(&indexer, &FulltextIndexer::finished);
    // start() returns the number of pending articles queued. progress fires once per article, its
    // last emission carrying 4 and 4. Of the four, two are readable and two are not, and finished
    // carries 2 and 2.
    QCOMPARE(indexer.start(), 4);
    QVERIFY(finished.wait(60000));
    QCOMPARE(progress.size(), 4);
    QCOMPARE(progress.last().at(0).toInt(), 4);
    QCOMPARE(progress.last().at(1).toInt(), 4);
    QCOMPARE(finished.first().at(0).toInt(), 2);
    QCOMPARE(finished.first().at(1).toInt(), 2);
    QCOMPARE(indexer.unreadable_count(), 2);

    QCOMPARE(search_fulltext(QStringLiteral("epsilon")).articles.value(0).article_id, plain);
    QCOMPARE(search_fulltext(QStringLiteral("zeta")).articles.value(0).article_id, legacy);
    QVERIFY(LogCapture::has(QtWarningMsg,
        QStringLiteral("Full-text index: the PDF of article ID %1 cannot be read (no text layer").arg(scanned)));
    QVERIFY(LogCapture::has(
        QtWarningMsg, QStringLiteral("Full-text index: the PDF of article ID %1 cannot be read (").arg(broken)));
    const FulltextCounts counts = fulltext_counts();
    QCOMPARE(counts.indexed_articles, 2);
    QCOMPARE(counts.unreadable_articles, 2);

    // Nothing left: unreadable files are not tried again at the next start.
    QCOMPARE(indexer.start(), 0);
    checkIndexIntegrity();
}

// Two programs on one library index the same article at once: the second
// replaces the first's pages when the first has committed.
void TestFulltextSearch::twoIndexersOfOneArticle_leaveOneCopyOfItsPages()
{
    // Saved without pages, so the only page rows come from the two writers below.
    const qint64 id = addArticle(QStringLiteral("Shared"), {{QStringLiteral("omega text")}}, false);
    QVERIFY(id > 0);
    const QStringList pages = {QStringLiteral("omega text"), QStringLiteral("second page")};
    {
        Session first;
        // The first transaction stays open after storing, so the second writer has to wait for it.
        first.begin();
        store_fulltext_pages(first, id, QStringLiteral("x.pdf"), pages);
        // The second writer works in its own thread with its own session. It stores the same two
        // pages and commits only after the first has committed.
        std::thread second([id, &pages] {
            Session session;
            session.begin();
            store_fulltext_pages(session, id, QStringLiteral("x.pdf"), pages);
            session.commit();
        });
        QThread::msleep(300); // the second is waiting for the record by now
        first.commit();
        second.join();
    }
    // Two rows means one copy of the two pages, not four rows from two copies. "omega" is found on
    // page 1 only.
    QCOMPARE(scalar("SELECT count(*) FROM fulltext_pages;"), 2);
    QCOMPARE(search_fulltext(QStringLiteral("omega")).articles.value(0).pages, QList<int> {1});
    checkIndexIntegrity();
}

void TestFulltextSearch::killedWhileIndexing_leavesAConsistentIndex_andARerunCompletes()
{
    // The articles are saved without page texts, so all 24 are pending for the child.
    constexpr int FILES = 24;
    for (int i = 0; i < FILES; ++i) {
        const QString path = m_env->path() + QStringLiteral("/src/k%1.pdf").arg(i);
        QVERIFY(writeTwoPageArticle(path, i));
        QVERIFY(save_review_and_attach(articleDict(QStringLiteral("K%1").arg(i)), path));
    }
    // The parent holds no connection while the child writes.
    dispose_db();
    // A fixed seed makes the kill delays the same on every run. They fall between 150 and 899 ms,
    // since the upper bound is excluded.
    QRandomGenerator generator(20261215);
    constexpr int KILLS = 8;
    for (int i = 0; i < KILLS; ++i) {
        QProcess child;
        child.setStandardOutputFile(QProcess::nullDevice());
        child.setStandardErrorFile(QProcess::nullDevice());
        // The child is this same executable. main sends it to runChildIndexer when it sees
        // --child-index, followed by the environment's program directory.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child-index"), m_env->program_dir()});
        QVERIFY(child.waitForStarted());
        QThread::msleep(generator.bounded(150, 900));
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished());

        // After each kill the database is reopened, checked and closed again before the next child
        // starts.
        init_db();
        checkIndexIntegrity();
        QCOMPARE(orphanPages(), 0);
        // An article is either whole (both pages) or not indexed at all.
        QCOMPARE(scalar("SELECT count(*) FROM fulltext_state s WHERE (SELECT count(*) FROM fulltext_pages p "
                        "WHERE p.article_id = s.article_id) <> 2;"),
            0);
        dispose_db();
    }

    // The child's last round may have finished before the kill, leaving nothing pending. In that
    // case start() returns 0, no finished signal comes, and so none is waited for.
    init_db();
    FulltextIndexer indexer;
    QSignalSpy finished(&indexer, &FulltextIndexer::finished);
    if (indexer.start() > 0)
        QVERIFY(finished.wait(60000));
    // Each article must be indexed and found by its own marker word, so no kill left an article
    // lost or half-stored.
    QCOMPARE(fulltext_counts().indexed_articles, FILES);
    for (int i = 0; i < FILES; ++i)
        QCOMPARE(
            search_fulltext(QStringLiteral("marker%1").arg(i)).articles.value(0).title, QStringLiteral("K%1").arg(i));
    checkIndexIntegrity();
}

void TestFulltextSearch::realPdfs_areFoundByPhrasesFromTheirPages()
{
    // The folder of real PDFs is optional. Without it the test is skipped, not failed.
    const QString folder = testing::shared_dir() + QStringLiteral("/realpdfs");
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        QSKIP("../shared/realpdfs is absent");

    // A phrase of five plain words from a page of the second half, the
    // page's line breaks included.
    static const QRegularExpression plainWord(QStringLiteral("^[A-Za-z]+$"));
    int found = 0;
    for (const QString &name : files) {
        const QString path = folder + QLatin1Char('/') + name;
        const std::optional<QStringList> pages = extract_page_texts_from_pdf(path);
        QVERIFY2(pages, qPrintable(name));
        qint64 id = 0;
        QVERIFY2(save_review_and_attach(articleDict(name), path, &id, pages), qPrintable(name));

        // From the middle page on, the first page with such a run.
        int pageIndex = -1;
        QString phrase;
        // The pages are split on any whitespace, so a run may cross a line break. The scan starts
        // at the middle page and, within a page, at a third of its words. Stopping at start + 5 <
        // size leaves the last word out. For a page of 30 words, starts run from 10 to 24.
        for (int page = static_cast<int>(pages->size() / 2); page < pages->size() && phrase.isEmpty(); ++page) {
            const QStringList words = pages->at(page).split(QRegularExpression(QStringLiteral("\\s+")));
            for (qsizetype start = words.size() / 3; start + 5 < words.size() && phrase.isEmpty(); ++start) {
                const QStringList run = words.mid(start, 5);
                if (std::all_of(
                        run.begin(), run.end(), [](const QString &w) { return plainWord.match(w).hasMatch(); })) {
                    phrase = run.join(QLatin1Char(' '));
                    pageIndex = page;
                }
            }
        }
        if (phrase.isEmpty()) {
            qInfo("%s: no run of five plain words in its second half (garbled text)", qPrintable(name));
            continue;
        }
        const FulltextResults results = search_fulltext(QLatin1Char('"') + phrase + QLatin1Char('"'));
        QVERIFY2(results.error.isEmpty(), qPrintable(results.error));
        const auto hit = std::find_if(results.articles.begin(), results.articles.end(),
            [id](const FulltextArticleHit &h) { return h.article_id == id; });
        QVERIFY2(hit != results.articles.end(), qPrintable(name + QStringLiteral(": ") + phrase));
        // pageIndex counts from 0 while result pages count from 1, so page index 3 is expected as
        // page 4.
        QVERIFY2(hit->pages.contains(pageIndex + 1), qPrintable(name + QStringLiteral(": ") + phrase));
        ++found;
    }
    // One file may have no usable run, or its run may not be found. Every file must still extract
    // and save.
    QVERIFY(found >= files.size() - 1);
    checkIndexIntegrity();
}

int main(int argc, char *argv[])
{
    // The offscreen platform lets QGuiApplication start without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype child = arguments.indexOf(QStringLiteral("--child-index"));
    // A missing program directory after the flag comes through as an empty string.
    if (child >= 0)
        return runChildIndexer(arguments.value(child + 1));
    TestFulltextSearch test;
    // Sets the source path that Qt Test uses to find test data.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fulltext_search.moc"
