#include "store_fixtures.h"
#include "test_env.h"

#include "config/config.h"
#include "store/db_handler.h"
#include "store/library_copy.h"
#include "store/pdf_storage.h"
#include "store/schema.h"
#include "store/session.h"

#include <QCryptographicHash>
#include <QTest>

#include <memory>
#include <tuple>

using namespace pelorin;

namespace {

ArticleDict article(const QString &title)
{
    ArticleDict d;
    for (const QString &key : REVIEW_KEYS)
        d.set(key, QString(key + QStringLiteral(" of ") + title));
    d.set(QStringLiteral("title"), title);
    return d;
}

// What a library holds, as its reader sees it: each record's id, title,
// flag and PDF bytes, and the notebooks.
struct Contents
{
    QList<std::tuple<qint64, QString, bool, QByteArray>> records;
    QStringList notebooks;

    bool operator==(const Contents &) const = default;
};

Contents contents()
{
    Contents found;
    for (const JournalReview &r : get_all_reviews()) {
        QByteArray bytes;
        if (r.pdf_path && !r.pdf_path->isEmpty())
            bytes = testing::read_file(resolve_record_pdf(r.id)->path);
        found.records.append({r.id, r.title, r.is_flagged(), bytes});
    }
    Session session;
    Statement notebooks = session.prepare("SELECT title || ':' || content FROM notebooks ORDER BY id;");
    while (notebooks.step())
        found.notebooks << notebooks.text(0);
    return found;
}

} // namespace

class TestLibraryCopy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void sqliteToPostgresAndBack_keepsRecordsPdfsNotebooksFlagsAndVectors();
    void refusals_leaveTargetAsItWas_andMaskPasswords();

private:
    // Makes the library at url the program's own.
    void use(const QString &url);
    QString sqliteUrl() const { return QStringLiteral("sqlite:///") + m_sqlitePath; }
    void fillSqliteLibrary();
    static QByteArray vectorBytes();
    static QByteArray storedVector();

    std::unique_ptr<testing::TestEnvironment> m_env;
    std::unique_ptr<testing::PostgresTestDatabase> m_postgres;
    QString m_sqlitePath;
};

void TestLibraryCopy::init()
{
    dispose_db();
    m_env = std::make_unique<testing::TestEnvironment>();
    if (testing::postgres_test_server_url().isEmpty())
        QSKIP("No PostgreSQL test server (PELORIN_TEST_PG_URL is not set)");
    m_postgres = std::make_unique<testing::PostgresTestDatabase>();
    config::ensure_storage_dirs();
    m_sqlitePath = config::db_path();
    init_db();
}

void TestLibraryCopy::cleanup()
{
    dispose_db();
    m_postgres.reset();
    m_env.reset();
}

void TestLibraryCopy::use(const QString &url)
{
    dispose_db();
    qputenv("DATABASE_URL", url.toUtf8());
    m_env->reload_config();
    init_db();
}

void TestLibraryCopy::fillSqliteLibrary()
{
    qint64 first = 0;
    const QString sources = m_env->path() + QStringLiteral("/sources/");
    QVERIFY(testing::write_file(sources + QStringLiteral("a.pdf"), testing::pdf_like_bytes(30000, 1)));
    QVERIFY(testing::write_file(sources + QStringLiteral("b.pdf"), testing::pdf_like_bytes(20000, 2)));
    QVERIFY(save_review_and_attach(article(QStringLiteral("First")), sources + QStringLiteral("a.pdf"), &first));
    QVERIFY(save_review_and_attach(article(QStringLiteral("Second")), sources + QStringLiteral("b.pdf")));
    testing::insert_review(QStringLiteral("Without a PDF"));
    QVERIFY(update_flag_status(first, true));
    Session session;
    Statement notebook = session.prepare("INSERT INTO notebooks (title, content) VALUES (?, ?);");
    notebook.bind(1, QStringLiteral("Ideas")).bind(2, QStringLiteral("<p>Compare First and Second</p>")).run();
    ensure_article_vectors_table(session);
    Statement vector = session.prepare(
        "INSERT INTO article_vectors (article_id, text_sha256, model_id, vector) VALUES (?, ?, ?, ?);");
    vector.bind(1, first)
        .bind_blob(2, QByteArray(32, 'h'))
        .bind(3, QStringLiteral("test-model"))
        .bind_blob(4, vectorBytes());
    vector.run();
}

QByteArray TestLibraryCopy::vectorBytes()
{
    return QByteArray("\x00\x00\x80\x3f\x00\x00\x00\x40", 8);
}

