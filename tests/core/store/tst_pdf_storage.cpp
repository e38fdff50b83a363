/*
 * Tests how the store keeps an article's PDF, once per engine row. On SQLite the PDF is a file
 * under a two-level random layout in the storage folder. On PostgreSQL it is a pdf_blobs row that
 * pdf_path names by its SHA-256 digest. The helpers storedBytes and blobDigests read either form,
 * so one test body checks both engines: saves and attaches leave nothing behind when they fail,
 * and stored paths never resolve outside the storage folder. main doubles as the child of the
 * interruption test: given --child-store, it runs runChildStore until the parent kills it.
 */
#include "store_fixtures.h"
#include "test_env.h"

#include "config/config.h"
#include "store/db_handler.h"
#include "store/pdf_storage.h"
#include "store/trash.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <latch>
#include <memory>
#include <thread>

using namespace pelorin;
using pelorin::testing::LogCapture;

namespace {

// Sets every record's legacy pdf_data column to these bytes, written as a
// literal of the engine's SQL.
void setLegacyBlob(const QByteArray &bytes)
{
    const QByteArray hex = bytes.toHex();
    QByteArray sql;
    // PostgreSQL takes a bytea literal written as backslash-x followed by hex; SQLite takes an
    // x'…' blob literal. toHex yields only 0-9 and a-f, so the text needs no escaping.
    if (testing::on_postgres())
        sql = QByteArray("UPDATE journal_reviews SET pdf_data = '\\x") + hex + QByteArray("'::bytea;");
    else
        sql = QByteArray("UPDATE journal_reviews SET pdf_data = x'") + hex + QByteArray("';");
    // The statement has no WHERE clause, so every record gets the blob.
    testing::exec_sql(sql.constData());
}

// Two hex pairs as folders, then a 32-digit hex name that begins with those same four digits (the
// backreferences \1\2), then '.pdf'. For example, ab/cd/ followed by abcd and 28 more hex digits.
const QRegularExpression STORED_FORM(QStringLiteral("^([0-9a-f]{2})/([0-9a-f]{2})/\\1\\2[0-9a-f]{28}\\.pdf$"));

QString sha256Hex(const QByteArray &bytes)
{
    // Lower-case hex of 64 characters, the form that pdf_sha256 and the database references are
    // compared with.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The bytes of a record's stored PDF where the library keeps them: the file
// in the storage folder, or on PostgreSQL the row of pdf_blobs.
QByteArray storedBytes(const JournalReview &r)
{
    // On SQLite the bytes are those of the file at pdf_path. On PostgreSQL they come by digest, so
    // two records sharing a PDF read the same row.
    if (!testing::on_postgres())
        return testing::read_file(config::storage_dir() + QLatin1Char('/') + r.pdf_path.value_or(QString()));
    Session session;
    Statement query = session.prepare("SELECT data FROM pdf_blobs WHERE sha256 = ?;");
    query.bind(1, r.pdf_sha256.value_or(QString()));
    return query.step() ? query.blob(0) : QByteArray();
}

// On SQLite the list is always empty, so comparing it before and after an action holds on both
// engines. It is sorted so that lists compare directly.
QStringList blobDigests()
{
    QStringList digests;
    if (!testing::on_postgres())
        return digests;
    Session session;
    Statement query = session.prepare("SELECT sha256 FROM pdf_blobs ORDER BY sha256;");
    while (query.step())
        digests << query.text(0);
    return digests;
}

// Every key of REVIEW_KEYS gets "<key> text"; for example, key_findings becomes "key_findings
// text". The title is then replaced by the given one.
ArticleDict article(const QString &title)
{
    ArticleDict d;
    for (const QString &key : REVIEW_KEYS)
        d.set(key, QString(key + QStringLiteral(" text")));
    d.set(QStringLiteral("title"), title);
    return d;
}

// Random content of the given size, quickly (the child writes megabytes).
QByteArray randomPdf(qsizetype size, QRandomGenerator &generator)
{
    // fillRange writes whole 32-bit words, and the loop fills the last size % 4 bytes one at a
    // time. For example, size 10 gives two words and two single bytes.
    QByteArray bytes(size, Qt::Uninitialized);
    const qsizetype words = size / 4;
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), words);
    for (qsizetype i = words * 4; i < size; ++i)
        bytes[i] = static_cast<char>(generator.bounded(256));
    // The first eight bytes become a PDF header, so size must be at least 8.
    bytes.replace(0, 8, "%PDF-1.7");
    return bytes;
}

// The child of the interruption test: stores records with PDFs in a loop
// until it is killed.
int runChildStore(const QString &programDir, quint32 seed)
{
    // The child loads the parent's program folder, so it opens the same library and storage
    // folder.
    config::load(QString(), programDir);
    config::ensure_storage_dirs();
    init_db();
    QRandomGenerator generator(seed);
    const QString incoming = config::app_data_dir() + QStringLiteral("/incoming");
    // The loop never ends on its own; the parent stops it with SIGKILL. Each source is 100000 up
    // to just under 3000000 bytes and is removed once saved.
    for (int n = 0;; ++n) {
        const QString source = incoming + QStringLiteral("/src-%1-%2.pdf").arg(seed).arg(n);
        testing::write_file(source, randomPdf(generator.bounded(100000, 3000000), generator));
        save_review_and_attach(article(QStringLiteral("Child %1 %2").arg(seed).arg(n)), source);
        QFile::remove(source);
        // Tells the parent that one record is complete.
        std::fputs("stored\n", stdout);
        std::fflush(stdout);
    }
}

} // namespace

