/*
 * Exercises the synthesis matrix and the `matrix_text` helpers it relies on. The helpers split raw
 * field values, plain text, JSON text or variant lists, into items; make canonical keys that merge
 * spellings; and shorten labels for display. `SynthesisMatrixBuilder::build` cross-tabulates
 * articles by a row field and a column field into a sparse grid whose cells hold article ids, with
 * per-axis counts and tooltips, a strongest cell and a cap on axis size.
 * `filter_result_by_minimum_count` keeps the cells that reach a count and recounts both axes.
 * Data-driven tables come first, then whole builds, then randomized invariants.
 */
#include "evidence/matrix_text.h"
#include "evidence/synthesis_matrix.h"
#include "util/text.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <functional>
#include <stdexcept>

using namespace pelorin;
using namespace pelorin::matrix_text;

namespace {

// Sets only id, theory and method. A default `method` is an invalid QVariant, which the builder
// treats like an empty value.
ArticleForMatrix article(qint64 id, const QVariant &theory, const QVariant &method = QVariant())
{
    ArticleForMatrix a;
    a.id = id;
    a.theory = theory;
    a.method = method;
    return a;
}

// Returns the `std::invalid_argument` text, or an empty string when `f` returns normally; other
// exceptions pass through.
QString invalid_argument_message(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::invalid_argument &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// `indexOf` yields -1 for a missing label.
int row_of(const SynthesisMatrixResult &r, const QString &label)
{
    return int(r.rows.indexOf(label));
}

int col_of(const SynthesisMatrixResult &r, const QString &label)
{
    return int(r.cols.indexOf(label));
}

// Looks up a cell by its axis labels; when `find` gives null the result is an empty list, so tests
// compare lists directly.
QList<qint64> ids_at(const SynthesisMatrixResult &r, const QString &row, const QString &col)
{
    const MatrixCell *cell = r.grid.find(row_of(r, row), col_of(r, col));
    return cell ? cell->article_ids : QList<qint64> {};
}

// A comma-separated piece of exactly n code points; its first element holds a
// character outside the BMP so that code units and code points differ.
QString comma_piece(int n)
{
    // The emoji is one code point but two UTF-16 units. The base text is 20 code points: 1 + "
    // alpha, beta, gamma" (19).
    QString piece = QStringLiteral(u"\U0001F600 alpha, beta, gamma");
    // Padding counts code points, so for n = 179 it adds 159 'x'.
    while (text::code_point_count(piece) < n)
        piece += u'x';
    return piece;
}

} // namespace

class TestSynthesisMatrix : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void itemExtraction_data();
    void itemExtraction();
    void textRules_data();
    void textRules();
    void displayLabels_data();
    void displayLabels();
    void build_mergesLabelsWithinAndAcrossArticles();
    void build_emptyValuesFallIntoUnspecifiedOrderedByCount();
    void build_capDropsLeastFrequentLabelsKeepingCounts();
    void build_peakCellIsFirstMadeOnTies();
    void validateFields_data();
    void validateFields();
    void filter_keepsCellsAtMinimumAndRecountsAxes();
    void filter_minimumOneOrAboveEveryCount();
    void articleFromDbRow_data();
    void articleFromDbRow();
    void articleFromDbRow_rejectsMissingOrNonNumericId();
    void randomArticleSets_keepCellInvariants();
};

