/*
 * Tests the PDF reading functions: full text with metadata, full text alone, the first pages'
 * text, a title guess, DOI extraction and the combined read for review. initTestCase writes one
 * three-page PDF that most tests share. Each page starts with a marker, so page order and page
 * counts can be checked by substring. Where mutool is installed, the extracted text is compared
 * with its plain-text output, and PDFs in the shared folder are read when present. Each of these
 * cases skips rather than fails when its input is missing. LogCapture gathers logged errors, and
 * take_errors lets a test count them call by call.
 */
#include "pdf/pdf_handler.h"

#include "log_capture.h"
#include "pdf_fixtures.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>
#include <vector>

using namespace pelorin;
using testing::PdfPageSpec;

namespace {

// What `mutool draw -D -F txt` prints for the file (without the display list,
// which drops space-only runs, as the extraction does), or a null string when mutool
// cannot be run.
QString mutool_text(const QString &path)
{
    // findExecutable returns an empty string when mutool is not on the search path, and the caller
    // then skips.
    const QString mutool = QStandardPaths::findExecutable(QStringLiteral("mutool"));
    if (mutool.isEmpty())
        return QString();
    QProcess process;
    // -F txt selects plain text, -o - writes it to standard output, and -q keeps other messages
    // out of it.
    process.start(mutool,
        {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-D"), QStringLiteral("-F"),
            QStringLiteral("txt"), QStringLiteral("-o"), QStringLiteral("-"), path});
    // This waits up to 60 seconds; a timeout or a non-zero exit gives the null string that the
    // callers test for.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

QStringList real_pdfs()
{
    // Without a shared folder there are no real PDFs, and the tests that need them skip.
    const QString shared = testing::shared_dir();
    if (shared.isEmpty())
        return {};
    QDir dir(shared + QStringLiteral("/realpdfs"));
    QStringList files;
    // Sorting by name keeps the files in the same order on every run.
    for (const QString &name : dir.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name))
        files.append(dir.filePath(name));
    return files;
}

QString repeat_to_length(const QString &start, int length)
{
    // This appends " word" until the line is long enough and cuts it to exactly length characters.
    // A space left at the cut becomes 'x', so the line never ends in white space that trimming
    // would remove.
    QString line = start;
    while (line.size() < length)
        line += QStringLiteral(" word");
    line.truncate(length);
    if (line.endsWith(QLatin1Char(' ')))
        line.back() = QLatin1Char('x');
    return line;
}

} // namespace

class TestPdfHandler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void fullText_isMutoolPlainTextJoinedByLineFeeds();
    void fullText_ofPagesWithoutText_isOnlyLineFeeds();
    void firstPages_readsClampedPageCount_data();
    void firstPages_readsClampedPageCount();
    void unreadableFile_givesEmptyResultsAndOneErrorPerCall_data();
    void unreadableFile_givesEmptyResultsAndOneErrorPerCall();
    void titleGuess_followsMetadataThenFirstPage_data();
    void titleGuess_followsMetadataThenFirstPage();
    void doi_isFirstMatchTrimmedAndLowerCased_data();
    void doi_isFirstMatchTrimmedAndLowerCased();
    void reviewRead_equalsTheSeparateCalls();
    void paths_tildeAndSymbolicLinksAreResolved();
    void calls_fromSeveralThreadsAtOnce_agree();
    void realPdfs_textMatchesMutool();
    void realPdfs_titleGuessAndDoiFollowTheRules_data();
    void realPdfs_titleGuessAndDoiFollowTheRules();

private:
    QString file(const QString &name) const { return m_dir->filePath(name); }

    // This is made first in initTestCase; the paths test relies on the home folder lying inside
    // it.
    std::unique_ptr<testing::TestEnvironment> m_env;
    std::unique_ptr<QTemporaryDir> m_dir;
    // This is the path of the three-page PDF written once in initTestCase and read by most tests.
    QString m_threePages;
};

