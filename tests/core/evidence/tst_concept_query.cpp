/*
 * Tests the concept-query module, whose four functions are checked here in turn.
 * parse_concept_query turns a query string into OR groups of AND tokens. evaluate_concept_query
 * matches a parsed query against text and reports where it matched. merge_spans combines those
 * ranges, and split_outside_quotes splits a string while ignoring separators inside quotes. The
 * data-driven slots render results compactly, spans as (start,end) pairs and groups as nested
 * string lists, so each expected output fits in one table cell.
 */
#include "evidence/concept_query.h"

#include <QRegularExpression>
#include <QTest>

using namespace pelorin;

namespace {

// Renders spans as "(start,end)" pairs in list order, so {0,5},{7,12} becomes "(0,5)(7,12)" and an
// empty list becomes an empty string.
QString spans_text(const QList<TextSpan> &spans)
{
    QString out;
    for (const TextSpan &span : spans)
        out += QStringLiteral("(%1,%2)").arg(span.start).arg(span.end);
    return out;
}

// Wraps a brace list of token lists so that a table row can state its expected groups inline.
QList<QStringList> groups(std::initializer_list<QStringList> list)
{
    return QList<QStringList>(list);
}

} // namespace

// Registers TextSpan so that QList<TextSpan> can be a QTest data column.
Q_DECLARE_METATYPE(pelorin::TextSpan)

class TestConceptQuery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_splitsIntoOrOfAndGroups_data();
    void parse_splitsIntoOrOfAndGroups();
    void evaluate_matchesAndReportsMergedSpans_data();
    void evaluate_matchesAndReportsMergedSpans();
    void mergeSpans_joinsOverlappingAndTouching_data();
    void mergeSpans_joinsOverlappingAndTouching();
    void splitOutsideQuotes_keepsTrailingEmptyPiece();
};

void TestConceptQuery::parse_splitsIntoOrOfAndGroups_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<QStringList>>("expected");

    // Empty and whitespace-only queries both give no groups.
    QTest::newRow("empty") << QString() << groups({});
    QTest::newRow("blank") << QStringLiteral("  \t ") << groups({});
    // A bar separates OR groups only with blanks around it; without them it stays inside the
    // token.
    QTest::newRow("bar with blanks") << QStringLiteral("a | b")
                                     << groups({{QStringLiteral("a")}, {QStringLiteral("b")}});
    QTest::newRow("or") << QStringLiteral("a or b") << groups({{QStringLiteral("a")}, {QStringLiteral("b")}});
    QTest::newRow("bar without blanks") << QStringLiteral("a|b") << groups({{QStringLiteral("a|b")}});
    QTest::newRow("and") << QStringLiteral("a and b") << groups({{QStringLiteral("a"), QStringLiteral("b")}});
    // Unlike the bar, plus separates AND tokens with or without blanks.
    QTest::newRow("plus with blanks") << QStringLiteral("a + b")
                                      << groups({{QStringLiteral("a"), QStringLiteral("b")}});
    QTest::newRow("plus") << QStringLiteral("a+b") << groups({{QStringLiteral("a"), QStringLiteral("b")}});
    QTest::newRow("comma") << QStringLiteral("a, b") << groups({{QStringLiteral("a"), QStringLiteral("b")}});
    // "and" and "or" split only as whole words, so "brand" and "orange" stay intact.
    QTest::newRow("and inside a word") << QStringLiteral("brand") << groups({{QStringLiteral("brand")}});
    QTest::newRow("or inside a word") << QStringLiteral("orange juice or tea")
                                      << groups({{QStringLiteral("orange juice")}, {QStringLiteral("tea")}});
    // A query made of operators alone yields no groups at all.
    QTest::newRow("operators only") << QStringLiteral("+") << groups({});
    // Quotes protect the operators inside them and are removed from the token. Unquoted, the same
    // words split into two AND tokens.
    QTest::newRow("quoted phrase") << QStringLiteral("\"rock and roll\" or jazz")
                                   << groups({{QStringLiteral("rock and roll")}, {QStringLiteral("jazz")}});
    QTest::newRow("unquoted phrase") << QStringLiteral("rock and roll or jazz")
                                     << groups({{QStringLiteral("rock"), QStringLiteral("roll")},
                                            {QStringLiteral("jazz")}});
    // Operators are recognised in any case, while tokens keep their own case.
    QTest::newRow("operators in capitals keep token case") << QStringLiteral(
        "A AND B OR C") << groups({{QStringLiteral("A"), QStringLiteral("B")}, {QStringLiteral("C")}});
    QTest::newRow("example") << QStringLiteral("safety and climate OR resilience")
                             << groups({{QStringLiteral("safety"), QStringLiteral("climate")},
                                    {QStringLiteral("resilience")}});
    // A quote without a partner is kept as an ordinary character.
    QTest::newRow("unmatched quote stays in the token")
        << QStringLiteral("\"rock and roll") << groups({{QStringLiteral("\"rock and roll")}});
    // A letter before "and" is a word character, also outside ASCII.
    QTest::newRow("accented letter before and")
        << QStringLiteral("caf\u00e9and b") << groups({{QStringLiteral("caf\u00e9and b")}});
}

void TestConceptQuery::parse_splitsIntoOrOfAndGroups()
{
    QFETCH(QString, query);
    QFETCH(QList<QStringList>, expected);
    QCOMPARE(parse_concept_query(query).or_groups, expected);
}

