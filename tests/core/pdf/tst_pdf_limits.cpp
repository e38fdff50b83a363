#include "pdf/mupdf_document.h"
#include "pdf/pdf_handler.h"

#include "pdf_fixtures.h"
#include "test_env.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace pelorin;

namespace {

using testing::RawPdfLayout;
using testing::text_content;

// A one-page PDF whose page content is the given stream, plus any extra
// objects (number, body).
QByteArray one_page_pdf(const QByteArray &content, bool compressed, const QList<std::pair<int, QByteArray>> &extra = {},
    bool with_xref = true)
{
    RawPdfLayout layout;
    layout.content = content;
    layout.compressed = compressed;
    layout.extra = extra;
    layout.with_xref = with_xref;
    return testing::raw_pdf(layout);
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Restores the default limits when a test that narrows them ends.
class LimitsOverride
{
public:
    explicit LimitsOverride(const PdfReadLimits &limits) { set_pdf_read_limits(limits); }
    ~LimitsOverride() { set_pdf_read_limits(PdfReadLimits {}); }
};

} // namespace

class TestPdfLimits : public QObject
{
    Q_OBJECT

private:
    QString file(const QString &name) const { return m_dir->filePath(name); }
    std::unique_ptr<testing::TestEnvironment> m_env;
    std::unique_ptr<QTemporaryDir> m_dir;

