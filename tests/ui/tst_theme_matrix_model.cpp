// The theme table model: layout, texts and roles, the search rewrite and the
// match state, checked on a small hand-made matrix.
#include "matrices/theme_matrix_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace pelorin;
using namespace pelorin::ui;
using ui::ThemeMatrixModel;

namespace {

// One hundred 'x' characters. Article 30's citation carries this title, so its column header runs
// past the 70-character limit and gets cut: "2019 - " (7 characters) plus 60 'x' makes 67, then
// the ellipsis.
const QString LONG_TITLE = QString(100, QLatin1Char('x'));

// Builds one table row. The key is what evidence_index is looked up by and what theme_key_at
// returns; the label is the text shown in column 0.
ThemeRow theme(const QString &key, const QString &label, int count, double coverage, const QString &category)
{
    ThemeRow row;
    row.key = key;
    row.label = label;
    row.article_count = count;
    row.coverage_pct = coverage;
    row.primary_category = category;
    return row;
}

// The first member is the snippet that the cell displays and that search reads. The single entry
// after it holds an empty first field, "key_findings" and the snippet twice.
ThemeEvidenceSummary cell(const QString &snippet)
{
    return {snippet, {{QString(), QStringLiteral("key_findings"), snippet, snippet}}};
}

// Rows: Trust (2 articles), Institutional theory (3), Safety climate (1).
// Articles 10, 20, 30; article 30 has a long title.
ThemeMatrix small_matrix()
{
    // The articles are stored in this order, and that order fixes the article columns: 10 is
    // column 4, 20 is column 5 and 30 is column 6.
    ThemeMatrix m;
    m.themes = {theme(QStringLiteral("trust"), QStringLiteral("Trust"), 2, 66.7, QStringLiteral("Construct")),
        theme(QStringLiteral("institutional theory"), QStringLiteral("Institutional theory"), 3, 100.0,
            QStringLiteral("Theory")),
        theme(QStringLiteral("safety climate"), QStringLiteral("Safety climate"), 1, 33.3, QStringLiteral("Gap"))};
    m.articles = {{10, QStringLiteral("Smith - 2020 - A study of trust")},
        {20, QStringLiteral("Lee: 2021: Safety at work")}, {30, QStringLiteral("Ng - 2019 - ") + LONG_TITLE}};
    // Trust's evidence for article 30 is inserted before article 10. The accessors test can then
    // show that results follow column order, not insertion order.
    m.evidence_index.insert({QStringLiteral("trust"), 30}, cell(QStringLiteral("Distrust grows")));
    m.evidence_index.insert({QStringLiteral("trust"), 10}, cell(QStringLiteral("Trust in leaders and safety")));
    m.evidence_index.insert(
        {QStringLiteral("institutional theory"), 10}, cell(QStringLiteral("Institutional theory frames")));
    m.evidence_index.insert(
        {QStringLiteral("institutional theory"), 20}, cell(QStringLiteral("Institutional pressures")));
    // This cell has evidence but an empty snippet. It shows as blank, and search leaves it out
    // when spans are stored.
    m.evidence_index.insert({QStringLiteral("institutional theory"), 30}, cell(QString()));
    // The embedded newline checks that a snippet comes back unchanged through evidence_for_cell.
    m.evidence_index.insert({QStringLiteral("safety climate"), 20}, cell(QStringLiteral("Safety climate\nmatters")));
    return m;
}

// Collects row_matches_search for every row, top to bottom, so a whole search result can be
// compared with one list of booleans.
QList<bool> matches(const ThemeMatrixModel &model)
{
    QList<bool> out;
    for (int r = 0; r < model.rowCount(); ++r)
        out.append(model.row_matches_search(r));
    return out;
}

} // namespace

class TestThemeMatrixModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void withoutMatrix_isEmptyAndEveryRowMatches()
    {
        ThemeMatrixModel model;
        // The tester re-checks the model's index, row and column consistency after each change,
        // and reports any breach as a QtTest failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), 0);
        QVERIFY(!model.headerData(0, Qt::Horizontal).isValid());
        // Row 0 does not exist here. Rows outside the table count as matching, which the search
        // test also checks for -1 and 3.
        QVERIFY(model.row_matches_search(0));
        // A search on a model without a matrix is dropped, so no active search is left behind.
        model.apply_concept_search(QStringLiteral("trust"));
        QVERIFY(!model.has_active_search());
        QVERIFY(!model.theme_at(0));
        QCOMPARE(model.article_count_at(0), 0);
        QCOMPARE(model.coverage_display_at(0), QString());
        QVERIFY(!model.article_header_by_id(10));
    }

    void layout_headersCellsAndRoles()
    {
        ThemeMatrixModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.set_matrix(small_matrix());
        QCOMPARE(model.rowCount(), 3);
        // Seven columns: four fixed ones (Theme, Articles, Coverage, Origin) plus one per article.
        QCOMPARE(model.columnCount(), 7);
        // The table is flat: no item has children.
        QCOMPARE(model.rowCount(model.index(0, 0)), 0);

        // Dashed citations lose everything up to the first " - ". The colon form has no dash and
        // stays whole. Article 30's header is cut as LONG_TITLE describes.
        const QStringList headers {QStringLiteral("Theme"), QStringLiteral("Articles"), QStringLiteral("Coverage"),
            QStringLiteral("Origin"), QStringLiteral("2020 - A study of trust"),
            QStringLiteral("Lee: 2021: Safety at work"),
            QStringLiteral("2019 - ") + QString(60, QLatin1Char('x')) + QChar(0x2026)};
        for (int c = 0; c < headers.size(); ++c)
            QCOMPARE(model.headerData(c, Qt::Horizontal).toString(), headers.at(c));
        // Tooltips on the fixed columns explain what they show. On an article column the tooltip
        // is the full citation, as column 4 shows.
        QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString(),
            QStringLiteral("Number of visible articles containing this theme."));
        QCOMPARE(model.headerData(3, Qt::Horizontal, Qt::ToolTipRole).toString(),
            QStringLiteral("Primary origin based on the source field where the theme was identified."));
        QCOMPARE(model.headerData(4, Qt::Horizontal, Qt::ToolTipRole).toString(),
            QStringLiteral("Smith - 2020 - A study of trust"));
        // Vertical headers are row numbers counted from 1, so section 2 reads "3".
        QCOMPARE(model.headerData(2, Qt::Vertical).toString(), QStringLiteral("3"));
        QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::FontRole).isValid());

        // Coverage is shown with one decimal and a percent sign. Column 5 is empty because there
        // is no trust evidence for article 20.
        const QStringList row0 {QStringLiteral("Trust"), QStringLiteral("2"), QStringLiteral("66.7%"),
            QStringLiteral("Construct"), QStringLiteral("Trust in leaders and safety"), QString(),
            QStringLiteral("Distrust grows")};
        for (int c = 0; c < row0.size(); ++c)
            QCOMPARE(model.data(model.index(0, c)).toString(), row0.at(c));
        QCOMPARE(model.data(model.index(1, 2)).toString(), QStringLiteral("100.0%"));

        const auto align
            = [&](int c) { return model.data(model.index(0, c), Qt::TextAlignmentRole).value<Qt::Alignment>(); };
        // Text columns are left-aligned, the count and coverage columns are centred, and article
        // cells align to the top left so multi-line snippets start at the top.
        QCOMPARE(align(0), Qt::AlignLeft | Qt::AlignVCenter);
        QCOMPARE(align(1), Qt::Alignment(Qt::AlignCenter));
        QCOMPARE(align(2), Qt::Alignment(Qt::AlignCenter));
        QCOMPARE(align(3), Qt::AlignLeft | Qt::AlignVCenter);
        QCOMPARE(align(5), Qt::AlignLeft | Qt::AlignTop);
        QVERIFY(!model.data(model.index(0, 4), Qt::ToolTipRole).isValid());
        QVERIFY(!model.data(model.index(0, 4), Qt::BackgroundRole).isValid());
        // Cells can be selected but not edited.
        QCOMPARE(model.flags(model.index(0, 4)), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);
    }

    void accessors_byRowAndColumn()
    {
        ThemeMatrixModel model;
        model.set_matrix(small_matrix());
        // Column order, not the order the evidence was stored in.
        QCOMPARE(model.supporting_article_ids_for_row(0), (QList<qint64> {10, 30}));
        QCOMPARE(model.supporting_article_ids_for_row(1), (QList<qint64> {10, 20, 30}));
        // A row past the end gives an empty list rather than failing.
        QCOMPARE(model.supporting_article_ids_for_row(7), QList<qint64>());
        QCOMPARE(model.theme_key_at(2), QStringLiteral("safety climate"));
        QCOMPARE(model.category_at(1), QStringLiteral("Theory"));
        // Column 5 is the second article column, so it maps to article 20. Column 3 is a fixed
        // column and column 7 lies past the end; both give no id.
        QCOMPARE(model.article_id_at(5), std::optional<qint64>(20));
        QVERIFY(!model.article_id_at(3));
        QVERIFY(!model.article_id_at(7));
        // There is no evidence for a fixed column, and none for a cell without stored evidence.
        QVERIFY(!model.evidence_for_cell(0, 0));
        QVERIFY(!model.evidence_for_cell(0, 5));
        QCOMPARE(model.evidence_for_cell(2, 5)->first_snippet, QStringLiteral("Safety climate\nmatters"));
        QCOMPARE(model.article_header_by_id(30)->citation.left(12), QStringLiteral("Ng - 2019 - "));
    }

    void titleHeader_data()
    {
        QTest::addColumn<QString>("citation");
        QTest::addColumn<QString>("header");
        // Only the first " - " splits the citation; any later dash stays in the title.
        QTest::newRow("after first dash") << "Smith - 2020 - A study - of trust"
                                          << "2020 - A study - of trust";
        // Without a dash the whole citation is used, with surrounding blanks trimmed.
        QTest::newRow("no dash") << "  Smith: 2020: Trust "
                                 << "Smith: 2020: Trust";
        QTest::newRow("empty") << ""
                               << "";
        // 70 characters is the limit. At 71 the text keeps 67 characters and adds the ellipsis,
        // giving 68 in all.
        QTest::newRow("70 kept") << QString(70, QLatin1Char('a')) << QString(70, QLatin1Char('a'));
        QTest::newRow("71 cut") << QString(71, QLatin1Char('a')) << QString(67, QLatin1Char('a')) + QChar(0x2026);
        // 74 characters in all. The first 67 end with the blank, which is dropped before the
        // ellipsis, leaving 66 'a' and the ellipsis.
        QTest::newRow("blank at cut removed") << QString(66, QLatin1Char('a')) + QStringLiteral(" bcdefgh")
                                              << QString(66, QLatin1Char('a')) + QChar(0x2026);
    }
    void titleHeader()
    {
        QFETCH(QString, citation);
        QFETCH(QString, header);
        QCOMPARE(ThemeMatrixModel::build_title_header({1, citation}), header);
    }

    void normaliseQuery_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("rewritten");
        // Commas become "or" and plus signs become "and". Runs of blanks, tabs included, collapse
        // to one, and the ends are trimmed.
        QTest::newRow("blank") << "   "
                               << "";
        QTest::newRow("comma is or") << "trust, safety"
                                     << "trust or safety";
        QTest::newRow("plus is and") << "trust+safety"
                                     << "trust and safety";
        QTest::newRow("runs of blanks") << "  trust    and\tsafety "
                                        << "trust and safety";
        // Text inside quotes is kept byte for byte. Blanks next to a quote are removed, so the
        // comma's "or" sits directly after the closing quote.
        QTest::newRow("quoted kept") << "\"a,  b+c\" , d"
                                     << "\"a,  b+c\"or d";
        QTest::newRow("fused with quote") << "x \"safety climate\" y"
                                          << "x\"safety climate\"y";
        // A lone plus becomes a bare "and" with no terms; the search test shows that it matches no
        // row.
        QTest::newRow("lone plus") << "+"
                                   << "and";
    }
    void normaliseQuery()
    {
        QFETCH(QString, raw);
        QFETCH(QString, rewritten);
        QCOMPARE(ThemeMatrixModel::normalise_concept_query(raw), rewritten);
    }

    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<bool>>("rows");
        // Only row 0 has a "2" in its own cells (its article count). The article headers, such as
        // "2021", are not searched.
        QTest::newRow("digit") << "2" << QList<bool> {true, false, false};
        // Matching ignores case: "theory" finds the Origin text "Theory" and the label of row 1.
        QTest::newRow("origin text") << "theory" << QList<bool> {false, true, false};
        QTest::newRow("comma or") << "trust, safety" << QList<bool> {true, false, true};
        // An "and" needs all its terms inside a single cell. Row 0 column 4 holds both words; row
        // 2 has "safety" but never "trust".
        QTest::newRow("plus needs one cell") << "trust + safety" << QList<bool> {true, false, false};
        QTest::newRow("and needs one cell") << "Trust AND safety" << QList<bool> {true, false, false};
        // Row 0 has each term somewhere, but no single cell holds all three, so nothing matches.
        QTest::newRow("not across cells") << "trust + grows + leaders" << QList<bool> {false, false, false};
        // Terms match inside words: "distrust" is found in "Distrust grows".
        QTest::newRow("substring in snippet") << "distrust" << QList<bool> {true, false, false};
        QTest::newRow("quoted phrase") << "\"safety climate\"" << QList<bool> {false, false, true};
        // Coverage is searched in its displayed form, percent sign included.
        QTest::newRow("coverage percent") << "100.0%" << QList<bool> {false, true, false};
        QTest::newRow("lone plus matches nothing") << "+" << QList<bool> {false, false, false};
    }
    void search()
    {
        QFETCH(QString, query);
        QFETCH(QList<bool>, rows);
        ThemeMatrixModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.set_matrix(small_matrix());
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy data(&model, &QAbstractItemModel::dataChanged);
        // The query is padded with blanks; active_query gives it back trimmed, as the next checks
        // show.
        model.apply_concept_search(QStringLiteral("  ") + query + QStringLiteral(" "));
        QVERIFY(model.has_active_search());
        QCOMPARE(model.active_query(), query);
        QCOMPARE(matches(model), rows);
        // A search emits exactly one layoutChanged and one dataChanged. The second argument of
        // dataChanged, the bottom-right index, is the last cell (2, 6).
        QCOMPARE(layout.size(), 1);
        QCOMPARE(data.size(), 1);
        QCOMPARE(data.first().at(1).toModelIndex(), model.index(2, 6));
        QVERIFY(model.row_matches_search(-1));
        QVERIFY(model.row_matches_search(3));
    }

    void search_storesSpansOfEachMatchingCell()
    {
        ThemeMatrixModel model;
        model.set_matrix(small_matrix());
        model.apply_concept_search(QStringLiteral("2"));
        // Spans hold start and end offsets with the end exclusive: in "Institutional theory" the
        // word "theory" begins after 14 characters and ends at 20.
        QCOMPARE(model.cell_match_spans(0, 1), (QList<TextSpan> {{0, 1}}));
        QVERIFY(model.cell_match_spans(0, 0).isEmpty());

        model.apply_concept_search(QStringLiteral("theory"));
        QCOMPARE(model.cell_match_spans(1, 0), (QList<TextSpan> {{14, 20}}));
        QCOMPARE(model.cell_match_spans(1, 3), (QList<TextSpan> {{0, 6}}));
        QCOMPARE(model.cell_match_spans(1, 4), (QList<TextSpan> {{14, 20}}));
        // The empty snippet of (institutional theory, 30) gets no spans, though the label of the
        // same row matches.
        QVERIFY(model.cell_match_spans(1, 6).isEmpty()); // empty snippet: not evaluated

        model.apply_concept_search(QStringLiteral("trust"));
        QCOMPARE(model.cell_match_spans(0, 6), (QList<TextSpan> {{3, 8}}));
        // A new search replaces every stored span instead of adding to them.
        QVERIFY(model.cell_match_spans(1, 0).isEmpty()); // replaced, not added to
    }

    void clearing_andBlankQuery_andNewMatrix_endTheSearch()
    {
        ThemeMatrixModel model;
        model.set_matrix(small_matrix());
        // Three ways to end a search: clearing it, applying a blank query, or loading a new
        // matrix. Each must reset the match state and the spans.
        for (const auto &end : std::initializer_list<std::function<void()>> {[&] { model.clear_concept_search(); },
                 [&] { model.apply_concept_search(QStringLiteral(" \t")); },
                 [&] { model.set_matrix(small_matrix()); }}) {
            model.apply_concept_search(QStringLiteral("safety climate"));
            QCOMPARE(matches(model), (QList<bool> {false, false, true}));
            QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
            end();
            QVERIFY(!model.has_active_search());
            QCOMPARE(matches(model), (QList<bool> {true, true, true}));
            QVERIFY(model.cell_match_spans(2, 0).isEmpty());
        }
    }

    void hostileQueries_finishWithoutMatchingEverything()
    {
        ThemeMatrixModel model;
        model.set_matrix(small_matrix());
        // 200,000 plus signs normalise to "and"s with no terms. The search must still return and
        // must match nothing.
        model.apply_concept_search(QString(200'000, QLatin1Char('+')));
        QCOMPARE(matches(model), (QList<bool> {false, false, false}));
        // 200,000 quote marks before a word must neither hang nor throw, and still leave a search
        // active.
        model.apply_concept_search(QString(200'000, QLatin1Char('"')) + QStringLiteral("trust"));
        QVERIFY(model.has_active_search());
        // 50,000 alternatives: "x or x or ... or safety climate".
        const QString nested = QStringLiteral("x, ").repeated(50'000);
        model.apply_concept_search(nested + QStringLiteral("safety climate"));
        QCOMPARE(matches(model), (QList<bool> {false, false, true}));
    }

    void spans_countUtf16UnitsOutsideTheBasicPlane()
    {
        ThemeMatrix m = small_matrix();
        // The emoji takes two UTF-16 units; with the blank, "trust" starts at unit 3 and ends at
        // 8. Counting code points would give 2 and 7.
        m.themes[0].label = QStringLiteral("\U0001F600 trust");
        ThemeMatrixModel model;
        model.set_matrix(m);
        model.apply_concept_search(QStringLiteral("trust"));
        QCOMPARE(model.cell_match_spans(0, 0), (QList<TextSpan> {{3, 8}}));
    }
};

QTEST_GUILESS_MAIN(TestThemeMatrixModel)
#include "tst_theme_matrix_model.moc"