// Each test function runs once per engine row; a test that applies to one engine only skips the
// other.
class TestPdfStorage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void init();
    void cleanup();

    void relativePath_isTwoLevelRandomLayout();
    void save_storesCopyWithDigestSizeTimeAndPermissions();
    void save_failures_leaveNeitherRecordNorFile_data();
    void save_failures_leaveNeitherRecordNorFile();
    void sourcePath_expandsHomeFolder();
    void attach_replacesCopyKeepingTheOldOne_andClearsBlob();
    void attach_failures_leaveNoNewFile();
    void resolver_treatsEscapingPathsAsMissing_data();
    void resolver_treatsEscapingPathsAsMissing();
    void tamperedPaths_neverReachFilesOutsideStorage();
    void resolve_usesStoredFileThenLegacyBlobThroughTempFile();
    void legacyBlobDuplicate_comparesOnlyBlobsOfTheSameSize();
    void killedWhileStoring_neverLeavesRecordWithoutItsFile();
    void straySweep_removesOnlyOldUnreferencedFiles_data();
    void straySweep_removesOnlyOldUnreferencedFiles();
    void straySweep_keepsTheFileOfATrashedArticle();

    void databasePdfReference_acceptsOnlyAWholeDigest_data();
    void databasePdfReference_acceptsOnlyAWholeDigest();
    void databasePdf_opensThroughVerifiedCache();
    void databasePdf_replaceAndDeleteRemoveWhatNothingNames();
    void databasePdf_sweepRemovesOnlyUnnamedBlobs();
    void databasePdf_overTheLimitIsRefusedClearly();
    void concurrentSaves_ofOneArticle_endWithOneRecord_data();
    void concurrentSaves_ofOneArticle_endWithOneRecord();

private:
    // Writes the bytes under sources/ of the test environment folder and returns that path.
    QString writeSource(const QString &name, const QByteArray &bytes) const;

    // Recreated in init and reset in cleanup.
    std::unique_ptr<testing::TestEnvironment> m_env;
    // Filled by use_engine_of_row only for a PostgreSQL row.
    std::unique_ptr<testing::PostgresTestDatabase> m_postgres;
};

void TestPdfStorage::initTestCase_data()
{
    testing::add_engine_rows();
}

void TestPdfStorage::init()
{
    dispose_db();
    m_env = std::make_unique<testing::TestEnvironment>();
    if (!testing::use_engine_of_row(*m_env, m_postgres))
        QSKIP("No PostgreSQL test server (PELORIN_TEST_PG_URL is not set)");
    // The storage folders exist before init_db, so the first save has somewhere to write.
    config::ensure_storage_dirs();
    init_db();
}

void TestPdfStorage::cleanup()
{
    dispose_db();
    m_postgres.reset();
    m_env.reset();
}

QString TestPdfStorage::writeSource(const QString &name, const QByteArray &bytes) const
{
    const QString path = m_env->path() + QStringLiteral("/sources/") + name;
    testing::write_file(path, bytes);
    return path;
}

void TestPdfStorage::relativePath_isTwoLevelRandomLayout()
{
    // Two calls give different paths, so each name is random. The optional argument replaces
    // '.pdf' as the suffix.
    const QString first = make_storage_relpath();
    QVERIFY2(STORED_FORM.match(first).hasMatch(), qPrintable(first));
    QVERIFY(first != make_storage_relpath());
    QVERIFY(make_storage_relpath(QStringLiteral(".bin")).endsWith(QStringLiteral(".bin")));
}

void TestPdfStorage::save_storesCopyWithDigestSizeTimeAndPermissions()
{
    QRandomGenerator generator(7);
    // The size covers two whole chunks and a partial third, so chunked hashing must join its
    // chunks correctly to match the one-shot digest.
    const QByteArray bytes = randomPdf(2 * HASH_CHUNK_SIZE + 12345, generator); // several chunks
    const QString source = writeSource(QStringLiteral("paper.pdf"), bytes);
    // A fixed old modification time, which the stored copy must keep.
    const QDateTime mtime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(mtime, QFileDevice::FileModificationTime));
    }
    // Owner read and write plus group read, so the copy must carry exactly these bits rather than
    // a default mode.
    const QFileDevice::Permissions perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    QVERIFY(QFile::setPermissions(source, perms));

    LogCapture logs;
    QVERIFY(save_review_and_attach(article(QStringLiteral("Stored")), source));
    const QList<JournalReview> all = get_all_reviews();
    QCOMPARE(all.size(), 1);
    const JournalReview &r = all.first();
    QVERIFY(LogCapture::has(QtInfoMsg, QStringLiteral("Saved review + attached PDF to record ID %1").arg(r.id)));
    // On PostgreSQL, pdf_path holds a database reference built from the digest instead of a folder
    // path.
    if (testing::on_postgres())
        QCOMPARE(r.pdf_path, std::optional<QString>(database_pdf_reference(sha256Hex(bytes))));
    else
        QVERIFY2(
            STORED_FORM.match(r.pdf_path.value_or(QString())).hasMatch(), qPrintable(r.pdf_path.value_or(QString())));
    QCOMPARE(r.pdf_size, std::optional<qint64>(bytes.size()));
    QCOMPARE(r.pdf_sha256, std::optional<QString>(sha256Hex(bytes)));
    // Hashing the source again shows that the save left it unchanged.
    QCOMPARE(hash_file(source), sha256Hex(bytes));
    QCOMPARE(r.is_external, std::optional<bool>(true));
    QCOMPARE(r.flagged, std::optional<bool>(false));
    // A new save never fills the legacy pdf_data column.
    QVERIFY(!r.has_pdf_data_column_value);
    QCOMPARE(r.key_findings, std::optional<QString>(QStringLiteral("key_findings text")));
    QCOMPARE(storedBytes(r), bytes);
    QVERIFY(QFileInfo::exists(source));
    if (testing::on_postgres()) {
        // Nothing goes to the local storage folder.
        QCOMPARE(testing::storage_files(), QStringList());
        return;
    }

    const QString copy = config::storage_dir() + QLatin1Char('/') + *r.pdf_path;
    QCOMPARE(testing::read_file(copy), bytes);
    QCOMPARE(QFileInfo(copy).lastModified().toUTC(), mtime);
    // The mask keeps the owner, group and other bits of QFileDevice::Permissions. It drops the
    // 0x0700 user bits, which describe the account running the test.
    QCOMPARE(QFileInfo(copy).permissions() & 0x7077, perms & 0x7077); // owner, group, other
    QCOMPARE(testing::storage_files(), QStringList {*r.pdf_path}); // no partial copy left
    QVERIFY(QFileInfo::exists(source));
}