void TestConceptQuery::evaluate_matchesAndReportsMergedSpans_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("matched");
    QTest::addColumn<QString>("spans");

    // A query with no groups never matches, whatever the text.
    QTest::newRow("no groups") << QStringLiteral("anything") << QStringLiteral("+") << false << QString();
    QTest::newRow("quoted phrase") << QStringLiteral("Rock and roll music")
                                   << QStringLiteral("\"rock and roll\" or jazz") << true << QStringLiteral("(0,13)");
    // Only groups that match add spans. "trust and safety" fails for lack of safety, so just risk
    // at 10 to 14 is reported, and trust is not.
    QTest::newRow("failed group leaves no spans")
        << QStringLiteral("trust and risk") << QStringLiteral("trust and safety or risk") << true
        << QStringLiteral("(10,14)");
    // social at (0,6) and social capital at (0,14) come from different groups and merge into one
    // span.
    QTest::newRow("spans of two groups merge")
        << QStringLiteral("social capital") << QStringLiteral("social or social capital") << true
        << QStringLiteral("(0,14)");
    // Matching is a case-insensitive substring search, so trust is found inside distrust at 3 to
    // 8.
    QTest::newRow("no word boundaries") << QStringLiteral("distrust") << QStringLiteral("trust") << true
                                        << QStringLiteral("(3,8)");
    QTest::newRow("every occurrence") << QStringLiteral("Trust, trust") << QStringLiteral("TRUST") << true
                                      << QStringLiteral("(0,5)(7,12)");
    QTest::newRow("touching occurrences merge")
        << QStringLiteral("abab") << QStringLiteral("ab") << true << QStringLiteral("(0,4)");
    // A blank in a token matches any run of whitespace, so the two spaces give a 15-character
    // span.
    QTest::newRow("blank matches a whitespace run")
        << QStringLiteral("Social  Capital") << QStringLiteral("social capital") << true << QStringLiteral("(0,15)");
    QTest::newRow("blank matches a line break")
        << QStringLiteral("social\ncapital") << QStringLiteral("social capital") << true << QStringLiteral("(0,14)");
    // Regex metacharacters in a token are matched literally.
    QTest::newRow("pattern characters are literal")
        << QStringLiteral("sample (n = 20) only") << QStringLiteral("(n = 20)") << true << QStringLiteral("(7,15)");
    QTest::newRow("pattern characters do not act")
        << QStringLiteral("sample n  20") << QStringLiteral("(n = 20)") << false << QString();
    QTest::newRow("and needs every token")
        << QStringLiteral("only safety") << QStringLiteral("trust + safety") << false << QString();
    // A null text never matches.
    QTest::newRow("absent text") << QString() << QStringLiteral("a") << false << QString();
    // Positions count code points: the emoji is one character, not two units.
    QTest::newRow("positions after a non-BMP character")
        << QStringLiteral("\U0001F600 Trust") << QStringLiteral("trust") << true << QStringLiteral("(2,7)");
    // Lower-casing keeps every character in place (U+0130 would grow under full mapping).
    QTest::newRow("positions after dotted capital I")
        << QStringLiteral("\u0130\u0130 trust") << QStringLiteral("trust") << true << QStringLiteral("(3,8)");
}

void TestConceptQuery::evaluate_matchesAndReportsMergedSpans()
{
    QFETCH(QString, text);
    QFETCH(QString, query);
    QFETCH(bool, matched);
    QFETCH(QString, spans);

    // Each row goes through parse and then evaluate, so a parse change shows up here too.
    const ConceptQueryMatch result = evaluate_concept_query(text, parse_concept_query(query));
    QCOMPARE(result.matched, matched);
    QCOMPARE(spans_text(result.spans), spans);
}

void TestConceptQuery::mergeSpans_joinsOverlappingAndTouching_data()
{
    QTest::addColumn<QList<TextSpan>>("spans");
    QTest::addColumn<QString>("merged");

    QTest::newRow("empty") << QList<TextSpan> {} << QString();
    // Spans where one ends exactly where the next starts are joined as if they overlapped.
    QTest::newRow("touching") << QList<TextSpan> {{0, 5}, {5, 9}} << QStringLiteral("(0,9)");
    QTest::newRow("nested") << QList<TextSpan> {{0, 6}, {0, 14}} << QStringLiteral("(0,14)");
    // Spans are ordered by start before merging: (0,2) and (1,3) overlap into (0,3), while (7,9)
    // stays apart.
    QTest::newRow("unsorted and apart") << QList<TextSpan> {{7, 9}, {0, 2}, {1, 3}} << QStringLiteral("(0,3)(7,9)");
}

void TestConceptQuery::mergeSpans_joinsOverlappingAndTouching()
{
    QFETCH(QList<TextSpan>, spans);
    QFETCH(QString, merged);
    QCOMPARE(spans_text(merge_spans(spans)), merged);
}

void TestConceptQuery::splitOutsideQuotes_keepsTrailingEmptyPiece()
{
    const QRegularExpression comma(QStringLiteral(","));
    // The trailing comma leaves an empty last piece, and the comma inside quotes does not split.
    QCOMPARE(split_outside_quotes(QStringLiteral("a,\"b,c\","), comma),
        (QStringList {QStringLiteral("a"), QStringLiteral("\"b,c\""), QString()}));
    // An empty input gives an empty list, not a list holding one empty piece.
    QCOMPARE(split_outside_quotes(QString(), comma), QStringList());
}

QTEST_GUILESS_MAIN(TestConceptQuery)
#include "tst_concept_query.moc"