// The one vector of the library, as stored.
QByteArray TestLibraryCopy::storedVector()
{
    Session session;
    Statement read = session.prepare("SELECT vector FROM article_vectors;");
    return read.step() ? read.blob(0) : QByteArray();
}

void TestLibraryCopy::sqliteToPostgresAndBack_keepsRecordsPdfsNotebooksFlagsAndVectors()
{
    fillSqliteLibrary();
    const Contents original = contents();
    QCOMPARE(original.records.size(), 3);
    dispose_db();

    QList<qint64> progress;
    LibraryCopyCounts counts = copy_library(
        sqliteUrl(), m_postgres->url(), [&progress](qint64 done, qint64 total) { progress << done << total; });
    QCOMPARE(progress, QList<qint64>({1, 3, 2, 3, 3, 3}));
    QCOMPARE(counts.articles, 3);
    QCOMPARE(counts.pdfs, 2);
    QCOMPARE(counts.notebooks, 1);
    QCOMPARE(counts.flags, 1);
    QCOMPARE(counts.vectors, 1);

    use(m_postgres->url());
    QCOMPARE(contents(), original);
    QCOMPARE(testing::row_count("pdf_blobs"), 2);
    QCOMPARE(testing::row_count("article_vectors"), 1);
    QCOMPARE(storedVector(), vectorBytes());

    // And back into a new SQLite library: its PDFs are files again.
    const QString back = m_env->path() + QStringLiteral("/back.db");
    dispose_db();
    counts = copy_library(m_postgres->url(), QStringLiteral("sqlite:///") + back);
    QCOMPARE(counts.articles, 3);
    QCOMPARE(counts.pdfs, 2);
    QCOMPARE(counts.vectors, 1);
    use(QStringLiteral("sqlite:///") + back);
    QCOMPARE(contents(), original);
    QCOMPARE(storedVector(), vectorBytes());
    for (const JournalReview &r : get_all_reviews())
        QVERIFY(database_pdf_digest(r.pdf_path.value_or(QString())).isEmpty());

    // Both sources are as they were, and new ids follow the copied ones.
    use(sqliteUrl());
    QCOMPARE(contents(), original);
    use(m_postgres->url());
    QCOMPARE(contents(), original);
    QVERIFY(testing::insert_review(QStringLiteral("Added later")) > 3);
}

void TestLibraryCopy::refusals_leaveTargetAsItWas_andMaskPasswords()
{
    fillSqliteLibrary();
    dispose_db();
    copy_library(sqliteUrl(), m_postgres->url());
    const auto refused = [](const QString &from, const QString &to) {
        try {
            copy_library(from, to);
        } catch (const LibraryCopyError &e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };

    // A target that holds articles.
    QString message = refused(sqliteUrl(), m_postgres->url());
    QVERIFY2(message.contains(QStringLiteral("already holds 3 articles; nothing was copied")), qPrintable(message));

    // A server that is not there: its password never shows.
    message = refused(sqliteUrl(), QStringLiteral("postgresql://reviewer:hunter2@/pelorin?host=/nonexistent-socket"));
    QVERIFY2(message.contains(QStringLiteral("reviewer:***@")), qPrintable(message));
    QVERIFY(!message.contains(QStringLiteral("hunter2")));

    // A source whose second PDF went missing: nothing reaches the target,
    // not even the first PDF's file.
    use(sqliteUrl());
    const std::optional<RecordPdf> pdf = resolve_record_pdf(get_all_reviews().at(1).id);
    QVERIFY(QFile::remove(pdf->path));
    dispose_db();
    const QStringList files = testing::storage_files();
    const QString other = QStringLiteral("sqlite:///") + m_env->path() + QStringLiteral("/other.db");
    message = refused(sqliteUrl(), other);
    QVERIFY2(message.contains(QStringLiteral("is missing from the storage folder")), qPrintable(message));
    QCOMPARE(testing::storage_files(), files);
    use(other);
    QCOMPARE(testing::row_count(), 0);

    // No library at all there.
    message = refused(QStringLiteral("sqlite:///") + m_env->path() + QStringLiteral("/none.db"), m_postgres->url());
    QVERIFY2(message.startsWith(QStringLiteral("There is no library at")), qPrintable(message));
    QVERIFY(!QFileInfo::exists(m_env->path() + QStringLiteral("/none.db")));
}

QTEST_GUILESS_MAIN(TestLibraryCopy)
#include "tst_library_copy.moc"