void TestPdfStorage::save_failures_leaveNeitherRecordNorFile_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("logged");
    QTest::newRow("missing source") << "missing"
                                    << "save_review_and_attach: source file does not exist: ";
    QTest::newRow("unknown key") << "unknown key"
                                 << "Error in save_review_and_attach";
    QTest::newRow("no title") << "no title"
                              << "Error in save_review_and_attach";
    QTest::newRow("digest already stored") << "duplicate"
                                           << "Error in save_review_and_attach";
    QTest::newRow("source is a folder") << "folder"
                                        << "save_review_and_attach: source file does not exist: ";
}

void TestPdfStorage::save_failures_leaveNeitherRecordNorFile()
{
    QFETCH(QString, failure);
    QFETCH(QString, logged);
    const QByteArray bytes = testing::pdf_like_bytes(40000, 11);
    QString source = writeSource(QStringLiteral("a.pdf"), bytes);
    ArticleDict data = article(QStringLiteral("Failing"));
    // The failure is set up here. The duplicate row first saves the same bytes under another
    // title. The missing row appends '.gone'. 'doi' is not a review key. The no-title row removes
    // the title. The folder row uses a directory as the source.
    if (failure == u"duplicate")
        QVERIFY(save_review_and_attach(article(QStringLiteral("First")), writeSource(QStringLiteral("b.pdf"), bytes)));
    else if (failure == u"missing")
        source += QStringLiteral(".gone");
    else if (failure == u"unknown key")
        data.set(QStringLiteral("doi"), QStringLiteral("10.1/x"));
    else if (failure == u"no title")
        data.remove(QStringLiteral("title"));
    else if (failure == u"folder")
        source = m_env->path();
    // The baseline is taken after the set-up, so the duplicate row's first record, file and blob
    // are already part of it.
    const qint64 records = testing::row_count();
    const QStringList files = testing::storage_files();
    const QStringList blobs = blobDigests();

    LogCapture logs;
    QVERIFY(!save_review_and_attach(data, source));
    // A missing source or a folder is a warning raised before anything is written. The other
    // failures happen inside the save and are critical.
    QVERIFY2(LogCapture::has(failure == u"missing" || failure == u"folder" ? QtWarningMsg : QtCriticalMsg, logged),
        qPrintable(LogCapture::all()));
    QCOMPARE(testing::row_count(), records);
    QCOMPARE(testing::storage_files(), files);
    QCOMPARE(blobDigests(), blobs);
}

void TestPdfStorage::sourcePath_expandsHomeFolder()
{
    const QByteArray bytes = testing::pdf_like_bytes(5000, 3);
    QVERIFY(testing::write_file(QDir::homePath() + QStringLiteral("/Downloads/a.pdf"), bytes));
    // A leading '~' is expanded to the home folder, and the result is the canonical path.
    QCOMPARE(resolve_source_path(QStringLiteral("~/Downloads/a.pdf")),
        QFileInfo(QDir::homePath() + QStringLiteral("/Downloads/a.pdf")).canonicalFilePath());
    QVERIFY(save_review_and_attach(article(QStringLiteral("Home")), QStringLiteral("~/Downloads/a.pdf")));
    QCOMPARE(get_all_reviews().first().pdf_sha256, std::optional<QString>(sha256Hex(bytes)));
}

void TestPdfStorage::attach_replacesCopyKeepingTheOldOne_andClearsBlob()
{
    const QByteArray first = testing::pdf_like_bytes(3000, 1);
    QVERIFY(save_review_and_attach(article(QStringLiteral("Replaced")), writeSource(QStringLiteral("1.pdf"), first)));
    const JournalReview before = get_all_reviews().first();
    // A legacy blob is set before the new attach, to show that attaching clears it.
    setLegacyBlob("%PDF-legacy");

    const QByteArray second = testing::pdf_like_bytes(4000, 2);
    LogCapture logs;
    QVERIFY(attach_pdf_to_record(before.id, writeSource(QStringLiteral("2.pdf"), second)));
    const JournalReview after = *get_review_by_id(before.id);
    QVERIFY(LogCapture::has(
        QtInfoMsg, QStringLiteral("PDF attached to record ID %1 at %2").arg(before.id).arg(*after.pdf_path)));
    // The new copy gets a new random path. On SQLite the old file stays, as the file count of two
    // and the old bytes below show.
    QVERIFY(after.pdf_path != before.pdf_path);
    QCOMPARE(after.pdf_sha256, std::optional<QString>(sha256Hex(second)));
    QCOMPARE(after.pdf_size, std::optional<qint64>(second.size()));
    QVERIFY(!after.has_pdf_data_column_value);
    QCOMPARE(after.is_external, std::optional<bool>(true));
    QCOMPARE(storedBytes(after), second);
    if (testing::on_postgres()) {
        // In the database the old PDF goes with the change: nothing names it.
        QCOMPARE(*after.pdf_path, database_pdf_reference(sha256Hex(second)));
        QCOMPARE(blobDigests(), QStringList {sha256Hex(second)});
        return;
    }
    QVERIFY(STORED_FORM.match(*after.pdf_path).hasMatch());
    QCOMPARE(testing::storage_files().size(), 2);
    QCOMPARE(testing::read_file(config::storage_dir() + QLatin1Char('/') + *before.pdf_path), first);
}

