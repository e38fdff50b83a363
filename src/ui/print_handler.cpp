/*
 * Builds and prints an HTML summary of an article's fields. article_details_html turns each
 * dictionary entry into a labelled div through print_label_for_key and printedValue, skipping
 * entries whose printed text is empty. print_article_details shows the print dialog through
 * run_print_dialog, lays that HTML out in a QTextDocument and prints it. A function-local static
 * holds a replaceable dialog runner; set_print_dialog_runner swaps it, and run_print_dialog
 * consults it before falling back to QPrintDialog.
 */
#include "print_handler.h"

#include "util/log.h"
#include "util/text.h"

#include <QMarginsF>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>

#include <exception>

namespace pelorin::ui {
namespace {

// A function-local static, so the runner is built on first use and shared by every call; an empty
// std::function means no override is installed.
PrintDialogRunner &runnerSlot()
{
    static PrintDialogRunner runner;
    return runner;
}

// The value as printed text; a false boolean, a zero and empty text give "".
QString printedValue(const QVariant &value)
{
    // Null or invalid values print as nothing, so the field is dropped from the page.
    if (value.isNull() || !value.isValid())
        return {};
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QString();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toDouble() == 0 ? QString() : value.toString();
    default:
        return value.toString();
    }
}

QString capitaliseWords(const QString &key)
{
    // Underscores count as spaces, so "pub_year" becomes "Pub Year"; doubled separators leave
    // empty words that are kept and rejoined, so "a__b" gives "A  B".
    QStringList words = QString(key).replace(QLatin1Char('_'), QLatin1Char(' ')).split(QLatin1Char(' '));
    for (QString &word : words) {
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

} // namespace

QString print_label_for_key(const QString &key)
{
    // The review fields carry their printed label; any other key (and the
    // two attachment columns, which are not printed) is title-cased.
    if (REVIEW_KEYS.contains(key)) {
        // A key listed in REVIEW_KEYS that has no field record still falls through to
        // title-casing.
        if (const ReviewField *field = find_review_field(key))
            return field->label;
    }
    return capitaliseWords(key);
}

QString article_details_html(const ArticleDict &article_data)
{
    QString html = QStringLiteral(
        "<html><head><meta charset=\"utf-8\"><style>"
        "body { font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, Helvetica, Arial, sans-serif; "
        "font-size: 12pt; margin: 20px; }"
        "h1 { text-align: center; margin-top: 0; }"
        ".field { margin-bottom: 10px; }"
        ".heading { font-weight: bold; }"
        "</style></head><body><h1>Article Details</h1>");
    for (const auto &[key, value] : article_data.items()) {
        const QString text = printedValue(value);
        if (text.isEmpty())
            continue;
        // Escaping runs before the newline swap so the inserted br tags stay markup while any
        // markup inside the value is shown as text.
        const QString shown = text::escape_html(text).replace(QLatin1Char('\n'), QLatin1String("<br>"));
        html += QLatin1String("<div class=\"field\"><span class=\"heading\">")
            % text::escape_html(print_label_for_key(key)) % QLatin1String(":</span> <span class=\"value\">") % shown
            % QLatin1String("</span></div>");
    }
    html += QLatin1String("</body></html>");
    return html;
}

bool print_article_details(QWidget *parent, const ArticleDict &article_data)
{
    try {
        QPrinter printer(QPrinter::HighResolution);
        printer.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Point);
        if (!run_print_dialog(printer, parent)) {
            log::info("Print cancelled by user");
            return false;
        }
        QTextDocument document;
        document.setHtml(article_details_html(article_data));
        document.print(&printer);
        // The printer's state is checked after print() because document.print returns no result of
        // its own.
        if (printer.printerState() == QPrinter::Error) {
            log::error("Failed to print article details");
            return false;
        }

        // The logged count uses the same emptiness test as the HTML, so it equals the number of
        // fields actually printed.
        int populated = 0;
        for (const auto &item : article_data.items()) {
            if (!printedValue(item.second).isEmpty())
                ++populated;
        }
        log::info("Printed article details (%d populated fields)", {populated});
        return true;
    } catch (const std::exception &e) {
        log::exception("Failed to print article details", e);
    } catch (...) {
        log::exception("Failed to print article details");
    }
    return false;
}

void set_print_dialog_runner(PrintDialogRunner runner)
{
    runnerSlot() = std::move(runner);
}

bool run_print_dialog(QPrinter &printer, QWidget *parent)
{
    // An installed runner replaces the dialog entirely, and its bool is returned as the accepted
    // result.
    if (runnerSlot())
        return runnerSlot()(printer, parent);
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace pelorin::ui