void TestPdfHandler::initTestCase()
{
    m_env = std::make_unique<testing::TestEnvironment>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_threePages = file(QStringLiteral("three.pdf"));
    // Page one holds a marker, non-ASCII text including an "fi" ligature, and an overlong line.
    // Page two holds an upper-case DOI link, and page three a last marker. The metadata title is
    // longer than the first line and differs from it.
    QVERIFY(testing::write_text_pdf(m_threePages,
        {{QStringLiteral("PAGE-ONE-MARKER Burnout at Work"), QStringLiteral("Mächler, naïve café – “quoted” ﬁnal"),
             QStringLiteral("second line of the first page"),
             // Runs far past the right edge of the page: what lies outside is not text.
             QStringLiteral("A line that runs off the page ") + QString(40, QLatin1Char('x'))
                 + QStringLiteral(" and on beyond the edge of the paper ") + QString(60, QLatin1Char('y'))},
            {QStringLiteral("PAGE-TWO-MARKER see https://doi.org/10.1016/J.JVB.2019.103376")},
            {QStringLiteral("PAGE-THREE-MARKER closing remarks")}},
        QStringLiteral("Burnout at Work Among Nurses")));
}

void TestPdfHandler::fullText_isMutoolPlainTextJoinedByLineFeeds()
{
    // The metadata title is read as written, the page markers keep page order, and
    // extract_text_from_pdf gives the same text as the combined call.
    const auto [text, metadata] = extract_text_and_metadata_from_pdf(m_threePages);
    QCOMPARE(metadata.value(QStringLiteral("title")), QStringLiteral("Burnout at Work Among Nurses"));
    QVERIFY(text.indexOf(QLatin1String("PAGE-ONE-MARKER")) < text.indexOf(QLatin1String("PAGE-TWO-MARKER")));
    QVERIFY(text.indexOf(QLatin1String("PAGE-TWO-MARKER")) < text.indexOf(QLatin1String("PAGE-THREE-MARKER")));
    QVERIFY(text.contains(QStringLiteral("Mächler, naïve café")));
    QCOMPARE(extract_text_from_pdf(m_threePages), text);

    const QString reference = mutool_text(m_threePages);
    if (reference.isNull())
        QSKIP("mutool is not available to compare the extracted text with");
    // mutool ends every page with a form feed and a line feed; the pages here are
    // joined by one line feed and nothing follows the last.
    QCOMPARE(text + QLatin1Char('\n'), QString(reference).remove(QLatin1Char('\f')));
}

void TestPdfHandler::fullText_ofPagesWithoutText_isOnlyLineFeeds()
{
    const QString path = file(QStringLiteral("scanned.pdf"));
    // These are three pages that carry no text.
    QVERIFY(testing::write_pdf(
        path, {PdfPageSpec {{}, true}, PdfPageSpec {{}, true}, PdfPageSpec {{}, true}}, QStringLiteral("Untitled")));
    testing::LogCapture errors;
    // Three empty pages joined by line feeds give two line feeds, and the first two give one. The
    // metadata title "Untitled" is rejected, leaving no title. No error is logged, so empty pages
    // are not a failure.
    QCOMPARE(extract_text_from_pdf(path), QStringLiteral("\n\n"));
    QCOMPARE(extract_text_first_pages(path, 2), QStringLiteral("\n"));
    QCOMPARE(extract_title_from_pdf(path), QString());
    QCOMPARE(errors.take_errors(), QStringList());
}

void TestPdfHandler::firstPages_readsClampedPageCount_data()
{
    // A requested count below one reads one page, and a count above the page total reads every
    // page.
    QTest::addColumn<int>("documentPages");
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("expectedPages");
    QTest::newRow("two of three") << 3 << 2 << 2;
    QTest::newRow("zero still reads one") << 3 << 0 << 1;
    QTest::newRow("negative reads one") << 3 << -4 << 1;
    QTest::newRow("more than there are") << 3 << 10 << 3;
    QTest::newRow("two of one") << 1 << 2 << 1;
}

