/*
 * Tests the theme-matrix functions: splitting field text into candidate labels, normalising keys,
 * clipping snippets, picking a primary category, and building and cloning a matrix of themes by
 * articles. Each slot ending in _data supplies rows to the slot of the same name, and the helpers
 * in the anonymous namespace build ArticleDTO inputs and read labels, rows and cell items back
 * out. The build tests pass small article lists to build_theme_matrix. They then check the sorted
 * rows, the evidence cells reached through m.evidence(key, id), and the summary. The last test
 * generates seeded random article sets and checks that rows, cells and summary agree with one
 * another.
 */
#include "evidence/theme_matrix_service.h"
#include "util/text.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

using namespace pelorin;

namespace {

// The single code point the snippet functions put where text was cut. It counts toward the length
// limit, so a clip to 120 keeps 119 code points of text.
const QString ELLIPSIS = QStringLiteral("\u2026");

// Concatenates n copies of s, so rep("Trust, ", 20) is 140 code points.
QString rep(const QString &s, int n)
{
    return s.repeated(n);
}

// Builds an article whose citation is "Author <id>" and fills the five text fields the matrix
// reads. Trailing fields default to empty, so most tests name only theories and, where needed,
// constructs, gaps, problem and findings in that order.
ArticleDTO article(qint64 id, const QString &theories, const QString &constructs = {}, const QString &gaps = {},
    const QString &problem = {}, const QString &findings = {})
{
    ArticleDTO a;
    a.id = id;
    a.citation = QStringLiteral("Author %1").arg(id);
    a.theories_frameworks = theories;
    a.key_constructs_concepts = constructs;
    a.research_gap = gaps;
    a.research_problem = problem;
    a.key_findings = findings;
    return a;
}

// Returns labels in the order the matrix holds its rows, so comparisons check sorting as well as
// content.
QStringList theme_labels(const ThemeMatrix &m)
{
    QStringList labels;
    for (const ThemeRow &row : m.themes)
        labels.append(row.label);
    return labels;
}

const ThemeRow *theme(const ThemeMatrix &m, const QString &key)
{
    for (const ThemeRow &row : m.themes) {
        if (row.key == key)
            return &row;
    }
    return nullptr;
}

// Returns the field names of a cell's items in stored order. A null cell gives an empty list, so a
// missing cell fails the comparison instead of crashing.
QStringList item_fields(const ThemeEvidenceSummary *cell)
{
    QStringList fields;
    if (cell) {
        for (const EvidenceItem &item : cell->evidence_items)
            fields.append(item.field_name);
    }
    return fields;
}

} // namespace

class TestThemeMatrixService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void splitIntoCandidates_keepsOnlyShortConceptLabels_data();
    void splitIntoCandidates_keepsOnlyShortConceptLabels();
    void snippets_clipByCodePointsAroundTheMatch_data();
    void snippets_clipByCodePointsAroundTheMatch();
    void themeKey_fullLowerCasing();
    void primaryCategory_highestVoteThenPrecedence_data();
    void primaryCategory_highestVoteThenPrecedence();
    void coverage_isRoundedToOneDecimalHalfToEven_data();
    void coverage_isRoundedToOneDecimalHalfToEven();
    void themeKey_isFullyLowerCasedWithSingleBlanks();

    void build_noArticles_givesDefaults();
    void build_articlesWithoutThemeFields_giveColumnsOnly();
    void build_splitsTheoriesIntoSortedThemes();
    void build_sameKeyInLaterArticle_keepsFirstLabelAndCountsBoth();
    void build_themeInTwoFields_givesTwoVotesAndItemsInFieldOrder();
    void build_findingsOnlyAddEvidenceToExistingCells();
    void build_themesSortByCodePoint();
    void build_snippetLimitClipsCellButKeepsFullText();
    void build_capIgnoresNewKeysButFeedsExistingThemes();
    void summary_dominantTieGoesToLastLabelAndRichestIsFirst();
    void clone_replacesPartsAndRecomputesSummary();

    void randomArticleSets_keepIndexAndCountsConsistent_data();
    void randomArticleSets_keepIndexAndCountsConsistent();
};