void TestSynthesisMatrix::itemExtraction_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QStringList>("items");

    // The text is split at semicolons first, then each piece at commas.
    QTest::newRow("semicolons then commas")
        << QVariant(QStringLiteral("TAM; UTAUT, TPB"))
        << QStringList {QStringLiteral("TAM"), QStringLiteral("UTAUT"), QStringLiteral("TPB")};
    // A line feed is not a separator; it becomes a space inside one item.
    QTest::newRow("line feed does not separate")
        << QVariant(QStringLiteral("Survey\nInterviews")) << QStringList {QStringLiteral("Survey Interviews")};
    // The bullet U+2022 separates like a semicolon, and empty pieces from runs of separators are
    // dropped.
    QTest::newRow("bullets and runs of separators")
        << QVariant(QStringLiteral(u"\u2022 Survey \u2022\u2022 Interviews;; ;Focus groups"))
        << QStringList {QStringLiteral("Survey"), QStringLiteral("Interviews"), QStringLiteral("Focus groups")};
    // At 180 code points a piece is kept whole; at 179 it is split at its commas, with `gamma`
    // carrying the 159 'x'.
    QTest::newRow("180 code points stay whole") << QVariant(comma_piece(180)) << QStringList {comma_piece(180)};
    QTest::newRow("179 code points split at commas")
        << QVariant(comma_piece(179))
        << QStringList {QStringLiteral(u"\U0001F600 alpha"), QStringLiteral("beta"),
               QStringLiteral("gamma") + QString(159, u'x')};
    // When only one non-empty part remains after splitting at commas, the text stays whole: the
    // trailing space is trimmed but the comma kept.
    QTest::newRow("single comma part stays whole")
        << QVariant(QStringLiteral("Survey, ")) << QStringList {QStringLiteral("Survey,")};
    // Text that parses as a JSON array is read as JSON, even with white space around it.
    QTest::newRow("json list") << QVariant(QStringLiteral(R"( ["Survey", "Interviews"] )"))
                               << QStringList {QStringLiteral("Survey"), QStringLiteral("Interviews")};
    // Text that fails to parse as JSON is split as plain text, brackets included.
    QTest::newRow("invalid json is text")
        << QVariant(QStringLiteral("[Smith, 2020]")) << QStringList {QStringLiteral("[Smith"), QStringLiteral("2020]")};
    // Object values come out in document order (zeta before alpha), not in key order. Strings
    // inside are split again, null is skipped, and the number becomes "3".
    QTest::newRow("json object values in document order")
        << QVariant(QStringLiteral(R"({"zeta": "TPB", "alpha": ["TAM; SCT", null, 3]})"))
        << QStringList {QStringLiteral("TPB"), QStringLiteral("TAM"), QStringLiteral("SCT"), QStringLiteral("3")};
    // When every value is empty or null, the keys become the items.
    QTest::newRow("json object without values gives keys") << QVariant(
        QStringLiteral(R"({"TAM": "", "TPB": null})")) << QStringList {QStringLiteral("TAM"), QStringLiteral("TPB")};
    // A JSON string that holds JSON is parsed again.
    QTest::newRow("json inside json string")
        << QVariant(QStringLiteral(R"(["[\"A\", \"B\"]", "C"])"))
        << QStringList {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    // A QVariantList is flattened: strings trimmed, the int written out, the nested list split,
    // and the invalid QVariant dropped.
    QTest::newRow("list of mixed values")
        << QVariant(QVariantList {QStringLiteral("  A  "), 42, QVariantList {QStringLiteral("B; C")}, QVariant()})
        << QStringList {QStringLiteral("A"), QStringLiteral("42"), QStringLiteral("B"), QStringLiteral("C")};
    // The number keeps its digits even though they exceed a 64-bit integer.
    QTest::newRow("json number beyond 64 bits keeps its digits") << QVariant(
        QStringLiteral("[12345678901234567890123]")) << QStringList {QStringLiteral("12345678901234567890123")};
    QTest::newRow("absent") << QVariant() << QStringList {};
    QTest::newRow("blank") << QVariant(QStringLiteral(" \n\t ")) << QStringList {};
}

void TestSynthesisMatrix::itemExtraction()
{
    QFETCH(QVariant, value);
    QFETCH(QStringList, items);
    QCOMPARE(flatten_to_items(value), items);
}

void TestSynthesisMatrix::textRules_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    // The en dash and the hyphen both become spaces, and case is folded.
    QTest::newRow("key merges dashes and case") << "key" << QStringLiteral(u"Technology\u2013Acceptance-model")
                                                << QStringLiteral("technology acceptance model");
    // '&' becomes "and", slash, parentheses and '!' are removed, and spaces collapse to one.
    QTest::newRow("key spells ampersand, drops punctuation")
        << "key" << QStringLiteral("R&D / Innovation (TAM)!") << QStringLiteral("r and d innovation tam");
    // Full folding turns "ß" into "ss", so both words give the same key.
    QTest::newRow("key uses full case folding")
        << "key" << QStringLiteral(u"STRASSE Stra\u00dfe") << QStringLiteral("strasse strasse");
    QTest::newRow("key of non-latin text is empty") << "key" << QStringLiteral(u"\u65e5\u672c\u8a9e") << QString();
    // Each word is capitalised and the double space collapses.
    QTest::newRow("title case") << "title" << QStringLiteral("technology  acceptance model")
                                << QStringLiteral("Technology Acceptance Model");
    // A word with capitals after its first letter keeps them: "eWOM" only gains a capital first
    // letter, and UTAUT, SMEs and TAM2 stay as they are.
    QTest::newRow("title case acronyms") << "title" << QStringLiteral("eWOM UTAUT SMEs TAM2 (TAM)")
                                         << QStringLiteral("EWOM UTAUT SMEs TAM2 (TAM)");
    // The full uppercase mapping turns "ß" into "SS".
    QTest::newRow("title case full upper mapping")
        << "title" << QStringLiteral(u"\u00dfeta") << QStringLiteral("SSeta");
    // The first sentence ends at "!" followed by white space; the terminator and the leading
    // spaces are dropped.
    QTest::newRow("first sentence") << "sentence" << QStringLiteral("  One two! Three. Four")
                                    << QStringLiteral("One two");
    // The dot in "2.0" and the final full stop have no white space after them, so neither ends a
    // sentence and the text stays whole.
    QTest::newRow("first sentence needs white space")
        << "sentence" << QStringLiteral("Version 2.0 works.") << QStringLiteral("Version 2.0 works.");
    // Separators and white space are stripped from both ends, and the line feed becomes a space;
    // the inner " ," stays.
    QTest::newRow("clean phrase") << "clean" << QStringLiteral(" ;: Survey ,\n study;, ")
                                  << QStringLiteral("Survey , study");
    // Five emoji are five code points, within the limit of 5, though they take ten UTF-16 units.
    QTest::newRow("clip counts code points")
        << "clip5" << QStringLiteral(u"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600")
        << QStringLiteral(u"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600");
    // The clip keeps 4 code points, "abc ", drops the trailing space, then adds the ellipsis.
    QTest::newRow("clip drops trailing space")
        << "clip5" << QStringLiteral("abc defgh") << QStringLiteral(u"abc\u2026");
}