    // Every call on the file gives the empty result with exactly one log
    // line per call, and that line names the limit.
    void expectRefusedByLimit(const QString &path)
    {
        const QRegularExpression tooComplex(QStringLiteral("too large or too complex to read"));
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(
                QStringLiteral("^Failed to extract text/metadata from PDF: .*: too large or too complex to read \\(")));
        QCOMPARE(extract_text_from_pdf(path), QString());
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(
                QStringLiteral("^Failed to read first pages from PDF: .*: too large or too complex to read \\(")));
        QCOMPARE(extract_text_first_pages(path, 2), QString());
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(
                QStringLiteral("^Failed to extract title from PDF: .*: too large or too complex to read \\(")));
        QCOMPARE(extract_title_from_pdf(path), QString());
        QTest::ignoreMessage(QtCriticalMsg, tooComplex);
        const PdfReviewInput input = read_pdf_for_review(path);
        QVERIFY(input.title_guess.isEmpty() && input.doi.isEmpty() && input.full_text.isEmpty());
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env = std::make_unique<testing::TestEnvironment>();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void plainFile_readsUnderTheLimits()
    {
        const QString path = file(QStringLiteral("plain.pdf"));
        QVERIFY(write(path, one_page_pdf(text_content("Burnout at Work Among Nurses"), true)));
        QCOMPARE(extract_text_from_pdf(path), QStringLiteral("Burnout at Work Among Nurses\n\n"));
        // A few MB and a second per call are far above what this page needs.
        const LimitsOverride tight({8 * 1024 * 1024, std::chrono::milliseconds(5000)});
        QCOMPARE(extract_text_from_pdf(path), QStringLiteral("Burnout at Work Among Nurses\n\n"));
    }

    void millionsOfSaves_reachTheMemoryCeiling()
    {
        // 4 million "q" operators: each nested save keeps a graphics state.
        const QString path = file(QStringLiteral("saves.pdf"));
        QByteArray saves;
        saves.reserve(8 * 1024 * 1024);
        for (int i = 0; i < 4 * 1024 * 1024; ++i)
            saves += "q\n";
        QVERIFY(write(path, one_page_pdf(saves + text_content("hidden"), true)));
        const LimitsOverride limits({64 * 1024 * 1024, std::chrono::milliseconds(60000)});
        expectRefusedByLimit(path);
    }

    void hugeObjectNumber_reachesTheMemoryCeiling()
    {
        // A tiny file without a cross-reference table whose one object number
        // makes the repaired table millions of entries long.
        const QString path = file(QStringLiteral("object-number.pdf"));
        QVERIFY(write(path, one_page_pdf(text_content("x"), false, {{8388607, "<< >>"}}, false)));
        QVERIFY(QFileInfo(path).size() < 1024);
        const LimitsOverride limits({64 * 1024 * 1024, std::chrono::milliseconds(60000)});
        expectRefusedByLimit(path);
    }

    void endlessOperators_reachTheTimeBound()
    {
        // Twenty million cheap operators that allocate nothing: only the time
        // bound stops them. 50 ms is far below what interpreting them takes.
        const QString path = file(QStringLiteral("operators.pdf"));
        QByteArray ops;
        ops.reserve(80 * 1024 * 1024);
        for (int i = 0; i < 20 * 1000 * 1000; ++i)
            ops += "1 w\n";
        QVERIFY(write(path, one_page_pdf(ops + text_content("hidden"), true)));
        ops.clear();
        const LimitsOverride limits({std::size_t(512) * 1024 * 1024, std::chrono::milliseconds(50)});
        expectRefusedByLimit(path);
    }

    void whitespaceBomb_reachesTheTimeBound()
    {
        // A small file that inflates to 150 MB of blanks in front of its text.
        const QString path = file(QStringLiteral("blanks.pdf"));
        QVERIFY(write(path, one_page_pdf(QByteArray(150 * 1024 * 1024, ' ') + text_content("hidden"), true)));
        QVERIFY(QFileInfo(path).size() < 2 * 1024 * 1024);
        const LimitsOverride limits({std::size_t(512) * 1024 * 1024, std::chrono::milliseconds(50)});
        expectRefusedByLimit(path);
    }

    void pagesSharingOneStream_reachTheBoundOfTheWholeFile()
    {
        // 400 pages run the same 3 KB stream of 100,000 operators: each page
        // is quick, together they are not. The bound covers the whole file,
        // not each page.
        const QString path = file(QStringLiteral("shared-stream.pdf"));
        QByteArray ops;
        for (int i = 0; i < 100 * 1000; ++i)
            ops += "1 w\n";
        RawPdfLayout layout;
        layout.content = ops + text_content("hidden");
        layout.page_count = 400;
        QVERIFY(testing::write_raw_pdf(path, layout));
        QVERIFY(QFileInfo(path).size() < 64 * 1024);
        const LimitsOverride limits({std::size_t(512) * 1024 * 1024, std::chrono::milliseconds(500)});
        // Two pages fit in the bound; all of them do not.
        QCOMPARE(extract_text_first_pages(path, 2), QStringLiteral("hidden\n\n\nhidden\n\n"));
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(QStringLiteral(
                "^Failed to extract text/metadata from PDF: .*: too large or too complex to read \\(reading it took")));
        QCOMPARE(extract_text_from_pdf(path), QString());
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("too large or too complex to read")));
        QVERIFY(read_pdf_for_review(path).full_text.isEmpty());
    }

    void flateBomb_stopsWhileInflating()
    {
        // 8 MB on disk that inflate to 8 GB of blanks before any operator: the
        // content interpreter never gets to poll its abort flag, so the file
        // reads under the stream must stop it. Lexing 8 GB of blanks would
        // take far longer than this program is allowed to run.
        const QString path = file(QStringLiteral("flate-bomb.pdf"));
        RawPdfLayout layout;
        layout.encoded_content = testing::flate_blanks_then(qint64(8) * 1024 * 1024 * 1024, text_content("hidden"));
        layout.page_count = 2;
        QVERIFY(testing::write_raw_pdf(path, layout));
        QVERIFY(QFileInfo(path).size() < 16 * 1024 * 1024);
        const LimitsOverride limits({std::size_t(512) * 1024 * 1024, std::chrono::milliseconds(500)});
        expectRefusedByLimit(path);
    }

    void flateBlanks_inflateToTheirText()
    {
        // The bomb builder itself: a small one inflates to exactly its blanks
        // and text, so the refusal above is the limit's doing.
        const QString path = file(QStringLiteral("flate-blanks.pdf"));
        RawPdfLayout layout;
        layout.encoded_content = testing::flate_blanks_then(qint64(3) * 1024 * 1024, text_content("Trust at Work"));
        QVERIFY(testing::write_raw_pdf(path, layout));
        QCOMPARE(extract_text_from_pdf(path), QStringLiteral("Trust at Work\n\n"));
    }

    void mutatedFiles_neverCrashAndReadAsBefore()
    {
        // A generated article, damaged a few bytes at a time: every call
        // returns (text or the empty result), and the undamaged file still
        // reads the same afterwards.
        const QString original = file(QStringLiteral("fuzz-original.pdf"));
        QVERIFY(testing::write_text_pdf(original,
            {{QStringLiteral("Trust and Leadership in Small Firms"), QStringLiteral("doi:10.1016/j.jvb.2019.103376")},
                {QStringLiteral("Second page of prose")}},
            QStringLiteral("Trust and Leadership")));
        const QString expected = extract_text_from_pdf(original);
        QVERIFY(expected.contains(QStringLiteral("Second page of prose")));
        QFile source(original);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();

        const QtMessageHandler previous
            = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        QRandomGenerator random(18);
        const QString mutated = file(QStringLiteral("fuzz-mutated.pdf"));
        int readable = 0;
        for (int round = 0; round < 300; ++round) {
            QByteArray copy = bytes;
            const int changes = 1 + random.bounded(8);
            for (int c = 0; c < changes; ++c) {
                const auto at = random.bounded(static_cast<int>(copy.size()));
                switch (random.bounded(3)) {
                case 0:
                    copy[at] = static_cast<char>(random.bounded(256));
                    break;
                case 1:
                    copy.remove(at, 1 + random.bounded(64));
                    break;
                default:
                    copy.insert(at, QByteArray(1 + random.bounded(16), static_cast<char>(random.bounded(256))));
                }
            }
            QVERIFY(write(mutated, copy));
            const PdfReviewInput input = read_pdf_for_review(mutated);
            readable += input.full_text.isEmpty() ? 0 : 1;
            extract_title_from_pdf(mutated);
        }
        qInstallMessageHandler(previous);
        qInfo("%d of 300 damaged copies still gave text", readable);
        QVERIFY(readable > 0);
        QCOMPARE(extract_text_from_pdf(original), expected);
    }

    void damagedButReadable_keepsWorking()
    {
        // No cross-reference table at all: MuPDF repairs it and reads the page.
        const QString path = file(QStringLiteral("no-xref.pdf"));
        QVERIFY(write(path, one_page_pdf(text_content("Social Support at Work"), true, {}, false)));
        QCOMPARE(extract_text_from_pdf(path), QStringLiteral("Social Support at Work\n\n"));
        const PdfReviewInput input = read_pdf_for_review(path);
        QCOMPARE(input.full_text, QStringLiteral("Social Support at Work\n\n"));
        QCOMPARE(input.title_guess, QStringLiteral("Social Support at Work"));
    }
};

QTEST_MAIN(TestPdfLimits)
#include "tst_pdf_limits.moc"
