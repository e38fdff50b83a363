/*
 * Tests the recommendation engine's search and its vector cache, using a counting fake model and a
 * fresh database for each test. init creates the environment and the database and installs a
 * loader that returns a shared fake, so tests can read its calls and set its failure points;
 * cleanup stops background work, resumes embedding and disposes of the database, in that order.
 * Helpers store minimal article rows and build the expected progress sequence. The tests compare
 * the fake's batch sizes, the progress reports and vector_store counts to show which texts were
 * embedded and which vectors came from the cache.
 */
#include "embeddings/recommendation_engine.h"
#include "embeddings/vector_store.h"
#include "record_fixtures.h"
#include "store/db_handler.h"
#include "store/session.h"
#include "test_env.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>

using namespace pelorin;

namespace {

// Counts its calls and gives each text a vector of its letter counts, so
// that equal texts get equal vectors.
class FakeModel final : public EmbeddingModel
{
public:
    // Failed and interrupted calls are not recorded, so the index of the next call always equals
    // calls.size().
    QList<qsizetype> calls; // number of texts per call
    // Index of the call that throws EmbeddingError; the default of -1 never matches.
    int fail_on_call = -1;
    int interrupt_on_call = -1; // a termination signal arrives during this call
    // Returned as the model identity; changing it makes the stored vectors belong to another
    // model.
    QString id = QStringLiteral("fake-1");

    QString identity() const override { return id; }

    // Maps each text to 27 counts: indices 0 to 25 for the letters a to z after lowercasing, and
    // index 26 for every other character plus 0.5. For example, "Ab!" gives 1 at index 0, 1 at
    // index 1 and 1.5 at index 26.
    QList<EmbeddingVector> encode(const QStringList &texts) override
    {
        // The check comes before the call is recorded, so a failing call leaves calls unchanged.
        if (calls.size() == fail_on_call)
            throw EmbeddingError(std::string("model failure"));
        if (calls.size() == interrupt_on_call) {
            // What the runtime does when the signal lands mid-batch.
            interrupt_embedding();
            throw EmbeddingInterrupted();
        }
        calls.append(texts.size());
        QList<EmbeddingVector> out;
        for (const QString &text : texts) {
            EmbeddingVector v(27, 0.0f);
            for (const QChar c : text.toLower())
                v[c.isLetter() && c.unicode() >= 'a' && c.unicode() <= 'z' ? c.unicode() - 'a' : 26] += 1.0f;
            v[26] += 0.5f; // never a zero vector
            out.append(v);
        }
        return out;
    }
};

// Starts from the fixture record and overrides the summary only when one is given, so an empty
// argument keeps the fixture's summary.
JournalReview article(qint64 id, const QString &title, const QString &summary = {})
{
    JournalReview r = testing::make_record(id, title);
    if (!summary.isEmpty())
        r.summary = summary;
    return r;
}

// Stores the records' rows (only the columns the article text uses).
void store_rows(const QList<JournalReview> &records)
{
    // All rows go in one transaction. INSERT OR REPLACE lets tests call this again with edited
    // records to change the stored text.
    Session session;
    session.begin();
    for (const JournalReview &r : records) {
        Statement insert = session.prepare("INSERT OR REPLACE INTO journal_reviews (id, title, authors, summary) "
                                           "VALUES (?, ?, '', ?);");
        insert.bind(1, r.id).bind(2, r.title).bind(3, r.summary).run();
    }
    session.commit();
}

// Stores count records with consecutive ids from first_id, titled "Article <id>"; for example,
// stored_articles(3) gives ids 1, 2 and 3.
QList<JournalReview> stored_articles(int count, int first_id = 1)
{
    QList<JournalReview> out;
    for (int i = 0; i < count; ++i)
        out.append(article(first_id + i, QStringLiteral("Article %1").arg(first_id + i)));
    store_rows(out);
    return out;
}

using Progress = QList<std::pair<int, int>>;

// One report per article, from 0 done up to total; for example, total 2 gives (0,2), (1,2), (2,2).
Progress expected_progress(int total)
{
    Progress p;
    for (int i = 0; i <= total; ++i)
        p.append({i, total});
    return p;
}

// Ids of the results, in ranked order.
QList<qint64> ids(const QList<Recommendation> &results)
{
    QList<qint64> out;
    for (const auto &r : results)
        out.append(r.article.id);
    return out;
}

} // namespace