void TestSynthesisMatrix::textRules()
{
    QFETCH(QString, rule);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QString actual;
    // Any rule other than the four named ones, here "clip5", runs `clip_to_length` with 5.
    if (rule == u"key")
        actual = canonical_key(input);
    else if (rule == u"title")
        actual = to_title_case_preserving_acronyms(input);
    else if (rule == u"sentence")
        actual = first_sentence(input);
    else if (rule == u"clean")
        actual = clean_phrase(input);
    else
        actual = clip_to_length(input, 5);
    QCOMPARE(actual, expected);
}

void TestSynthesisMatrix::displayLabels_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("display");

    // With no known method pattern the label is the first sentence, with the parenthetical
    // removed.
    QTest::newRow("method first sentence without parentheses")
        << "method" << QStringLiteral("A cross-sectional design (n = 200). Data were collected online")
        << QStringLiteral("A cross-sectional design");
    // A pattern anywhere in the text, in any case, maps to a fixed label, here "Interview".
    QTest::newRow("method pattern anywhere")
        << "method" << QStringLiteral("Data came from semi-structured INTERVIEWS") << QStringLiteral("Interview");
    // The survey pattern still matches after the hyphenated "Cross-sectional".
    QTest::newRow("hyphenated cross-sectional survey")
        << "method" << QStringLiteral("Cross-sectional survey") << QStringLiteral("Survey");
    // Both longitudinal and survey occur in the text; the result is "Longitudinal study".
    QTest::newRow("method pattern order")
        << "method" << QStringLiteral("A longitudinal study with a survey") << QStringLiteral("Longitudinal study");
    // Sixty characters become 51 plus an ellipsis, 52 code points in all.
    QTest::newRow("method clipped to 52") << "method" << QString(60, u'q') << QString(51, u'q') + QChar(0x2026);
    // Sample labels take the first sentence without the parenthetical.
    QTest::newRow("sample") << "sample" << QStringLiteral("Employees of SMEs (n=300). Kenya")
                            << QStringLiteral("Employees of SMEs");
    QTest::newRow("context journal") << "context" << QStringLiteral("International Journal of Information Management")
                                     << QStringLiteral("Journal");
    // A context pattern in the second sentence is ignored, so the first sentence is used.
    QTest::newRow("context pattern only in first sentence")
        << "context" << QStringLiteral("Retail banking in Kenya. Higher education too")
        << QStringLiteral("Retail banking in Kenya");
    QTest::newRow("context higher education")
        << "context" << QStringLiteral("Studies in Higher Education") << QStringLiteral("Higher education");
    // The lead-in phrase is removed, the rest capitalised, and its full stop kept.
    QTest::newRow("research gap prefix") << "research_gap"
                                         << QStringLiteral(
                                                "The authors explicitly identify a lack of longitudinal work.")
                                         << QStringLiteral("A lack of longitudinal work.");
    // The prefix up to the colon is removed, then the first sentence is taken and capitalised.
    QTest::newRow("key findings prefix") << "key_findings"
                                         << QStringLiteral("The results show that: trust matters. Other findings")
                                         << QStringLiteral("Trust matters");
    QTest::newRow("key findings without prefix")
        << "key_findings" << QStringLiteral("trust matters") << QStringLiteral("Trust matters");
    // The expected text matches a 60-code-point clip: the title-cased text is cut after "Within ",
    // the trailing space is dropped, then the ellipsis is added.
    QTest::newRow("theory of 70 characters")
        << "theory" << QStringLiteral("integrated model of technology acceptance and trust within all webshop")
        << QStringLiteral(u"Integrated Model Of Technology Acceptance And Trust Within\u2026");
    // Text that cleans to nothing gives an empty label.
    QTest::newRow("empty after cleaning") << "theory" << QStringLiteral(" ;, ") << QString();
}

