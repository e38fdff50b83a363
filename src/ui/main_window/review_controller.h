#pragma once

#include <QObject>

namespace pelorin {

class PelorinApp;

namespace ui {

// The review, delete and replace-PDF workflows of the main window. Reads the
// selection and model from the window, reloads its library after a change
// and parents every prompt to it.
class ReviewController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReviewController)

public:
    explicit ReviewController(PelorinApp *window);

    // Asks for a PDF, refuses duplicates, analyses and stores it, then shows
    // its details. Does nothing while a review is already running (its event
    // loops serve events, so the action could otherwise be re-entered).
    void review_article();
    bool review_running() const { return m_review_running; }
    void delete_record();
    void replace_pdf();

private:
    PelorinApp *m_window;
    bool m_review_running = false;
};

} // namespace ui
} // namespace pelorin
