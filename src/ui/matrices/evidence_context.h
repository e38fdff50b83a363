#pragma once

#include "store/article.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace pelorin::ui {

// What the evidence views need from the window that opens them: the articles
// visible in the library table (in table order), how to show one article's
// details and how to open its PDF, and the window to present dialogs over.
// The views read their projection rows through the store's free functions.
struct EvidenceContext
{
    // The main window (none on macOS, where views are top-level windows).
    QPointer<QWidget> parent;
    // The records shown in the library table, in table order, read anew at
    // every call (a view's "Rebuild" sees the current filter).
    std::function<QList<JournalReview>()> get_visible_articles;
    // Shows the details of the article with this id.
    std::function<void(qint64)> open_details;
    // Opens the PDF of the article with this id; false when it has none or it
    // could not be opened.
    std::function<bool(qint64)> open_pdf;
};

} // namespace pelorin::ui
