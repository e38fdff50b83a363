#pragma once

#include "review/review_queue.h"

#include <QPointer>
#include <QWidget>

class QCloseEvent;
class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace pelorin::ui {

// The non-modal "Review Queue" window: one row per file with its name, state
// and reason, an "n of N" bar, the tokens used, Pause/Resume, Cancel, Copy
// Report and Close. The window shows the queue it is given and starts it;
// closing it while files are under way asks first, then cancels the queue,
// which finishes its requests in flight on its own.
class ReviewQueueWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReviewQueueWindow)

public:
    // Takes ownership of queue (until the window closes while it runs).
    ReviewQueueWindow(ReviewQueue *queue, QWidget *parent = nullptr);
    ~ReviewQueueWindow() override;

    ReviewQueue *queue() const { return m_queue; }
    QString status_text() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void update_row(int index);
    void update_progress(int done, int total);
    void update_tokens();
    void update_buttons();
    void update_status();
    void toggle_pause();
    void copy_report();

    QPointer<ReviewQueue> m_queue;
    QTableWidget *m_table = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_tokens = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_close = nullptr;
    int m_serviceWaitMs = 0;
};

} // namespace pelorin::ui
