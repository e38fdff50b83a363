/*
 * Checks util/text.h against references. Collapsing, trimming and splitting white space are
 * compared with Qt's Unicode \s pattern applied to the same input. HTML escaping, case folding,
 * lower-casing, search-text normalising and code-point positions are compared with fixed expected
 * strings. The code-point checks run on UTF-16 QStrings, where one character outside the BMP takes
 * two units.
 */
#include "util/text.h"

#include <QRegularExpression>
#include <QTest>

using namespace pelorin;

// The Unicode text helpers: white space (the quick path must give exactly
// what the pattern gives), HTML escaping, case folding and lower-casing, the
// library filter's search text and code-point positions.
class TestText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void collapse_matchesThePattern_data();
    void collapse_matchesThePattern();
    void rightTrimmed_dropsOnlyTrailingSpace_data();
    void rightTrimmed_dropsOnlyTrailingSpace();
    void escapeHtml_writesTheFiveSpecialCharactersAsEntities();
    void fullCasefold_foldsBeyondSimpleFolding_data();
    void fullCasefold_foldsBeyondSimpleFolding();
    void fullLowercase_handlesContextAndExpansion_data();
    void fullLowercase_handlesContextAndExpansion();
    void searchText_meetsAFullyLowerCasedQuery();
    void codePoints_countSurrogatePairsOnce();
};

void TestText::collapse_matchesThePattern_data()
{
    QTest::addColumn<QString>("input");
    // changes says whether collapsing alters the text; single spaces and lone spaces at the ends
    // do not, since collapsing replaces runs and does not trim.
    QTest::addColumn<bool>("changes");

    QTest::newRow("empty") << QString() << false;
    QTest::newRow("single spaces") << QStringLiteral("a b c") << false;
    QTest::newRow("lone ends") << QStringLiteral(" a b ") << false;
    QTest::newRow("double space") << QStringLiteral("a  b") << true;
    // A single tab still counts as a change, because it becomes a space.
    QTest::newRow("tab") << QStringLiteral("a\tb") << true;
    QTest::newRow("space then newline") << QStringLiteral("a \nb") << true;
    QTest::newRow("no-break space") << QStringLiteral(u"a\u00A0b") << true;
    QTest::newRow("ideographic space") << QStringLiteral(u"a\u3000b") << true;
    QTest::newRow("line separator") << QStringLiteral(u"a\u2028b") << true;
    QTest::newRow("accents only") << QStringLiteral(u"caf\u00E9 \u00FCber") << false;
    QTest::newRow("supplementary") << QStringLiteral(u"\U0001D400 \U0001D401") << false;
    // U+200B is not white space to the pattern, while U+180E, per the next row, is expected to be.
    QTest::newRow("zero-width space is not white") << QStringLiteral(u"a\u200Bb") << false;
    QTest::newRow("Mongolian vowel separator") << QStringLiteral(u"\u180E a\u180Eb\u180E") << true;
    QTest::newRow("only white space") << QStringLiteral(u"\u180E\u2003\t") << true;
}

void TestText::collapse_matchesThePattern()
{
    QFETCH(QString, input);
    QFETCH(bool, changes);
    // The reference: each run of Unicode white space becomes one space.
    static const QRegularExpression run(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString expected = input;
    expected.replace(run, QStringLiteral(" "));
    QCOMPARE(text::collapse_whitespace(input), expected);
    QCOMPARE(text::has_whitespace_to_collapse(input), changes);
    // Checks the changes column itself against the pattern.
    QCOMPARE(expected != input, changes);
    // Trimming and splitting into words use the same white space.
    static const QRegularExpression ends(QStringLiteral("^\\s+|\\s+$"), QRegularExpression::UseUnicodePropertiesOption);
    QCOMPARE(text::trim_whitespace(input), QString(input).remove(ends));
    // SkipEmptyParts means leading or trailing white space gives no empty words.
    QCOMPARE(text::split_at_whitespace(input), input.split(run, Qt::SkipEmptyParts));
}

void TestText::escapeHtml_writesTheFiveSpecialCharactersAsEntities()
{
    // The single quote becomes &#x27;, and é passes through unchanged.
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
    // U+00A0 counts as trailing space.
    QTest::newRow("no-break space") << QStringLiteral(u"a\u00A0") << QStringLiteral("a");
    QTest::newRow("nothing to trim") << QStringLiteral("a") << QStringLiteral("a");
}

void TestText::rightTrimmed_dropsOnlyTrailingSpace()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(text::right_trimmed(input), expected);
}

