#pragma once

#include "store/article.h"

#include <QString>

#include <functional>

class QPrinter;
class QWidget;

namespace pelorin::ui {

// Prints an article's details dictionary: the print dialog, then a paginated
// rich-text document. True when the document was sent to the printer, false
// when the user cancelled or printing failed. Never raises.
bool print_article_details(QWidget *parent, const ArticleDict &article_data);

// The HTML document printed for an article: one field per non-empty value,
// in the dictionary's order, with escaped values and line feeds as <br>.
QString article_details_html(const ArticleDict &article_data);

// The printed label of a dictionary key.
QString print_label_for_key(const QString &key);

// Test seam: what shows the print dialog for a printer. Returns whether the
// user accepted. An empty function restores the platform's print dialog.
using PrintDialogRunner = std::function<bool(QPrinter &printer, QWidget *parent)>;
void set_print_dialog_runner(PrintDialogRunner runner);
// Shows the print dialog for printer through that seam; true when accepted.
bool run_print_dialog(QPrinter &printer, QWidget *parent);

} // namespace pelorin::ui
