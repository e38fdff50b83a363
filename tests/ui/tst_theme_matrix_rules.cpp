// The widget-free rules of the theme matrix window: the widely-shared
// threshold, the occurrence filters, the sort orders and the card and
// inspector texts.
#include "matrices/theme_matrix_rules.h"

#include <QTest>

using namespace pelorin;
using namespace pelorin::ui;
namespace rules = pelorin::ui::theme_rules;

namespace {

// The key is the lower-cased label, so every row has a distinct key made from its label.
ThemeRow row(const char *label, int count, double coverage, const char *category)
{
    ThemeRow r;
    r.label = QString::fromUtf8(label);
    r.key = r.label.toLower();
    r.article_count = count;
    r.coverage_pct = coverage;
    r.primary_category = QString::fromUtf8(category);
    return r;
}

QStringList labels(const QList<ThemeRow> &rows)
{
    QStringList out;
    for (const ThemeRow &r : rows)
        out.append(r.label);
    return out;
}

} // namespace

class TestThemeMatrixRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Expected values: 0 to 4 articles give 2, 5 give 3 and 10 give 5, matching half the count
    // rounded up with a floor of 2.
    void widelySharedThreshold_data()
    {
        QTest::addColumn<int>("articles");
        QTest::addColumn<int>("threshold");
        QTest::newRow("none") << 0 << 2;
        QTest::newRow("one") << 1 << 2;
        QTest::newRow("four") << 4 << 2;
        QTest::newRow("five") << 5 << 3;
        QTest::newRow("ten") << 10 << 5;
    }
    void widelySharedThreshold()
    {
        QFETCH(int, articles);
        QFETCH(int, threshold);
        QCOMPARE(rules::widely_shared_threshold(articles), threshold);
    }

    void occurrenceModes()
    {
        // Counts 1..4 with W = 3: which rows each mode keeps.
        const QList<std::pair<QStringView, QList<bool>>> cases {
            {u"all", {true, true, true, true}},
            {u"unique", {true, false, false, false}},
            {u"shared", {false, true, true, true}},
            {u"rare_repeated", {false, true, false, false}},
            {u"widely_shared", {false, false, true, true}},
            {u"most_shared", {false, false, true, true}},
            {u"bogus", {true, true, true, true}},
        };
        // Each failure message names the mode and the count that failed, for example
        // "rare_repeated2".
        for (const auto &[mode, kept] : cases)
            for (int count = 1; count <= 4; ++count)
                QVERIFY2(rules::occurrence_keeps(mode, count, 3) == kept.at(count - 1),
                    qPrintable(mode.toString() + QString::number(count)));
    }

    void sortOrders_tiesByLowerCasedLabel()
    {
        // Rows are built in pairs that tie on count and coverage, and "Alpha" and "Epsilon" are
        // capitalised, so a case-sensitive tie-break would order them differently.
        const QList<ThemeRow> rows {row("beta", 2, 50.0, "Theory"), row("Alpha", 2, 50.0, "Gap"),
            row("gamma", 3, 75.0, "Construct"), row("delta", 1, 25.0, "Problem"), row("Epsilon", 1, 25.0, "Construct")};
        QCOMPARE(labels(rules::sort_themes(rows, u"alpha")),
            (QStringList {QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("delta"),
                QStringLiteral("Epsilon"), QStringLiteral("gamma")}));
        // An unknown sort name falls back to the alphabetical order.
        QCOMPARE(labels(rules::sort_themes(rows, u"bogus")), labels(rules::sort_themes(rows, u"alpha")));
        QCOMPARE(labels(rules::sort_themes(rows, u"most_freq")),
            (QStringList {QStringLiteral("gamma"), QStringLiteral("Alpha"), QStringLiteral("beta"),
                QStringLiteral("delta"), QStringLiteral("Epsilon")}));
        // Fewest articles first; rows with equal counts still follow the lower-cased label.
        QCOMPARE(labels(rules::sort_themes(rows, u"least_freq")),
            (QStringList {QStringLiteral("delta"), QStringLiteral("Epsilon"), QStringLiteral("Alpha"),
                QStringLiteral("beta"), QStringLiteral("gamma")}));
        QCOMPARE(labels(rules::sort_themes(rows, u"coverage_desc")),
            (QStringList {QStringLiteral("gamma"), QStringLiteral("Alpha"), QStringLiteral("beta"),
                QStringLiteral("delta"), QStringLiteral("Epsilon")}));
        // Rows are grouped by category name in alphabetical order (Construct, Gap, Problem,
        // Theory), then by label within each group.
        QCOMPARE(labels(rules::sort_themes(rows, u"category")),
            (QStringList {QStringLiteral("Epsilon"), QStringLiteral("gamma"), QStringLiteral("Alpha"),
                QStringLiteral("delta"), QStringLiteral("beta")}));
    }

    void cards()
    {
        // The value is HTML-escaped ("<" becomes "&lt;") and wrapped in fixed inline styles under
        // a smaller grey caption.
        QCOMPARE(rules::card_html(QStringLiteral("Most shared theme"), QStringLiteral("a<b (3)")),
            QStringLiteral("<div style='font-size:11px;color:#666;'>Most shared theme</div>"
                           "<div style='font-size:16px;font-weight:600;'>a&lt;b (3)</div>"));
        ThemeMatrixSummary summary;
        // An empty summary shows an em dash in both cards.
        QCOMPARE(rules::most_shared_value(summary), QStringLiteral("\u2014"));
        QCOMPARE(rules::richest_source_value(summary), QStringLiteral("\u2014"));
        summary.dominant_theme_label = QStringLiteral("Trust");
        summary.dominant_theme_count = 4;
        QCOMPARE(rules::most_shared_value(summary), QStringLiteral("Trust (4)"));
        // 54 'c', a blank and 'd', then 44 'e' makes 100 characters. The cut keeps 55, ending with
        // the blank, which is dropped before the ellipsis; the count is then appended.
        summary.most_theme_rich_article_citation
            = QString(54, QLatin1Char('c')) + QStringLiteral(" d") + QString(44, QLatin1Char('e'));
        summary.most_theme_rich_article_count = 7;
        // 100 characters: the first 55 without the trailing blank, then the ellipsis.
        QCOMPARE(rules::richest_source_value(summary),
            QString(54, QLatin1Char('c')) + QChar(0x2026) + QStringLiteral(" (7)"));
        // 56 characters are short enough to be kept whole.
        summary.most_theme_rich_article_citation = QString(56, QLatin1Char('c'));
        QCOMPARE(rules::richest_source_value(summary), QString(56, QLatin1Char('c')) + QStringLiteral(" (7)"));
    }

    void supportingArticleHtml_data()
    {
        QTest::addColumn<QString>("citation");
        QTest::addColumn<QString>("html");
        // "Authors: year: title" turns into "Authors (year): title", with the title in italics.
        QTest::newRow("store form") << QStringLiteral("Smith, J.: 2020: A study of trust")
                                    << QStringLiteral("<div>Smith, J. (2020): <i>A study of trust</i></div>");
        // The dashed form is read the same way, and the title is escaped, so "&" becomes "&amp;".
        QTest::newRow("dashed form") << QStringLiteral("Smith - 2020 - Trust & risk")
                                     << QStringLiteral("<div>Smith (2020): <i>Trust &amp; risk</i></div>");
        // With no title after the year, no italic part is produced.
        QTest::newRow("year only") << QStringLiteral("Smith, J.: 2020")
                                   << QStringLiteral("<div>Smith, J. (2020)</div>");
        // When the citation starts with the year, the whole citation fills the authors slot, and
        // the text after the year is still used as the title.
        QTest::newRow("year first: whole citation as authors")
            << QStringLiteral("2020: Untitled") << QStringLiteral("<div>2020: Untitled (2020): <i>Untitled</i></div>");
        QTest::newRow("no year") << QStringLiteral("Article 12") << QStringLiteral("<div>Article 12</div>");
        // A five-digit number is not taken as a year, so the citation is shown whole.
        QTest::newRow("not a year") << QStringLiteral("Smith: 21000: Title")
                                    << QStringLiteral("<div>Smith: 21000: Title</div>");
        // A citation of blanks gives an empty string, not an empty div.
        QTest::newRow("empty") << QStringLiteral("  ") << QString();
    }
    void supportingArticleHtml()
    {
        QFETCH(QString, citation);
        QFETCH(QString, html);
        QCOMPARE(rules::format_supporting_article_html(citation), html);
    }
};

QTEST_GUILESS_MAIN(TestThemeMatrixRules)
#include "tst_theme_matrix_rules.moc"
