/*
 * Checks open_pdf_from_record against the fake opener held by GuiFixture, whose answer the tests
 * switch and whose received URLs they inspect. init builds the fixture and installs a detached
 * starter that does nothing and returns false; cleanup clears that starter before resetting the
 * fixture. The first test opens the stored copy, then removes it and puts inline bytes into the
 * database, and checks the returned flag, the opened URLs and the log line for each outcome. The
 * second checks that a record with no PDF, or an id never inserted, opens nothing.
 */
#include "store_fixtures.h"

#include "common/record_pdf.h"
#include "config/config.h"
#include "desktop/system_open.h"
#include "gui_fixture.h"
#include "store/db_handler.h"
#include "store/pdf_storage.h"
#include "test_env.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace pelorin;
using namespace pelorin::ui;
using pelorin::testing::LogCapture;

// Opening a record's PDF with the desktop: the stored copy, else the legacy
// inline copy through a temporary file, with one log line for each outcome.
class TestRecordPdf : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void open_logsEachKindAndOutcome();
    void open_withoutPdfOpensNothing();

private:
    std::unique_ptr<testing::GuiFixture> m_gui;
};

void TestRecordPdf::init()
{
    m_gui = std::make_unique<testing::GuiFixture>();
    config::ensure_storage_dirs();
    // The replacement starter launches nothing and reports failure, so a detached start never
    // succeeds during these tests.
    set_detached_starter([](const QString &, const QStringList &) { return false; });
}

void TestRecordPdf::cleanup()
{
    set_detached_starter({});
    m_gui.reset();
}

void TestRecordPdf::open_logsEachKindAndOutcome()
{
    const QString source = m_gui->env.path() + QStringLiteral("/sources/o.pdf");
    QVERIFY(testing::write_file(source, testing::pdf_like_bytes(2000, 9)));
    ArticleDict data;
    data.set(QStringLiteral("title"), QStringLiteral("Openable"));
    data.set(QStringLiteral("authors"), QStringLiteral("A"));
    QVERIFY(save_review_and_attach(data, source));
    const JournalReview stored = get_all_reviews().first();
    // pdf_path is relative to the storage directory, and the opener must receive the canonical
    // path of this stored copy.
    const QString copy = config::storage_dir() + QLatin1Char('/') + *stored.pdf_path;

    LogCapture logs;
    QVERIFY(open_pdf_from_record(stored.id));
    QCOMPARE(m_gui->opened, QList<QUrl> {QUrl::fromLocalFile(QFileInfo(copy).canonicalFilePath())});
    QVERIFY(LogCapture::has(QtInfoMsg, QStringLiteral("Opened file-based PDF for record ID %1").arg(stored.id)));

    // From here the fake opener refuses, so the same call must return false and log a critical
    // line instead of the info line.
    m_gui->opener_answer = false;
    QVERIFY(!open_pdf_from_record(stored.id));
    QVERIFY(LogCapture::has(
        QtCriticalMsg, QStringLiteral("Failed to open file-based PDF for record ID %1").arg(stored.id)));

    // With the stored copy gone and inline bytes written into every row (only one exists), the
    // call must fall back to the legacy copy. opener_answer is still false, so this first legacy
    // attempt fails.
    QVERIFY(QFile::remove(copy));
    testing::exec_sql("UPDATE journal_reviews SET pdf_data = x'255044462d626c6f62';");
    // Cleared so that only the two legacy attempts are counted below.
    m_gui->opened.clear();
    QVERIFY(!open_pdf_from_record(stored.id));
    QVERIFY(LogCapture::has(
        QtCriticalMsg, QStringLiteral("Failed to open legacy BLOB PDF for record ID %1").arg(stored.id)));
    m_gui->opener_answer = true;
    QVERIFY(open_pdf_from_record(stored.id));
    QVERIFY(LogCapture::has(QtInfoMsg, QStringLiteral("Opened legacy BLOB PDF for record ID %1").arg(stored.id)));
    // Both legacy attempts reached the opener, the failed one included, and each URL is a
    // temporary file holding the inline bytes. The loop removes them afterwards.
    QCOMPARE(m_gui->opened.size(), 2);
    for (const QUrl &url : std::as_const(m_gui->opened)) {
        QCOMPARE(testing::read_file(url.toLocalFile()), QByteArray("%PDF-blob"));
        QFile::remove(url.toLocalFile());
    }
}

void TestRecordPdf::open_withoutPdfOpensNothing()
{
    const qint64 bare = testing::insert_review(QStringLiteral("Bare"));
    QVERIFY(!open_pdf_from_record(bare));
    // An id never inserted must also return false without opening anything.
    QVERIFY(!open_pdf_from_record(4242));
    QVERIFY(m_gui->opened.isEmpty());
}

QTEST_GUILESS_MAIN(TestRecordPdf)
#include "tst_record_pdf.moc"