void TestPdfStorage::attach_failures_leaveNoNewFile()
{
    const QByteArray held = testing::pdf_like_bytes(3000, 5);
    QVERIFY(save_review_and_attach(article(QStringLiteral("Holder")), writeSource(QStringLiteral("h.pdf"), held)));
    // "Other" has no PDF; it is the target of the failing attaches.
    const qint64 other = testing::insert_review(QStringLiteral("Other"));
    const QStringList files = testing::storage_files();
    const QStringList blobs = blobDigests();

    LogCapture logs;
    // Record 999 does not exist: a warning is logged and no file is written.
    QVERIFY(!attach_pdf_to_record(999, writeSource(QStringLiteral("n.pdf"), testing::pdf_like_bytes(100, 6))));
    QVERIFY(LogCapture::has(QtWarningMsg, QStringLiteral("Record ID 999 not found when attaching PDF")));
    // Bytes already held by another record count as a database error, logged as critical.
    QVERIFY(!attach_pdf_to_record(other, writeSource(QStringLiteral("dup.pdf"), held)));
    QVERIFY(
        LogCapture::has(QtCriticalMsg, QStringLiteral("Database error during PDF attachment for ID %1").arg(other)));
    // A source path that does not exist fails before any copy is made.
    QVERIFY(!attach_pdf_to_record(other, m_env->path() + QStringLiteral("/nothing.pdf")));
    QVERIFY(LogCapture::has(QtWarningMsg, QStringLiteral("attach_pdf_to_record: source file does not exist: ")));
    QCOMPARE(testing::storage_files(), files);
    QCOMPARE(blobDigests(), blobs);
    // After all three failures, "Other" still has no digest.
    QVERIFY(!get_review_by_id(other)->pdf_sha256.has_value());
}

void TestPdfStorage::resolver_treatsEscapingPathsAsMissing_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("resolved");
    // Backslashes count as separators, so this row resolves to the same file as the first.
    QTest::newRow("stored form") << "ab/cd/abcd.pdf" << true;
    QTest::newRow("backslashes") << "ab\\cd\\abcd.pdf" << true;
    QTest::newRow("empty") << "" << false;
    // Each path that could leave the storage folder resolves to nothing rather than an error. That
    // covers a leading parent, a parent after a folder, a backslash form, an absolute path and a
    // drive letter.
    QTest::newRow("parent") << "../pelorin.db" << false;
    QTest::newRow("parent inside") << "ab/../../pelorin.db" << false;
    QTest::newRow("parent with backslash") << "..\\pelorin.db" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    QTest::newRow("drive") << "C:/Windows/win.ini" << false;
}

void TestPdfStorage::resolver_treatsEscapingPathsAsMissing()
{
    QFETCH(QString, relative);
    QFETCH(bool, resolved);
    const std::optional<QString> path = resolve_abs_path(relative);
    QCOMPARE(path.has_value(), resolved);
    if (resolved)
        QCOMPARE(*path, QDir::cleanPath(config::storage_dir() + QStringLiteral("/ab/cd/abcd.pdf")));
}

void TestPdfStorage::tamperedPaths_neverReachFilesOutsideStorage()
{
    // A file outside storage but inside the app data folder is reached through a symlink planted
    // inside storage.
    const QString secret = config::app_data_dir() + QStringLiteral("/secret.pdf");
    QVERIFY(testing::write_file(secret, "%PDF-secret"));
    const QString link = config::storage_dir() + QStringLiteral("/aa/bb/aabblink.pdf");
    QDir().mkpath(QFileInfo(link).absolutePath());
    QVERIFY(QFile::link(secret, link));
    // The link's path has the stored form, but its target lies outside storage, so resolution
    // refuses it.
    QVERIFY(!resolve_abs_path(QStringLiteral("aa/bb/aabblink.pdf")).has_value());

    // The records are inserted directly with tampered pdf_path values, bypassing the save path.
    const qint64 escaping = testing::insert_row(
        {{QStringLiteral("title"), QStringLiteral("Escaping")}, {QStringLiteral("authors"), QStringLiteral("X")},
            {QStringLiteral("pdf_path"), QStringLiteral("../secret.pdf")}});
    const qint64 linked = testing::insert_row(
        {{QStringLiteral("title"), QStringLiteral("Linked")}, {QStringLiteral("authors"), QStringLiteral("Y")},
            {QStringLiteral("pdf_path"), QStringLiteral("aa/bb/aabblink.pdf")}});
    LogCapture logs;
    QVERIFY(!resolve_record_pdf(escaping).has_value());
    QVERIFY(LogCapture::has(
        QtWarningMsg, QStringLiteral("Stored PDF path not found for ID %1: ../secret.pdf").arg(escaping)));
    QVERIFY(!resolve_record_pdf(linked).has_value());

    // Deleting both records must not delete what their paths point to: the outside file keeps its
    // bytes, and the link itself stays.
    QVERIFY(delete_review_by_id(escaping));
    QVERIFY(delete_review_by_id(linked));
    QCOMPARE(testing::read_file(secret), QByteArray("%PDF-secret"));
    QVERIFY(QFileInfo(link).isSymLink());
}

