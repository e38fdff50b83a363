/*
 * Exercises the overlap grid, which compares every pair of source articles over a chosen set of
 * fields and reports how many values each pair shares. Each test turns plain `Source` records into
 * `ArticleForOverlap` values and hands them to `OverlapGridBuilder::build`. The result is checked:
 * a symmetric `grid` of cells with per-pair detail, the pair statistics, axis labels and tooltips.
 * The tests cover matching by canonical key, the summary numbers, field validation, randomized
 * symmetry, counts above one byte, threaded against single-thread builds, and cancellation.
 */
#include "evidence/overlap_grid.h"
#include "evidence/synthesis_matrix.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <functional>
#include <stdexcept>

using namespace pelorin;
using namespace Qt::StringLiterals;

namespace {

// Flat record of the overlap fields, so test tables can be written as brace lists in field order.
struct Source
{
    qint64 id;
    QString theory;
    QString constructs;
    QString method;
    QString sample;
    QString context;
};

// Copies the six overlap fields across and leaves `authors`, `year`, `title` and `citation` at
// their defaults, so labels for these articles come from the fallback rules tested in
// `axisLabels`.
ArticleForOverlap make(const Source &s)
{
    ArticleForOverlap a;
    a.id = s.id;
    a.theory = s.theory;
    a.constructs = s.constructs;
    a.method = s.method;
    a.sample = s.sample;
    a.context = s.context;
    return a;
}

QList<ArticleForOverlap> make_all(const QList<Source> &sources)
{
    QList<ArticleForOverlap> articles;
    for (const Source &s : sources)
        articles.append(make(s));
    return articles;
}

// Runs `f` and returns the `std::invalid_argument` text; it gives an empty string when `f` returns
// normally, so a data row with an empty expected message means "must not throw". Any other
// exception type passes through and fails the test.
QString invalid_argument_message(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::invalid_argument &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Joins the value lists of every field into one list, so a test can count values across all fields
// at once.
QStringList all_values(const OverlapFieldValues &values)
{
    QStringList out;
    for (const QStringList &list : values)
        out += list;
    return out;
}

} // namespace

class TestOverlapGrid : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pair_listsSharedAndOwnValuesByCanonicalKey();
    void counts_highestAndAverageOverPopulatedPairs();
    void singleSource_givesOnlyTheSameSourceCell();
    void axisLabels_data();
    void axisLabels();
    void tooltipsAndRowConversion();
    void validateFields_data();
    void validateFields();
    void randomSourceSets_areSymmetricAndConsistent();
    void countsBeyondOneByte_keepTheirValue();
    void threadedBuild_matchesTheSingleThreadBuild();
    void cancelledBuild_givesNothing();
};