// Rows carry a field name because the limits differ by field: ten words pass in theories but more
// than eight fail in research_problem, and three stop words fail only in the gaps field.
void TestThemeMatrixService::splitIntoCandidates_keepsOnlyShortConceptLabels_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QStringList>("expected");

    const QString theories = QStringLiteral("theories_frameworks");
    const QString problem = QStringLiteral("research_problem");
    const QString gaps = QStringLiteral("identified_research_gaps");
    const QString long_sentence = QStringLiteral("Trust in online banking among older adults in rural areas");

    // Semicolons split first, then commas inside each chunk, and the output keeps input order.
    QTest::newRow("semicolon then commas")
        << theories << QStringLiteral("Social capital; trust, reciprocity")
        << QStringList {QStringLiteral("Social capital"), QStringLiteral("trust"), QStringLiteral("reciprocity")};
    QTest::newRow("bullets and line breaks")
        << theories << QStringLiteral("\u2022 Trust\r\n\u2022 Perceived risk;;\n Safety climate")
        << QStringList {QStringLiteral("Trust"), QStringLiteral("Perceived risk"), QStringLiteral("Safety climate")};
    // The comma splits this into two chunks. Cleaning removes the leading dash, the trailing colon
    // and the trailing dash, and collapses the blank-tab-blank run to one blank.
    QTest::newRow("cleaning strips marks and collapses whitespace")
        << theories << QStringLiteral("- Social \t capital :, Trust -")
        << QStringList {QStringLiteral("Social capital"), QStringLiteral("Trust")};
    // Duplicates are compared without regard to case, and the first spelling is kept.
    QTest::newRow("case duplicates keep the first") << theories << QStringLiteral("Trust; TRUST, trust; Risk")
                                                    << QStringList {QStringLiteral("Trust"), QStringLiteral("Risk")};
    // 20 × 7 + 4 = 144 code points is over the 140 allowed for comma splitting, so the chunk stays
    // whole, and at 144 it then fails the 80 code point label cap.
    QTest::newRow("comma chunk over 140 is not split, then too long")
        << theories << (rep(QStringLiteral("Trust, "), 20) + QStringLiteral("Risk")) << QStringList {};
    // 19 × 7 + 7 = 140 code points is exactly the limit, so commas split it, and the nineteen
    // "Trust" pieces collapse to one through duplicate removal.
    QTest::newRow("comma chunk of 140 is split")
        << theories << (rep(QStringLiteral("Trust, "), 19) + QStringLiteral("Riskier"))
        << QStringList {QStringLiteral("Trust"), QStringLiteral("Riskier")};
    // Sentence punctuation marks a chunk as prose rather than a label, so it is dropped.
    QTest::newRow("full stop") << theories << QStringLiteral("Institutional theory.") << QStringList {};
    QTest::newRow("question mark") << theories << QStringLiteral("Why trust?") << QStringList {};
    QTest::newRow("narrative prefix") << theories << QStringLiteral("The authors identify trust") << QStringList {};
    // Expected: "Theoretical framing" is kept although it begins with the letters of "The", while
    // the second chunk is rejected.
    QTest::newRow("narrative prefix without word boundary")
        << theories << QStringLiteral("Theoretical framing, the studyground")
        << QStringList {QStringLiteral("Theoretical framing")};
    QTest::newRow("ten words accepted in theories") << theories << long_sentence << QStringList {long_sentence};
    QTest::newRow("more than eight words in problem") << problem << long_sentence << QStringList {};
    QTest::newRow("three stop words in gaps") << gaps << QStringLiteral("Role of trust in the banks") << QStringList {};
    QTest::newRow("three stop words fine in theories") << theories << QStringLiteral("Role of trust in the banks")
                                                       << QStringList {QStringLiteral("Role of trust in the banks")};
    // Nine words is within the theories word limit, so the rejection here comes from the five stop
    // words.
    QTest::newRow("stop-word heavy") << theories << QStringLiteral("Trust of the users in the role of banks")
                                     << QStringList {};
    QTest::newRow("eleven words") << theories
                                  << QStringLiteral("one two three four five six seven eight nine ten eleven")
                                  << QStringList {};
    // "focus" counts only as a whole word, as the next row shows.
    QTest::newRow("focus as a whole word") << theories << QStringLiteral("Customer focus") << QStringList {};
    QTest::newRow("focus inside a word") << theories << QStringLiteral("Refocusing")
                                         << QStringList {QStringLiteral("Refocusing")};
    // None of the three chunks passes; the four-digit year shows that digits do not supply the
    // needed word.
    QTest::newRow("no word of three letters") << theories << QStringLiteral("AI; IT; 2020") << QStringList {};
    QTest::newRow("short colon label accepted")
        << theories << QStringLiteral("TAM: usefulness") << QStringList {QStringLiteral("TAM: usefulness")};
    // 5 + 56 = 61 code points is one over the 60 allowed for a label that contains a colon.
    QTest::newRow("colon label over 60") << theories << (QStringLiteral("TAM: ") + rep(QStringLiteral("x"), 56))
                                         << QStringList {};
    // Length counts code points: 80 characters pass, 81 do not, although
    // the emoji take two UTF-16 units each.
    QTest::newRow("80 code points") << theories << (QStringLiteral("Trust ") + rep(QStringLiteral("\U0001F600"), 74))
                                    << QStringList {QStringLiteral("Trust ") + rep(QStringLiteral("\U0001F600"), 74)};
    QTest::newRow("81 code points") << theories << (QStringLiteral("Trust ") + rep(QStringLiteral("\U0001F600"), 75))
                                    << QStringList {};
    // Whitespace-only input gives an empty list, not a list holding an empty string.
    QTest::newRow("blank") << theories << QStringLiteral(" \n ") << QStringList {};
}