void TestPdfStorage::resolve_usesStoredFileThenLegacyBlobThroughTempFile()
{
    if (testing::on_postgres())
        QSKIP("A library on PostgreSQL keeps its PDFs in the database (databasePdf_opensThroughVerifiedCache)");
    const QByteArray bytes = testing::pdf_like_bytes(2000, 9);
    QVERIFY(save_review_and_attach(article(QStringLiteral("Openable")), writeSource(QStringLiteral("o.pdf"), bytes)));
    const JournalReview stored = get_all_reviews().first();
    const QString copy = config::storage_dir() + QLatin1Char('/') + *stored.pdf_path;

    LogCapture logs;
    std::optional<RecordPdf> pdf = resolve_record_pdf(stored.id);
    QVERIFY(pdf.has_value());
    QVERIFY(!pdf->from_legacy_blob);
    // Both sides are canonical, so links and relative parts do not affect the comparison.
    QCOMPARE(QFileInfo(pdf->path).canonicalFilePath(), QFileInfo(copy).canonicalFilePath());

    // The stored file removed by hand: the legacy copy is written to a temporary file instead.
    QVERIFY(QFile::remove(copy));
    // The blob is set only after the file is gone, so the fallback is the only source left.
    setLegacyBlob("%PDF-blob");
    pdf = resolve_record_pdf(stored.id);
    QVERIFY(pdf.has_value());
    QVERIFY(pdf->from_legacy_blob);
    QVERIFY(LogCapture::has(
        QtWarningMsg, QStringLiteral("Stored PDF path not found for ID %1: %2").arg(stored.id).arg(*stored.pdf_path)));
    QVERIFY(pdf->path.endsWith(QStringLiteral(".pdf")));
    QCOMPARE(testing::read_file(pdf->path), QByteArray("%PDF-blob"));
    // The temporary file is the caller's to remove.
    QFile::remove(pdf->path);

    const qint64 bare = testing::insert_review(QStringLiteral("Bare"));
    // A record with neither a file nor a blob gives empty plus a warning. An unknown id like 4242
    // gives empty too.
    QVERIFY(!resolve_record_pdf(bare).has_value());
    QVERIFY(LogCapture::has(QtWarningMsg, QStringLiteral("No PDF found for record ID %1").arg(bare)));
    QVERIFY(!resolve_record_pdf(4242).has_value());
}

void TestPdfStorage::legacyBlobDuplicate_comparesOnlyBlobsOfTheSameSize()
{
    // Two blobs of equal size but different content, so a match must rest on the digest and not on
    // size alone.
    const QByteArray legacy = testing::pdf_like_bytes(5000, 21);
    const QByteArray sameSize = testing::pdf_like_bytes(5000, 22);
    testing::insert_review(QStringLiteral("No blob"));
    // A record without pdf_data never matches.
    QVERIFY(!find_legacy_blob_duplicate(sha256Hex(legacy), legacy.size()).has_value());

    const qint64 id = testing::insert_row({{QStringLiteral("title"), QStringLiteral("Legacy")},
        {QStringLiteral("authors"), QStringLiteral("L")}, {QStringLiteral("pdf_data"), legacy}});
    testing::insert_row({{QStringLiteral("title"), QStringLiteral("Other")},
        {QStringLiteral("authors"), QStringLiteral("O")}, {QStringLiteral("pdf_data"), sameSize}});
    QCOMPARE(find_legacy_blob_duplicate(sha256Hex(legacy), legacy.size()), std::optional<qint64>(id));
    // The right digest with the wrong size finds nothing, so the size given must match as well.
    QVERIFY(!find_legacy_blob_duplicate(sha256Hex(legacy), legacy.size() + 1).has_value());
    const QByteArray fresh = testing::pdf_like_bytes(5000, 23);
    QVERIFY(!find_legacy_blob_duplicate(sha256Hex(fresh), fresh.size()).has_value());
}

void TestPdfStorage::killedWhileStoring_neverLeavesRecordWithoutItsFile()
{
    // The parent lets go of the library while the children write to it and reopens it with init_db
    // after the last kill.
    dispose_db();
    // A fixed seed makes the sequence of kill delays repeatable.
    QRandomGenerator generator(20240305);
    constexpr int KILLS = 20;
    for (int i = 0; i < KILLS; ++i) {
        QProcess child;
        child.setStandardErrorFile(QProcess::nullDevice());
        // The child gets the program folder so it loads the same config. Seed i + 1 makes each
        // child's sources and titles distinct.
        child.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--child-store"), m_env->program_dir(), QString::number(i + 1)});
        QVERIFY(child.waitForStarted());
        // The kill lands at a random moment after the child has stored its
        // first record, however fast or slow this build runs.
        QByteArray said;
        while (!said.contains("stored\n") && child.waitForReadyRead(120000))
            said += child.readAllStandardOutput();
        QVERIFY2(said.contains("stored\n"), "the child stored nothing");
        // A pause of 0 to 299 ms after the first record, so the kill falls at varying points of a
        // later store.
        QThread::msleep(generator.bounded(0, 300));
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished());
    }

    init_db();
    const QList<JournalReview> records = get_all_reviews();
    // Each child reported at least one stored record before it was killed, so there are at least
    // KILLS records.
    QVERIFY2(records.size() >= KILLS, qPrintable(QString::number(records.size())));
    QSet<QString> referenced;
    for (const JournalReview &r : records) {
        // Every record's path must resolve to a file whose size and digest match the record, so no
        // record is ever committed ahead of its complete file.
        const std::optional<QString> path = stored_pdf_on_disk(r.pdf_path.value_or(QString()));
        QVERIFY2(path && QFileInfo(*path).isFile(), qPrintable(r.title));
        QCOMPARE(QFileInfo(*path).size(), r.pdf_size.value_or(-1));
        QCOMPARE(hash_file(*path), r.pdf_sha256.value_or(QString()));
        referenced.insert(*r.pdf_path);
    }
    // Each kill leaves at most one unreferenced (possibly partial) file.
    int unreferenced = 0;
    for (const QString &file : testing::storage_files())
        unreferenced += referenced.contains(file) ? 0 : 1;
    qInfo("records %lld, unreferenced %d", static_cast<long long>(records.size()), unreferenced);
    QVERIFY2(unreferenced <= KILLS, qPrintable(QString::number(unreferenced)));

    // The next start's upkeep removes every stray copy, whole or partial,
    // and leaves exactly the referenced files (nothing else uses this
    // folder, so no age is waited for).
    const StraySweep sweep = remove_stray_storage_files(0);
    // The sweep removes exactly the files counted as unreferenced above.
    QCOMPARE(sweep.removed, unreferenced);
    if (testing::on_postgres()) {
        // Record and PDF commit together: no PDF without its record.
        QCOMPARE(unreferenced, 0);
        // One blob per record, because each child writes different random PDFs.
        QCOMPARE(testing::row_count("pdf_blobs"), records.size());
        return;
    }
    QStringList wanted(referenced.cbegin(), referenced.cend());
    wanted.sort();
    QCOMPARE(testing::storage_files(), wanted);
}

