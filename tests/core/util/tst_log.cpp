/*
 * Checks log::format, which fills printf-style conversions from a list of values, and
 * log::debug_flag_from_value, which decides whether a setting's value turns debug logging on.
 */
#include "util/log.h"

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
};

void TestLog::format_substitutesPrintfConversions_data()
{
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("expected");
    // The results are computed here and only compared in the test slot.
    QTest::newRow("text") << log::format("Deleted review ID %s", {42}) << QStringLiteral("Deleted review ID 42");
    // %s takes any value: 7 becomes "7" and true becomes "True".
    QTest::newRow("arrow and bool") << log::format("Updated flag status for ID %s \u2192 %s", {7, true})
                                    << QStringLiteral("Updated flag status for ID 7 \u2192 True");
    // %.0f rounds 3.6 to 4.
    QTest::newRow("rounded ms") << log::format("Table populated with %d rows in %.0f ms (load_articles_from_db)",
        {12, 3.6}) << QStringLiteral("Table populated with 12 rows in 4 ms (load_articles_from_db)");
    QTest::newRow("percent") << log::format("100%% of %s", {QStringLiteral("x")}) << QStringLiteral("100% of x");
    // A conversion with no value left stays as written.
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
    // Only "1" counts, after trimming; "true" and other numbers do not.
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

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
