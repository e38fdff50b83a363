// The trash: a deleted article keeps every field, its PDF and its vector
// until it is restored or deleted for good, and a stored file goes only when
// nothing (library, trash, kept backup) refers to it any more.

#include "store_fixtures.h"
#include "test_env.h"

#include "config/config.h"
#include "store/backup.h"
#include "store/db_handler.h"
#include "store/pdf_storage.h"
#include "store/trash.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace pelorin;

namespace {

ArticleDict article(const QString &title, const QString &doi = {})
{
    ArticleDict d;
    for (const QString &key : REVIEW_KEYS)
        d.set(key, QString(key + QStringLiteral(" of ") + title));
    d.set(QStringLiteral("title"), title);
    d.set(QStringLiteral("reference"), QString(QStringLiteral("Ref. https://doi.org/") + doi));
    d.set(QStringLiteral("year"), QString());
    d.set(QStringLiteral("flagged"), true);
    return d;
}

// The vector cache's table and trigger, as the recommendation engine makes
// them on SQLite (this store test does not link the engine); PostgreSQL's
// schema has the table.
void createVectorTable()
{
    if (testing::on_postgres())
        return;
    testing::exec_sql("CREATE TABLE IF NOT EXISTS article_vectors (article_id INTEGER NOT NULL PRIMARY KEY, "
                      "text_sha256 BLOB NOT NULL, model_id TEXT NOT NULL, vector BLOB NOT NULL);"
                      "CREATE TRIGGER IF NOT EXISTS article_vectors_follow_delete AFTER DELETE ON journal_reviews "
                      "BEGIN DELETE FROM article_vectors WHERE article_id = OLD.id; END;");
}

void storeVector(qint64 id, const QByteArray &digest, const QByteArray &values)
{
    Session session;
    Statement insert = session.prepare(
        "INSERT INTO article_vectors (article_id, text_sha256, model_id, vector) VALUES (?, ?, 'model-x', ?);");
    insert.bind(1, id).bind_blob(2, digest).bind_blob(3, values).run();
}

std::optional<QByteArray> vectorOf(qint64 id)
{
    Session session;
    Statement query
        = session.prepare("SELECT text_sha256 || model_id || vector FROM article_vectors WHERE article_id = ?;");
    query.bind(1, id);
    if (!query.step())
        return std::nullopt;
    return query.blob(0);
}

// Whether a stored PDF is still kept: its file in the storage folder, or
// its row in the database of a shared library.
bool pdfKept(const QString &pdf_path)
{
    if (const QString digest = database_pdf_digest(pdf_path); !digest.isEmpty()) {
        Session session;
        Statement blob = session.prepare("SELECT 1 FROM pdf_blobs WHERE sha256 = ?;");
        blob.bind(1, digest);
        return blob.step();
    }
    const std::optional<QString> file = resolve_abs_path(pdf_path);
    return file && QFileInfo::exists(*file);
}

void compareRecords(const JournalReview &a, const JournalReview &b)
{
    for (const QString &key : REVIEW_KEYS)
        QCOMPARE(a.optional_field(key), b.optional_field(key));
    QCOMPARE(a.flagged, b.flagged);
    QCOMPARE(a.pdf_path, b.pdf_path);
    QCOMPARE(a.pdf_size, b.pdf_size);
    QCOMPARE(a.pdf_sha256, b.pdf_sha256);
    QCOMPARE(a.is_external, b.is_external);
    QCOMPARE(a.pdf_data, b.pdf_data);
    QCOMPARE(a.has_pdf_data_column_value, b.has_pdf_data_column_value);
}

} // namespace

class TestTrash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void init();
    void cleanup();

    void trashThenRestore_keepsEveryFieldPdfFlagAndVector();
    void trashedArticle_isInvisibleToEveryLibraryRead();
    void restore_whenTheIdWasGivenAgain_takesANewIdWithItsVector();
    void restore_ofAnIdPastTheSequence_movesTheSequencePastIt();
    void restore_refusedWhileAnotherRecordHoldsItsPdf();
    void emptyTrash_removesOnlyFilesNothingElseNeeds();
    void deleteForGood_keepsFileABackupNeeds();
    void duplicateLookups_findTrashedArticles();