void TestThemeMatrixService::splitIntoCandidates_keepsOnlyShortConceptLabels()
{
    QFETCH(QString, field);
    QFETCH(QString, raw);
    QFETCH(QStringList, expected);
    // The field is passed as a plain string, so the per-field limits depend on these exact names.
    QCOMPARE(split_into_candidates(raw, field), expected);
}

void TestThemeMatrixService::themeKey_isFullyLowerCasedWithSingleBlanks()
{
    // Full lower-casing turns the word-final capital sigma into the final form ς and the inner one
    // into σ. Tabs and line breaks count as whitespace, runs collapse to one blank, and the ends
    // are trimmed.
    QCOMPARE(normalise_theme_key(QStringLiteral("  ΟΔΟΣ \t\n ΣΟΦΙΑΣ  ")), QStringLiteral("οδος σοφιας"));
    QCOMPARE(normalise_theme_key(QStringLiteral("Social  Capital")), QStringLiteral("social capital"));
    // All-blank input gives an empty key.
    QCOMPARE(normalise_theme_key(QStringLiteral("   ")), QString());
}

void TestThemeMatrixService::snippets_clipByCodePointsAroundTheMatch_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key"); // empty: plain snippet
    QTest::addColumn<int>("max_len");
    QTest::addColumn<QString>("expected");

    const QString a = QStringLiteral("a");
    const QString b = QStringLiteral("b");
    const QString emoji = QStringLiteral("\U0001F600");
    const QString trust = QStringLiteral("trust");

    QTest::newRow("plain: blank") << QStringLiteral("  ") << QString() << 120 << QString();
    // 120 code points fit the limit of 120 exactly, so the text is returned unchanged.
    QTest::newRow("plain: fits") << rep(a, 120) << QString() << 120 << rep(a, 120);
    // 200 is over 120, so 119 code points are kept and the mark makes 120.
    QTest::newRow("plain: 200 to 119 and mark") << rep(a, 200) << QString() << 120 << (rep(a, 119) + ELLIPSIS);
    // A cut at 119 would end on the blank. Trailing whitespace is dropped before the mark is
    // added, which leaves 118 a.
    QTest::newRow("plain: whitespace before the cut")
        << (rep(a, 118) + QStringLiteral(" ") + rep(b, 81)) << QString() << 120 << (rep(a, 118) + ELLIPSIS);
    // 150 emoji are 300 UTF-16 units but only 150 code points. The cut keeps 119 whole emoji and
    // never splits a surrogate pair.
    QTest::newRow("plain: code points") << rep(emoji, 150) << QString() << 120 << (rep(emoji, 119) + ELLIPSIS);

    // Context on each side is (80 − 5) / 2 = 37. Then 1 + 37 + 5 + 37 + 1 = 81 is one over 80, so
    // the tail loses one b.
    QTest::newRow("match: centred and cut back to the limit")
        << (rep(a, 100) + trust + rep(b, 195)) << trust << 80
        << (ELLIPSIS + rep(a, 37) + trust + rep(b, 36) + ELLIPSIS);
    // With no text before the match there is no leading mark, and the unused leading room is not
    // handed to the tail: "Trust " plus 36 b is the match plus 37 code points.
    QTest::newRow("match: at the start") << (QStringLiteral("Trust ") + rep(b, 200)) << trust << 80
                                         << (QStringLiteral("Trust ") + rep(b, 36) + ELLIPSIS);
    // Matching ignores case and works inside words. A text shorter than the limit comes back
    // trimmed and without marks.
    QTest::newRow("match: short text whole")
        << QStringLiteral("  Distrust grew ") << trust << 80 << QStringLiteral("Distrust grew");
    // (30 − 5) / 2 is 12, which is raised to 20. Then 1 + 20 + 5 + 20 + 1 = 47 is cut to 30, which
    // leaves 3 b.
    QTest::newRow("match: context at least 20")
        << (rep(a, 100) + trust + rep(b, 100)) << trust << 30 << (ELLIPSIS + rep(a, 20) + trust + rep(b, 3) + ELLIPSIS);
    // A key that does not occur gives the same result as the plain snippet.
    QTest::newRow("match: absent key gives plain snippet")
        << rep(a, 200) << QStringLiteral("zzz") << 120 << (rep(a, 119) + ELLIPSIS);
    // Context counts code points, so 37 emoji come before the match, the same count as with a.
    QTest::newRow("match: code points before the key") << (rep(emoji, 100) + trust + rep(b, 195)) << trust << 80
                                                       << (ELLIPSIS + rep(emoji, 37) + trust + rep(b, 36) + ELLIPSIS);
    // Full lower-casing: the final sigma of the text matches the key's.
    QTest::newRow("match: final sigma") << (QStringLiteral("ΟΔΟΣ ") + rep(b, 200)) << QStringLiteral("οδος") << 80
                                        << (QStringLiteral("ΟΔΟΣ ") + rep(b, 37) + ELLIPSIS);
    // U+0130 lower-cases to two characters; positions still refer to the text.
    QTest::newRow("match: lower-casing that grows the text")
        << (rep(QStringLiteral("\u0130"), 50) + rep(QStringLiteral("x"), 50) + trust + rep(b, 195)) << trust << 80
        << (ELLIPSIS + rep(QStringLiteral("x"), 37) + trust + rep(b, 36) + ELLIPSIS);
    // A capital sigma at the end of a word lower-cases to the final sigma.
    const QString roads = QStringLiteral("ΟΔΟΥΣ");
    // A digit follows the sigma, and it still counts as word-final. The window equals the trust
    // row because both keys are five code points.
    QTest::newRow("match: final sigma") << (rep(a, 100) + roads + rep(QStringLiteral("1"), 195))
                                        << QStringLiteral("οδους") << 80
                                        << (ELLIPSIS + rep(a, 37) + roads + rep(QStringLiteral("1"), 36) + ELLIPSIS);
    // Combines both cases: the İ that grows when lower-cased, earlier in the text, must not shift
    // the positions found for the sigma-ending match.
    QTest::newRow("match: final sigma after a growing letter")
        << (QStringLiteral("\u0130 ") + rep(a, 100) + roads + rep(QStringLiteral("1"), 195)) << QStringLiteral("οδους")
        << 80 << (ELLIPSIS + rep(a, 37) + roads + rep(QStringLiteral("1"), 36) + ELLIPSIS);
}

