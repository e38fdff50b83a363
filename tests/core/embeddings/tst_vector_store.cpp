/*
 * Tests the vector store, which keeps one embedding per journal review, against the database
 * engines the fixtures supply. The helpers in the anonymous namespace insert review rows, build
 * the expected UTF-16LE SHA-256 digest and write whole generations of vectors. The same binary
 * doubles as a child writer: main routes --child-vectors to run_child_writer. Each slot gets a
 * fresh TestEnvironment and database in init and tears both down in cleanup. The interruption test
 * kills that child mid-write again and again, then checks that all stored vectors come from one
 * generation.
 */
#include "config/config.h"
#include "embeddings/recommendation_engine.h"
#include "embeddings/vector_store.h"
#include "store/db_handler.h"
#include "store/session.h"
#include "store_fixtures.h"
#include "test_env.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

#include <cstdio>

using namespace pelorin;

namespace {

constexpr int DIMS = 384;
constexpr int ARTICLES = 32;
const QString MODEL = QStringLiteral("kill-test");

// Inserts reviews 1 to count in one transaction. The conflict-ignoring INSERT of each engine makes
// repeated calls harmless, so every child in the kill test can call this on a database that is
// already filled.
void store_articles(int count)
{
    Session session;
    session.begin();
    const bool postgres = session.engine_kind() == EngineKind::Postgres;
    for (int id = 1; id <= count; ++id) {
        Statement insert = session.prepare(postgres
                ? "INSERT INTO journal_reviews (id, title, authors) VALUES (?, ?, '') ON CONFLICT (id) DO NOTHING;"
                : "INSERT OR IGNORE INTO journal_reviews (id, title, authors) VALUES (?, ?, '');");
        insert.bind(1, qint64(id)).bind(2, QStringLiteral("Article %1").arg(id)).run();
    }
    session.commit();
}

// Writes each UTF-16 code unit as two little-endian bytes, so a character outside the BMP adds its
// two surrogate units, four bytes in all.
QByteArray utf16le(const QString &text)
{
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian(text[i].unicode(), bytes.data() + i * 2);
    return bytes;
}

// Returns the SHA-256 of the decimal generation number, so generation 3 hashes the single byte
// '3'. The kill test uses this to tie a vector's digest to the value the vector holds.
QByteArray generation_digest(int generation)
{
    return QCryptographicHash::hash(QByteArray::number(generation), QCryptographicHash::Sha256);
}

// One batch: every article's vector holds its generation in every value.
void save_generation(int generation)
{
    // All 32 articles get the same 384 values and the same digest, so any row can be checked
    // against its own first value.
    std::vector<float> values(DIMS, static_cast<float>(generation));
    QList<vector_store::NewVector> batch;
    for (int id = 1; id <= ARTICLES; ++id)
        batch.append({id, generation_digest(generation), values.data(), DIMS});
    // All 32 vectors go in one save call, and the kill test expects this batch to land as a unit.
    vector_store::save(batch, MODEL);
}

// The child of the interruption test: rewrites the whole batch of vectors,
// generation after generation, until it is killed. It says "ready" once the
// first generation is stored.
int run_child_writer()
{
    // Reads the program directory that the parent put in the environment, so the child opens the
    // same database the parent inspects later.
    config::load(QString(), qEnvironmentVariable("PELORIN_TEST_PROGRAM_DIR"));
    init_db();
    store_articles(ARTICLES);
    // The loop never ends; the process stops only when the parent kills it.
    for (int generation = 1;; ++generation) {
        save_generation(generation);
        if (generation == 1) {
            // The parent's waitForReadyRead returns once this line is flushed, so no kill happens
            // before the first generation is stored.
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
    }
}

} // namespace

class TestVectorStore : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::TestEnvironment> m_env;
    std::unique_ptr<testing::PostgresTestDatabase> m_postgres;

private Q_SLOTS:
    // Global data rows make every test slot run once for each row added here.
    void initTestCase_data() { testing::add_engine_rows(); }

    void init()
    {
        // Closes any database left open before the new environment is set up.
        dispose_db();
        m_env = std::make_unique<testing::TestEnvironment>();
        // False means the current row asks for PostgreSQL but no server is configured.
        if (!testing::use_engine_of_row(*m_env, m_postgres))
            QSKIP("No PostgreSQL test server (PELORIN_TEST_PG_URL is not set)");
        init_db();
    }

    void cleanup()
    {
        // The database is closed before the environment that holds it is destroyed.
        dispose_db();
        m_postgres.reset();
        m_env.reset();
    }

    void digest_isSha256OfTheArticleTextInUtf16le()
    {
        JournalReview r;
        r.title = QStringLiteral("Β-blockers — a review");
        r.key_findings = QStringLiteral("ﬁndings 😀");
        r.methodology = QString(); // present but empty
        QCOMPARE(vector_store::article_digest(r),
            QCryptographicHash::hash(utf16le(get_article_text(r)), QCryptographicHash::Sha256));
        // 1000 identical articles, with one changed in the middle, check that the batch form
        // returns one digest per article, in order, agreeing with article_digest.
        QList<JournalReview> many(1000, r);
        many[500].summary = QStringLiteral("changed");
        const QList<QByteArray> digests = vector_store::article_digests(many);
        QCOMPARE(digests.size(), 1000);
        QCOMPARE(digests[0], vector_store::article_digest(r));
        QCOMPARE(digests[999], digests[0]);
        QCOMPARE(digests[500], vector_store::article_digest(many[500]));
        QVERIFY(digests[500] != digests[0]);
    }

