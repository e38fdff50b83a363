/*
 * Qt Test suite for the article details view and its printing. It checks that rows_for turns an
 * ArticleDict into labelled rows in a fixed order, with alternate keys and a default for theories.
 * It checks that the dialog shows those rows as plain, selectable text and stays open when its
 * print or notes callbacks throw, and that article_details_html escapes every value. The print
 * test swaps in a print-dialog runner that writes a PDF, then reads the text back with the
 * external mutool program; cleanup resets that runner after each test function.
 */
#include "article_details_dialog.h"
#include "print_handler.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace pelorin;
using namespace pelorin::ui;

namespace {

using Row = ArticleDetailsDialog::Row;

// Calls set once per pair, in the given order; the HTML test depends on this insertion order
// because it expects fields in dictionary order.
ArticleDict dictOf(std::initializer_list<QPair<QString, QVariant>> items)
{
    ArticleDict dict;
    for (const auto &item : items)
        dict.set(item.first, item.second);
    return dict;
}

// Runs "mutool draw -F txt -o -" on the PDF and returns its stdout as UTF-8, one printed line per
// output line. If the process does not finish within 30 seconds, including when it never starts,
// the result is an empty string.
QString mutoolText(const QString &pdfPath)
{
    QProcess process;
    process.start(QStringLiteral("mutool"),
        {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("txt"),
            QStringLiteral("-o"), QStringLiteral("-"), pdfPath});
    if (!process.waitForFinished(30000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

class TestDetails : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after every test function, so the stubbed runners installed by the
    // printing test never reach a later test.
    void cleanup() { set_print_dialog_runner({}); }

    void rows_followDisplayOrderWithAlternatesAndDefaults_data()
    {
        QTest::addColumn<ArticleDict>("details");
        QTest::addColumn<QList<Row>>("expected");

        // Expected text for the theories row when its value is blank or absent: "   " in case one
        // and a missing key in case two both give this row.
        const QString notStated = QStringLiteral("Not explicitly stated");
        // Case one: id and authors produce no rows and the empty summary is dropped, leaving
        // title, theories and methodology.
        QTest::newRow("empty theories and summary")
            << dictOf({{QStringLiteral("id"), 3}, {QStringLiteral("title"), QStringLiteral("Trust at Work")},
                   {QStringLiteral("authors"), QStringLiteral("Lee, Kim")}, {QStringLiteral("summary"), QString()},
                   {QStringLiteral("theories_frameworks"), QStringLiteral("   ")},
                   {QStringLiteral("methodology"), QStringLiteral("Survey")}})
            << QList<Row> {{QStringLiteral("Title:"), QStringLiteral("Trust at Work")},
                   {QStringLiteral("Theories / Frameworks:"), notStated},
                   {QStringLiteral("Methodology:"), QStringLiteral("Survey")}};
        // Case two: the empty key_findings falls back to findings, and the rows come out as
        // research gap, theories, key findings, whatever the dictionary order.
        QTest::newRow("alternates fill missing keys")
            << dictOf({{QStringLiteral("key_findings"), QString()},
                   {QStringLiteral("findings"), QStringLiteral("Effect holds")},
                   {QStringLiteral("research_gap"), QStringLiteral("Few field studies")}})
            << QList<Row> {{QStringLiteral("Research gap:"), QStringLiteral("Few field studies")},
                   {QStringLiteral("Theories / Frameworks:"), notStated},
                   {QStringLiteral("Key findings:"), QStringLiteral("Effect holds")}};
        // Case three: a non-empty key_findings beats findings, reference keeps its surrounding
        // spaces, and only theories "  SET  " is trimmed to "SET".
        QTest::newRow("primary wins; only theories are trimmed")
            << dictOf({{QStringLiteral("key_findings"), QStringLiteral("Main")},
                   {QStringLiteral("findings"), QStringLiteral("Other")},
                   {QStringLiteral("reference"), QStringLiteral(" Ref ")},
                   {QStringLiteral("theories_frameworks"), QStringLiteral("  SET  ")}})
            << QList<Row> {{QStringLiteral("Reference:"), QStringLiteral(" Ref ")},
                   {QStringLiteral("Theories / Frameworks:"), QStringLiteral("SET")},
                   {QStringLiteral("Key findings:"), QStringLiteral("Main")}};
    }

    void rows_followDisplayOrderWithAlternatesAndDefaults()
    {
        QFETCH(ArticleDict, details);
        QFETCH(QList<Row>, expected);
        // rows_for is static, so row selection and order are tested without building any widget.
        QCOMPARE(ArticleDetailsDialog::rows_for(details), expected);
    }

    void dialog_showsRowsAsPlainSelectableText()
    {
        // The title holds markup to prove the value label shows the tags literally instead of
        // rendering bold text.
        const ArticleDict details = dictOf({{QStringLiteral("title"), QStringLiteral("<b>Bold?</b>")},
            {QStringLiteral("summary"), QStringLiteral("One")}});
        ArticleDetailsDialog dialog(details);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Article Details"));
        QCOMPARE(dialog.minimumSize(), QSize(720, 480));
        QCOMPARE(dialog.size(), QSize(1000, 620));

        QStringList labels;
        // Labels are matched by object name; the theories label is expected even though the
        // dictionary has no such key, because of the default row.
        for (QLabel *label : dialog.findChildren<QLabel *>(QStringLiteral("detailLabel")))
            labels << label->text();
        QCOMPARE(labels,
            (QStringList {
                QStringLiteral("Title:"), QStringLiteral("Summary:"), QStringLiteral("Theories / Frameworks:")}));
        const QList<QLabel *> values = dialog.findChildren<QLabel *>(QStringLiteral("detailValue"));
        // Three values pair with the three labels: title, summary and the default theories text.
        QCOMPARE(values.size(), 3);
        QCOMPARE(values.first()->text(), QStringLiteral("<b>Bold?</b>"));
        QCOMPARE(values.first()->textFormat(), Qt::PlainText);
        QVERIFY(values.first()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    }

    void buttons_runCallbacksAndSurviveTheirExceptions()
    {
        // These are captured by reference so the test can see what the callbacks did; setting
        // throwing later makes both callbacks raise.
        int printed = 0;
        QWidget *notesParent = nullptr;
        bool throwing = false;
        // The second argument is the print callback, which takes no arguments; the third is the
        // notes callback, which receives a parent widget.
        ArticleDetailsDialog dialog(
            dictOf({{QStringLiteral("title"), QStringLiteral("T")}}),
            [&] {
                ++printed;
                if (throwing)
                    throw std::runtime_error("printer on fire");
            },
            [&](QWidget *parent) {
                notesParent = parent;
                if (throwing)
                    throw std::runtime_error("no notebook");
            });
        dialog.show();
        auto *print = dialog.findChild<QPushButton *>(QStringLiteral("printButton"));
        auto *notes = dialog.findChild<QPushButton *>(QStringLiteral("notesButton"));
        auto *close = dialog.findChild<QPushButton *>(QStringLiteral("closeButton"));
        QVERIFY(print && notes && close);

        print->click();
        notes->click();
        QCOMPARE(printed, 1);
        // The notes callback receives the dialog itself as its parent.
        QCOMPARE(notesParent, &dialog);

        throwing = true;
        // The expected message must be registered before the click; Qt Test fails if a registered
        // critical message never appears.
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression(QStringLiteral("^Print handler failed: printer on fire")));
        print->click();
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression(QStringLiteral("^Open notes handler failed: no notebook")));
        notes->click();
        // Both exceptions were logged instead of escaping, so the dialog is still shown.
        QVERIFY(dialog.isVisible());

        close->click();
        // Close accepts the dialog rather than rejecting it.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
    }

    void dialogWithoutCallbacks_ignoresItsButtons()
    {
        // With no callbacks given, clicking both buttons must neither crash nor close the dialog.
        ArticleDetailsDialog dialog(dictOf({{QStringLiteral("title"), QStringLiteral("T")}}));
        dialog.show();
        dialog.findChild<QPushButton *>(QStringLiteral("printButton"))->click();
        dialog.findChild<QPushButton *>(QStringLiteral("notesButton"))->click();
        QVERIFY(dialog.isVisible());
    }

    void html_listsNonEmptyFieldsInDictionaryOrderEscaped()
    {
        // The fields cover each filter: empty authors and zero pdf_size are left out, id 7 is
        // kept, true shows as "True", and "extra_note_FIELD" becomes "Extra Note Field".
        const ArticleDict article = dictOf({{QStringLiteral("id"), 7},
            {QStringLiteral("title"), QStringLiteral("Trust & \"Voice\"")}, {QStringLiteral("authors"), QString()},
            {QStringLiteral("summary"), QStringLiteral("First.\nSecond <b>x</b> it's")},
            {QStringLiteral("theories_frameworks"), QStringLiteral("SET")}, {QStringLiteral("pdf_size"), 0},
            {QStringLiteral("extra_note_FIELD"), QStringLiteral("n")}, {QStringLiteral("flagged"), true}});
        // Escaping as traced: & becomes &amp;, a double quote becomes &quot;, an apostrophe
        // becomes &#x27;, angle brackets become entities, and a newline becomes <br>. The theories
        // heading here uses "&" where the dialog uses "/".
        const QString expected = QStringLiteral(
            "<html><head><meta charset=\"utf-8\"><style>"
            "body { font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, Helvetica, Arial, sans-serif; "
            "font-size: 12pt; margin: 20px; }"
            "h1 { text-align: center; margin-top: 0; }.field { margin-bottom: 10px; }.heading { font-weight: bold; }"
            "</style></head><body><h1>Article Details</h1>"
            "<div class=\"field\"><span class=\"heading\">Id:</span> <span class=\"value\">7</span></div>"
            "<div class=\"field\"><span class=\"heading\">Title:</span> "
            "<span class=\"value\">Trust &amp; &quot;Voice&quot;</span></div>"
            "<div class=\"field\"><span class=\"heading\">Summary:</span> "
            "<span class=\"value\">First.<br>Second &lt;b&gt;x&lt;/b&gt; it&#x27;s</span></div>"
            "<div class=\"field\"><span class=\"heading\">Theories &amp; Frameworks:</span> "
            "<span class=\"value\">SET</span></div>"
            "<div class=\"field\"><span class=\"heading\">Extra Note Field:</span> <span class=\"value\">n</span></div>"
            "<div class=\"field\"><span class=\"heading\">Flagged:</span> <span class=\"value\">True</span></div>"
            "</body></html>");
        QCOMPARE(article_details_html(article), expected);

        // An unflagged article has no "Flagged" line.
        const ArticleDict unflagged
            = dictOf({{QStringLiteral("title"), QStringLiteral("T")}, {QStringLiteral("flagged"), false}});
        // A false flag counts as empty, so the whole line is omitted.
        QVERIFY(!article_details_html(unflagged).contains(QStringLiteral("Flagged")));
    }

    void printing_writesTheDocumentOrStopsWhenCancelled()
    {
        // Skips rather than fails when mutool is not on the PATH.
        if (QStandardPaths::findExecutable(QStringLiteral("mutool")).isEmpty())
            QSKIP("mutool is needed to read the printed PDF back");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString pdf = dir.filePath(QStringLiteral("details.pdf"));
        QMarginsF margins;
        // Stands in for the interactive print dialog. It records the margins, in points, that
        // print_article_details set before showing the dialog, sends output to a PDF file, and
        // returns true to mean accepted.
        set_print_dialog_runner([&](QPrinter &printer, QWidget *) {
            margins = printer.pageLayout().margins(QPageLayout::Point);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            return true;
        });
        const ArticleDict article = dictOf({{QStringLiteral("title"), QStringLiteral("Trust at Work")},
            {QStringLiteral("summary"), QStringLiteral("Para one.\nPara <b>two</b>.")},
            {QStringLiteral("flagged"), true}});
        // Three populated fields: title, summary and flagged.
        QTest::ignoreMessage(QtInfoMsg, "Printed article details (3 populated fields)");
        QVERIFY(print_article_details(nullptr, article));
        // 12-point margins on every side.
        QCOMPARE(margins, QMarginsF(12, 12, 12, 12));

        // SkipEmptyParts drops blank lines in mutool's text output, so indexOf and value(first +
        // 1) see only printed lines.
        const QStringList lines = mutoolText(pdf).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // On failure, the message lists every extracted line joined by "|".
        QVERIFY2(lines.contains(QStringLiteral("Article Details")), qPrintable(lines.join(u'|')));
        QVERIFY(lines.contains(QStringLiteral("Title: Trust at Work")));
        // The two paragraphs are on separate lines and the markup prints as characters.
        const qsizetype first = lines.indexOf(QStringLiteral("Summary: Para one."));
        QVERIFY(first >= 0);
        QCOMPARE(lines.value(first + 1), QStringLiteral("Para <b>two</b>."));
        QVERIFY(lines.contains(QStringLiteral("Flagged: True")));

        const QString cancelledPdf = dir.filePath(QStringLiteral("cancelled.pdf"));
        // This stub sets an output file but returns false, so print_article_details must report
        // failure and never create that file.
        set_print_dialog_runner([&](QPrinter &printer, QWidget *) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(cancelledPdf);
            return false;
        });
        QTest::ignoreMessage(QtInfoMsg, "Print cancelled by user");
        QVERIFY(!print_article_details(nullptr, article));
        QVERIFY(!QFile::exists(cancelledPdf));
    }
};

// QTEST_MAIN supplies main and runs every private slot. The moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestDetails)
#include "tst_details.moc"