class TestRecommendationEngine : public QObject
{
    Q_OBJECT

private:
    // Shared with the loader lambda, so tests can inspect and reconfigure the model the engine
    // uses.
    std::shared_ptr<FakeModel> m_model;
    std::unique_ptr<testing::TestEnvironment> m_env;

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<testing::TestEnvironment>();
        init_db();
        m_model = std::make_shared<FakeModel>();
        // The lambda holds its own copy of the pointer, so replacing m_model has no effect until
        // the loader is set again, as firstSearch does.
        set_embedding_model_loader([model = m_model] { return model; });
    }

    void cleanup()
    {
        // Background embedding is stopped before the database is disposed, and resume_embedding
        // clears any interruption a test left behind.
        stop_background_embedding();
        resume_embedding();
        dispose_db();
        m_env.reset();
    }

    void cleanupTestCase() { set_embedding_model_loader({}); }

    // The article text joins title, summary, key findings, research gaps and methodology with ". "
    // even when fields are empty, and leaves out authors. expand_query returns its input unchanged
    // and turns a null query into an empty, non-null string.
    void articleText_joinsFiveFieldsKeepingEmptySeparators()
    {
        JournalReview r = article(1, QStringLiteral("Title"));
        QCOMPARE(get_article_text(r), QStringLiteral("Title. . . . "));
        r.summary = QStringLiteral("S");
        r.key_findings = QStringLiteral("K");
        r.identified_research_gaps = QStringLiteral("G");
        r.methodology = QStringLiteral("M");
        r.authors = QStringLiteral("not used");
        QCOMPARE(get_article_text(r), QStringLiteral("Title. S. K. G. M"));
        QCOMPARE(expand_query(QString()), QStringLiteral(""));
        QVERIFY(!expand_query(QString()).isNull());
        QCOMPARE(expand_query(QStringLiteral(" as typed ")), QStringLiteral(" as typed "));
    }

    // 70 articles and the query take four calls: the query alone, then batches of 32, 32 and 6.
    // The second search finds all 70 vectors stored and embeds only the query, yet reports the
    // same progress.
    void firstSearch_embedsInBatchesOf32_laterSearchesOnlyTheQuery()
    {
        const QList<JournalReview> articles = stored_articles(70);

        Progress progress;
        const auto record = [&progress](int done, int total) { progress.append({done, total}); };
        recommend_articles(QStringLiteral("query"), articles, 5, record);
        QCOMPARE(m_model->calls, (QList<qsizetype> {1, 32, 32, 6}));
        QCOMPARE(progress, expected_progress(70));
        QCOMPARE(vector_store::count(), 70);

        progress.clear();
        m_model->calls.clear();
        recommend_articles(QStringLiteral("query"), articles, 5, record);
        QCOMPARE(m_model->calls, (QList<qsizetype> {1}));
        QCOMPARE(progress, expected_progress(70));

        // Records loaded afresh, and a model loaded afresh, find their vectors.
        const QList<JournalReview> reloaded = get_all_reviews();
        QCOMPARE(reloaded.size(), 70);
        // The new fake has the same identity, so the stored vectors still match it.
        m_model = std::make_shared<FakeModel>();
        set_embedding_model_loader([model = m_model] { return model; });
        recommend_articles(QStringLiteral("query"), reloaded, 5);
        QCOMPARE(m_model->calls, (QList<qsizetype> {1}));
    }

    // Article 2 is embedded first. The next search over all three embeds only articles 1 and 3, in
    // one batch of 2, while progress still counts all three and article 2's vector stays as it
    // was.
    void newArticlesAreCountedBeforeCachedOnes()
    {
        const QList<JournalReview> articles
            = {article(1, QStringLiteral("a")), article(2, QStringLiteral("b")), article(3, QStringLiteral("c"))};
        store_rows(articles);
        recommend_articles(QStringLiteral("q"), {articles[1]}, 5);
        // Copied, so the later comparison is against the values from before the second search.
        const std::vector<float> stored = vector_store::find(2)->values;
        m_model->calls.clear();
        Progress progress;
        recommend_articles(QStringLiteral("q"), articles, 5, [&](int d, int t) { progress.append({d, t}); });
        QCOMPARE(m_model->calls, (QList<qsizetype> {1, 2}));
        QCOMPARE(progress, expected_progress(3));
        QVERIFY(vector_store::find(2)->values == stored); // not embedded a second time
    }

    void storedVectors_serveOnlyTheSameTextAndModel_data()
    {
        QTest::addColumn<QString>("change");
        // The query always comes first, followed by at most one batch holding the texts that need
        // embedding.
        QTest::addColumn<QList<qsizetype>>("calls"); // the second search's model calls
        QTest::addColumn<qint64>("stored"); // vectors stored afterwards
        QTest::newRow("same text") << QStringLiteral("none") << QList<qsizetype> {1} << qint64(3);
        QTest::newRow("changed text") << QStringLiteral("text") << QList<qsizetype> {1, 1} << qint64(3);
        // A new model identity makes all three stored vectors unusable, so all three are embedded
        // again.
        QTest::newRow("another model") << QStringLiteral("model") << QList<qsizetype> {1, 3} << qint64(3);
        // Deleting the record also drops its vector, which leaves 2 stored and only the query to
        // embed.
        QTest::newRow("deleted record") << QStringLiteral("delete") << QList<qsizetype> {1} << qint64(2);
        QTest::newRow("database from before the cache")
            << QStringLiteral("old database") << QList<qsizetype> {1, 3} << qint64(3);
    }

    // Stores three articles, optionally searches once to fill the cache, and applies one change.
    // The test then checks the second search's calls, the stored count and that every remaining
    // article is ranked; a third search must embed only the query.
    void storedVectors_serveOnlyTheSameTextAndModel()
    {
        QFETCH(QString, change);
        QFETCH(QList<qsizetype>, calls);
        QFETCH(qint64, stored);
        QList<JournalReview> articles = {article(1, QStringLiteral("one"), QStringLiteral("first")),
            article(2, QStringLiteral("two"), QStringLiteral("second")), article(3, QStringLiteral("three"))};
        store_rows(articles);
        if (change == QLatin1String("old database")) {
            QCOMPARE(vector_store::count(), 0); // no table yet, and nothing fails
        } else {
            recommend_articles(QStringLiteral("q"), articles, 5);
            QCOMPARE(vector_store::count(), 3);
        }

        if (change == QLatin1String("text")) {
            // Only article 2's text changes, so exactly one article is embedded again.
            articles[1].summary = QStringLiteral("second, revised");
            store_rows(articles);
        } else if (change == QLatin1String("model")) {
            m_model->id = QStringLiteral("fake-2");
        } else if (change == QLatin1String("delete")) {
            QVERIFY(delete_review_by_id(2));
            QVERIFY(!vector_store::find(2));
            articles.removeAt(1);
        }
        m_model->calls.clear();
        const auto results = recommend_articles(QStringLiteral("second revised"), articles, 5);
        QCOMPARE(m_model->calls, calls);
        QCOMPARE(vector_store::count(), stored);
        QCOMPARE(results.size(), articles.size());

        // What the second search stored is served to a third.
        m_model->calls.clear();
        recommend_articles(QStringLiteral("q"), articles, 5);
        QCOMPARE(m_model->calls, (QList<qsizetype> {1}));
    }

    // The callback sets the flag once 32 articles are done, and the search throws SearchCancelled
    // before the next batch, with the first batch stored. The next search has 38 articles left,
    // reports against that count, and embeds them as 32 and then 6.
    void cancel_stopsAfterTheBatchAndTheNextSearchResumes()
    {
        const QList<JournalReview> articles = stored_articles(70);
        std::atomic<bool> cancel {false};
        SearchOptions options;
        QList<std::pair<int, int>> counts;
        options.embedding_cb = [&](int done, int to_embed) {
            counts.append({done, to_embed});
            // The first report is (0, 70), so the flag is set on the report after the first batch.
            if (done >= 32)
                cancel = true;
        };
        options.cancel = &cancel;
        QVERIFY_THROWS_EXCEPTION(SearchCancelled, recommend_articles(QStringLiteral("q"), articles, 5, options));
        QCOMPARE(m_model->calls, (QList<qsizetype> {1, 32}));
        QCOMPARE(counts, (QList<std::pair<int, int>> {{0, 70}, {32, 70}}));
        QCOMPARE(vector_store::count(), 32);

        cancel = false;
        counts.clear();
        m_model->calls.clear();
        options.embedding_cb = [&](int done, int to_embed) { counts.append({done, to_embed}); };
        QCOMPARE(recommend_articles(QStringLiteral("q"), articles, 5, options).size(), 5);
        QCOMPARE(m_model->calls, (QList<qsizetype> {1, 32, 6}));
        // to_embed counts only the 38 articles still without a vector.
        QCOMPARE(counts, (QList<std::pair<int, int>> {{0, 38}, {32, 38}, {38, 38}}));
    }

    void interruptedMidBatch_endsTheSearchAsCancelledKeepingFinishedBatches()
    {
        // A termination signal during the second batch: the search ends at
        // once as a cancelled one (no error box on the way out) and the
        // first batch stays stored.
        const QList<JournalReview> articles = stored_articles(70);
        m_model->interrupt_on_call = 2; // the query, the first batch, then this one
        QVERIFY_THROWS_EXCEPTION(SearchCancelled, recommend_articles(QStringLiteral("q"), articles, 5));
        QCOMPARE(vector_store::count(), 32);
        m_model->interrupt_on_call = -1;
        // Called before searching again, undoing the interrupt_embedding call the fake made.
        resume_embedding();
        QCOMPARE(recommend_articles(QStringLiteral("q"), articles, 5).size(), 5);
        QCOMPARE(vector_store::count(), 70);
    }

    void startUpkeep_embedsRecordsLeftWithoutAVector()
    {
        // A kill left records 2 and 3 without a vector; the start-up upkeep
        // embeds exactly those.
        const QList<JournalReview> articles = stored_articles(3);
        // Embeds only record 1, leaving records 2 and 3 without a vector.
        embed_article_in_background(1);
        QVERIFY(wait_for_background_embedding(30000));
        QCOMPARE(vector_store::ids_without_vector(), (QList<qint64> {2, 3}));
        m_model->calls.clear();
        start_library_upkeep_in_background();
        QVERIFY(wait_for_background_embedding(30000));
        // Two calls of one text each: the upkeep embeds the missing records one at a time.
        QCOMPARE(m_model->calls, (QList<qsizetype> {1, 1}));
        QVERIFY(vector_store::ids_without_vector().isEmpty());
        QCOMPARE(vector_store::count(), 3);
    }

    // Background embedding skips unknown ids and records whose stored digest already matches their
    // current text.
    void backgroundEmbedding_storesNewAndChangedRecordsOnly()
    {
        QList<JournalReview> articles = stored_articles(2);
        embed_article_in_background(1);
        embed_article_in_background(2);
        embed_article_in_background(99); // no such record
        QVERIFY(wait_for_background_embedding(30000));
        // Two single-text calls, one per existing record and none for id 99.
        QCOMPARE(m_model->calls, (QList<qsizetype> {1, 1}));
        QCOMPARE(vector_store::count(), 2);
        // The digest stored with a vector is that of the article text, which is how an unchanged
        // record is recognised.
        QCOMPARE(vector_store::find(1)->text_digest, vector_store::article_digest(articles[0]));

        // Unchanged: nothing to do. Changed: embedded again.
        embed_article_in_background(1);
        QVERIFY(wait_for_background_embedding(30000));
        // Still 2 calls, because record 1's digest matches its text.
        QCOMPARE(m_model->calls.size(), 2);
        articles[0].summary = QStringLiteral("revised after Replace PDF");
        store_rows(articles);
        embed_article_in_background(1);
        QVERIFY(wait_for_background_embedding(30000));
        QCOMPARE(m_model->calls.size(), 3);
        QCOMPARE(vector_store::find(1)->text_digest, vector_store::article_digest(articles[0]));

        // A search after that embeds only the query.
        m_model->calls.clear();
        recommend_articles(QStringLiteral("q"), articles, 5);
        QCOMPARE(m_model->calls, (QList<qsizetype> {1}));
    }

    void backgroundEmbedding_neverDownloadsTheModel()
    {
        // With no loader installed, the default one would look in an empty folder and then a
        // loopback hub URL. The test expects nothing to be stored and the folder to stay empty.
        set_embedding_model_loader({});
        QTemporaryDir empty;
        qputenv("PELORIN_MODEL_DIR", empty.path().toUtf8());
        qputenv("PELORIN_MODEL_HUB_URL", "http://127.0.0.1:9/unreachable");
        stored_articles(1);
        embed_article_in_background(1);
        QVERIFY(wait_for_background_embedding(30000));
        qunsetenv("PELORIN_MODEL_DIR");
        qunsetenv("PELORIN_MODEL_HUB_URL");
        QCOMPARE(vector_store::count(), 0);
        QCOMPARE(QDir(empty.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        set_embedding_model_loader([model = m_model] { return model; });
    }

    void vectorOfADeletedRecord_isNeverStored()
    {
        const QList<JournalReview> articles = stored_articles(3);
        // Record 2 is deleted from the database but still passed to the search; only records 1 and
        // 3 may be stored.
        QVERIFY(delete_review_by_id(2));
        recommend_articles(QStringLiteral("q"), articles, 5);
        QCOMPARE(vector_store::count(), 2);
        QVERIFY(!vector_store::find(2));
    }

    void ranking_isByCosineStableAndCutAtTopN_data()
    {
        QTest::addColumn<int>("top_n");
        QTest::addColumn<QList<qint64>>("expected");
        // Articles 2 and 4 have the same text: equal scores keep list order.
        QTest::newRow("top 5 of 5") << 5 << QList<qint64> {3, 2, 4, 5, 1};
        QTest::newRow("top 2") << 2 << QList<qint64> {3, 2};
        QTest::newRow("more than there are") << 50 << QList<qint64> {3, 2, 4, 5, 1};
        // A top_n of zero or below gives no results.
        QTest::newRow("zero") << 0 << QList<qint64> {};
        QTest::newRow("negative") << -3 << QList<qint64> {};
    }

    void ranking_isByCosineStableAndCutAtTopN()
    {
        QFETCH(int, top_n);
        QFETCH(QList<qint64>, expected);
        const QList<JournalReview> articles = {
            article(1, QStringLiteral("zzzz zzzz")),
            article(2, QStringLiteral("abc abd")),
            article(3, QStringLiteral("abc")),
            article(4, QStringLiteral("abc abd")),
            article(5, QStringLiteral("xyz ab")),
        };
        // The query equals article 3's text exactly.
        const auto results = recommend_articles(get_article_text(articles[2]), articles, top_n);
        QCOMPARE(ids(results), expected);
        if (!results.isEmpty()) {
            // The first result's text equals the query, so its cosine is 1 within float error.
            QVERIFY(std::abs(results.first().score - 1.0) < 1e-6);
            for (qsizetype i = 1; i < results.size(); ++i)
                QVERIFY(results[i - 1].score >= results[i].score);
            QCOMPARE(results.first().article.title, QStringLiteral("abc"));
        }
    }

    void emptyLibrary_givesNoResults()
    {
        const QList<JournalReview> none;
        Progress progress;
        QVERIFY(recommend_articles(QStringLiteral("q"), none, 5, [&](int d, int t) {
            progress.append({d, t});
        }).isEmpty());
        // Even with no articles, the callback gets one report: (0, 0).
        QCOMPARE(progress, expected_progress(0));
    }

    // A callback that throws on every report is still called for all three reports, and the
    // ranking matches a search without a callback.
    void throwingProgressCallback_doesNotChangeTheResult()
    {
        QList<JournalReview> a = {article(1, QStringLiteral("one")), article(2, QStringLiteral("two"))};
        QList<JournalReview> b = a;
        int calls = 0;
        const auto quiet = recommend_articles(QStringLiteral("one"), a, 5);
        const auto noisy = recommend_articles(QStringLiteral("one"), b, 5, [&](int, int) {
            ++calls;
            throw std::runtime_error("progress failed");
        });
        QCOMPARE(calls, 3);
        QCOMPARE(ids(noisy), ids(quiet));
    }

    void modelFailure_propagatesAndKeepsTheBatchesDone()
    {
        const QList<JournalReview> articles = stored_articles(40);
        // With 40 articles, the calls are the query, a batch of 32, and then the failing batch of
        // 8. The first batch's vectors remain stored and the EmbeddingError reaches the caller.
        m_model->fail_on_call = 2; // the second batch of articles
        QVERIFY_THROWS_EXCEPTION(EmbeddingError, recommend_articles(QStringLiteral("q"), articles, 5));
        QCOMPARE(vector_store::count(), 32);
    }

    // The loader runs on first use. A failed load logs a message and throws, and the next request
    // loads again; once a load succeeds, later requests reuse the model without loading it again.
    void modelLoad_isLazyOnceAndRetriedAfterFailure()
    {
        int loads = 0;
        set_embedding_model_loader([&]() -> std::shared_ptr<EmbeddingModel> {
            if (++loads == 1)
                throw EmbeddingError(std::string("no model files"));
            return m_model;
        });
        // Both log lines are declared so they are not reported as unexpected output, and the test
        // fails if either does not appear.
        QTest::ignoreMessage(QtInfoMsg, "Loading semantic recommendation model…");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("(?s)^Failed to load .*no model files")));
        QVERIFY_THROWS_EXCEPTION(EmbeddingError, embed_text(QStringLiteral("x")));
        QCOMPARE(loads, 1);
        QVERIFY(get_embedding_model() == m_model);
        QVERIFY(get_embedding_model() == m_model);
        // Two gets but only one more load: the second load succeeded and its result is kept.
        QCOMPARE(loads, 2);
    }
};

QTEST_GUILESS_MAIN(TestRecommendationEngine)
#include "tst_recommendation_engine.moc"