void TestPdfStorage::straySweep_removesOnlyOldUnreferencedFiles_data()
{
    // minAgeSeconds is passed straight to the sweep: a file younger than that is kept even without
    // a record.
    QTest::addColumn<QString>("name"); // relative to the storage folder; "" for the record's own copy
    QTest::addColumn<int>("minAgeSeconds");
    QTest::addColumn<bool>("removed");
    QTest::newRow("the record's copy stays") << QString() << 0 << false;
    QTest::newRow("a partial copy goes") << QStringLiteral("ab/cd/abcd0000000000000000000000000001.pdf.part") << 0
                                         << true;
    QTest::newRow("a whole copy without record goes")
        << QStringLiteral("ab/cd/abcd0000000000000000000000000002.pdf") << 0 << true;
    // With a 600-second minimum, files written a moment ago are kept.
    QTest::newRow("a young copy stays (another program may be storing it)")
        << QStringLiteral("ab/cd/abcd0000000000000000000000000003.pdf") << 600 << false;
    QTest::newRow("a young partial copy stays")
        << QStringLiteral("ab/cd/abcd0000000000000000000000000004.pdf.part") << 600 << false;
}

void TestPdfStorage::straySweep_removesOnlyOldUnreferencedFiles()
{
    if (testing::on_postgres())
        QSKIP("A library on PostgreSQL leaves the storage folder alone (databasePdf_sweepRemovesOnlyUnnamedBlobs)");
    QFETCH(QString, name);
    QFETCH(int, minAgeSeconds);
    QFETCH(bool, removed);
    // A stored copy keeps its source's old modification time: only the time
    // it came into the folder counts, so a fresh copy of an old file stays.
    const QString source = writeSource(QStringLiteral("old.pdf"), testing::pdf_like_bytes(4000, 5));
    QFile(source).setFileTime(QDateTime::currentDateTime().addYears(-3), QFileDevice::FileModificationTime);
    qint64 id = 0;
    QVERIFY(save_review_and_attach(article(QStringLiteral("Kept")), source, &id));
    // The record's own stored copy, which must survive in every row.
    const QString own = *resolve_abs_path(get_review_by_id(id)->pdf_path.value_or(QString()));
    const QString path = name.isEmpty() ? own : config::storage_dir() + QLatin1Char('/') + name;
    if (!name.isEmpty())
        testing::write_file(path, testing::pdf_like_bytes(3000, 6));
    // Taken before the sweep, because canonicalFilePath gives an empty string once the file is
    // gone.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    LogCapture log;
    const StraySweep sweep = remove_stray_storage_files(minAgeSeconds);
    QCOMPARE(QFileInfo::exists(path), !removed);
    QVERIFY(QFileInfo::exists(own));
    QCOMPARE(sweep.removed, removed ? 1 : 0);
    // Every stray file written here is 3000 bytes, so the bytes removed are 3000 or 0.
    QCOMPARE(sweep.bytes, removed ? qint64(3000) : qint64(0));
    if (removed)
        QVERIFY(LogCapture::has(
            QtInfoMsg, QStringLiteral("Removed stray storage file ") + canonical + QStringLiteral(" (3000 bytes)")));
}

// A trashed article can be restored with its PDF: the sweep keeps its file.
void TestPdfStorage::straySweep_keepsTheFileOfATrashedArticle()
{
    if (testing::on_postgres())
        QSKIP("The trash is kept only in an SQLite library");
    const QString source = writeSource(QStringLiteral("trashed.pdf"), testing::pdf_like_bytes(4000, 9));
    qint64 id = 0;
    QVERIFY(save_review_and_attach(article(QStringLiteral("Trashed")), source, &id));
    const QString own = *resolve_abs_path(get_review_by_id(id)->pdf_path.value_or(QString()));
    // After the move the record is gone from journal_reviews, but the trash still names its file,
    // so the sweep removes nothing.
    QVERIFY(move_review_to_trash(id));
    QVERIFY(!get_review_by_id(id));
    QCOMPARE(remove_stray_storage_files(0).removed, 0);
    QVERIFY(QFileInfo::exists(own));
}

void TestPdfStorage::databasePdfReference_acceptsOnlyAWholeDigest_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("digest");
    // The digest of the one-byte text "x" is the only valid digest in these rows.
    const QString hex = sha256Hex("x");
    QTest::newRow("reference") << database_pdf_reference(hex) << true;
    // Upper-case hex is refused; only the lower-case form that sha256Hex gives counts.
    QTest::newRow("upper case") << database_pdf_reference(hex.toUpper()) << false;
    // 63 digits, one short of a whole digest.
    QTest::newRow("short") << database_pdf_reference(hex.left(63)) << false;
    // '../../' plus 58 hex digits is 64 characters after the prefix, the length of a digest, yet
    // it is not one.
    QTest::newRow("climbing out") << QStringLiteral("sha256:../../") + hex.left(58) << false;
    QTest::newRow("stored file") << QStringLiteral("ab/cd/abcd.pdf") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestPdfStorage::databasePdfReference_acceptsOnlyAWholeDigest()
{
    QFETCH(QString, path);
    QFETCH(bool, digest);
    // Any path that is not a whole-digest reference gives an empty string.
    QCOMPARE(database_pdf_digest(path), digest ? sha256Hex("x") : QString());
    // Never a file of the storage folder either.
    if (path.startsWith(QStringLiteral("sha256:")))
        QVERIFY(!resolve_abs_path(path).has_value());
}