    void vectors_areStoredAsCompactLittleEndianFloats()
    {
        store_articles(2);
        const std::vector<float> values = {0.5f, -1.25f, 3.0e-8f};
        // save's result counts only the vectors it stored, here 1 of the 2 given.
        QCOMPARE(
            vector_store::save({{1, QByteArray(32, 'd'), values.data(), 3}, {7, QByteArray(32, 'd'), values.data(), 3}},
                QStringLiteral("m")),
            1); // article 7 does not exist
        Session session;
        Statement row = session.prepare("SELECT vector FROM article_vectors WHERE article_id = 1;");
        QVERIFY(row.step());
        const QByteArray blob = row.blob(0);
        // Three floats take exactly 12 bytes, so the blob carries no header or length prefix. The
        // float at byte 4 is the second value.
        QCOMPARE(blob.size(), 12);
        QCOMPARE(qFromLittleEndian<float>(blob.constData() + 4), -1.25f);

        // Served only for the same digest, model and length.
        vector_store::VectorMatrix m;
        // Loads ids {2, 1}: row 0 stands for article 2, which has no vector, and row 1 stands for
        // article 1. The result counts the rows filled.
        const auto load = [&](const QByteArray &digest, const QString &model, int dims) {
            m.reset(2, dims);
            return vector_store::load({2, 1}, {digest, digest}, model, m);
        };
        QCOMPARE(load(QByteArray(32, 'd'), QStringLiteral("m"), 3), 1);
        QVERIFY(!m.present[0] && m.present[1]);
        QCOMPARE(m.row(1)[2], 3.0e-8f);
        // Each of these calls changes one of digest, model or dimension count, and any one
        // mismatch leaves the row empty.
        QCOMPARE(load(QByteArray(32, 'e'), QStringLiteral("m"), 3), 0);
        QCOMPARE(load(QByteArray(32, 'd'), QStringLiteral("other"), 3), 0);
        QCOMPARE(load(QByteArray(32, 'd'), QStringLiteral("m"), 4), 0);
    }

    void save_replacesTheOlderVector_andTheVectorGoesWithItsArticle()
    {
        store_articles(3);
        const std::vector<float> one = {1.0f, 2.0f};
        const std::vector<float> two = {3.0f, 4.0f};
        QCOMPARE(vector_store::save({{1, QByteArray(32, 'a'), one.data(), 2}, {2, QByteArray(32, 'a'), one.data(), 2}},
                     QStringLiteral("m")),
            2);
        // Saving again for article 1 replaces its vector, digest and model instead of adding a
        // second row, so the count stays 2.
        QCOMPARE(vector_store::save({{1, QByteArray(32, 'b'), two.data(), 2}}, QStringLiteral("n")), 1);
        const auto replaced = vector_store::find(1);
        QVERIFY(replaced);
        QCOMPARE(replaced->text_digest, QByteArray(32, 'b'));
        QCOMPARE(replaced->model_id, QStringLiteral("n"));
        QCOMPARE(replaced->values, two);
        QCOMPARE(vector_store::count(), 2);
        QCOMPARE(vector_store::ids_without_vector(), QList<qint64> {3});

        // Deleting review 2 removes its vector too. ids_without_vector still lists just 3, because
        // the deleted article is no longer a review.
        QVERIFY(delete_review_by_id(2));
        QVERIFY(!vector_store::find(2));
        QCOMPARE(vector_store::count(), 1);
        QCOMPARE(vector_store::ids_without_vector(), QList<qint64> {3});
    }

    void killedWhileWriting_leavesOneWholeGenerationOfVectors()
    {
        // Closes the parent's connection before the children write to the same database; init_db
        // reopens it after the last kill.
        dispose_db();
        qputenv("PELORIN_TEST_PROGRAM_DIR", m_env->program_dir().toUtf8());
        // A fixed seed gives the same sequence of kill delays on every run.
        QRandomGenerator generator(20261215);
        constexpr int KILLS = 12;
        for (int i = 0; i < KILLS; ++i) {
            QProcess child;
            child.setStandardErrorFile(QProcess::nullDevice());
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child-vectors")});
            QVERIFY(child.waitForStarted());
            // Wait for the first whole generation whatever the machine's speed,
            // then kill at a random moment of the following writes.
            QVERIFY(child.waitForReadyRead(60000));
            // bounded(0, 120) excludes 120, so the delay is 0 to 119 ms after the first
            // generation.
            QTest::qWait(static_cast<int>(generator.bounded(0, 120)));
            child.kill(); // SIGKILL
            QVERIFY(child.waitForFinished());
        }
        qunsetenv("PELORIN_TEST_PROGRAM_DIR");

        init_db();
        if (!testing::on_postgres()) {
            Session session;
            Statement check = session.prepare("PRAGMA integrity_check;");
            QVERIFY(check.step());
            QCOMPARE(check.text(0), QStringLiteral("ok"));
        }
        QCOMPARE(vector_store::count(), ARTICLES);
        int generation = -1;
        for (int id = 1; id <= ARTICLES; ++id) {
            const auto stored = vector_store::find(id);
            QVERIFY(stored);
            QCOMPARE(stored->model_id, MODEL);
            QCOMPARE(static_cast<int>(stored->values.size()), DIMS);
            // The first value names the generation that wrote this vector, because save_generation
            // fills every value with that number.
            const int g = static_cast<int>(stored->values.front());
            for (const float v : stored->values)
                QCOMPARE(v, static_cast<float>(g)); // never a torn vector
            QCOMPARE(stored->text_digest, generation_digest(g)); // vector and digest belong together
            if (generation < 0)
                generation = g;
            QCOMPARE(g, generation); // the batch is written whole or not at all
        }
        qInfo("last whole generation %d", generation);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A process started with --child-vectors runs the writer instead of the tests and never comes
    // back from it.
    if (QCoreApplication::arguments().contains(QStringLiteral("--child-vectors")))
        return run_child_writer();
    TestVectorStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_vector_store.moc"