// "TAM"/"tam" and the two spellings of the acceptance model share canonical keys. "Trust" and
// "trust in vendors" do not. `sample` is not in the field list, so it plays no part.
void TestOverlapGrid::pair_listsSharedAndOwnValuesByCanonicalKey()
{
    const QList<Source> sources = {
        {10, QStringLiteral("TAM; TPB"), QStringLiteral("Technology-acceptance model; Trust"),
            QStringLiteral("Online survey of managers"), QString(), QStringLiteral("Journal of Retailing")},
        {4, QStringLiteral("tam; SCT"), QStringLiteral("technology acceptance model; trust in vendors"),
            QStringLiteral("Survey of students"), QString(), QString()},
    };
    const OverlapGridResult r = OverlapGridBuilder(make_all(sources))
                                    .build({QStringLiteral("theory"), QStringLiteral("constructs"),
                                        QStringLiteral("method"), QStringLiteral("context")});

    // `article_ids` keeps input order (10 before 4); it is not sorted by id.
    QCOMPARE(r.article_ids, (QList<qint64> {10, 4}));
    QCOMPARE(r.grid.source_count(), 2);
    const OverlapCell cell = r.grid.at(0, 1);
    // The mirror cell carries the same pair detail, with A still being article 10, the lower
    // index.
    QCOMPARE(r.grid.at(1, 0).shared_count, cell.shared_count);
    QCOMPARE(r.grid.at(1, 0).pair_detail->article_a_id(), 10);
    // Two shared values: the theory TAM and the construct "technology acceptance model"; the other
    // values fall into only-A or only-B.
    QCOMPARE(cell.shared_count, 2);
    QCOMPARE(cell.value, QStringLiteral("2"));
    QVERIFY(!cell.is_same_source);
    QVERIFY(cell.pair_detail);

    const OverlapPairDetail &d = *cell.pair_detail;
    QCOMPARE(d.article_a_id(), 10);
    QCOMPARE(d.article_b_id(), 4);
    QCOMPARE(d.shared_count(), 2);
    // Shared by canonical key; on equal length A's display wins.
    QCOMPARE(d.shared_by_field(),
        (OverlapFieldValues {{QStringLiteral("theory"), {QStringLiteral("TAM")}},
            {QStringLiteral("constructs"), {QStringLiteral("Technology-acceptance Model")}}}));
    // Both methods display as "Survey" but have different keys, so neither is shared.
    QCOMPARE(d.only_a_by_field(),
        (OverlapFieldValues {{QStringLiteral("theory"), {QStringLiteral("TPB")}},
            {QStringLiteral("constructs"), {QStringLiteral("Trust")}},
            {QStringLiteral("method"), {QStringLiteral("Survey")}},
            {QStringLiteral("context"), {QStringLiteral("Journal")}}}));
    // Article 4 has no context, so `context` has no entry at all in only-B rather than an empty
    // list.
    QCOMPARE(d.only_b_by_field(),
        (OverlapFieldValues {{QStringLiteral("theory"), {QStringLiteral("SCT")}},
            {QStringLiteral("constructs"), {QStringLiteral("Trust In Vendors")}},
            {QStringLiteral("method"), {QStringLiteral("Survey")}}}));
    // An empty field gives no placeholder value such as "Unspecified" in the pair detail.
    QVERIFY(!all_values(d.only_b_by_field()).contains(QStringLiteral("Unspecified")));

    // A diagonal cell is marked as the same source, shows "Same", counts zero and has no detail.
    const OverlapCell same = r.grid.at(1, 1);
    QVERIFY(same.is_same_source);
    QCOMPARE(same.value, QStringLiteral("Same"));
    QCOMPARE(same.shared_count, 0);
    QVERIFY(!same.pair_detail);
}