void TestThemeMatrixService::snippets_clipByCodePointsAroundTheMatch()
{
    QFETCH(QString, text);
    QFETCH(QString, key);
    QFETCH(int, max_len);
    QFETCH(QString, expected);

    // An empty key selects the plain snippet; any other key selects the match snippet.
    const QString snippet = key.isEmpty() ? build_snippet(text, max_len) : build_match_snippet(text, key, max_len);
    QCOMPARE(snippet, expected);
}

void TestThemeMatrixService::themeKey_fullLowerCasing()
{
    // ΣΟΦΙΑ starts with a sigma, which becomes σ because it is not at the end of a word.
    QCOMPARE(normalise_theme_key(QStringLiteral("  ΟΔΟΣ   ΚΑΙ ΣΟΦΙΑ ")), QStringLiteral("οδος και σοφια"));
    QCOMPARE(normalise_theme_key(QStringLiteral("Social  Capital")), QStringLiteral("social capital"));
}

void TestThemeMatrixService::primaryCategory_highestVoteThenPrecedence_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("votes");
    QTest::addColumn<QString>("expected");

    // With no votes at all the result is "Unclassified".
    QTest::newRow("none") << QStringList {} << QList<int> {} << QStringLiteral("Unclassified");
    QTest::newRow("highest wins") << QStringList {QStringLiteral("Theory"), QStringLiteral("Construct")}
                                  << QList<int> {2, 3} << QStringLiteral("Construct");
    // Ties are settled by a fixed precedence, not by map order: in the next row Problem sorts
    // before Theory in the QMap, yet Theory wins.
    QTest::newRow("tie by precedence") << QStringList {QStringLiteral("Problem"), QStringLiteral("Gap")}
                                       << QList<int> {2, 2} << QStringLiteral("Gap");
    QTest::newRow("tie with theory") << QStringList {QStringLiteral("Problem"), QStringLiteral("Theory")}
                                     << QList<int> {1, 1} << QStringLiteral("Theory");
}

void TestThemeMatrixService::primaryCategory_highestVoteThenPrecedence()
{
    QFETCH(QStringList, names);
    QFETCH(QList<int>, votes);
    QFETCH(QString, expected);

    // QMap keys are unique, so each name must appear only once in a row.
    QMap<QString, int> counts;
    for (qsizetype i = 0; i < names.size(); ++i)
        counts.insert(names.at(i), votes.at(i));
    QCOMPARE(resolve_primary_category(counts), expected);
}

void TestThemeMatrixService::coverage_isRoundedToOneDecimalHalfToEven_data()
{
    QTest::addColumn<int>("articles");
    QTest::addColumn<int>("supporting");
    QTest::addColumn<double>("coverage");

    // 1/3 = 33.33… rounds to 33.3.
    QTest::newRow("1 of 3") << 3 << 1 << 33.3;
    QTest::newRow("2 of 3") << 3 << 2 << 66.7;
    // 6.25 is exact in binary, so this is a true tie. Half-to-even gives 6.2, where half-up would
    // give 6.3.
    QTest::newRow("1 of 16 is 6.25, half to even") << 16 << 1 << 6.2;
    // 18.75 is also an exact tie and goes to the even digit 8.
    QTest::newRow("3 of 16 is 18.75, half to even") << 16 << 3 << 18.8;
    QTest::newRow("all") << 7 << 7 << 100.0;
}