void TestPdfHandler::firstPages_readsClampedPageCount()
{
    QFETCH(int, documentPages);
    QFETCH(int, requested);
    QFETCH(int, expectedPages);
    const QStringList markers
        = {QStringLiteral("PAGE-ONE-MARKER"), QStringLiteral("PAGE-TWO-MARKER"), QStringLiteral("PAGE-THREE-MARKER")};
    QString path = m_threePages;
    // The one-page file is written only for its row; the other rows read the shared three-page
    // file.
    if (documentPages == 1) {
        path = file(QStringLiteral("one.pdf"));
        QVERIFY(testing::write_text_pdf(path, {{markers.first()}}));
    }
    const QString text = extract_text_first_pages(path, requested);
    // Markers of pages below expectedPages must be present and the rest absent; with 2 of 3, only
    // PAGE-THREE-MARKER is missing.
    for (int i = 0; i < markers.size(); ++i)
        QCOMPARE(text.contains(markers.at(i)), i < expectedPages);
    // The same page texts as the full extraction, joined the same way.
    QVERIFY(extract_text_from_pdf(path).startsWith(text));
}

void TestPdfHandler::unreadableFile_givesEmptyResultsAndOneErrorPerCall_data()
{
    // The inputs are six unreadable ones: a missing path, a damaged file, a cut-off copy of the
    // three-page file, an encrypted file, a file that is not a PDF, and a folder.
    QTest::addColumn<QString>("path");
    const QString damaged = file(QStringLiteral("damaged.pdf"));
    const QString encrypted = file(QStringLiteral("encrypted.pdf"));
    const QString notPdf = file(QStringLiteral("notes.pdf"));
    const QString truncated = file(QStringLiteral("truncated.pdf"));
    QVERIFY(testing::write_damaged_pdf(damaged));
    QVERIFY(testing::write_encrypted_pdf(encrypted));
    QVERIFY(testing::write_non_pdf(notPdf));
    QFile whole(m_threePages);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QFile cut(truncated);
    QVERIFY(cut.open(QIODevice::WriteOnly));
    cut.write(whole.read(400)); // the header and not a single complete object
    cut.close();

    QTest::newRow("missing") << file(QStringLiteral("does-not-exist.pdf"));
    QTest::newRow("damaged") << damaged;
    QTest::newRow("truncated") << truncated;
    QTest::newRow("encrypted") << encrypted;
    QTest::newRow("not a pdf") << notPdf;
    QTest::newRow("folder") << m_dir->path();
}

void TestPdfHandler::unreadableFile_givesEmptyResultsAndOneErrorPerCall()
{
    // Each call must give empty results and log exactly one error, whose first line names the
    // failing step and the path.
    QFETCH(QString, path);
    testing::LogCapture errors;

    const auto [text, metadata] = extract_text_and_metadata_from_pdf(path);
    QCOMPARE(text, QString());
    QVERIFY(metadata.isEmpty());
    // take_errors empties the capture, so each following count covers one call only.
    QStringList logged = errors.take_errors();
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.first().section(QLatin1Char('\n'), 0, 0),
        QStringLiteral("Failed to extract text/metadata from PDF: ") + path);

    // Text alone fails with one error as well; its message is not checked here.
    QCOMPARE(extract_text_from_pdf(path), QString());
    QCOMPARE(errors.take_errors().size(), 1);

    QCOMPARE(extract_text_first_pages(path, 2), QString());
    logged = errors.take_errors();
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.first().section(QLatin1Char('\n'), 0, 0),
        QStringLiteral("Failed to read first pages from PDF: ") + path);

    QCOMPARE(extract_title_from_pdf(path), QString());
    logged = errors.take_errors();
    QCOMPARE(logged.size(), 1);
    QCOMPARE(
        logged.first().section(QLatin1Char('\n'), 0, 0), QStringLiteral("Failed to extract title from PDF: ") + path);
    // The trace names what went wrong.
    QVERIFY(logged.first().count(QLatin1Char('\n')) >= 1);
}

