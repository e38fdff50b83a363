#include "embeddings/recommendation_engine.h"

#include <QRegularExpression>
#include <QTest>

#include <cmath>

using namespace pelorin;

namespace {

// Counts its calls and gives each text a vector of its letter counts, so
// that equal texts get equal vectors.
class FakeModel final : public EmbeddingModel
{
public:
    QList<qsizetype> calls; // number of texts per call
    int fail_on_call = -1;

    QList<EmbeddingVector> encode(const QStringList &texts) override
    {
        if (calls.size() == fail_on_call)
            throw EmbeddingError(std::string("model failure"));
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

JournalReview article(qint64 id, const QString &title, const QString &summary = {})
{
    JournalReview r;
    r.id = id;
    r.title = title;
    if (!summary.isEmpty())
        r.summary = summary;
    return r;
}

using Progress = QList<std::pair<int, int>>;

Progress expected_progress(int total)
{
    Progress p;
    for (int i = 0; i <= total; ++i)
        p.append({i, total});
    return p;
}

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
    std::shared_ptr<FakeModel> m_model;

private Q_SLOTS:
    void init()
    {
        m_model = std::make_shared<FakeModel>();
        set_embedding_model_loader([model = m_model] { return model; });
    }

    void cleanupTestCase() { set_embedding_model_loader({}); }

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

    void firstSearch_embedsInBatchesOf32_secondSearchOnlyTheQuery()
    {
        QList<JournalReview> articles;
        for (int i = 0; i < 70; ++i)
            articles.append(article(i, QStringLiteral("Article %1").arg(i)));

        Progress progress;
        const auto record = [&progress](int done, int total) { progress.append({done, total}); };
        recommend_articles(QStringLiteral("query"), articles, 5, record);
        QCOMPARE(m_model->calls, (QList<qsizetype>{1, 32, 32, 6}));
        QCOMPARE(progress, expected_progress(70));
        for (const auto &a : std::as_const(articles))
            QCOMPARE(a.embedding.size(), 27);

        progress.clear();
        m_model->calls.clear();
        recommend_articles(QStringLiteral("query"), articles, 5, record);
        QCOMPARE(m_model->calls, (QList<qsizetype>{1}));
        QCOMPARE(progress, expected_progress(70));

        // Records loaded afresh carry no vector and are embedded again.
        QList<JournalReview> reloaded;
        for (int i = 0; i < 70; ++i)
            reloaded.append(article(i, QStringLiteral("Article %1").arg(i)));
        m_model->calls.clear();
        recommend_articles(QStringLiteral("query"), reloaded, 5);
        QCOMPARE(m_model->calls, (QList<qsizetype>{1, 32, 32, 6}));
    }

    void newArticlesAreCountedBeforeCachedOnes()
    {
        QList<JournalReview> articles = {article(1, QStringLiteral("a")), article(2, QStringLiteral("b")),
                                         article(3, QStringLiteral("c"))};
        articles[1].embedding = EmbeddingVector(27, 1.0f);
        Progress progress;
        recommend_articles(QStringLiteral("q"), articles, 5, [&](int d, int t) { progress.append({d, t}); });
        QCOMPARE(m_model->calls, (QList<qsizetype>{1, 2}));
        QCOMPARE(progress, expected_progress(3));
        QCOMPARE(articles[1].embedding, EmbeddingVector(27, 1.0f)); // not embedded a second time
    }

    void ranking_isByCosineStableAndCutAtTopN_data()
    {
        QTest::addColumn<int>("top_n");
        QTest::addColumn<QList<qint64>>("expected");
        // Articles 2 and 4 have the same text: equal scores keep list order.
        QTest::newRow("top 5 of 5") << 5 << QList<qint64>{3, 2, 4, 5, 1};
        QTest::newRow("top 2") << 2 << QList<qint64>{3, 2};
        QTest::newRow("more than there are") << 50 << QList<qint64>{3, 2, 4, 5, 1};
        QTest::newRow("zero") << 0 << QList<qint64>{};
        QTest::newRow("negative") << -3 << QList<qint64>{};
    }

    void ranking_isByCosineStableAndCutAtTopN()
    {
        QFETCH(int, top_n);
        QFETCH(QList<qint64>, expected);
        QList<JournalReview> articles = {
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
            QVERIFY(std::abs(results.first().score - 1.0) < 1e-6);
            for (qsizetype i = 1; i < results.size(); ++i)
                QVERIFY(results[i - 1].score >= results[i].score);
            QCOMPARE(results.first().article.title, QStringLiteral("abc"));
        }
    }

    void emptyLibrary_givesNoResults()
    {
        QList<JournalReview> none;
        Progress progress;
        QVERIFY(recommend_articles(QStringLiteral("q"), none, 5, [&](int d, int t) { progress.append({d, t}); }).isEmpty());
        QCOMPARE(progress, expected_progress(0));
    }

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

    void modelFailure_propagatesAndAttachesNothing()
    {
        QList<JournalReview> articles;
        for (int i = 0; i < 40; ++i)
            articles.append(article(i, QStringLiteral("t")));
        m_model->fail_on_call = 2; // the second batch of articles
        QVERIFY_THROWS_EXCEPTION(EmbeddingError, recommend_articles(QStringLiteral("q"), articles, 5));
        for (const auto &a : std::as_const(articles))
            QVERIFY(a.embedding.isEmpty());
    }

    void modelLoad_isLazyOnceAndRetriedAfterFailure()
    {
        int loads = 0;
        set_embedding_model_loader([&]() -> std::shared_ptr<EmbeddingModel> {
            if (++loads == 1)
                throw EmbeddingError(std::string("no model files"));
            return m_model;
        });
        QTest::ignoreMessage(QtInfoMsg, "Loading semantic recommendation model…");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("(?s)^Failed to load .*no model files")));
        QVERIFY_THROWS_EXCEPTION(EmbeddingError, embed_text(QStringLiteral("x")));
        QCOMPARE(loads, 1);
        QVERIFY(get_embedding_model() == m_model);
        QVERIFY(get_embedding_model() == m_model);
        QCOMPARE(loads, 2);
    }
};

QTEST_GUILESS_MAIN(TestRecommendationEngine)
#include "tst_recommendation_engine.moc"