void TestText::fullCasefold_foldsBeyondSimpleFolding_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("folded");
    // Full folding can lengthen text: ß becomes ss and the ﬁ ligature becomes fi.
    QTest::newRow("sharp s") << QStringLiteral("Straße") << QStringLiteral("strasse");
    QTest::newRow("ligature") << QStringLiteral("\uFB01le") << QStringLiteral("file");
    QTest::newRow("greek") << QStringLiteral("ΣΟΦΙΑ") << QStringLiteral("σοφια");
    QTest::newRow("plain") << QStringLiteral("Deep Learning") << QStringLiteral("deep learning");
}

void TestText::fullCasefold_foldsBeyondSimpleFolding()
{
    QFETCH(QString, input);
    QFETCH(QString, folded);
    QCOMPARE(text::full_casefold(input), folded);
}

void TestText::fullLowercase_handlesContextAndExpansion_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("lowered");
    // Lower-casing looks at context: Σ at the end of a word becomes final ς, but a Σ standing
    // alone stays σ.
    QTest::newRow("final sigma") << QStringLiteral("ΟΔΟΣ") << QStringLiteral("οδος");
    QTest::newRow("sigma inside and at word ends")
        << QStringLiteral("ΣΟΦΙΑΣ ΟΔΟΣ Σ") << QStringLiteral("σοφιας οδος σ");
    // İ lowers to i plus a combining dot, two code points from one.
    QTest::newRow("dotted capital I grows") << QStringLiteral("İstanbul") << QStringLiteral("i̇stanbul");
    QTest::newRow("sharp s kept (no folding)") << QStringLiteral("Straße") << QStringLiteral("straße");
    // The first character lies outside the BMP as a surrogate pair and must be lowered as one code
    // point.
    QTest::newRow("outside the BMP") << QStringLiteral("𐐀x") << QStringLiteral("𐐨x");
    QTest::newRow("ASCII") << QStringLiteral("Deep LEARNING 42") << QStringLiteral("deep learning 42");
    QTest::newRow("empty") << QString() << QString();
}

void TestText::fullLowercase_handlesContextAndExpansion()
{
    QFETCH(QString, input);
    QFETCH(QString, lowered);
    QCOMPARE(text::full_lowercase(input), lowered);
}

void TestText::searchText_meetsAFullyLowerCasedQuery()
{
    // Normalising trims, collapses white space to single spaces and lower-cases fully, so the
    // final-sigma form matches between an upper-case title and a lower-case query.
    QCOMPARE(text::normalise_search_text(QStringLiteral("  Η ΟΔΟΣ\n\t ΣΤΗΝ  Athens ")),
        QStringLiteral("η οδος στην athens"));
    QVERIFY(text::normalise_search_text(QStringLiteral("ΟΔΟΣ"))
                .contains(text::normalise_search_text(QStringLiteral("οδος"))));
    QCOMPARE(text::normalise_search_text(QString()), QString());
}

void TestText::codePoints_countSurrogatePairsOnce()
{
    const QString s = QStringLiteral("a\U0001F600b\U0001D49C");
    // The two characters above U+FFFF take two UTF-16 units each: 6 units, 4 code points.
    QCOMPARE(s.size(), 6);
    QCOMPARE(text::code_point_count(s), 4);
    // Counts are in code points, so the first 2 include the whole surrogate pair.
    QCOMPARE(text::left_code_points(s, 2), QStringLiteral("a\U0001F600"));
    QCOMPARE(text::mid_code_points(s, 2, 1), QStringLiteral("b"));
    // With no length, mid runs to the end.
    QCOMPARE(text::mid_code_points(s, 3), QStringLiteral("\U0001D49C"));
    // UTF-16 index 3, where b sits, is code point 2.
    QCOMPARE(text::code_point_index(s, 3), 2);
}

QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