// The title is taken from the trimmed metadata title when it has at least six characters and is
// not "untitled" in any case. Otherwise it is a line of page one, of length 10 to 200, without
// excluded words. Only the first 30 lines count, the longest wins, and the earlier line wins a
// tie.
void TestPdfHandler::titleGuess_followsMetadataThenFirstPage_data()
{
    QTest::addColumn<QString>("metadataTitle");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("expected");
    const QStringList body = {QStringLiteral("Burnout Among Hospital Nurses"), QStringLiteral("A. Smith")};
    QTest::newRow("metadata title") << QStringLiteral("  Social Support at Work  ") << body
                                    << QStringLiteral("Social Support at Work");
    QTest::newRow("six characters kept") << QStringLiteral("ABCDEF") << body << QStringLiteral("ABCDEF");
    QTest::newRow("five characters ignored")
        << QStringLiteral("ABCDE") << body << QStringLiteral("Burnout Among Hospital Nurses");
    QTest::newRow("untitled in any case")
        << QStringLiteral("UnTitled") << body << QStringLiteral("Burnout Among Hospital Nurses");
    QTest::newRow("no metadata title") << QString() << body << QStringLiteral("Burnout Among Hospital Nurses");
    // The journal line is longer than "Short Title Here" yet never chosen.
    QTest::newRow("journal line never chosen")
        << QString() << QStringList {QStringLiteral("Short Title Here"), QStringLiteral("Journal of Applied Studies")}
        << QStringLiteral("Short Title Here");
    QTest::newRow("excluded words anywhere, any case")
        << QString()
        << QStringList {QStringLiteral("Trust in Teams"), QStringLiteral("ISSN 1234-5678 printed somewhere"),
               QStringLiteral("An ABSTRACT of considerable length here"),
               QStringLiteral("see https://example.org/article/page"),
               QStringLiteral("Received an editorial decision in May")}
        << QStringLiteral("Trust in Teams");
    // "NineChars" is 9 characters and too short, the repeated line is 201 and too long, and "Ten
    // Chars!" at 10 is kept.
    QTest::newRow("lengths 9 and 201 dropped, 10 kept")
        << QString()
        << QStringList {QStringLiteral("NineChars"), repeat_to_length(QStringLiteral("Overlong"), 201),
               QStringLiteral("Ten Chars!")}
        << QStringLiteral("Ten Chars!");
    QTest::newRow("length 200 kept") << QString()
                                     << QStringList {QStringLiteral("A Shorter Candidate Line"),
                                            repeat_to_length(QStringLiteral("Long"), 200)}
                                     << repeat_to_length(QStringLiteral("Long"), 200);
    QTest::newRow("equal lengths: upper wins")
        << QString() << QStringList {QStringLiteral("First Candidate Line"), QStringLiteral("Other Candidate Line")}
        << QStringLiteral("First Candidate Line");
    // After trimming, "Social Support at Work" and "Work Stress Review Now" are both 22
    // characters, so the upper line wins.
    QTest::newRow("punctuation trimmed before comparing")
        << QString()
        << QStringList {QStringLiteral("- Social Support at Work:"), QStringLiteral("Work Stress Review Now")}
        << QStringLiteral("Social Support at Work");
    QStringList thirty;
    for (int i = 0; i < 30; ++i)
        thirty.append(QStringLiteral("line %1").arg(i, 2, 10, QLatin1Char('0')));
    QTest::newRow("only the first thirty lines")
        << QString() << (thirty + QStringList {QStringLiteral("A Title Below The Thirtieth Line")}) << QString();
    QTest::newRow("no candidate") << QString() << QStringList {QStringLiteral("Abstract"), QStringLiteral("short")}
                                  << QString();
}

