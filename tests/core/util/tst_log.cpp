#include "util/log.h"
#include "util/text.h"

#include <QTest>

using namespace pelorin;

class TestLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void format_substitutesPrintfConversions_data();
    void format_substitutesPrintfConversions();
    void debugFlag_isOnlyTheTrimmedOne_data();
    void debugFlag_isOnlyTheTrimmedOne();
    void fullCasefold_foldsBeyondSimpleFolding_data();
    void fullCasefold_foldsBeyondSimpleFolding();
    void fullLowercase_handlesContextAndExpansion_data();
    void fullLowercase_handlesContextAndExpansion();
    void searchText_meetsAFullyLowerCasedQuery();
    void codePoints_countSurrogatePairsOnce();
};

void TestLog::format_substitutesPrintfConversions_data()
{
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("expected");
    QTest::newRow("text") << log::format("Deleted review ID %s", {42}) << QStringLiteral("Deleted review ID 42");
    QTest::newRow("arrow and bool") << log::format("Updated flag status for ID %s \u2192 %s", {7, true})
                                    << QStringLiteral("Updated flag status for ID 7 \u2192 True");
    QTest::newRow("rounded ms") << log::format("Table populated with %d rows in %.0f ms (load_articles_from_db)",
        {12, 3.6}) << QStringLiteral("Table populated with 12 rows in 4 ms (load_articles_from_db)");
    QTest::newRow("percent") << log::format("100%% of %s", {QStringLiteral("x")}) << QStringLiteral("100% of x");
    QTest::newRow("missing argument") << log::format("a %s b %s", {1}) << QStringLiteral("a 1 b %s");
}

void TestLog::format_substitutesPrintfConversions()
{
    QFETCH(QString, result);
    QFETCH(QString, expected);
    QCOMPARE(result, expected);
}

void TestLog::debugFlag_isOnlyTheTrimmedOne_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("debug");
    QTest::newRow("1") << QStringLiteral("1") << true;
    QTest::newRow("padded") << QStringLiteral(" 1 ") << true;
    QTest::newRow("true") << QStringLiteral("true") << false;
    QTest::newRow("2") << QStringLiteral("2") << false;
    QTest::newRow("0") << QStringLiteral("0") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestLog::debugFlag_isOnlyTheTrimmedOne()
{
    QFETCH(QString, value);
    QFETCH(bool, debug);
    QCOMPARE(log::debug_flag_from_value(value), debug);
}

void TestLog::fullCasefold_foldsBeyondSimpleFolding_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("folded");
    QTest::newRow("sharp s") << QStringLiteral("Straße") << QStringLiteral("strasse");
    QTest::newRow("ligature") << QStringLiteral("\uFB01le") << QStringLiteral("file");
    QTest::newRow("greek") << QStringLiteral("ΣΟΦΙΑ") << QStringLiteral("σοφια");
    QTest::newRow("plain") << QStringLiteral("Deep Learning") << QStringLiteral("deep learning");
}

void TestLog::fullCasefold_foldsBeyondSimpleFolding()
{
    QFETCH(QString, input);
    QFETCH(QString, folded);
    QCOMPARE(text::full_casefold(input), folded);
}

void TestLog::fullLowercase_handlesContextAndExpansion_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("lowered");
    QTest::newRow("final sigma") << QStringLiteral("ΟΔΟΣ") << QStringLiteral("οδος");
    QTest::newRow("sigma inside and at word ends")
        << QStringLiteral("ΣΟΦΙΑΣ ΟΔΟΣ Σ") << QStringLiteral("σοφιας οδος σ");
    QTest::newRow("dotted capital I grows") << QStringLiteral("İstanbul") << QStringLiteral("i̇stanbul");
    QTest::newRow("sharp s kept (no folding)") << QStringLiteral("Straße") << QStringLiteral("straße");
    QTest::newRow("outside the BMP") << QStringLiteral("𐐀x") << QStringLiteral("𐐨x");
    QTest::newRow("ASCII") << QStringLiteral("Deep LEARNING 42") << QStringLiteral("deep learning 42");
    QTest::newRow("empty") << QString() << QString();
}

void TestLog::fullLowercase_handlesContextAndExpansion()
{
    QFETCH(QString, input);
    QFETCH(QString, lowered);
    QCOMPARE(text::full_lowercase(input), lowered);
}

void TestLog::searchText_meetsAFullyLowerCasedQuery()
{
    QCOMPARE(text::normalise_search_text(QStringLiteral("  Η ΟΔΟΣ\n\t ΣΤΗΝ  Athens ")),
        QStringLiteral("η οδος στην athens"));
    QVERIFY(text::normalise_search_text(QStringLiteral("ΟΔΟΣ"))
                .contains(text::normalise_search_text(QStringLiteral("οδος"))));
    QCOMPARE(text::normalise_search_text(QString()), QString());
}

void TestLog::codePoints_countSurrogatePairsOnce()
{
    const QString s = QStringLiteral("a\U0001F600b\U0001D49C");
    QCOMPARE(s.size(), 6);
    QCOMPARE(text::code_point_count(s), 4);
    QCOMPARE(text::left_code_points(s, 2), QStringLiteral("a\U0001F600"));
    QCOMPARE(text::mid_code_points(s, 2, 1), QStringLiteral("b"));
    QCOMPARE(text::mid_code_points(s, 3), QStringLiteral("\U0001D49C"));
    QCOMPARE(text::code_point_index(s, 3), 2);
}

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
