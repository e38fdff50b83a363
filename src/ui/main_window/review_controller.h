#pragma once

#include "review/curated_fields.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace pelorin {
struct DuplicateFinding;
}

namespace pelorin::ui {

class PelorinApp;

class ReviewQueueWindow;

// The review, delete and replace-PDF workflows of the main window. Reads the
// selection and model from the window, reloads its library after a change
// and parents every prompt to it.
class ReviewController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReviewController)

public:
    explicit ReviewController(PelorinApp *window);
    ~ReviewController() override;

    // Asks for a PDF, refuses duplicates, analyses and stores it, then shows
    // its details. Does nothing while a review is already running (its event
    // loops serve events, so the action could otherwise be re-entered).
    void review_article();
    bool review_running() const { return m_reviewRunning; }
    void delete_record();
    void replace_pdf();

    // Checks the key once, asks for many PDFs or a folder of them and reviews
    // them in the "Review Queue" window. While a queue runs, its window is
    // raised instead.
    void review_multiple_articles();
    // Asks for a reference manager's library (.bib, .ris or a Zotero data
    // folder's zotero.sqlite), lists what it holds and, once the user
    // confirms, reviews the entries' PDFs in the "Review Queue" window with
    // the curated fields winning over the model's guesses.
    void import_reference_library();
    // The queue window while it is open.
    ReviewQueueWindow *review_queue_window() const;

private:
    QStringList choose_pdf_pile();
    // Raises the queue window when a queue runs; false when none does.
    bool raise_running_queue();
    // Checks the key, then reviews an imported library's PDFs.
    void start_import(const QStringList &paths, const QList<CuratedFields> &curated, const QStringList &not_queued);
    void start_queue(const QStringList &paths, const QString &model, const QList<CuratedFields> &curated,
        const QStringList &not_queued);
    // A finished review could not be saved: says why (the server named) and
    // asks whether to try again. True to try again.
    bool offer_save_again();
    // A PDF whose article waits in the trash: offers to restore it.
    void offer_restore_from_trash(const DuplicateFinding &finding);

    PelorinApp *m_window;
    QPointer<ReviewQueueWindow> m_queueWindow;
    bool m_reviewRunning = false;
};

} // namespace pelorin::ui