void TestPdfHandler::titleGuess_followsMetadataThenFirstPage()
{
    QFETCH(QString, metadataTitle);
    QFETCH(QStringList, lines);
    QFETCH(QString, expected);
    // The data tag names the file, so each row writes its own PDF.
    const QString path = file(QStringLiteral("title-%1.pdf").arg(QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY(testing::write_pdf(
        path, {PdfPageSpec {lines, false, 4}, PdfPageSpec {{QStringLiteral("Page Two Title Line")}}}, metadataTitle));
    QCOMPARE(extract_title_from_pdf(path), expected);
}

void TestPdfHandler::doi_isFirstMatchTrimmedAndLowerCased_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString doi = QStringLiteral("10.1016/j.jvb.2019.103376");
    // The DOI is "10." with four to nine digits, a slash and a non-empty suffix. It is cut at
    // white space, quotes or angle brackets, and trailing closers and stops are trimmed. The first
    // match is taken and fully lower-cased.
    QTest::newRow("trailing bracket and stop") << QStringLiteral("see 10.1016/J.JVB.2019.103376).") << doi;
    QTest::newRow("resolver link") << QStringLiteral("https://doi.org/10.1016/J.JVB.2019.103376") << doi;
    // "(doi:" comes before it, and ".)];}>," after it; the match ends at '>', and the trailing
    // ".)];}" is trimmed.
    QTest::newRow("run of closers") << QStringLiteral("(doi:10.1016/j.jvb.2019.103376.)];}>,") << doi;
    QTest::newRow("three-digit prefix") << QStringLiteral("DOI 10.123/abc") << QString();
    QTest::newRow("ten-digit prefix") << QStringLiteral("10.1234567890/abc") << QString();
    QTest::newRow("nine-digit prefix") << QStringLiteral("10.123456789/abc") << QStringLiteral("10.123456789/abc");
    // A DOI glued to a preceding letter is not taken.
    QTest::newRow("inside a word") << QStringLiteral("x10.1234/abc") << QString();
    // The line break right after the slash leaves an empty suffix, so there is no match.
    QTest::newRow("nothing after slash") << QStringLiteral("10.3390/\naxioms") << QString();
    QTest::newRow("stops at quote, angle, space")
        << QStringLiteral("<a href=\"10.1000/XYZ\">") << QStringLiteral("10.1000/xyz");
    // Brackets inside the suffix are kept; only the '<' ends the match.
    QTest::newRow("closers inside kept") << QStringLiteral("10.1002/(SICI)1099-1379(199908)20:5<x")
                                         << QStringLiteral("10.1002/(sici)1099-1379(199908)20:5");
    QTest::newRow("first of two") << QStringLiteral("10.1111/first and 10.2222/second")
                                  << QStringLiteral("10.1111/first");
    QTest::newRow("non-ASCII suffix lower-cased") << QStringLiteral("10.1234/ÄBC") << QStringLiteral("10.1234/äbc");
    QTest::newRow("full lower-casing, final sigma") << QStringLiteral("10.1234/ΟΔΟΣ") << QStringLiteral("10.1234/οδος");
    QTest::newRow("placeholder still extracted")
        << QStringLiteral("DOI: 10.1145/NNNNNNN.NNNNNNN") << QStringLiteral("10.1145/nnnnnnn.nnnnnnn");
    QTest::newRow("empty") << QString() << QString();
}

void TestPdfHandler::doi_isFirstMatchTrimmedAndLowerCased()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(extract_doi_from_text(text), expected);
}

