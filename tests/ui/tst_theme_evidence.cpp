// The theme evidence dialog's text and the highlight painter's HTML and sizes.
#include "matrices/theme_evidence_dialog.h"
#include "matrices/theme_matrix_highlight_delegate.h"

#include <QApplication>
#include <QLabel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

using namespace pelorin;
using namespace pelorin::ui;
using ui::ThemeEvidenceDialog;
using ui::ThemeMatrixHighlightDelegate;

Q_DECLARE_METATYPE(QList<pelorin::TextSpan>)
Q_DECLARE_METATYPE(QList<pelorin::EvidenceItem>)

namespace {

// Opening tag the painter is expected to wrap each highlighted span in. Every expected HTML string
// below is built from it, so a change to the highlight markup or colour has to be made here too.
const QString MARK = QStringLiteral("<span style='background-color:#fff59d;'>");

// Builds an evidence item whose first member is always "Trust" and whose third is empty, so the
// data rows differ only in field key and text.
EvidenceItem item(const char *field, const char *text)
{
    return {QStringLiteral("Trust"), QString::fromLatin1(field), QString(), QString::fromLatin1(text)};
}

} // namespace

class TestThemeEvidence : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Spans are half-open [start, end) offsets into the text. With no spans the result is the
    // escaped text alone, without the div that a highlighted result gets. On the five letters of
    // "trust", {3, 99} is cut to {3, 5} and marks "st". On "ab", {5, 9} clamps to {2, 2} and {-3,
    // -1} to {0, 0}; both are empty and dropped, so only {1, 2} marks "b". The newline at offset 3
    // becomes <br/> outside the mark.
    void highlightHtml_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<TextSpan>>("spans");
        QTest::addColumn<QString>("html");
        QTest::newRow("no spans: escaped only")
            << QStringLiteral("A & B <\"'>") << QList<TextSpan> {} << QStringLiteral("A &amp; B &lt;&quot;&#x27;&gt;");
        QTest::newRow("first letter") << QStringLiteral("A & B") << QList<TextSpan> {{0, 1}}
                                      << QStringLiteral("<div>") + MARK + QStringLiteral("A</span> &amp; B</div>");
        QTest::newRow("past the end is cut") << QStringLiteral("trust") << QList<TextSpan> {{3, 99}}
                                             << QStringLiteral("<div>tru") + MARK + QStringLiteral("st</span></div>");
        QTest::newRow("empty after clamping is skipped")
            << QStringLiteral("ab") << QList<TextSpan> {{5, 9}, {-3, -1}, {1, 2}}
            << QStringLiteral("<div>a") + MARK + QStringLiteral("b</span></div>");
        QTest::newRow("line break") << QStringLiteral("one\ntwo") << QList<TextSpan> {{4, 7}}
                                    << QStringLiteral("<div>one<br/>") + MARK + QStringLiteral("two</span></div>");
    }
    void highlightHtml()
    {
        QFETCH(QString, text);
        QFETCH(QList<TextSpan>, spans);
        QFETCH(QString, html);
        QCOMPARE(ThemeMatrixHighlightDelegate::highlight_html(text, spans), html);
    }

    void mergeSpans()
    {
        // Input order does not matter, since the result comes back sorted by start. The chain {0,
        // 2}, {1, 3}, {2, 4} overlaps into one {0, 4}. {6, 7} and {8, 9} leave offset 7 uncovered
        // and stay apart. An empty list gives an empty list.
        QCOMPARE(ThemeMatrixHighlightDelegate::merge_spans_local({{8, 9}, {0, 2}, {2, 4}, {1, 3}, {6, 7}}),
            (QList<TextSpan> {{0, 4}, {6, 7}, {8, 9}}));
        QCOMPARE(ThemeMatrixHighlightDelegate::merge_spans_local({}), QList<TextSpan> {});
        // Without spans a cell is the escaped text in a div.
        QCOMPARE(ThemeMatrixHighlightDelegate::cell_html(QStringLiteral("a<b\nc"), {}),
            QStringLiteral("<div>a&lt;b<br/>c</div>"));
    }

    void sizeHint_growsWithLinesAndWorksOnAnyModel()
    {
        // A plain QStandardItemModel shows that the delegate sizes cells from the display text
        // alone, with no theme-model data. Row 2 is given no item.
        QStandardItemModel model(3, 1);
        model.setItem(0, 0, new QStandardItem(QStringLiteral("one line")));
        model.setItem(1, 0, new QStandardItem(QStringLiteral("one line\nand another")));
        QTableView view;
        view.setModel(&model);
        view.setItemDelegate(new ThemeMatrixHighlightDelegate(&view));
        // A fixed width keeps the wrapping, and so the heights, the same on every run.
        // resizeRowsToContents then takes each row's height from the delegate's size hint.
        view.setColumnWidth(0, 220);
        view.resizeRowsToContents();
        QVERIFY(view.rowHeight(1) > view.rowHeight(0));
        // An empty cell keeps the standard height.
        QVERIFY(view.rowHeight(2) <= view.rowHeight(0));
    }

    void measuredHeight_equalsThePaintedDocument_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<TextSpan>>("spans");
        QTest::newRow("one word") << QStringLiteral("Trust") << QList<TextSpan> {};
        // The rows cover several cases: wrapping, \n and \r\n breaks with an empty line, a word
        // too long to wrap at a space, and characters that need escaping. These are the places
        // where a plain-text measure and an HTML layout are most likely to differ.
        QTest::newRow("wrapped sentence")
            << QStringLiteral("The results show that perceived usefulness strongly predicts behavioural intention "
                              "(beta = 0.41) across all four samples of the study.")
            << QList<TextSpan> {{4, 11}};
        QTest::newRow("line breaks") << QStringLiteral("one\ntwo\r\nthree\n\nfive") << QList<TextSpan> {};
        QTest::newRow("long word") << QString(90, QLatin1Char('w')) << QList<TextSpan> {};
        QTest::newRow("markup characters")
            << QStringLiteral("a < b & \"c\" > 'd' and so on for a while longer") << QList<TextSpan> {{0, 1}};
    }
    void measuredHeight_equalsThePaintedDocument()
    {
        QFETCH(QString, text);
        QFETCH(QList<TextSpan>, spans);
        const QFont font = QApplication::font();
        // At each width, from narrow to wide, the height measured from the raw text must equal the
        // height of the HTML document built for painting. If they drifted apart, a row sized from
        // text_height would clip or pad what is painted.
        for (const int width : {60, 220, 361, 900})
            QCOMPARE(ThemeMatrixHighlightDelegate::text_height(text, font, width),
                ThemeMatrixHighlightDelegate::document_height(
                    ThemeMatrixHighlightDelegate::cell_html(text, spans), font, width));
    }

    void evidenceText_data()
    {
        QTest::addColumn<QList<EvidenceItem>>("items");
        QTest::addColumn<QString>("text");
        // No items and items that are all blank give two different messages.
        QTest::newRow("no items") << QList<EvidenceItem> {}
                                  << QStringLiteral("No evidence items are available for this theme in this article.");
        // Fields follow a fixed order, not the input order, so theories_frameworks comes before
        // key_findings here. Each known key gets a bracketed title, sections are split by one
        // blank line, and the text ends without one.
        QTest::newRow("field order, no trailing blank line")
            << QList<EvidenceItem> {item("key_findings", "Trust rose."), item("theories_frameworks", "Trust theory")}
            << QStringLiteral("[Theories / Frameworks]\nTrust theory\n\n[Key Findings]\nTrust rose.");
        // Texts are trimmed before duplicates are dropped, so " Why trust? " and "Why trust?"
        // print once. Distinct texts in one field are split by a blank line under a single header.
        QTest::newRow("same text once, trimmed") << QList<EvidenceItem> {item("research_problem", " Why trust? "),
            item("research_problem", "Why trust?"), item("research_problem", "How?")}
                                                 << QStringLiteral("[Research Problem]\nWhy trust?\n\nHow?");
        // Known keys come first. Unknown keys follow in alphabetical order, each with its raw key
        // as the header.
        QTest::newRow("unknown fields last, alphabetical")
            << QList<EvidenceItem> {item("zeta", "z"), item("alpha", "a"), item("identified_research_gaps", "gap")}
            << QStringLiteral("[Identified Research Gaps]\ngap\n\n[alpha]\na\n\n[zeta]\nz");
        QTest::newRow("only blank texts") << QList<EvidenceItem> {item("key_findings", "  ")}
                                          << QStringLiteral("No non-empty evidence content is available.");
    }
    void evidenceText()
    {
        QFETCH(QList<EvidenceItem>, items);
        QFETCH(QString, text);
        // The summary's first member is left empty; only its items feed the text.
        QCOMPARE(ThemeEvidenceDialog::evidence_text(ThemeEvidenceSummary {QString(), items}), text);
    }

    void dialog_showsHeaderLiterallyAndSitsOverItsParent()
    {
        // A missing summary reads the same as an empty item list.
        QCOMPARE(ThemeEvidenceDialog::evidence_text(std::nullopt),
            QStringLiteral("No evidence items are available for this theme in this article."));
        QWidget parent;
        // The parent is shown and exposed first so its frame geometry is final before the dialog
        // centres itself on it.
        parent.setGeometry(100, 100, 1200, 900);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        ThemeEvidenceDialog dialog(&parent, QStringLiteral("a<b & c"), QStringLiteral("Smith > Jones"),
            ThemeEvidenceSummary {QString(), {item("key_findings", "x")}});
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Theme Evidence"));
        // Theme and source are HTML-escaped while the labels stay bold markup, so text such as
        // "a<b" shows literally.
        QCOMPARE(
            dialog.header_text(), QStringLiteral("<b>Theme:</b> a&lt;b &amp; c<br><b>Source:</b> Smith &gt; Jones"));
        QCOMPARE(dialog.body_text(), QStringLiteral("[Key Findings]\nx"));
        // The dialog opens at a fixed 800 by 420, and its frame centre must match the parent's.
        QCOMPARE(dialog.size(), QSize(800, 420));
        QCOMPARE(dialog.frameGeometry().center(), parent.frameGeometry().center());
    }
};

// QTEST_MAIN creates the QApplication that the widget tests need. The moc include supplies the
// Q_OBJECT code for a class declared in this .cpp.
QTEST_MAIN(TestThemeEvidence)
#include "tst_theme_evidence.moc"