void TestThemeMatrixService::coverage_isRoundedToOneDecimalHalfToEven()
{
    QFETCH(int, articles);
    QFETCH(int, supporting);
    QFETCH(double, coverage);

    QList<ArticleDTO> input;
    for (int i = 0; i < articles; ++i)
        input.append(article(i + 1, i < supporting ? QStringLiteral("Trust") : QStringLiteral("Risk")));
    const ThemeMatrix m = build_theme_matrix(input);
    const ThemeRow *row = theme(m, QStringLiteral("trust"));
    QVERIFY(row);
    QCOMPARE(row->article_count, supporting);
    // QCOMPARE on doubles uses a fuzzy comparison, so the one-decimal values need not match bit
    // for bit.
    QCOMPARE(row->coverage_pct, coverage);
}

void TestThemeMatrixService::build_noArticles_givesDefaults()
{
    // Empty input gives empty rows, columns and index, and a summary equal to a default-built one.
    const ThemeMatrix m = build_theme_matrix({});
    QVERIFY(m.themes.isEmpty());
    QVERIFY(m.articles.isEmpty());
    QVERIFY(m.evidence_index.isEmpty());
    QCOMPARE(m.summary, ThemeMatrixSummary {});
}

void TestThemeMatrixService::build_articlesWithoutThemeFields_giveColumnsOnly()
{
    const ThemeMatrix m = build_theme_matrix(
        {article(4, {}), article(9, QStringLiteral("  "), {}, {}, {}, QStringLiteral("Trust grew; risk fell"))});
    QCOMPARE(m.articles, (QList<ArticleHeader> {{4, QStringLiteral("Author 4")}, {9, QStringLiteral("Author 9")}}));
    QVERIFY(m.themes.isEmpty());
    QVERIFY(m.evidence_index.isEmpty());
    QCOMPARE(m.summary, ThemeMatrixSummary {});
}

void TestThemeMatrixService::build_splitsTheoriesIntoSortedThemes()
{
    const ThemeMatrix m = build_theme_matrix({article(1, QStringLiteral("Social capital; trust, reciprocity"))});
    // Rows sort by key, not by label: by raw code point the capital S would put "Social capital"
    // before "reciprocity".
    QCOMPARE(theme_labels(m),
        (QStringList {QStringLiteral("reciprocity"), QStringLiteral("Social capital"), QStringLiteral("trust")}));
    for (const ThemeRow &row : m.themes) {
        QCOMPARE(row.primary_category, QStringLiteral("Theory"));
        QCOMPARE(row.article_count, 1);
        QCOMPARE(row.coverage_pct, 100.0);
        QCOMPARE(row.source_fields, QSet<QString> {QStringLiteral("theories_frameworks")});
    }
    // Cells are looked up by normalised key and article id.
    const ThemeEvidenceSummary *cell = m.evidence(QStringLiteral("social capital"), 1);
    QVERIFY(cell);
    // The cell snippet comes from the candidate label, while full_text keeps the whole field.
    QCOMPARE(cell->first_snippet, QStringLiteral("Social capital"));
    QCOMPARE(cell->evidence_items.constFirst().full_text, QStringLiteral("Social capital; trust, reciprocity"));
    // All three themes appear in only one article, so all are unique and none are shared.
    QCOMPARE(m.summary.total_themes, 3);
    QCOMPARE(m.summary.unique_themes, 3);
    QCOMPARE(m.summary.most_theme_rich_article_citation, QStringLiteral("Author 1"));
    QCOMPARE(m.summary.most_theme_rich_article_count, 3);
}

void TestThemeMatrixService::build_sameKeyInLaterArticle_keepsFirstLabelAndCountsBoth()
{
    const ThemeMatrix m = build_theme_matrix(
        {article(1, QStringLiteral("Trust")), article(2, QStringLiteral("trust")), article(3, QStringLiteral("Risk"))});
    const ThemeRow *row = theme(m, QStringLiteral("trust"));
    QVERIFY(row);
    // The first article's spelling becomes the row label.
    QCOMPARE(row->label, QStringLiteral("Trust"));
    QCOMPARE(row->article_count, 2);
    // 2 of 3 articles is 66.666…, shown as 66.7.
    QCOMPARE(row->coverage_pct, 66.7);
    // The second article's evidence carries the theme's label, its snippet its own text.
    const ThemeEvidenceSummary *cell = m.evidence(QStringLiteral("trust"), 2);
    QVERIFY(cell);
    QCOMPARE(cell->evidence_items.constFirst().theme_label, QStringLiteral("Trust"));
    QCOMPARE(cell->first_snippet, QStringLiteral("trust"));
    // Trust appears in two articles and is shared; Risk appears in one and is unique.
    QCOMPARE(m.summary.shared_themes, 1);
    QCOMPARE(m.summary.unique_themes, 1);
    QCOMPARE(m.summary.dominant_theme_label, QStringLiteral("Trust"));
}