void TestPdfHandler::reviewRead_equalsTheSeparateCalls()
{
    // The inputs are the shared file, a one-page file with a DOI, a textless file and any real
    // PDFs. For each one the combined read must equal the three separate calls, with the DOI taken
    // from the first two pages.
    QStringList paths = {m_threePages};
    const QString one = file(QStringLiteral("review-one.pdf"));
    QVERIFY(testing::write_text_pdf(one,
        {{QStringLiteral("Leadership and Trust in Small Firms"),
            QStringLiteral("doi:10.1111/j.1468-2370.2007.00210.x")}}));
    paths << one;
    const QString scanned = file(QStringLiteral("review-scanned.pdf"));
    QVERIFY(testing::write_pdf(scanned, {PdfPageSpec {{}, true}, PdfPageSpec {{}, true}}));
    paths << scanned << real_pdfs();
    testing::LogCapture errors;
    for (const QString &path : std::as_const(paths)) {
        const PdfReviewInput input = read_pdf_for_review(path);
        QCOMPARE(input.title_guess, extract_title_from_pdf(path));
        QCOMPARE(input.doi, extract_doi_from_text(extract_text_first_pages(path, 2)));
        QCOMPARE(input.full_text, extract_text_from_pdf(path));
    }
    QCOMPARE(errors.take_errors(), QStringList());

    // A file that cannot be opened ends the reading with one log line.
    const QString missing = file(QStringLiteral("missing.pdf"));
    const PdfReviewInput input = read_pdf_for_review(missing);
    QVERIFY(input.title_guess.isEmpty() && input.doi.isEmpty() && input.full_text.isEmpty());
    const QStringList logged = errors.take_errors();
    QCOMPARE(logged.size(), 1);
    // The one logged line carries the title step's message, so title extraction runs first and the
    // read stops there.
    QCOMPARE(logged.first().section(QLatin1Char('\n'), 0, 0),
        QStringLiteral("Failed to extract title from PDF: ") + missing);
}

void TestPdfHandler::paths_tildeAndSymbolicLinksAreResolved()
{
    const QString home = QDir::homePath();
    // This guards that the home folder lies inside the test environment before anything is written
    // to it.
    QVERIFY2(home.startsWith(m_env->path()), "the test must not write into the real home folder");
    QVERIFY(QFile::copy(m_threePages, home + QStringLiteral("/article.pdf")));
    // The link in the temporary folder points at the copy in home, so both "~" expansion and link
    // resolution lead to the same bytes.
    QVERIFY(QFile::link(home + QStringLiteral("/article.pdf"), file(QStringLiteral("link.pdf"))));

    const QString expected = extract_text_from_pdf(m_threePages);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(extract_text_from_pdf(QStringLiteral("~/article.pdf")), expected);
    QCOMPARE(extract_text_from_pdf(file(QStringLiteral("link.pdf"))), expected);
    // The title comes from the metadata, so it is the full "Burnout at Work Among Nurses" rather
    // than the first line.
    QCOMPARE(extract_title_from_pdf(QStringLiteral("~/article.pdf")), QStringLiteral("Burnout at Work Among Nurses"));
}

