#include "util/text.h"

#include <QRegularExpression>
#include <QTest>

using namespace pelorin;

// White-space helpers shared by the evidence builders and the analysis text:
// the quick path must give exactly what the pattern gives.
class TestText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void collapse_matchesThePattern_data();
    void collapse_matchesThePattern();
    void rightTrimmed_dropsOnlyTrailingSpace_data();
    void rightTrimmed_dropsOnlyTrailingSpace();
    void escapeHtml_writesTheFiveSpecialCharactersAsEntities();
};

void TestText::collapse_matchesThePattern_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("changes");

    QTest::newRow("empty") << QString() << false;
    QTest::newRow("single spaces") << QStringLiteral("a b c") << false;
    QTest::newRow("lone ends") << QStringLiteral(" a b ") << false;
    QTest::newRow("double space") << QStringLiteral("a  b") << true;
    QTest::newRow("tab") << QStringLiteral("a\tb") << true;
    QTest::newRow("space then newline") << QStringLiteral("a \nb") << true;
    QTest::newRow("no-break space") << QStringLiteral(u"a\u00A0b") << true;
    QTest::newRow("ideographic space") << QStringLiteral(u"a\u3000b") << true;
    QTest::newRow("line separator") << QStringLiteral(u"a\u2028b") << true;
    QTest::newRow("accents only") << QStringLiteral(u"caf\u00E9 \u00FCber") << false;
    QTest::newRow("supplementary") << QStringLiteral(u"\U0001D400 \U0001D401") << false;
    QTest::newRow("zero-width space is not white") << QStringLiteral(u"a\u200Bb") << false;
    QTest::newRow("Mongolian vowel separator") << QStringLiteral(u"\u180E a\u180Eb\u180E") << true;
    QTest::newRow("only white space") << QStringLiteral(u"\u180E\u2003\t") << true;
}

void TestText::collapse_matchesThePattern()
{
    QFETCH(QString, input);
    QFETCH(bool, changes);
    static const QRegularExpression run(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString expected = input;
    expected.replace(run, QStringLiteral(" "));
    QCOMPARE(text::collapse_whitespace(input), expected);
    QCOMPARE(text::has_whitespace_to_collapse(input), changes);
    QCOMPARE(expected != input, changes);
    // Trimming and splitting into words use the same white space.
    static const QRegularExpression ends(QStringLiteral("^\\s+|\\s+$"), QRegularExpression::UseUnicodePropertiesOption);
    QCOMPARE(text::trim_whitespace(input), QString(input).remove(ends));
    QCOMPARE(text::split_at_whitespace(input), input.split(run, Qt::SkipEmptyParts));
}

void TestText::escapeHtml_writesTheFiveSpecialCharactersAsEntities()
{
    QCOMPARE(text::escape_html(u"a & b <c> \"d\" 'e' \u00E9"),
        QStringLiteral(u"a &amp; b &lt;c&gt; &quot;d&quot; &#x27;e&#x27; \u00E9"));
    QCOMPARE(text::escape_html(u""), QString());
}

void TestText::rightTrimmed_dropsOnlyTrailingSpace_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("all space") << QStringLiteral(" \t\n") << QString();
    QTest::newRow("leading kept") << QStringLiteral("  a b \n") << QStringLiteral("  a b");
    QTest::newRow("no-break space") << QStringLiteral(u"a\u00A0") << QStringLiteral("a");
    QTest::newRow("nothing to trim") << QStringLiteral("a") << QStringLiteral("a");
}

void TestText::rightTrimmed_dropsOnlyTrailingSpace()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(text::right_trimmed(input), expected);
}

QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