private:
    qint64 store(const QString &title, const QByteArray &pdf, const QString &doi = {});

    std::unique_ptr<testing::TestEnvironment> m_env;
    std::unique_ptr<testing::PostgresTestDatabase> m_postgres;
};

void TestTrash::initTestCase_data()
{
    testing::add_engine_rows();
}

void TestTrash::init()
{
    dispose_db();
    m_env = std::make_unique<testing::TestEnvironment>();
    if (!testing::use_engine_of_row(*m_env, m_postgres))
        QSKIP("No PostgreSQL test server (PELORIN_TEST_PG_URL is not set)");
    config::ensure_storage_dirs();
    init_db();
}

void TestTrash::cleanup()
{
    dispose_db();
    m_postgres.reset();
    m_env.reset();
}

qint64 TestTrash::store(const QString &title, const QByteArray &pdf, const QString &doi)
{
    const QString source = m_env->path() + QStringLiteral("/in/") + title + QStringLiteral(".pdf");
    testing::write_file(source, pdf);
    qint64 id = 0;
    if (!save_review_and_attach(article(title, doi), source, &id))
        return 0;
    return id;
}

void TestTrash::trashThenRestore_keepsEveryFieldPdfFlagAndVector()
{
    createVectorTable();
    const QByteArray pdf = testing::pdf_like_bytes(40000, 7);
    const qint64 id = store(QStringLiteral("Kept"), pdf);
    QVERIFY(id > 0);
    const qint64 other = store(QStringLiteral("Other"), testing::pdf_like_bytes(3000, 8));
    storeVector(id, QByteArray(32, 'd'), QByteArray(1536, 'v'));
    const JournalReview before = *get_review_by_id(id);
    const std::optional<QByteArray> vector = vectorOf(id);
    QVERIFY(vector);
    // The stored copy, or for a PDF kept in the database its cached copy.
    const QString file = stored_pdf_on_disk(*before.pdf_path).value_or(QString());
    QVERIFY(!file.isEmpty());

    const QDateTime when = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    QVERIFY(move_review_to_trash(id, when));
    QVERIFY(!get_review_by_id(id));
    QVERIFY(!vectorOf(id)); // the library's vector table no longer holds it
    QVERIFY(QFileInfo::exists(file));
    // In the database the PDF stays for the trashed article: the copy to
    // compare below is then written again from there.
    if (testing::on_postgres())
        QVERIFY(QFile::remove(file));
    const QList<TrashedReview> trash = get_trashed_reviews();
    QCOMPARE(trash.size(), 1);
    QCOMPARE(trash.first().deleted_at, when);
    compareRecords(trash.first().review, before);
    QVERIFY(!move_review_to_trash(id)); // gone from the library already

    qint64 restored = 0;
    QCOMPARE(restore_review_from_trash(id, &restored), RestoreOutcome::Restored);
    QCOMPARE(restored, id);
    compareRecords(*get_review_by_id(id), before);
    QCOMPARE(vectorOf(id), vector);
    QCOMPARE(stored_pdf_on_disk(*before.pdf_path), std::optional<QString>(file));
    QCOMPARE(hash_file(file), before.pdf_sha256.value());
    QCOMPARE(testing::read_file(file), pdf);
    QVERIFY(get_trashed_reviews().isEmpty());
    QCOMPARE(restore_review_from_trash(id), RestoreOutcome::NotInTrash);
    QVERIFY(get_review_by_id(other));
}

void TestTrash::trashedArticle_isInvisibleToEveryLibraryRead()
{
    const qint64 id = store(QStringLiteral("Hidden Title"), testing::pdf_like_bytes(2000, 1));
    store(QStringLiteral("Shown"), testing::pdf_like_bytes(2000, 2));
    const QString sha = *get_review_by_id(id)->pdf_sha256;
    QVERIFY(move_review_to_trash(id));
    QCOMPARE(get_all_reviews().size(), 1);
    QVERIFY(!get_review_by_title(QStringLiteral("Hidden Title")));
    QVERIFY(!get_review_by_sha256(sha));
    QCOMPARE(get_articles_for_synthesis_matrix().size(), 1);
    QCOMPARE(get_articles_for_components_matrix().size(), 1);
}