void TestPdfHandler::calls_fromSeveralThreadsAtOnce_agree()
{
    const QString expected = extract_text_from_pdf(m_threePages);
    const QString damaged = file(QStringLiteral("threads-damaged.pdf"));
    QVERIFY(testing::write_damaged_pdf(damaged));
    testing::LogCapture errors;
    std::vector<QString> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        // t is captured by value, so each thread writes only its own slot of results, which is
        // sized before any thread starts.
        threads.emplace_back([&, t] {
            QString last;
            // Each thread alternates good and damaged reads; the damaged ones make the threads
            // fail and succeed in the same span of time.
            for (int i = 0; i < 5; ++i) {
                last = extract_text_from_pdf(m_threePages);
                extract_text_from_pdf(damaged);
            }
            results[t] = last;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (const QString &result : results)
        QCOMPARE(result, expected);
    // There are four threads with five damaged reads each, which gives 20 errors: one per failed
    // call, none lost or doubled.
    QCOMPARE(errors.take_errors().size(), 20);
}

void TestPdfHandler::realPdfs_textMatchesMutool()
{
    const QStringList files = real_pdfs();
    if (files.isEmpty())
        QSKIP("The real PDFs (shared/realpdfs) are not available");
    for (const QString &path : files) {
        const QString reference = mutool_text(path);
        if (reference.isNull())
            QSKIP("mutool is not available to compare the extracted text with");
        const QString text = extract_text_from_pdf(path);
        QVERIFY2(!text.trimmed().isEmpty(), qPrintable(path));
        // Extracted text must not be blank, and must equal mutool's output with form feeds removed
        // and one line feed added.
        QVERIFY2(text + QLatin1Char('\n') == QString(reference).remove(QLatin1Char('\f')), qPrintable(path));
    }
}

void TestPdfHandler::realPdfs_titleGuessAndDoiFollowTheRules_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("doi");
    // Metadata titles of six characters or more are taken as they are, junk or not.
    QTest::newRow("long article") << QStringLiteral("14_bates2015_lme4_jss_LONG.pdf")
                                  << QStringLiteral("Fitting Linear Mixed-Effects Models using lme4")
                                  << QStringLiteral("10.18637/jss.v067.i01");
    // No metadata title: the longest first-page line that passes the filters,
    // here an unreadable line; no DOI survives the garbling.
    QTest::newRow("garbled glyphs")
        << QStringLiteral("15_bates_PLSvGLS_GARBLED-GLYPHS.pdf")
        << QStringLiteral("t✐♦♥❛❧ ❞✐str✐❜✉t✐♦♥ ♦❢ Y✱ ❣✐✈❡♥ B✳ ❚❤❛t ✐s✱ ✇❡ ❛ss✉♠❡ t❤❡ ✈❛r✐❛♥❝❡✲❝♦✈❛r✐❛♥❝❡") << QString();
    // Empty metadata title; "DOI 10.7717/..." has no colon, so it is no excluded line.
    QTest::newRow("empty metadata title")
        << QStringLiteral("17_peerjcs2017_CC-BY_DOI-LINK.pdf")
        << QStringLiteral("2 Computational and Molecular Evolutionary Biology Group, School of Biology, "
                          "Faculty of Biological Sciences,")
        << QStringLiteral("10.7717/peerj-cs.118");
    // The DOI here is read from a https resolver link on the first pages.
    QTest::newRow("https resolver link")
        << QStringLiteral("24_plosone2026_CC-BY_HTTPS-DOI-LINK.pdf")
        << QStringLiteral("Embodied intelligence-driven adaptive collaboration in supply chains: A four-dimensional "
                          "synergy framework and mechanism analysis")
        << QStringLiteral("10.1371/journal.pone.0351058");
    // The first link breaks after "10.3390/"; a later complete one is found.
    QTest::newRow("link broken across lines")
        << QStringLiteral("25_axioms2023_mdpi_HTTPS-DOI-LINK.pdf")
        << QStringLiteral("Numerical Solution of Nonlinear Backward Stochastic Volterra Integral Equations")
        << QStringLiteral("10.3390/axioms12090888");
    // The DOI suffix contains a second slash, and the whole suffix is kept.
    QTest::newRow("production-code metadata title")
        << QStringLiteral("30_cin2023_hindawi_JUNK-TITLE_HTTPS-DOI.pdf") << QStringLiteral("CIN6654304 1..11")
        << QStringLiteral("10.1155/2023/6654304");
}

void TestPdfHandler::realPdfs_titleGuessAndDoiFollowTheRules()
{
    QFETCH(QString, name);
    QFETCH(QString, title);
    QFETCH(QString, doi);
    const QString shared = testing::shared_dir();
    const QString path = shared + QStringLiteral("/realpdfs/") + name;
    // A row skips when the shared folder or its particular file is absent.
    if (shared.isEmpty() || !QFile::exists(path))
        QSKIP("The real PDFs (shared/realpdfs) are not available");
    QCOMPARE(extract_title_from_pdf(path), title);
    // The DOI comes from the first two pages, as in the combined read for review.
    QCOMPARE(extract_doi_from_text(extract_text_first_pages(path, 2)), doi);
}

QTEST_MAIN(TestPdfHandler)
#include "tst_pdf_handler.moc"