// Sources 1 and 2 share A, B, C (in another order) and X, Y, for 5 in all. Sources 1 and 3 share
// Survey/survey and Students/students, for 2. Sources 2 and 3 share nothing.
void TestOverlapGrid::counts_highestAndAverageOverPopulatedPairs()
{
    const QList<Source> sources = {
        {1, QStringLiteral("A; B; C"), QStringLiteral("X; Y"), QStringLiteral("Survey"), QStringLiteral("Students"),
            QString()},
        {2, QStringLiteral("C; B; A; E"), QStringLiteral("Y; X"), QString(), QString(), QString()},
        {3, QStringLiteral("Q"), QString(), QStringLiteral("survey"), QStringLiteral("students"), QString()},
    };
    const OverlapGridResult r = OverlapGridBuilder(make_all(sources)).build(OVERLAP_FIELDS);
    QCOMPARE(r.grid.at(0, 1).shared_count, 5);
    QCOMPARE(r.grid.at(0, 2).shared_count, 2);
    QCOMPARE(r.grid.at(1, 2).shared_count, 0);
    // A pair with no overlap shows an empty value yet still keeps a detail whose shared map is
    // empty.
    QCOMPARE(r.grid.at(2, 1).value, QString());
    QVERIFY(r.grid.at(2, 1).pair_detail);
    QVERIFY(r.grid.at(2, 1).pair_detail->shared_by_field().isEmpty());
    // Shared values are listed in A's order, A, B, C, not in B's order C, B, A.
    QCOMPARE(r.grid.at(0, 1).pair_detail->shared_by_field().value(QStringLiteral("theory")),
        (QStringList {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    // Three sources give 3·2/2 = 3 compared pairs. Only the two with a count above zero are
    // populated, and the average is taken over those alone: (5 + 2) / 2 = 3.5.
    QCOMPARE(r.compared_pairs, 3);
    QCOMPARE(r.populated_pairs, 2);
    QCOMPARE(r.highest_overlap, 5);
    QCOMPARE(r.average_overlap, 3.5);
}

// With one source the grid is 1×1 and holds only the diagonal. No pair exists, so every statistic
// is zero, and the average is 0.0 rather than a division by zero.
void TestOverlapGrid::singleSource_givesOnlyTheSameSourceCell()
{
    const OverlapGridResult r
        = OverlapGridBuilder({make({9, QStringLiteral("TAM"), {}, {}, {}, {}})}).build({QStringLiteral("theory")});
    QCOMPARE(r.source_count(), 1);
    QCOMPARE(r.grid.size(), 1);
    QVERIFY(r.grid.at(0, 0).is_same_source);
    QCOMPARE(r.compared_pairs, 0);
    QCOMPARE(r.populated_pairs, 0);
    QCOMPARE(r.highest_overlap, 0);
    QCOMPARE(r.average_overlap, 0.0);
}

void TestOverlapGrid::axisLabels_data()
{
    // Each source: authors | year | title | citation.
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<QStringList>("labels");

    // The first "Smith 2020" takes no suffix; later ones get (2) and (3) in input order. Jones
    // does not disturb the numbering, and the spaces around the fourth year are trimmed before
    // matching.
    QTest::newRow("same surname and year numbered")
        << QStringList {u"Smith, J.|2020||"_s, u"Smith, K.|2020||"_s, u"Jones, A.|2020||"_s, u"Smith, L.| 2020 ||"_s}
        << QStringList {u"Smith 2020"_s, u"Smith 2020 (2)"_s, u"Jones 2020"_s, u"Smith 2020 (3)"_s};
    // Without a comma the label is the last word of the authors text; with no year nothing is
    // appended. With a comma it is the last word before it, "Chen".
    QTest::newRow("last word of text without comma") << QStringList {u"Jane Smith and Tom Lee|||"_s,
        u"  Li Chen, Ann Wu |2019||"_s} << QStringList {u"Lee"_s, u"Chen 2019"_s};
    // An empty name before the comma keeps the whole authors text.
    QTest::newRow("leading comma keeps whole text")
        << QStringList {u", Anonymous|2018||"_s} << QStringList {u", Anonymous 2018"_s};
    // No authors: the title is clipped to 33 characters plus an ellipsis. With a year but no
    // authors or title the citation is used as it stands. With nothing set the label is "Article "
    // plus the id, 100 + 2.
    QTest::newRow("title, citation, id fall-backs")
        << QStringList {u"||A very long title about technology acceptance in retail|"_s, u"| 2020 ||Smith: 2020"_s,
               u"|||"_s}
        << QStringList {QStringLiteral(u"A very long title about technolog\u2026"), u"Smith: 2020"_s, u"Article 102"_s};

    // Each character that \s takes for white space, U+180E among them (which
    // QString::trimmed keeps): a name of only white space before the comma
    // keeps the whole authors text, white space alone counts as no authors,
    // and it separates and trims words like a space.
    for (const char16_t c :
        {u'\t', u'\u0085', u'\u00A0', u'\u1680', u'\u180E', u'\u2003', u'\u2028', u'\u202F', u'\u205F', u'\u3000'}) {
        // One-character string of the white-space code point under test.
        const QString ws(QChar {c});
        // The row name shows the code point in hex, so a failure names the character.
        QTest::addRow("white space U+%04X", unsigned(c))
            << QStringList {ws + u", Anonymous|2018||"_s, ws + ws + u"|2018|Only a title|"_s,
                   u"Jane"_s + ws + u"Smith"_s + ws + u", J.|"_s + ws + u"2019||"_s}
            << QStringList {u", Anonymous 2018"_s, u"Only a title"_s, u"Smith 2019"_s};
    }
}

// Each data row is split on '|' into authors, year, title and citation. Ids run 100, 101, … by
// position, which the fallback label in the data reflects.
void TestOverlapGrid::axisLabels()
{
    QFETCH(QStringList, sources);
    QFETCH(QStringList, labels);
    QList<ArticleForOverlap> articles;
    for (const QString &source : sources) {
        const QStringList parts = source.split(u'|');
        ArticleForOverlap a;
        a.id = 100 + articles.size();
        a.authors = parts.at(0);
        a.year = parts.at(1);
        a.title = parts.at(2);
        a.citation = parts.at(3);
        articles.append(a);
    }
    // Only `method` is asked for; the labels come from the bibliographic fields, whatever fields
    // are compared.
    const OverlapGridResult r = OverlapGridBuilder(articles).build({QStringLiteral("method")});
    QCOMPARE(r.article_display_labels, labels);
}

// Converts a database row, then checks the tooltips built from the result and the error for a row
// without an id.
void TestOverlapGrid::tooltipsAndRowConversion()
{
    ArticleDict row;
    row.set(QStringLiteral("id"), QStringLiteral("5"));
    row.set(QStringLiteral("title"), QStringLiteral(" On trust "));
    row.set(QStringLiteral("authors"), QStringLiteral("Smith, J."));
    row.set(QStringLiteral("year"), QStringLiteral("  "));
    row.set(QStringLiteral("theory"), QStringLiteral("TAM"));
    row.set(QStringLiteral("key_findings"), QStringLiteral("ignored"));
    const ArticleForOverlap a = overlap::article_from_db_row(row);
    // The id comes from the text "5".
    QCOMPARE(a.id, 5);
    // The title is stored untrimmed.
    QCOMPARE(a.title, QStringLiteral(" On trust "));
    // The citation joins authors, year and title with ": ", untrimmed, so the blank year stays as
    // two spaces.
    QCOMPARE(a.citation, QStringLiteral("Smith, J.:   :  On trust "));
    // Columns present in the row become valid values, absent ones stay invalid, and `key_findings`
    // is not an overlap field and is ignored.
    QVERIFY(a.theory.isValid());
    QVERIFY(!a.method.isValid());

    ArticleForOverlap bare;
    bare.id = 9;
    const OverlapGridResult r = OverlapGridBuilder({a, bare}).build({QStringLiteral("theory")});
    // The tooltip has one line each for title, authors and citation, with the title and citation
    // trimmed at their ends. An article with only an id gets "Article 9".
    QCOMPARE(r.article_tooltips.at(0),
        QStringLiteral("Title: On trust\nAuthors: Smith, J.\nCitation: Smith, J.:   :  On trust"));
    QCOMPARE(r.article_tooltips.at(1), QStringLiteral("Article 9"));

    QCOMPARE(invalid_argument_message([] { overlap::article_from_db_row(ArticleDict()); }),
        QStringLiteral("DB row missing 'id'"));
}

// Repeated fields are dropped with the first order kept. An empty list is rejected, and so is
// `key_findings`, a field the synthesis matrix knows but the overlap grid does not. `cleaned` is
// only checked when no message is expected.
void TestOverlapGrid::validateFields_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("cleaned");
    QTest::addColumn<QString>("message");
    QTest::newRow("repeats dropped") << QStringList {u"theory"_s, u"theory"_s, u"method"_s}
                                     << QStringList {u"theory"_s, u"method"_s} << QString();
    QTest::newRow("none") << QStringList {} << QStringList {} << "At least one overlap field must be selected.";
    QTest::newRow("synthesis-only key") << QStringList {u"theory"_s, u"key_findings"_s} << QStringList {}
                                        << "Invalid overlap field: key_findings";
}

void TestOverlapGrid::validateFields()
{
    QFETCH(QStringList, fields);
    QFETCH(QStringList, cleaned);
    QFETCH(QString, message);
    // An empty article list still runs validation, so the errors do not depend on the data.
    QCOMPARE(invalid_argument_message([&] { OverlapGridBuilder({}).build(fields); }), message);
    if (message.isEmpty()) {
        // The static validator and the result's `included_fields` must agree on the cleaned list.
        QCOMPARE(OverlapGridBuilder::validate_fields(fields), cleaned);
        QCOMPARE(OverlapGridBuilder({}).build(fields).included_fields, cleaned);
    }
}

void TestOverlapGrid::randomSourceSets_areSymmetricAndConsistent()
{
    // The pool holds case and hyphen variants so that canonical keys merge some of the values.
    const QStringList pool = {QStringLiteral("TAM"), QStringLiteral("tam"), QStringLiteral("Trust"),
        QStringLiteral("Perceived usefulness"), QStringLiteral("perceived-usefulness"), QStringLiteral("SCT"),
        QStringLiteral("Survey of firms"), QStringLiteral("Interviews")};
    // A fixed seed keeps every run identical.
    QRandomGenerator rng(77);
    auto random_value = [&] {
        QStringList values;
        // `bounded(0, 4)` yields 0–3 values; 0 gives an empty string, so empty fields occur too.
        for (int k = rng.bounded(0, 4); k > 0; --k)
            values.append(pool.at(rng.bounded(pool.size())));
        return values.join(QStringLiteral("; "));
    };
    for (int round = 0; round < 25; ++round) {
        QList<ArticleForOverlap> articles;
        // Between 1 and 24 articles per round, with ids 0…n-1 and an empty `sample`.
        const int n = rng.bounded(1, 25);
        for (int i = 0; i < n; ++i)
            articles.append(make({i, random_value(), random_value(), random_value(), QString(), random_value()}));
        const QStringList fields = {QStringLiteral("theory"), QStringLiteral("constructs"), QStringLiteral("context")};
        const OverlapGridResult r = OverlapGridBuilder(articles).build(fields);

        // Every unordered pair is compared once: for n = 24 that is 24·23/2 = 276.
        QCOMPARE(r.compared_pairs, qint64(n) * (n - 1) / 2);
        QCOMPARE(r.article_display_labels.size(), n);
        // Labels must be unique. With no authors, title or citation these fall back to the per-id
        // form, and the ids differ.
        QCOMPARE(QSet<QString>(r.article_display_labels.cbegin(), r.article_display_labels.cend()).size(), n);
        qint64 populated = 0;
        qint64 total = 0;
        for (int i = 0; i < n; ++i) {
            // Each source's own values are split between shared and only-A the same way against every partner.
            int own_values = -1;
            for (int j = 0; j < n; ++j) {
                const OverlapCell cell = r.grid.at(i, j);
                const OverlapCell mirror = r.grid.at(j, i);
                QCOMPARE(mirror.value, cell.value);
                QCOMPARE(mirror.shared_count, cell.shared_count);
                QCOMPARE(mirror.is_same_source, cell.is_same_source);
                // Both halves of a pair expose the same detail, so A and B ids match across the
                // mirror.
                if (i != j) {
                    QCOMPARE(mirror.pair_detail->article_a_id(), cell.pair_detail->article_a_id());
                    QCOMPARE(mirror.pair_detail->article_b_id(), cell.pair_detail->article_b_id());
                }
                QCOMPARE(cell.is_same_source, i == j);
                if (i == j)
                    continue;
                const OverlapPairDetail &d = *cell.pair_detail;
                // A is always the article with the lower grid index.
                QCOMPARE(d.article_a_id(), r.article_ids.at(std::min(i, j)));
                QCOMPARE(d.shared_count(), cell.shared_count);
                QCOMPARE(int(all_values(d.shared_by_field()).size()), cell.shared_count);
                // Source `i` is A when it has the lower index, otherwise B.
                const OverlapFieldValues own = i < j ? d.only_a_by_field() : d.only_b_by_field();
                // Every value of source `i` is either shared or its own against a partner, so own
                // + shared must be the same number for every `j`.
                const int count = int(all_values(own).size()) + cell.shared_count;
                QVERIFY(own_values < 0 || own_values == count);
                own_values = count;
                // Each unordered pair is counted once, from its upper triangle, and only when it
                // overlaps.
                if (i < j && cell.shared_count > 0) {
                    ++populated;
                    total += cell.shared_count;
                }
            }
        }
        QCOMPARE(r.populated_pairs, populated);
        // The average covers populated pairs only, and is 0.0 when there are none.
        QCOMPARE(r.average_overlap, populated ? double(total) / double(populated) : 0.0);
    }
}

void TestOverlapGrid::countsBeyondOneByte_keepTheirValue()
{
    // Pair counts sit in one byte each with larger counts beside them: 300,
    // 255 and 254 shared theories.
    auto theories = [](int count) {
        QStringList values;
        for (int v = 0; v < count; ++v)
            values.append(u"Theory number %1"_s.arg(v));
        return values.join(u"; "_s);
    };
    const OverlapGridResult r = OverlapGridBuilder(make_all({
                                                       {1, theories(300), {}, {}, {}, {}},
                                                       {2, theories(300), {}, {}, {}, {}},
                                                       {3, theories(255), {}, {}, {}, {}},
                                                       {4, theories(254), {}, {}, {}, {}},
                                                   }))
                                    .build({u"theory"_s});
    // The expected count is the smaller list size per pair, e.g. 300 vs 255 gives 255. The
    // diagonal reads 0.
    const int expected[4][4] = {{0, 300, 255, 254}, {300, 0, 255, 254}, {255, 255, 0, 254}, {254, 254, 254, 0}};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // `shared_count(i, j)` must return the full value, not a value cut to one byte.
            QCOMPARE(r.grid.shared_count(i, j), expected[i][j]);
            if (i != j) {
                QCOMPARE(r.grid.at(i, j).value, QString::number(expected[i][j]));
                QCOMPARE(int(all_values(r.grid.at(i, j).pair_detail->shared_by_field()).size()), expected[i][j]);
            }
        }
    }
    QCOMPARE(r.highest_overlap, 300);
    // Pairs at or above 255 are (0,1) = 300, (0,2) = 255 and (1,2) = 255, so the total is 810, the
    // highest is 300, and sources 0, 1 and 2 appear.
    const OverlapSummary at_255 = r.grid.summarise(255);
    QCOMPARE(at_255.pairs, 3);
    QCOMPARE(at_255.total, 300 + 255 + 255);
    QCOMPARE(at_255.highest, 300);
    QCOMPARE(at_255.sources, (QList<int> {0, 1, 2}));
    // No pair reaches 301, so the summary is empty.
    QCOMPARE(r.grid.summarise(301).pairs, 0);

    // Above a byte's range only the counts beside the array can pass; they
    // name their pair by its place in the array.
    const OverlapGridResult later = OverlapGridBuilder(make_all({
                                                           {1, theories(10), {}, {}, {}, {}},
                                                           {2, theories(300), {}, {}, {}, {}},
                                                           {3, theories(300), {}, {}, {}, {}},
                                                       }))
                                        .build({u"theory"_s});
    // Only sources 1 and 2 share 300 ≥ 256. Source 0 shares just 10 with each, so it is left out.
    const OverlapSummary at_256 = later.grid.summarise(256);
    QCOMPARE(at_256.pairs, 1);
    QCOMPARE(at_256.total, 300);
    QCOMPARE(at_256.highest, 300);
    QCOMPARE(at_256.sources, (QList<int> {1, 2}));
    // At minimum 10 all three pairs (10, 10, 300) qualify, so every source is listed.
    QCOMPARE(later.grid.summarise(10).sources, (QList<int> {0, 1, 2}));
}