void TestThemeMatrixService::build_themeInTwoFields_givesTwoVotesAndItemsInFieldOrder()
{
    // Theories in articles 1-2, constructs in 1, 3, 4: two Theory votes, three Construct votes.
    const ThemeMatrix m = build_theme_matrix({
        article(1, QStringLiteral("Trust"), QStringLiteral("trust; Risk")),
        article(2, QStringLiteral("Trust")),
        article(3, {}, QStringLiteral("Trust")),
        article(4, {}, QStringLiteral("Trust")),
    });
    const ThemeRow *row = theme(m, QStringLiteral("trust"));
    QVERIFY(row);
    QCOMPARE(row->article_count, 4);
    // Votes are counted per article and field, so 3 Construct votes beat 2 Theory votes even
    // though theories come first in field order.
    QCOMPARE(row->primary_category, QStringLiteral("Construct"));
    QCOMPARE(row->source_fields,
        (QSet<QString> {QStringLiteral("theories_frameworks"), QStringLiteral("key_constructs_concepts")}));
    const ThemeEvidenceSummary *cell = m.evidence(QStringLiteral("trust"), 1);
    // Article 1's cell lists its theories item before its constructs item, following field order.
    QCOMPARE(item_fields(cell),
        (QStringList {QStringLiteral("theories_frameworks"), QStringLiteral("key_constructs_concepts")}));
    QCOMPARE(cell->first_snippet, QStringLiteral("Trust"));
    QCOMPARE(cell->evidence_items.at(1).full_text, QStringLiteral("trust; Risk"));
}

void TestThemeMatrixService::build_findingsOnlyAddEvidenceToExistingCells()
{
    const QString findings = QStringLiteral("Distrust grew while adoption stalled");
    const ThemeMatrix m = build_theme_matrix({
        // Trust in two fields: the findings item is still added only once.
        article(1, QStringLiteral("Trust"), QStringLiteral("Trust"), {}, {}, findings),
        article(2, QStringLiteral("Risk"), {}, {}, {}, findings),
        article(3, {}, {}, {}, {}, QStringLiteral("Trust everywhere")),
    });
    // The findings item is appended after the theme-field items. "Distrust" counts as a mention
    // because matching is a substring match that ignores case.
    QCOMPARE(item_fields(m.evidence(QStringLiteral("trust"), 1)),
        (QStringList {QStringLiteral("theories_frameworks"), QStringLiteral("key_constructs_concepts"),
            QStringLiteral("key_findings")}));
    const EvidenceItem finding = m.evidence(QStringLiteral("trust"), 1)->evidence_items.constLast();
    QCOMPARE(finding.snippet, findings);
    QCOMPARE(finding.full_text, findings);
    QCOMPARE(finding.theme_label, QStringLiteral("Trust"));
    // No trust cell appears for the articles whose theme fields lack it, and
    // the risk cell gains nothing from findings that do not mention risk.
    QVERIFY(!m.evidence(QStringLiteral("trust"), 2));
    // Article 3 mentions Trust only in its findings, so no cell is created for it.
    QVERIFY(!m.evidence(QStringLiteral("trust"), 3));
    // Article 2's findings do not contain "risk", so its risk cell holds only the theories item.
    QCOMPARE(item_fields(m.evidence(QStringLiteral("risk"), 2)), QStringList {QStringLiteral("theories_frameworks")});
    QCOMPARE(theme(m, QStringLiteral("trust"))->article_count, 1);
    // The only cells are (trust, 1) and (risk, 2).
    QCOMPARE(m.evidence_index.size(), 2);
}

void TestThemeMatrixService::build_themesSortByCodePoint()
{
    // U+FF41 sorts before U+1D41A by code point, after it by UTF-16 unit.
    const QString fullwidth = QStringLiteral("\uFF41 trust");
    const QString math = QStringLiteral("\U0001D41A trust");
    // Input order is math, Zeta, alpha, fullwidth. The expected order compares keys that are
    // case-folded and ordered by code point.
    const ThemeMatrix m = build_theme_matrix({article(1, math + QStringLiteral("; Zeta; alpha; ") + fullwidth)});
    QCOMPARE(theme_labels(m), (QStringList {QStringLiteral("alpha"), QStringLiteral("Zeta"), fullwidth, math}));
}

void TestThemeMatrixService::build_snippetLimitClipsCellButKeepsFullText()
{
    const QString label = QStringLiteral("Perceived organisational support climate");
    const QString field = label + QStringLiteral("; Risk");
    // The options are set with designated initialisers, and options left unnamed keep their
    // defaults.
    const ThemeMatrix m = build_theme_matrix({article(1, field)}, {.snippet_max_len = 20});
    // label.toLower() equals the normalised key here because the label is ASCII with single
    // blanks.
    const ThemeEvidenceSummary *cell = m.evidence(label.toLower(), 1);
    QVERIFY(cell);
    // With a limit of 20 code points, 19 of the label are kept plus the mark.
    QCOMPARE(cell->first_snippet, QStringLiteral("Perceived organisat") + ELLIPSIS);
    QCOMPARE(cell->evidence_items.constFirst().full_text, field);
}

