#include "pdf_fixtures.h"
#include "store_fixtures.h"
#include "test_env.h"

#include "config/config.h"
#include "library/duplicate_check.h"
#include "store/db_handler.h"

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
        dispose_db();
        m_env = std::make_unique<testing::TestEnvironment>();
        config::ensure_storage_dirs();
        init_db();
    }

    void cleanup()
    {
        dispose_db();
        m_env.reset();
    }

    void doiOnFirstPage_data()
    {
        QTest::addColumn<QString>("storedReference");
        QTest::addColumn<QString>("pageDoi");
        QTest::addColumn<bool>("duplicate");
        QTest::newRow("same DOI") << QStringLiteral("Smith (2020). doi:10.1000/abc.123")
                                  << QStringLiteral("10.1000/abc.123") << true;
        QTest::newRow("letter case differs")
            << QStringLiteral("https://doi.org/10.1000/ABC.123") << QStringLiteral("10.1000/abc.123") << true;
        QTest::newRow("other DOI") << QStringLiteral("doi:10.1000/abc.124") << QStringLiteral("10.1000/abc.123")
                                   << false;
        QTest::newRow("acm placeholder") << QStringLiteral("doi:10.1145/nnnnnnn.nnnnnnn")
                                         << QStringLiteral("10.1145/nnnnnnn.nnnnnnn") << false;
        QTest::newRow("aims placeholder")
            << QStringLiteral("doi:10.3934/math.2025xxx") << QStringLiteral("10.3934/math.2025xxx") << false;
        QTest::newRow("check letter is real")
            << QStringLiteral("doi:10.1037/0003-066X.55.1.68") << QStringLiteral("10.1037/0003-066X.55.1.68") << true;
    }

    void doiOnFirstPage()
    {
        QFETCH(QString, storedReference);
        QFETCH(QString, pageDoi);
        QFETCH(bool, duplicate);
        testing::insert_row({{QStringLiteral("title"), QStringLiteral("A stored article")},
            {QStringLiteral("authors"), QStringLiteral("Author")}, {QStringLiteral("reference"), storedReference}});
        const QString pdf = m_env->path() + QStringLiteral("/new.pdf");
        QVERIFY(
            testing::write_text_pdf(pdf, {{QStringLiteral("A different article"), QStringLiteral("DOI: ") + pageDoi}}));

        const DuplicateFinding finding = find_duplicate_article(pdf);
        QCOMPARE(finding.kind == DuplicateFinding::Kind::SameDoi, duplicate);
        if (!duplicate)
            QCOMPARE(finding.kind, DuplicateFinding::Kind::None);
    }

private:
    std::unique_ptr<testing::TestEnvironment> m_env;
};

QTEST_MAIN(TestDuplicateCheck)
#include "tst_duplicate_check.moc"
