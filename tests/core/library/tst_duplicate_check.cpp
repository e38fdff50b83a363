/*
 * Tests the duplicate check against a fresh database for each data row. Each test inserts stored
 * rows through the fixtures and then asks one of two functions. find_duplicate_article gets a
 * written PDF, and find_duplicate_in_library gets hand-built keys. The test compares the kind of
 * finding it gets back. init replaces the whole environment and database before every row, so rows
 * inserted for one case never meet the next.
 */
#include "pdf_fixtures.h"
#include "store_fixtures.h"
#include "test_env.h"

#include "config/config.h"
#include "library/duplicate_check.h"
#include "store/db_handler.h"
#include "store/trash.h"

#include <QTest>

#include <memory>

using namespace pelorin;

// The DOI rule of the duplicate check: a DOI on the first pages that a stored
// reference holds makes the PDF a duplicate, unless it is a journal template's
// placeholder that unrelated preprints share.
class TestDuplicateCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Any database still open is disposed of before a new environment is made, so no stored
        // row carries over between data rows.
        dispose_db();
        m_env = std::make_unique<testing::TestEnvironment>();
        // The steps are ordered so that init_db runs last, after the new environment and its
        // storage folders exist.
        config::ensure_storage_dirs();
        init_db();
    }

    void cleanup()
    {
        // The database is disposed of while the environment it lives in still exists; m_env is
        // released only afterwards.
        dispose_db();
        m_env.reset();
    }

    void doiOnFirstPage_data()
    {
        QTest::addColumn<QString>("storedReference");
        QTest::addColumn<QString>("pageDoi");
        QTest::addColumn<bool>("duplicate");
        // The stored reference holds the DOI inside longer citation text, so the check has to find
        // it within the reference string rather than compare whole values.
        QTest::newRow("same DOI") << QStringLiteral("Smith (2020). doi:10.1000/abc.123")
                                  << QStringLiteral("10.1000/abc.123") << true;
        // The stored copy is an upper-case resolver link and the page has a bare lower-case DOI;
        // both the prefix and the letter case are ignored.
        QTest::newRow("letter case differs")
            << QStringLiteral("https://doi.org/10.1000/ABC.123") << QStringLiteral("10.1000/abc.123") << true;
        QTest::newRow("other DOI") << QStringLiteral("doi:10.1000/abc.124") << QStringLiteral("10.1000/abc.123")
                                   << false;
        // The same placeholder on both sides still gives no finding, because placeholders shared
        // by unrelated preprints are skipped.
        QTest::newRow("acm placeholder") << QStringLiteral("doi:10.1145/nnnnnnn.nnnnnnn")
                                         << QStringLiteral("10.1145/nnnnnnn.nnnnnnn") << false;
        QTest::newRow("aims placeholder")
            << QStringLiteral("doi:10.3934/math.2025xxx") << QStringLiteral("10.3934/math.2025xxx") << false;
        // A capital X inside an otherwise ordinary DOI does not make it a placeholder, so this
        // pair still counts as the same DOI.
        QTest::newRow("check letter is real")
            << QStringLiteral("doi:10.1037/0003-066X.55.1.68") << QStringLiteral("10.1037/0003-066X.55.1.68") << true;
    }

    void doiOnFirstPage()
    {
        QFETCH(QString, storedReference);
        QFETCH(QString, pageDoi);
        QFETCH(bool, duplicate);
        // The stored title differs from the PDF's first line, so only the DOI rule can report this
        // row.
        testing::insert_row({{QStringLiteral("title"), QStringLiteral("A stored article")},
            {QStringLiteral("authors"), QStringLiteral("Author")}, {QStringLiteral("reference"), storedReference}});
        const QString pdf = m_env->path() + QStringLiteral("/new.pdf");
        // This writes one page with the title line first and the DOI line below it.
        QVERIFY(
            testing::write_text_pdf(pdf, {{QStringLiteral("A different article"), QStringLiteral("DOI: ") + pageDoi}}));

        const DuplicateFinding finding = find_duplicate_article(pdf);
        // For non-duplicates the kind must also be None, so no other rule fires on this input.
        QCOMPARE(finding.kind == DuplicateFinding::Kind::SameDoi, duplicate);
        if (!duplicate)
            QCOMPARE(finding.kind, DuplicateFinding::Kind::None);
    }

    // A PDF whose article waits in the trash is reported as such, by each
    // rule; a copy in the library itself still wins.
    void trashedCopy_data()
    {
        // Each row turns on one rule of find_duplicate_in_library: the file hash, the title guess
        // or the DOI. The hash of 64 'a' characters equals the trashed row's pdf_sha256, and 'b'
        // never matches.
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("doi");
        QTest::addColumn<bool>("inTrash");
        const QString sha(64, QLatin1Char('a'));
        QTest::newRow("same file") << sha << QString() << QString() << true;
        // The title has surrounding spaces and a different case from the stored "Trashed Article",
        // so the title rule trims and folds case before comparing.
        QTest::newRow("same title") << QString(64, QLatin1Char('b')) << QStringLiteral(" trashed ARTICLE ") << QString()
                                    << true;
        // This upper-case DOI matches the lower-case "doi:10.1000/xyz.9" in the stored reference.
        QTest::newRow("same DOI") << QString(64, QLatin1Char('b')) << QString() << QStringLiteral("10.1000/XYZ.9")
                                  << true;
        // The placeholder is present in the stored reference as well, yet it yields no finding.
        QTest::newRow("placeholder DOI") << QString(64, QLatin1Char('b')) << QString()
                                         << QStringLiteral("10.1145/nnnnnnn.nnnnnnn") << false;
        QTest::newRow("nothing alike") << QString(64, QLatin1Char('b')) << QStringLiteral("Other") << QString()
                                       << false;
    }

    void trashedCopy()
    {
        QFETCH(QString, sha256);
        QFETCH(QString, title);
        QFETCH(QString, doi);
        QFETCH(bool, inTrash);
        // The stored reference holds a real DOI and a placeholder together, so the placeholder row
        // proves the skip happens even when the text is there.
        const qint64 id = testing::insert_row({{QStringLiteral("title"), QStringLiteral("Trashed Article")},
            {QStringLiteral("authors"), QStringLiteral("Author")},
            {QStringLiteral("reference"), QStringLiteral("doi:10.1000/xyz.9 doi:10.1145/nnnnnnn.nnnnnnn")},
            {QStringLiteral("pdf_sha256"), QString(64, QLatin1Char('a'))}});
        QVERIFY(move_review_to_trash(id));
        DuplicateKeys keys;
        keys.sha256 = sha256;
        keys.size = 100;
        keys.title_guess = title;
        keys.doi = doi;
        const DuplicateFinding finding = find_duplicate_in_library(keys);
        QCOMPARE(finding.kind == DuplicateFinding::Kind::InTrash, inTrash);
        if (!inTrash)
            return;
        // The finding carries the id of the trashed row, and duplicate_message quotes that row's
        // title.
        QCOMPARE(finding.trashed_id, id);
        QCOMPARE(duplicate_message(finding), QStringLiteral("This article is in the trash: 'Trashed Article'."));
        // The same article in the library as well: the plain duplicate.
        testing::insert_row({{QStringLiteral("title"), QStringLiteral("Trashed Article")},
            {QStringLiteral("authors"), QStringLiteral("Author")},
            {QStringLiteral("reference"), QStringLiteral("doi:10.1000/xyz.9")},
            {QStringLiteral("pdf_sha256"), QString(64, QLatin1Char('a'))}});
        // With a live copy carrying the same hash, title and DOI, the finding is no longer
        // InTrash; which other kind it becomes is not pinned down here.
        QVERIFY(find_duplicate_in_library(keys).kind != DuplicateFinding::Kind::InTrash);
    }

private:
    // This is made fresh in init and reset in cleanup, after the database is disposed of.
    std::unique_ptr<testing::TestEnvironment> m_env;
};

QTEST_MAIN(TestDuplicateCheck)
#include "tst_duplicate_check.moc"