void TestPdfStorage::databasePdf_opensThroughVerifiedCache()
{
    if (!testing::on_postgres())
        QSKIP("PostgreSQL only");
    const QByteArray bytes = testing::pdf_like_bytes(30000, 41);
    qint64 id = 0;
    QVERIFY(
        save_review_and_attach(article(QStringLiteral("Cached")), writeSource(QStringLiteral("c.pdf"), bytes), &id));
    // The cached copy is named by the digest plus '.pdf'. It does not exist until the record is
    // first opened.
    const QString cached = pdf_cache_dir() + QLatin1Char('/') + sha256Hex(bytes) + QStringLiteral(".pdf");
    QVERIFY(!QFileInfo::exists(cached));

    std::optional<RecordPdf> pdf = resolve_record_pdf(id);
    QVERIFY(pdf.has_value());
    QVERIFY(!pdf->from_legacy_blob);
    QCOMPARE(pdf->path, cached);
    QCOMPARE(testing::read_file(cached), bytes);

    // A damaged cached copy is written again from the database.
    QVERIFY(testing::write_file(cached, "%PDF-damaged"));
    // The cached copy is checked on each open; the damaged one is written again from the database.
    QCOMPARE(resolve_record_pdf(id)->path, cached);
    QCOMPARE(testing::read_file(cached), bytes);

    // A copy in the database that does not match its digest is never opened,
    // and the cache keeps nothing of it.
    QVERIFY(QFile::remove(cached));
    // Every blob's data is replaced with a short value that no longer hashes to its digest.
    testing::exec_sql("UPDATE pdf_blobs SET data = '\\x2550'::bytea;");
    QVERIFY_THROWS_EXCEPTION(PdfStorageError, resolve_record_pdf(id));
    // No file is left in the cache folder, hidden ones included.
    QCOMPARE(QDir(pdf_cache_dir()).entryList(QDir::Files | QDir::Hidden), QStringList());

    // The row gone by hand: the record has no PDF to open.
    testing::exec_sql("DELETE FROM pdf_blobs;");
    LogCapture logs;
    QVERIFY(!resolve_record_pdf(id).has_value());
    QVERIFY(LogCapture::has(QtWarningMsg, QStringLiteral("The PDF %1 is not in the database").arg(sha256Hex(bytes))));
}

void TestPdfStorage::databasePdf_replaceAndDeleteRemoveWhatNothingNames()
{
    if (!testing::on_postgres())
        QSKIP("PostgreSQL only");
    const QByteArray a = testing::pdf_like_bytes(3000, 51);
    const QByteArray b = testing::pdf_like_bytes(3000, 52);
    const QByteArray c = testing::pdf_like_bytes(3000, 53);
    qint64 first = 0;
    qint64 second = 0;
    QVERIFY(save_review_and_attach(article(QStringLiteral("First")), writeSource(QStringLiteral("a.pdf"), a), &first));
    QVERIFY(
        save_review_and_attach(article(QStringLiteral("Second")), writeSource(QStringLiteral("b.pdf"), b), &second));
    QStringList expected {sha256Hex(a), sha256Hex(b)};
    expected.sort();
    QCOMPARE(blobDigests(), expected);

    // Replacing the first record's PDF with c removes a, which nothing else names.
    QVERIFY(attach_pdf_to_record(first, writeSource(QStringLiteral("c.pdf"), c)));
    expected = QStringList {sha256Hex(b), sha256Hex(c)};
    expected.sort();
    QCOMPARE(blobDigests(), expected);
    // Replacing with the same PDF keeps it.
    QVERIFY(attach_pdf_to_record(first, writeSource(QStringLiteral("c2.pdf"), c)));
    QCOMPARE(blobDigests(), expected);

    // Deleting the second record removes b; c stays because the first record names it.
    QVERIFY(delete_review_by_id(second));
    QCOMPARE(blobDigests(), QStringList {sha256Hex(c)});
    QCOMPARE(storedBytes(*get_review_by_id(first)), c);
    QCOMPARE(testing::storage_files(), QStringList());
}