void TestSynthesisMatrix::displayLabels()
{
    QFETCH(QString, field);
    QFETCH(QString, label);
    QFETCH(QString, display);
    QCOMPARE(display_label_for_field(field, label), display);
}

void TestSynthesisMatrix::build_mergesLabelsWithinAndAcrossArticles()
{
    // Article 3 names the planned-behaviour theory twice and TAM in two forms. Duplicates within
    // one article count once, and "(TAM)" gives another key, so it becomes its own row.
    const QList<ArticleForMatrix> articles = {
        article(3,
            QStringLiteral("Technology acceptance model; Theory of planned behaviour; theory of planned "
                           "behaviour; Technology Acceptance Model (TAM)"),
            QStringLiteral("Survey")),
        article(1, QStringLiteral("technology acceptance model"), QStringLiteral("survey")),
    };
    const SynthesisMatrixResult r
        = SynthesisMatrixBuilder(articles).build(QStringLiteral("theory"), QStringLiteral("method"));

    QCOMPARE(r.rows,
        (QStringList {QStringLiteral("Technology Acceptance Model"), QStringLiteral("Theory Of Planned Behaviour"),
            QStringLiteral("Technology Acceptance Model (TAM)")}));
    // The TAM row counts articles 3 and 1. Rows are ordered by count, with ties kept in first-seen
    // order.
    QCOMPARE(r.row_counts, (QList<int> {2, 1, 1}));
    // Equal-length variants keep the first as tooltip; across articles the longer one wins.
    QCOMPARE(r.row_tooltips.at(1), QStringLiteral("Theory of planned behaviour"));
    QCOMPARE(r.row_tooltips.at(0), QStringLiteral("Technology acceptance model"));
    // Method labels are not capitalised, so the two spellings stay apart.
    QCOMPARE(r.cols, (QStringList {QStringLiteral("Survey"), QStringLiteral("survey")}));
    QCOMPARE(ids_at(r, QStringLiteral("Technology Acceptance Model"), QStringLiteral("Survey")), QList<qint64> {3});
    QCOMPARE(ids_at(r, QStringLiteral("Technology Acceptance Model"), QStringLiteral("survey")), QList<qint64> {1});
    // Cells: three rows × "Survey" from article 3, and TAM × "survey" from article 1.
    QCOMPARE(r.grid.size(), 4);
    QCOMPARE(r.populated_cell_count(), 4);
    // Represented ids come back sorted ascending, whatever the input order.
    QCOMPARE(r.represented_article_ids(), (QList<qint64> {1, 3}));
    // A cell's value is its article count written as text.
    QCOMPARE(r.grid.find(0, 0)->value, QStringLiteral("1"));
}