void TestThemeMatrixService::build_capIgnoresNewKeysButFeedsExistingThemes()
{
    const ThemeMatrix m = build_theme_matrix(
        {
            article(1, QStringLiteral("Alpha; Beta")),
            article(2, QStringLiteral("Gamma; Alpha"), {}, {}, {}, QStringLiteral("gamma and alpha")),
            article(3, QStringLiteral("Gamma")),
        },
        {.max_unique_themes = 2});
    // The cap counts distinct keys in the order they are first seen. Gamma arrives third and stays
    // out, even when later articles repeat it.
    QCOMPARE(theme_labels(m), (QStringList {QStringLiteral("Alpha"), QStringLiteral("Beta")}));
    // Alpha from article 2 is still counted, since only new keys are refused.
    QCOMPARE(theme(m, QStringLiteral("alpha"))->article_count, 2);
    QVERIFY(!m.evidence(QStringLiteral("gamma"), 2));
    // The findings mention both gamma and alpha, but only the kept alpha cell receives the
    // findings item.
    QCOMPARE(item_fields(m.evidence(QStringLiteral("alpha"), 2)),
        (QStringList {QStringLiteral("theories_frameworks"), QStringLiteral("key_findings")}));
    // Article 3 yielded nothing that was kept.
    QCOMPARE(m.summary.most_theme_rich_article_citation, QStringLiteral("Author 1"));
    // The cells are (alpha, 1), (beta, 1) and (alpha, 2).
    QCOMPARE(m.evidence_index.size(), 3);
}

void TestThemeMatrixService::summary_dominantTieGoesToLastLabelAndRichestIsFirst()
{
    const ThemeMatrix m = build_theme_matrix({
        article(1, QStringLiteral("Trust; Adoption")),
        article(2, QStringLiteral("Adoption; Trust; Risk")),
        article(3, QStringLiteral("Trust; Adoption; Safety")),
        article(4, QStringLiteral("Usability")),
    });
    // Five themes: Trust and Adoption appear in three articles each; Risk, Safety and Usability in
    // one each.
    QCOMPARE(m.summary.total_themes, 5);
    QCOMPARE(m.summary.shared_themes, 2);
    QCOMPARE(m.summary.unique_themes, 3);
    // Trust and Adoption tie at 3. Rows sort Adoption before Trust, and the tie goes to the later
    // row.
    QCOMPARE(m.summary.dominant_theme_label, QStringLiteral("Trust"));
    QCOMPARE(m.summary.dominant_theme_count, 3);
    // Articles 2 and 3 each support three themes, and the earlier one wins.
    QCOMPARE(m.summary.most_theme_rich_article_citation, QStringLiteral("Author 2"));
    QCOMPARE(m.summary.most_theme_rich_article_count, 3);
}

void TestThemeMatrixService::clone_replacesPartsAndRecomputesSummary()
{
    const ThemeMatrix m = build_theme_matrix({
        article(1, QStringLiteral("Trust; Adoption; Risk")),
        article(2, QStringLiteral("Adoption")),
        article(3, QStringLiteral("Adoption; Safety")),
    });

    QList<ThemeRow> reversed = m.themes;
    std::reverse(reversed.begin(), reversed.end());
    // Only the rows are replaced. Adoption leads alone with 3 articles, so reversing the rows
    // leaves the summary unchanged.
    const ThemeMatrix reordered = clone_theme_matrix(m, reversed);
    QCOMPARE(reordered.themes, reversed);
    QCOMPARE(reordered.articles, m.articles);
    QCOMPARE(reordered.evidence_index, m.evidence_index);
    QCOMPARE(reordered.summary, m.summary);

    // Dropping the first article and the adoption theme: the rows keep their
    // counts and coverage, the summary follows what is left.
    QList<ThemeRow> fewer;
    for (const ThemeRow &row : m.themes) {
        if (row.key != QStringLiteral("adoption"))
            fewer.append(row);
    }
    // Rows keep their stored counts. The richest article is counted only over the listed rows and
    // articles: article 2 now supports none of the rows and article 3 supports Safety, so the
    // result is Author 3 with 1. Article 1's cells stay in the index but no longer count.
    const ThemeMatrix subset = clone_theme_matrix(m, fewer, m.articles.mid(1));
    QCOMPARE(subset.themes, fewer);
    QCOMPARE(subset.summary.total_themes, 3);
    QCOMPARE(subset.summary.dominant_theme_label, QStringLiteral("Trust")); // ties at 1, last label
    QCOMPARE(subset.summary.most_theme_rich_article_citation, QStringLiteral("Author 3"));
    QCOMPARE(subset.summary.most_theme_rich_article_count, 1);

    ThemeEvidenceIndex emptied;
    // std::nullopt keeps the original part, so here only the evidence index is replaced.
    const ThemeMatrix without_evidence = clone_theme_matrix(m, std::nullopt, std::nullopt, emptied);
    // With no cells, no article supports any theme, so the richest count is 0 and the citation is
    // empty. total_themes still counts the 4 rows.
    QCOMPARE(without_evidence.summary.most_theme_rich_article_count, 0);
    QVERIFY(without_evidence.summary.most_theme_rich_article_citation.isEmpty());
    QCOMPARE(without_evidence.summary.total_themes, 4);
}