void TestTrash::restore_whenTheIdWasGivenAgain_takesANewIdWithItsVector()
{
    if (testing::on_postgres())
        QSKIP("PostgreSQL never gives an id again");
    createVectorTable();
    store(QStringLiteral("First"), testing::pdf_like_bytes(2000, 1));
    const qint64 newest = store(QStringLiteral("Newest"), testing::pdf_like_bytes(2000, 2));
    storeVector(newest, QByteArray(32, 'a'), QByteArray(16, 'b'));
    const std::optional<QByteArray> vector = vectorOf(newest);
    QVERIFY(move_review_to_trash(newest));
    // SQLite gives the newest id again.
    const qint64 taker = store(QStringLiteral("Taker"), testing::pdf_like_bytes(2000, 3));
    QCOMPARE(taker, newest);

    qint64 restored = 0;
    QCOMPARE(restore_review_from_trash(newest, &restored), RestoreOutcome::Restored);
    QVERIFY(restored != newest);
    QCOMPARE(get_review_by_id(restored)->title, QStringLiteral("Newest"));
    QCOMPARE(get_review_by_id(newest)->title, QStringLiteral("Taker"));
    QCOMPARE(vectorOf(restored), vector);

    // The same id trashed twice: both articles stay in the trash.
    QVERIFY(move_review_to_trash(restored));
    const qint64 again = store(QStringLiteral("Again"), testing::pdf_like_bytes(2000, 4));
    QCOMPARE(again, restored);
    QVERIFY(move_review_to_trash(again));
    QStringList titles;
    for (const TrashedReview &t : get_trashed_reviews())
        titles << t.review.title;
    titles.sort();
    QCOMPARE(titles, (QStringList {QStringLiteral("Again"), QStringLiteral("Newest")}));
}

// A trashed article whose id the library has not given yet (on SQLite the
// id of an article that made way in the trash, max + 1; on PostgreSQL also
// one copied in with its id): restored, it keeps that id, and the next new
// article still gets an id of its own.
void TestTrash::restore_ofAnIdPastTheSequence_movesTheSequencePastIt()
{
    createVectorTable();
    const qint64 first = store(QStringLiteral("First"), testing::pdf_like_bytes(2000, 1));
    const qint64 moved = store(QStringLiteral("Moved"), testing::pdf_like_bytes(2000, 2));
    storeVector(moved, QByteArray(32, 'a'), QByteArray(16, 'b'));
    const std::optional<QByteArray> vector = vectorOf(moved);
    QVERIFY(move_review_to_trash(moved));
    const qint64 ahead = moved + 1;
    Session().prepare("UPDATE trashed_reviews SET id = ? WHERE id = ?;").bind(1, ahead).bind(2, moved).run();

    qint64 restored = 0;
    QCOMPARE(restore_review_from_trash(ahead, &restored), RestoreOutcome::Restored);
    QCOMPARE(restored, ahead);
    QCOMPARE(vectorOf(ahead), vector);
    const qint64 next = store(QStringLiteral("Next"), testing::pdf_like_bytes(2000, 3));
    QVERIFY(next > ahead);
    QCOMPARE(get_review_by_id(ahead)->title, QStringLiteral("Moved"));
    QCOMPARE(get_all_reviews().size(), 3);
    QVERIFY(get_review_by_id(first));
}

void TestTrash::restore_refusedWhileAnotherRecordHoldsItsPdf()
{
    const QByteArray pdf = testing::pdf_like_bytes(5000, 9);
    const qint64 id = store(QStringLiteral("Original"), pdf);
    QVERIFY(move_review_to_trash(id));
    const qint64 other = store(QStringLiteral("Other"), testing::pdf_like_bytes(5000, 10));
    const QString source = m_env->path() + QStringLiteral("/same.pdf");
    testing::write_file(source, pdf);
    QVERIFY(attach_pdf_to_record(other, source));
    QCOMPARE(restore_review_from_trash(id), RestoreOutcome::PdfHeldByAnotherRecord);
    QCOMPARE(get_trashed_reviews().size(), 1);
    QCOMPARE(get_all_reviews().size(), 1);
}