void TestSynthesisMatrix::build_emptyValuesFallIntoUnspecifiedOrderedByCount()
{
    // An empty string, a string of separators only, and an invalid QVariant all fall into
    // "Unspecified".
    const QList<ArticleForMatrix> articles = {
        article(1, QStringLiteral("TAM"), QStringLiteral("Survey")),
        article(2, QStringLiteral("TAM"), QString()),
        article(3, QStringLiteral("TAM"), QStringLiteral(" ; , ")),
        article(4, QVariant(), QVariant()),
    };
    const SynthesisMatrixResult r
        = SynthesisMatrixBuilder(articles).build(QStringLiteral("theory"), QStringLiteral("method"));
    // "Unspecified" carries articles 2, 3 and 4, so with count 3 it comes before "Survey".
    QCOMPARE(r.cols, (QStringList {QStringLiteral("Unspecified"), QStringLiteral("Survey")}));
    QCOMPARE(r.col_counts, (QList<int> {3, 1}));
    QCOMPARE(r.rows, (QStringList {QStringLiteral("TAM"), QStringLiteral("Unspecified")}));
    // Cell ids are ascending.
    QCOMPARE(ids_at(r, QStringLiteral("TAM"), QStringLiteral("Unspecified")), (QList<qint64> {2, 3}));
    QCOMPARE(ids_at(r, QStringLiteral("Unspecified"), QStringLiteral("Unspecified")), QList<qint64> {4});
    QCOMPARE(r.col_tooltips.at(0), QStringLiteral("Unspecified"));
}

void TestSynthesisMatrix::build_capDropsLeastFrequentLabelsKeepingCounts()
{
    QList<ArticleForMatrix> articles;
    // Label L0 occurs in two articles, L1 … L250 once each: 251 distinct labels.
    articles.append(article(1, QStringLiteral("L0; L1"), QStringLiteral("Survey")));
    for (int i = 2; i <= 249; ++i)
        articles.append(article(i, QStringLiteral("L%1").arg(i), QStringLiteral("Survey")));
    articles.append(article(250, QStringLiteral("L0; L250"), QStringLiteral("Interviews")));

    const SynthesisMatrixResult r
        = SynthesisMatrixBuilder(articles).build(QStringLiteral("theory"), QStringLiteral("method"));
    QCOMPARE(r.rows.size(), 250);
    QCOMPARE(r.rows.first(), QStringLiteral("L0"));
    // Among the labels with equal counts, the last one seen, L250, is dropped.
    QVERIFY(!r.rows.contains(QStringLiteral("L250")));
    QCOMPARE(r.row_counts.first(), 2);
    QCOMPARE(r.row_counts.count(1), 249);
    // The cap does not change counts: Survey still carries 249 articles and Interviews 1.
    QCOMPARE(r.col_counts, (QList<int> {249, 1}));
    // The dropped label takes its cell with it; article 250 stays through L0.
    QCOMPARE(ids_at(r, QStringLiteral("L0"), QStringLiteral("Interviews")), QList<qint64> {250});
    // The cells are L0 × Survey, L0 × Interviews and L1…L249 × Survey, 2 + 249 = 251.
    QCOMPARE(r.grid.size(), 251);
}

