/*
 * Opens the full-text search window and starts the PDF indexer. Both are looked up as direct
 * children of the main window, so each exists at most once per window. The indexer's progress
 * signal updates a permanent status-bar label. When indexing finishes, the label is removed and
 * the bar is hidden, or a count of unreadable PDFs is shown for fifteen seconds before the bar
 * hides.
 */
#include "fulltext/fulltext_actions.h"

#include "fulltext/fulltext_search_window.h"
#include "main_window/main_window.h"
#include "search/fulltext_indexer.h"

#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>

namespace pelorin::ui {

FulltextSearchWindow *open_fulltext_search(PelorinApp *window)
{
    // An existing window is reused, so choosing the menu item again raises it instead of opening a
    // second one.
    auto *existing = window->findChild<FulltextSearchWindow *>(QString(), Qt::FindDirectChildrenOnly);
    if (!existing) {
        const EvidenceContext context = window->make_evidence_context();
        existing = new FulltextSearchWindow({context.open_details, context.open_pdf}, window);
    }
    existing->show();
    existing->raise();
    existing->activateWindow();
    return existing;
}

void start_fulltext_indexing(QMainWindow *window)
{
    auto *indexer = window->findChild<search::FulltextIndexer *>(QString(), Qt::FindDirectChildrenOnly);
    if (!indexer)
        indexer = new search::FulltextIndexer(window);
    if (indexer->is_running())
        return;
    const int total = indexer->start();
    // With zero PDFs to index, no label is added and the status bar is left as it is.
    if (total == 0)
        return;

    auto *label = new QLabel(QStringLiteral("Indexing full text: 0 of %1").arg(total), window);
    label->setObjectName(QStringLiteral("fulltext_indexing_label"));
    window->statusBar()->addPermanentWidget(label);
    window->statusBar()->show();
    QObject::connect(indexer, &search::FulltextIndexer::progress, label, [label](int done, int count) {
        label->setText(QStringLiteral("Indexing full text: %1 of %2").arg(done).arg(count));
    });
    QObject::connect(indexer, &search::FulltextIndexer::finished, label, [window, label](int, int unreadable) {
        QStatusBar *bar = window->statusBar();
        bar->removeWidget(label);
        label->deleteLater();
        if (unreadable == 0) {
            bar->hide();
            return;
        }
        // The log names each file and the reason.
        constexpr int SHOWN_MS = 15000;
        bar->showMessage(unreadable == 1
                ? QStringLiteral("Full text indexed; 1 PDF could not be read (see the log).")
                : QStringLiteral("Full text indexed; %1 PDFs could not be read (see the log).").arg(unreadable),
            SHOWN_MS);
        // Hides the bar once the message expires, since the bar was shown only for indexing.
        QTimer::singleShot(SHOWN_MS, bar, &QWidget::hide);
    });
}

} // namespace pelorin::ui