void TestTrash::emptyTrash_removesOnlyFilesNothingElseNeeds()
{
    // A library on a server is backed up by the server's own tools: no
    // backup is made, and none holds a file back.
    const bool backups = !testing::on_postgres();
    const qint64 backedUp = store(QStringLiteral("Backed up"), testing::pdf_like_bytes(3000, 1));
    const QString backedUpFile = *get_review_by_id(backedUp)->pdf_path;
    QCOMPARE(backup::create_backup(backup::Kind::Daily, QDateTime::currentDateTimeUtc()).ok, backups);
    const qint64 fresh = store(QStringLiteral("Fresh"), testing::pdf_like_bytes(3000, 2));
    const QString freshFile = *get_review_by_id(fresh)->pdf_path;
    const qint64 kept = store(QStringLiteral("Still here"), testing::pdf_like_bytes(3000, 3));
    const QString keptFile = *get_review_by_id(kept)->pdf_path;

    QVERIFY(move_review_to_trash(backedUp));
    QVERIFY(move_review_to_trash(fresh));
    const QSet<QString> referenced = referenced_by_trash_or_backups();
    QVERIFY(referenced.contains(*get_trashed_review(fresh)->review.pdf_path));
    QVERIFY(referenced.contains(*get_trashed_review(backedUp)->review.pdf_path));

    QVERIFY(empty_trash());
    QVERIFY(get_trashed_reviews().isEmpty());
    QVERIFY(!pdfKept(freshFile)); // nothing refers to it
    QCOMPARE(pdfKept(backedUpFile), backups); // the backup still does
    QVERIFY(pdfKept(keptFile));
    QVERIFY(empty_trash()); // an empty trash empties again
}

void TestTrash::deleteForGood_keepsFileABackupNeeds()
{
    const qint64 a = store(QStringLiteral("A"), testing::pdf_like_bytes(3000, 1));
    const qint64 b = store(QStringLiteral("B"), testing::pdf_like_bytes(3000, 2));
    const QString fileA = *get_review_by_id(a)->pdf_path;
    const QString fileB = *get_review_by_id(b)->pdf_path;
    const bool backups = !testing::on_postgres(); // a server has no backups of ours
    QCOMPARE(backup::create_backup(backup::Kind::Daily, QDateTime::currentDateTimeUtc()).ok, backups);
    QVERIFY(move_review_to_trash(a));
    QVERIFY(delete_trashed_review_permanently(a));
    QVERIFY(!delete_trashed_review_permanently(a));
    QCOMPARE(pdfKept(fileA), backups);
    // The plain store delete honours backups too.
    QVERIFY(delete_review_by_id(b));
    QCOMPARE(pdfKept(fileB), backups);
    // Once no backup is kept, a delete removes the file.
    for (const backup::BackupInfo &info : backup::list_backups())
        QVERIFY(QFile::remove(info.path));
    const qint64 c = store(QStringLiteral("C"), testing::pdf_like_bytes(3000, 3));
    const QString fileC = *get_review_by_id(c)->pdf_path;
    QVERIFY(move_review_to_trash(c));
    QVERIFY(delete_trashed_review_permanently(c));
    QVERIFY(!pdfKept(fileC));
}

void TestTrash::duplicateLookups_findTrashedArticles()
{
    const qint64 id = store(QStringLiteral("  Trashed Title"), testing::pdf_like_bytes(3000, 1));
    const QString sha = *get_review_by_id(id)->pdf_sha256;
    QVERIFY(!find_trashed_by_sha256(sha)); // no trash table yet on SQLite, an empty one on PostgreSQL
    QVERIFY(move_review_to_trash(id));
    QCOMPARE(find_trashed_by_sha256(sha)->review.id, id);
    QCOMPARE(find_trashed_by_title(QStringLiteral("trashed title  "))->review.id, id);
    QVERIFY(!find_trashed_by_title(QStringLiteral("Other")));
}

QTEST_GUILESS_MAIN(TestTrash)
#include "tst_trash.moc"