void TestSynthesisMatrix::build_peakCellIsFirstMadeOnTies()
{
    // TPB × Interviews and TAM × Survey both reach 2; the TPB cell is made first, from article 5,
    // and wins the tie.
    const QList<ArticleForMatrix> articles = {
        article(5, QStringLiteral("TPB"), QStringLiteral("Interviews")),
        article(6, QStringLiteral("TAM"), QStringLiteral("Survey")),
        article(7, QStringLiteral("TAM"), QStringLiteral("Survey")),
        article(8, QStringLiteral("TPB"), QStringLiteral("Interviews")),
    };
    const SynthesisMatrixResult r
        = SynthesisMatrixBuilder(articles).build(QStringLiteral("theory"), QStringLiteral("method"));
    QVERIFY(r.strongest_cell);
    QCOMPARE(r.strongest_cell->count, 2);
    QCOMPARE(r.rows.at(r.strongest_cell->row), QStringLiteral("TPB"));
    QCOMPARE(r.cols.at(r.strongest_cell->col), QStringLiteral("Interviews"));

    // With no articles there are no rows and no strongest cell.
    const SynthesisMatrixResult none
        = SynthesisMatrixBuilder({}).build(QStringLiteral("theory"), QStringLiteral("method"));
    QVERIFY(!none.strongest_cell);
    QVERIFY(none.rows.isEmpty());
}

void TestSynthesisMatrix::validateFields_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("col");
    QTest::addColumn<QString>("message");
    // `title` is not allowed as an axis field.
    QTest::newRow("title as row") << "title"
                                  << "method"
                                  << "Invalid row_field: title";
    // When both fields are invalid, only the row error is reported.
    QTest::newRow("row checked before col") << "x"
                                            << "y"
                                            << "Invalid row_field: x";
    QTest::newRow("bad col") << "theory"
                             << "summary"
                             << "Invalid col_field: summary";
    // A field may not be crossed with itself.
    QTest::newRow("equal") << "method"
                           << "method"
                           << "row_field and col_field must be different";
}

void TestSynthesisMatrix::validateFields()
{
    QFETCH(QString, row);
    QFETCH(QString, col);
    QFETCH(QString, message);
    QCOMPARE(invalid_argument_message([&] { SynthesisMatrixBuilder({}).build(row, col); }), message);
}

void TestSynthesisMatrix::filter_keepsCellsAtMinimumAndRecountsAxes()
{
    // Base cells: TAM × Survey {1, 2}, SCT × Interviews {3, 4} and three single-article cells. A
    // minimum of 2 keeps those two cells.
    const QList<ArticleForMatrix> articles = {
        article(1, QStringLiteral("TAM; TPB"), QStringLiteral("Survey")),
        article(2, QStringLiteral("TAM"), QStringLiteral("Survey; Interviews")),
        article(3, QStringLiteral("SCT"), QStringLiteral("Interviews")),
        article(4, QStringLiteral("SCT"), QStringLiteral("Interviews")),
        article(5, QStringLiteral("TPB"), QStringLiteral("Experiment")),
    };
    const SynthesisMatrixResult base
        = SynthesisMatrixBuilder(articles).build(QStringLiteral("theory"), QStringLiteral("method"));
    const SynthesisMatrixResult f = SynthesisMatrixBuilder::filter_result_by_minimum_count(base, 2);

    QCOMPARE(f.rows, (QStringList {QStringLiteral("TAM"), QStringLiteral("SCT")}));
    // Columns keep their order (Interviews was the more frequent) and are renumbered.
    QCOMPARE(f.cols, (QStringList {QStringLiteral("Interviews"), QStringLiteral("Survey")}));
    QCOMPARE(f.grid.size(), 2);
    // Indices are renumbered: row 0 is TAM and column 1 is Survey.
    QCOMPARE(f.grid.find(0, 1)->article_ids, (QList<qint64> {1, 2}));
    QCOMPARE(f.grid.find(1, 0)->article_ids, (QList<qint64> {3, 4}));
    QVERIFY(!f.grid.contains(0, 0));
    // Interviews was carried by three articles before, two of them in kept cells.
    QCOMPARE(base.col_counts.at(base.cols.indexOf(QStringLiteral("Interviews"))), 3);
    // Axis counts are recomputed from the kept cells only.
    QCOMPARE(f.col_counts, (QList<int> {2, 2}));
    QCOMPARE(f.row_counts, (QList<int> {2, 2}));
    // After filtering, the display labels equal the labels.
    QCOMPARE(f.row_display_labels, f.rows);
    // Both kept cells count 2; the strongest is TAM × Survey at (0, 1).
    QCOMPARE(f.strongest_cell, (StrongestCell {0, 1, 2}));
}