void TestOverlapGrid::threadedBuild_matchesTheSingleThreadBuild()
{
    const QStringList pool = {u"TAM"_s, u"Trust"_s, u"SCT"_s, u"Survey"_s, u"Interviews"_s, u"UTAUT"_s,
        u"Perceived usefulness"_s, u"Students"_s, u"Managers"_s, u"Retail"_s, u"Health"_s, u"TPB"_s};
    // A fixed seed makes the data, and so the expected results, the same on each run.
    QRandomGenerator rng(2024);
    auto random_value = [&] {
        QStringList values;
        // 0–5 values per field, so some articles share a lot and others nothing.
        for (int k = rng.bounded(0, 6); k > 0; --k)
            values.append(pool.at(rng.bounded(pool.size())));
        return values.join(u"; "_s);
    };
    QList<ArticleForOverlap> articles;
    for (int i = 0; i < 300; ++i)
        articles.append(make({i + 1, random_value(), random_value(), random_value(), random_value(), random_value()}));
    // One builder serves both builds, so only the threading differs.
    const OverlapGridBuilder builder(articles);
    const OverlapGridResult one = builder.build(OVERLAP_FIELDS);
    OverlapBuildControl control;
    // The controlled build returns an optional; it is empty only when cancelled. `control` counts
    // the prepared articles and the compared pairs as it goes.
    const std::optional<OverlapGridResult> three = builder.build(OVERLAP_FIELDS, control, 3);
    QVERIFY(three);
    QCOMPARE(control.prepared.load(), 300);
    QCOMPARE(control.compared.load(), OverlapGrid::pair_count(300));
    QCOMPARE(three->compared_pairs, one.compared_pairs);
    QCOMPARE(three->populated_pairs, one.populated_pairs);
    QCOMPARE(three->highest_overlap, one.highest_overlap);
    QCOMPARE(three->average_overlap, one.average_overlap);
    QCOMPARE(three->article_display_labels, one.article_display_labels);
    // Some pairs overlap and some do not, so the summary comparisons below test real filtering.
    QVERIFY(one.populated_pairs > 0 && one.populated_pairs < one.compared_pairs);

    // Minimums 0 and 1 both act as 1, as the check of `summary.minimum` shows.
    for (const int minimum : {0, 1, 2, 3, 5, 9}) {
        OverlapSummary naive;
        QSet<int> in_pairs;
        for (int i = 0; i < 300; ++i) {
            for (int j = 0; j < 300; ++j) {
                const int count = one.grid.shared_count(i, j);
                QCOMPARE(three->grid.shared_count(i, j), count);
                // Only the upper triangle is counted, and a pair must reach at least 1, so
                // zero-count pairs never enter.
                if (i >= j || count < std::max(minimum, 1))
                    continue;
                ++naive.pairs;
                naive.total += count;
                naive.highest = std::max(naive.highest, count);
                in_pairs << i << j;
            }
        }
        QList<int> sources;
        for (int i = 0; i < 300; ++i) {
            // At a minimum of 1 or less every source is listed, even one in no pair; above that,
            // only sources in a qualifying pair.
            if (minimum <= 1 || in_pairs.contains(i))
                sources.append(i);
        }
        // The pass over rows of every length (sixteen at a time and the
        // rest), alone and split over threads.
        for (const int threads : {1, 2, 3}) {
            // The summary must not depend on the thread count.
            const OverlapSummary summary = three->grid.summarise(minimum, threads);
            QCOMPARE(summary.minimum, std::max(minimum, 1));
            QCOMPARE(summary.pairs, naive.pairs);
            QCOMPARE(summary.total, naive.total);
            QCOMPARE(summary.highest, naive.highest);
            QCOMPARE(summary.sources, sources);
        }
    }
}

void TestOverlapGrid::cancelledBuild_givesNothing()
{
    QList<ArticleForOverlap> articles;
    for (int i = 0; i < 200; ++i)
        articles.append(make({i + 1, u"TAM"_s, {}, {}, {}, {}}));
    OverlapBuildControl control;
    // The flag is set before the call, so the build stops before any pair is compared.
    control.cancelled = true;
    // A cancelled build gives an empty optional, not a partial result.
    QVERIFY(!OverlapGridBuilder(articles).build(OVERLAP_FIELDS, control, 2));
    QCOMPARE(control.compared.load(), 0);
}

QTEST_GUILESS_MAIN(TestOverlapGrid)
#include "tst_overlap_grid.moc"
