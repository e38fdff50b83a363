#pragma once

#include <QObject>
#include <QPointer>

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
    // The queue window while it is open.
    ReviewQueueWindow *review_queue_window() const;

private:
    QStringList choose_pdf_pile();
    // A PDF whose article waits in the trash: offers to restore it.
    void offer_restore_from_trash(const DuplicateFinding &finding);

    PelorinApp *m_window;
    QPointer<ReviewQueueWindow> m_queueWindow;
    bool m_reviewRunning = false;
};

} // namespace pelorin::ui