void TestSynthesisMatrix::filter_minimumOneOrAboveEveryCount()
{
    const QList<ArticleForMatrix> articles = {
        article(1, QStringLiteral("TAM"), QStringLiteral("Survey")),
        article(2, QStringLiteral("TPB"), QStringLiteral("Survey")),
    };
    const SynthesisMatrixResult base
        = SynthesisMatrixBuilder(articles).build(QStringLiteral("theory"), QStringLiteral("method"));
    // A minimum of 1 drops nothing, so the base comes back as it is.
    const SynthesisMatrixResult same = SynthesisMatrixBuilder::filter_result_by_minimum_count(base, 1);
    QCOMPARE(same, base);
    QCOMPARE(same.rows.constData(), base.rows.constData()); // shared, not rebuilt

    // A minimum above every count empties the axes and grid but keeps the field names.
    const SynthesisMatrixResult empty = SynthesisMatrixBuilder::filter_result_by_minimum_count(base, 5);
    QCOMPARE(empty.row_field, QStringLiteral("theory"));
    QCOMPARE(empty.col_field, QStringLiteral("method"));
    QVERIFY(empty.rows.isEmpty() && empty.cols.isEmpty() && empty.row_tooltips.isEmpty() && empty.col_counts.isEmpty()
        && empty.grid.isEmpty());
    QVERIFY(!empty.strongest_cell);
    QCOMPARE(empty.represented_article_count(), 0);
}

void TestSynthesisMatrix::articleFromDbRow_data()
{
    QTest::addColumn<QVariantMap>("row");
    QTest::addColumn<QString>("citation");

    const QVariantMap base {{QStringLiteral("id"), 7}};
    // Copies the base row, which holds only id 7, and adds the given columns.
    auto with = [&base](std::initializer_list<std::pair<QString, QVariant>> extra) {
        QVariantMap m = base;
        for (const auto &[k, v] : extra)
            m.insert(k, v);
        return m;
    };
    QTest::newRow("citation kept") << with({{QStringLiteral("citation"), QStringLiteral("Smith (2020)")},
        {QStringLiteral("authors"), QStringLiteral("X")}})
                                   << "Smith (2020)";
    // With an empty citation, authors, year and title are joined with ": ", and the int year is
    // written out.
    QTest::newRow("parts joined") << with(
        {{QStringLiteral("citation"), QString()}, {QStringLiteral("authors"), QStringLiteral("Smith")},
            {QStringLiteral("year"), 2020}, {QStringLiteral("title"), QStringLiteral("On trust")}})
                                  << "Smith: 2020: On trust";
    // Only the year is non-empty, so it stands alone with no separators.
    QTest::newRow("year alone") << with(
        {{QStringLiteral("year"), QStringLiteral("2019")}, {QStringLiteral("title"), QString()}})
                                << "2019";
    // With nothing but the id the citation falls back to "Article 7".
    QTest::newRow("nothing") << base << "Article 7";
}

void TestSynthesisMatrix::articleFromDbRow()
{
    QFETCH(QVariantMap, row);
    QFETCH(QString, citation);
    ArticleDict dict;
    for (auto it = row.cbegin(); it != row.cend(); ++it)
        dict.set(it.key(), it.value());
    // Every row gets an empty `method`, so the test can check that a present but empty column
    // still counts as present.
    dict.set(QStringLiteral("method"), QString());
    const ArticleForMatrix a = article_from_db_row(dict);
    QCOMPARE(a.id, 7);
    QCOMPARE(a.citation, citation);
    QVERIFY(a.method.isValid()); // present even when empty
    QVERIFY(!a.theory.isValid());
}

void TestSynthesisMatrix::articleFromDbRow_rejectsMissingOrNonNumericId()
{
    ArticleDict no_id;
    no_id.set(QStringLiteral("title"), QStringLiteral("T"));
    QCOMPARE(invalid_argument_message([&] { article_from_db_row(no_id); }), QStringLiteral("DB row missing 'id'"));

    ArticleDict bad_id;
    bad_id.set(QStringLiteral("id"), QStringLiteral("abc"));
    // A non-numeric id throws; only the fact of the error is checked, not its text.
    QVERIFY(!invalid_argument_message([&] { article_from_db_row(bad_id); }).isEmpty());

    ArticleDict text_id;
    text_id.set(QStringLiteral("id"), QStringLiteral(" 12 "));
    // White space around a numeric id is trimmed before parsing.
    QCOMPARE(article_from_db_row(text_id).id, 12);
}

