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

// A content stream compressed the way FlateDecode expects (zlib format).
QByteArray flate(const QByteArray &data)
{
    return qCompress(data, 9).mid(4); // qCompress puts the length in front
}

// A one-page PDF whose page content is the given stream, with a correct
// cross-reference table, plus any extra objects (number, body).
QByteArray one_page_pdf(const QByteArray &content, bool compressed, const QList<std::pair<int, QByteArray>> &extra = {},
    bool with_xref = true)
{
    const QByteArray stream = compressed ? flate(content) : content;
    QList<std::pair<int, QByteArray>> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3,
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
            " /Resources << /Font << /F1 5 0 R >> >> >>"},
        {4,
            "<< /Length " + QByteArray::number(stream.size()) + (compressed ? " /Filter /FlateDecode" : "")
                + " >>\nstream\n" + stream + "\nendstream"},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
    };
    objects += extra;
    QByteArray pdf = "%PDF-1.7\n";
    QList<qsizetype> offsets;
    for (const auto &[number, body] : objects) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    if (with_xref) {
        const qsizetype xref = pdf.size();
        pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
        for (const qsizetype offset : offsets)
            pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
            + QByteArray::number(xref) + "\n";
    }
    return pdf + "%%EOF\n";
}

QByteArray text_content(const QByteArray &words)
{
    return "BT /F1 12 Tf 72 720 Td (" + words + ") Tj ET\n";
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