void TestPdfStorage::databasePdf_sweepRemovesOnlyUnnamedBlobs()
{
    if (!testing::on_postgres())
        QSKIP("PostgreSQL only");
    const QByteArray kept = testing::pdf_like_bytes(3000, 61);
    QVERIFY(save_review_and_attach(article(QStringLiteral("Kept")), writeSource(QStringLiteral("k.pdf"), kept)));
    const QByteArray trashed = testing::pdf_like_bytes(2000, 62);
    const QByteArray stray = testing::pdf_like_bytes(1000, 63);
    {
        Session session;
        // Two blobs are inserted without records. A trashed row names one; nothing names the
        // other.
        Statement insert = session.prepare("INSERT INTO pdf_blobs (sha256, size, data) VALUES (?, ?, ?);");
        for (const QByteArray &bytes : {trashed, stray}) {
            // reset between rows, so the same statement can be bound and run again.
            insert.bind(1, sha256Hex(bytes)).bind(2, qint64(bytes.size())).bind_blob(3, bytes).run();
            insert.reset();
        }
        // A trashed article may still be restored with its PDF.
        Statement trash
            = session.prepare("INSERT INTO trashed_reviews (id, title, authors, pdf_path, pdf_sha256, deleted_at) "
                              "VALUES (999, 'Trashed', 'A', ?, ?, ?);");
        trash.bind(1, database_pdf_reference(sha256Hex(trashed)))
            .bind(2, sha256Hex(trashed))
            .bind(3, QStringLiteral("2026-01-01T00:00:00Z"))
            .run();
    }
    // A file of the local storage folder (perhaps an SQLite library's) stays.
    const QString local = config::storage_dir() + QStringLiteral("/ab/cd/abcd0000000000000000000000000009.pdf");
    QVERIFY(testing::write_file(local, "%PDF-local"));

    LogCapture logs;
    const StraySweep sweep = remove_stray_storage_files(0);
    // Only the 1000-byte stray blob goes. The trashed one stays, and so does the local file.
    QCOMPARE(sweep.removed, 1);
    QCOMPARE(sweep.bytes, qint64(1000));
    QVERIFY(LogCapture::has(QtInfoMsg,
        QStringLiteral("Removed the unreferenced PDF %1 (1000 bytes) from the database").arg(sha256Hex(stray))));
    QStringList expected {sha256Hex(kept), sha256Hex(trashed)};
    expected.sort();
    QCOMPARE(blobDigests(), expected);
    QVERIFY(QFileInfo::exists(local));
}

void TestPdfStorage::databasePdf_overTheLimitIsRefusedClearly()
{
    // A sparse file: its size is over the limit without the disk space.
    const QString big = m_env->path() + QStringLiteral("/sources/big.pdf");
    QVERIFY(testing::write_file(big, "%PDF-1.7"));
    // The file is resized to one byte over DATABASE_PDF_MAX_BYTES.
    QVERIFY(QFile(big).resize(DATABASE_PDF_MAX_BYTES + 1));
    const QString small = writeSource(QStringLiteral("small.pdf"), testing::pdf_like_bytes(1000, 71));
    // An empty string means storage accepts the file.
    QCOMPARE(pdf_storage_refusal(small), QString());
    if (!testing::on_postgres()) {
        // An SQLite library has no such limit.
        QCOMPARE(pdf_storage_refusal(big), QString());
        return;
    }
    QCOMPARE(pdf_storage_refusal(big),
        QStringLiteral("The PDF is 256.0 MB; a library on a database server keeps PDFs of up to 256.0 MB."));
    qint64 id = 0;
    QVERIFY(save_review_and_attach(article(QStringLiteral("Small")), small, &id));
    LogCapture logs;
    QVERIFY(!save_review_and_attach(article(QStringLiteral("Big")), big));
    QVERIFY(LogCapture::all().contains(QStringLiteral("keeps PDFs of up to 256.0 MB")));
    QVERIFY(!attach_pdf_to_record(id, big));
    // Neither refused call added a record or a blob; only the small PDF is stored.
    QCOMPARE(testing::row_count(), 1);
    QCOMPARE(blobDigests(), QStringList {hash_file(small)});
}

void TestPdfStorage::concurrentSaves_ofOneArticle_endWithOneRecord_data()
{
    QTest::addColumn<bool>("samePdf");
    QTest::newRow("the same PDF") << true;
    QTest::newRow("two PDFs, one title") << false;
}

void TestPdfStorage::concurrentSaves_ofOneArticle_endWithOneRecord()
{
    QFETCH(bool, samePdf);
    const QByteArray one = testing::pdf_like_bytes(20000, 81);
    // In the samePdf row both members save identical bytes; otherwise they save different bytes
    // under the same title.
    const QString sources[2] = {writeSource(QStringLiteral("m1.pdf"), one),
        writeSource(QStringLiteral("m2.pdf"), samePdf ? one : testing::pdf_like_bytes(20000, 82))};
    // Two members save the same article at once. Each save's last check
    // looks for it and lingers, so that checks that ran side by side would
    // both find nothing.
    std::latch ready(2);
    bool saved[2] = {false, false};
    bool refused[2] = {false, false};
    std::thread members[2];
    for (int i = 0; i < 2; ++i) {
        members[i] = std::thread([&, i] {
            const QString digest = hash_file(sources[i]);
            // Passed to the save as its last check. It records whether the article was found, then
            // sleeps 300 ms to widen the window in which both checks could run side by side.
            const auto still_new = [&] {
                const bool found = get_review_by_sha256(digest) || get_review_by_title(QStringLiteral("Shared"));
                QThread::msleep(300);
                refused[i] = found;
                return !found;
            };
            ready.arrive_and_wait();
            saved[i] = save_review_and_attach(
                article(QStringLiteral("Shared")), sources[i], nullptr, std::nullopt, still_new);
        });
    }
    for (std::thread &member : members)
        member.join();
    QCOMPARE(testing::row_count(), 1);
    // Exactly one of the two saves succeeds.
    QVERIFY(saved[0] != saved[1]);
    // The one not saved was told it is a duplicate, with nothing left behind.
    QVERIFY(refused[saved[0] ? 1 : 0]);
    const JournalReview record = get_all_reviews().first();
    // The stored bytes are those of the member whose save succeeded.
    QCOMPARE(storedBytes(record), testing::read_file(sources[saved[0] ? 0 : 1]));
    if (testing::on_postgres())
        QCOMPARE(blobDigests().size(), 1);
    else
        QCOMPARE(testing::storage_files(), QStringList {*record.pdf_path});
}

// The custom main lets the same executable run as the child of the interruption test.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // indexOf gives -1 without the flag. The two arguments after it are the program folder and the
    // seed; a missing one reads as an empty string, which gives seed 0.
    const qsizetype child = arguments.indexOf(QStringLiteral("--child-store"));
    if (child >= 0)
        return runChildStore(arguments.value(child + 1), arguments.value(child + 2).toUInt());
    TestPdfStorage test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pdf_storage.moc"