void TestSynthesisMatrix::randomArticleSets_keepCellInvariants()
{
    // The pools include an empty entry and case variants, so "Unspecified" and key merging both
    // occur.
    const QStringList theories = {QStringLiteral("TAM"), QStringLiteral("tam"), QStringLiteral("TPB"),
        QStringLiteral("Diffusion of innovations"), QStringLiteral("SCT"), QStringLiteral("institutional theory"),
        QString()};
    const QStringList methods = {QStringLiteral("Survey"), QStringLiteral("Interviews"),
        QStringLiteral("Case study of firms"), QString(), QStringLiteral("survey")};
    // A fixed seed keeps the random sets the same on each run.
    QRandomGenerator rng(20240611);
    for (int round = 0; round < 40; ++round) {
        QList<ArticleForMatrix> articles;
        const int n = rng.bounded(1, 60);
        for (int i = 0; i < n; ++i) {
            QStringList t;
            for (int k = rng.bounded(0, 4); k > 0; --k)
                t.append(theories.at(rng.bounded(theories.size())));
            // Ids repeat now and then, in any order.
            articles.append(
                article(rng.bounded(0, 40), t.join(QStringLiteral("; ")), methods.at(rng.bounded(methods.size()))));
        }
        // A cap of 1–5 forces axes to be cut on most rounds.
        const int cap = rng.bounded(1, 6);
        const SynthesisMatrixResult r = SynthesisMatrixBuilder(articles, QStringLiteral("Unspecified"), cap)
                                            .build(QStringLiteral("theory"), QStringLiteral("method"));
        QVERIFY(r.rows.size() <= cap && r.cols.size() <= cap);
        QCOMPARE(r.row_counts.size(), r.rows.size());
        QCOMPARE(r.col_tooltips.size(), r.cols.size());
        QSet<qint64> union_ids;
        for (const MatrixGrid::Entry &e : r.grid.entries()) {
            const QList<qint64> &ids = e.cell.article_ids;
            QVERIFY(!ids.isEmpty());
            // Strictly ascending ids mean a repeated id is listed once per cell.
            for (qsizetype k = 1; k < ids.size(); ++k)
                QVERIFY2(ids.at(k - 1) < ids.at(k), "cell ids must be ascending and distinct");
            QCOMPARE(e.cell.value, QString::number(ids.size()));
            // An axis count covers every article carrying that label, so no cell on it can hold
            // more.
            QVERIFY(ids.size() <= r.row_counts.at(e.row) && ids.size() <= r.col_counts.at(e.col));
            for (const qint64 id : ids)
                union_ids.insert(id);
            QVERIFY(r.strongest_cell && e.cell.count() <= r.strongest_cell->count);
        }
        // Represented ids must be the sorted union of all cell ids.
        QList<qint64> expected(union_ids.cbegin(), union_ids.cend());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(r.represented_article_ids(), expected);
        for (qsizetype k = 1; k < r.row_counts.size(); ++k)
            QVERIFY(r.row_counts.at(k - 1) >= r.row_counts.at(k));

        // A minimum of 2 or 3 for the filter.
        const int minimum = rng.bounded(2, 4);
        const SynthesisMatrixResult f = SynthesisMatrixBuilder::filter_result_by_minimum_count(r, minimum);
        for (const MatrixGrid::Entry &e : f.grid.entries()) {
            QVERIFY(e.cell.count() >= minimum);
            // Kept cells are renumbered, so each is matched to its original by label before being
            // compared.
            const MatrixCell *original
                = r.grid.find(int(r.rows.indexOf(f.rows.at(e.row))), int(r.cols.indexOf(f.cols.at(e.col))));
            QVERIFY(original && *original == e.cell);
        }
    }
}

QTEST_GUILESS_MAIN(TestSynthesisMatrix)
#include "tst_synthesis_matrix.moc"