void TestThemeMatrixService::randomArticleSets_keepIndexAndCountsConsistent_data()
{
    QTest::addColumn<quint32>("seed");
    // Fixed seeds make the random runs repeatable.
    for (quint32 seed : {1u, 7u, 42u, 2024u, 99991u})
        QTest::addRow("seed %u", seed) << seed;
}

void TestThemeMatrixService::randomArticleSets_keepIndexAndCountsConsistent()
{
    QFETCH(quint32, seed);
    QRandomGenerator rng(seed);

    // The vocabulary mixes case and spacing variants of one key, entries the splitter rejects,
    // non-ASCII text, and an emoji stored as a surrogate pair.
    static const QStringList vocabulary {QStringLiteral("Trust"), QStringLiteral("trust"),
        QStringLiteral("Social capital"), QStringLiteral("SOCIAL  capital"), QStringLiteral("Risk"),
        QStringLiteral("Institutional theory"), QStringLiteral("Self-efficacy"), QStringLiteral("TAM"),
        QStringLiteral("The authors argue"), QStringLiteral("Safety climate"), QStringLiteral("Resilience"),
        QStringLiteral("Vertrauen \u00dcberblick"), QStringLiteral("Usability."), QStringLiteral("Adoption"),
        QStringLiteral("\U0001F600 emoji theme")};
    static const QStringList separators {
        QStringLiteral("; "), QStringLiteral(", "), QStringLiteral("\n"), QStringLiteral(" \u2022 ")};
    // Builds a field of 0 to 4 parts, so some fields are empty.
    const auto field = [&] {
        QString text;
        const int parts = rng.bounded(5);
        for (int i = 0; i < parts; ++i) {
            if (i)
                text += separators.at(rng.bounded(int(separators.size())));
            text += vocabulary.at(rng.bounded(int(vocabulary.size())));
        }
        return text;
    };

    for (int round = 0; round < 20; ++round) {
        QList<ArticleDTO> input;
        // Each round has 0 to 11 articles, including none.
        const int n = rng.bounded(12);
        qint64 id = 0;
        for (int i = 0; i < n; ++i) {
            // Ids grow by 1 to 3 at each step, so they are strictly increasing with gaps.
            id += 1 + rng.bounded(3);
            input.append(article(id, field(), field(), field(), field(), field()));
        }
        const ThemeMatrix m = build_theme_matrix(input, {.snippet_max_len = 40, .max_unique_themes = 6});
        QVERIFY(m.themes.size() <= 6);

        int cells = 0;
        for (const ThemeRow &row : m.themes) {
            QList<qint64> supporting;
            // Ids are collected in column order. Requiring them sorted and distinct checks that
            // columns keep input order and repeat no article.
            for (const ArticleHeader &header : m.articles) {
                if (m.evidence(row.key, header.id))
                    supporting.append(header.id);
            }
            QVERIFY(std::is_sorted(supporting.cbegin(), supporting.cend()));
            QVERIFY(std::adjacent_find(supporting.cbegin(), supporting.cend()) == supporting.cend());
            QCOMPARE(row.article_count, int(supporting.size()));
            QVERIFY(row.article_count >= 1);
            QVERIFY(row.coverage_pct > 0.0 && row.coverage_pct <= 100.0);
            // Each row's key must be reproducible from its own label.
            QCOMPARE(row.key, normalise_theme_key(row.label));
            // Findings never vote, so no row takes "Finding" as its category.
            QVERIFY(row.primary_category != QStringLiteral("Finding"));
            cells += int(supporting.size());
        }
        // Every cell belongs to a listed theme and article, and starts with a
        // theme-field item whose snippet it shows.
        QCOMPARE(int(m.evidence_index.size()), cells);
        for (auto it = m.evidence_index.cbegin(); it != m.evidence_index.cend(); ++it) {
            QVERIFY(!it->evidence_items.isEmpty());
            QCOMPARE(it->first_snippet, it->evidence_items.constFirst().snippet);
            QVERIFY(it->evidence_items.constFirst().field_name != QStringLiteral("key_findings"));
            // The limit of 40 counts code points, so a snippet full of emoji may run past 40
            // UTF-16 units.
            QVERIFY(text::code_point_count(it->first_snippet) <= 40);
        }
        // Each row has at least one supporting article, so it is either unique or shared.
        QCOMPARE(m.summary.unique_themes + m.summary.shared_themes, m.summary.total_themes);
        // Cloning with no replacements must reproduce the same summary.
        QCOMPARE(clone_theme_matrix(m).summary, m.summary);
    }
}

// Runs the slots with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestThemeMatrixService)
#include "tst_theme_matrix_service.moc"
