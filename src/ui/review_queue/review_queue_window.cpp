/*
 * Shows a ReviewQueue's work in a non-modal window and lets the user steer it. The window takes
 * the queue as a child and fills one table row per queue item. It listens to the queue's signals
 * to refresh a row, the "n of N" bar, the token count, the buttons and a single status line. The
 * buttons call pause, resume, cancel and report_text on the queue. Each refresh reads the queue
 * through a QPointer, so once the queue is detached on close or destroyed, the handlers leave it
 * alone. Closing while the queue runs hands the queue to the parent widget, and the queue's
 * finished signal later deletes it.
 */
#include "review_queue/review_queue_window.h"

#include "common/prompts.h"
#include "common/style.h"
#include "review/review_queue.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace pelorin::ui {

namespace {

// Column indices of the table; ColumnCount equals the number of columns because the enum counts
// from 0.
enum Column { NameColumn, StateColumn, ReasonColumn, ColumnCount };

// A reason may span several lines. The table shows it on one line, with spaces for line breaks,
// and keeps the full text in the tooltip.
QString one_line(const QString &text)
{
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}

} // namespace

ReviewQueueWindow::ReviewQueueWindow(ReviewQueue *queue, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_queue(queue)
{
    setObjectName(QStringLiteral("review_queue_window"));
    setWindowTitle(QStringLiteral("Review Queue"));
    // The window deletes itself when closed, and with it the queue if the queue is still its
    // child.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(820, 480);
    // Parenting the queue to the window ties their lifetimes together; closeEvent undoes this for
    // a queue that is still running.
    queue->setParent(this);

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("review_queue_table"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("File"), QStringLiteral("State"), QStringLiteral("Reason")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(NameColumn, 300);
    m_table->setColumnWidth(StateColumn, 100);
    m_table->setWordWrap(false);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("review_queue_progress"));
    // %v and %m are QProgressBar's value and maximum, giving for example "3 of 10".
    m_progress->setFormat(QStringLiteral("%v of %m"));
    m_progress->setTextVisible(true);
    // The application's thin progress-bar style (a 4-px line) would cut the
    // "n of N" text in half: this bar is tall enough for its text.
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { height: %1px; min-height: %1px; max-height: %1px; "
                                             "border: 1px solid %2; border-radius: 3px; background: %3; "
                                             "text-align: center; }")
                                  .arg(m_progress->fontMetrics().height() + 6)
                                  .arg(style::progress_border, style::panel_background));
    m_tokens = new QLabel(this);
    m_tokens->setObjectName(QStringLiteral("review_queue_tokens"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("review_queue_status"));
    m_status->setWordWrap(true);

    m_pause = new QPushButton(QStringLiteral("Pause"), this);
    m_pause->setObjectName(QStringLiteral("review_queue_pause"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("review_queue_cancel"));
    m_copy = new QPushButton(QStringLiteral("Copy Report"), this);
    m_copy->setObjectName(QStringLiteral("review_queue_copy_report"));
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("review_queue_close"));
    for (QPushButton *button : {m_pause, m_cancel, m_copy, m_close})
        button->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_pause);
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    buttons->addWidget(m_copy);
    buttons->addWidget(m_close);

    // Where the articles' text goes, and why one at a time on this computer.
    auto *destination = new QLabel(this);
    destination->setObjectName(QStringLiteral("review_queue_destination"));
    destination->setWordWrap(true);
    // The one-at-a-time note appears only when the queue allows a single request in flight and its
    // service runs on this machine; otherwise only the service's status text is shown.
    destination->setText(QStringLiteral("Article text goes to: ") + queue->service().status_text()
        + (queue->max_in_flight() == 1 && queue->service().on_this_machine()
                ? QStringLiteral(" (one article at a time: the server runs on this computer)")
                : QString()));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(destination);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_progress);
    layout->addWidget(m_tokens);
    layout->addWidget(m_status);
    layout->addLayout(buttons);

    // Rows are built once from the queue's items. The row index and the item index stay equal,
    // which update_row relies on.
    const QList<QueueItem> &items = queue->items();
    m_table->setRowCount(static_cast<int>(items.size()));
    for (int row = 0; row < items.size(); ++row) {
        auto *name = new QTableWidgetItem(QFileInfo(items.at(row).path).fileName());
        name->setToolTip(items.at(row).path);
        m_table->setItem(row, NameColumn, name);
        // Empty State and Reason items are created now, so update_row can set their text without
        // checking for null.
        m_table->setItem(row, StateColumn, new QTableWidgetItem);
        m_table->setItem(row, ReasonColumn, new QTableWidgetItem);
        update_row(row);
    }

    // item_changed carries the item index, which is also the table row.
    connect(queue, &ReviewQueue::item_changed, this, &ReviewQueueWindow::update_row);
    connect(queue, &ReviewQueue::progress_changed, this, &ReviewQueueWindow::update_progress);
    connect(queue, &ReviewQueue::tokens_changed, this, &ReviewQueueWindow::update_tokens);
    connect(queue, &ReviewQueue::paused_changed, this, [this] {
        update_buttons();
        update_status();
    });
    // The announced wait is kept until a row enters Analysing or Saving, at which point update_row
    // resets it.
    connect(queue, &ReviewQueue::service_wait, this, [this](int ms) {
        m_serviceWaitMs = ms;
        update_status();
    });
    connect(queue, &ReviewQueue::finished, this, [this] {
        update_buttons();
        update_status();
    });
    connect(m_pause, &QPushButton::clicked, this, &ReviewQueueWindow::toggle_pause);
    // Cancel refreshes the buttons at once, so Pause and Cancel are disabled while the queue is
    // stopping.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_queue)
            m_queue->cancel();
        update_buttons();
        update_status();
    });
    connect(m_copy, &QPushButton::clicked, this, &ReviewQueueWindow::copy_report);
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);

    // A first pass draws whatever state the queue has before any signal arrives.
    update_progress(queue->done_count(), queue->total_count());
    update_tokens();
    update_buttons();
    update_status();
}

ReviewQueueWindow::~ReviewQueueWindow() = default;

QString ReviewQueueWindow::status_text() const
{
    return m_status->text();
}

void ReviewQueueWindow::update_row(int index)
{
    // A detached queue and an index outside the table are ignored.
    if (!m_queue || index < 0 || index >= m_table->rowCount())
        return;
    const QueueItem &item = m_queue->items().at(index);
    m_table->item(index, StateColumn)->setText(queue_state_name(item.state));
    m_table->item(index, ReasonColumn)->setText(one_line(item.reason));
    m_table->item(index, ReasonColumn)->setToolTip(item.reason);
    // A row reaching Analysing or Saving clears the wait time, so the status returns from the
    // busy-service message to the plain count.
    if (item.state == QueueItemState::Analysing || item.state == QueueItemState::Saving)
        m_serviceWaitMs = 0;
    update_status();
}

void ReviewQueueWindow::update_progress(int done, int total)
{
    // The maximum is kept at 1 or more. With an empty queue, a 0..0 range would turn the bar into
    // a busy indicator.
    m_progress->setRange(0, std::max(total, 1));
    m_progress->setValue(done);
    update_buttons(); // the queue announces its start with its first progress
    update_status();
}

void ReviewQueueWindow::update_tokens()
{
    // With no queue the label shows 0. QLocale adds group separators, for example 12,345 in an
    // English locale.
    const qint64 tokens = m_queue ? m_queue->tokens_used() : 0;
    m_tokens->setText(QStringLiteral("Tokens used: %1").arg(QLocale().toString(tokens)));
}

void ReviewQueueWindow::update_buttons()
{
    const bool running = m_queue && m_queue->is_running();
    // Stopping means cancelled but still running the requests in flight; Pause and Cancel are
    // disabled then, and also when the queue is not running.
    const bool stopping = running && m_queue->is_cancelled();
    m_pause->setEnabled(running && !stopping);
    // The button label follows the paused state even while the button is disabled.
    m_pause->setText(m_queue && m_queue->is_paused() ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    m_cancel->setEnabled(running && !stopping);
}

void ReviewQueueWindow::update_status()
{
    if (!m_queue)
        return;
    QString text;
    // The first matching case wins: finished, then cancelled, paused, waiting on the service, then
    // the plain count. The wait is rounded up to whole seconds by adding 999 before dividing: 1500
    // ms shows as 2 s, and 1000 ms as 1 s.
    if (m_queue->is_finished())
        text = m_queue->summary_text();
    else if (m_queue->is_cancelled())
        text = QStringLiteral("Cancelling: finishing the files in progress…");
    else if (m_queue->is_paused())
        text = QStringLiteral("Paused. Files in progress finish; no new file is sent.");
    else if (m_serviceWaitMs > 0 && m_queue->service_wait_remaining_ms() > 0)
        text = QStringLiteral("The service is busy; waiting %1 s before the next request.")
                   .arg((m_serviceWaitMs + 999) / 1000);
    else
        text = QStringLiteral("Reviewing %1 of %2 files…").arg(m_queue->done_count()).arg(m_queue->total_count());
    m_status->setText(text);
}

void ReviewQueueWindow::toggle_pause()
{
    if (!m_queue)
        return;
    if (m_queue->is_paused())
        m_queue->resume();
    else
        m_queue->pause();
    update_buttons();
    update_status();
}

void ReviewQueueWindow::copy_report()
{
    // With no queue, the clipboard is left unchanged.
    if (m_queue)
        QGuiApplication::clipboard()->setText(m_queue->report_text());
}

void ReviewQueueWindow::closeEvent(QCloseEvent *event)
{
    // A finished or detached queue lets the window close without asking.
    if (m_queue && m_queue->is_running()) {
        // No is the default answer, so pressing Return keeps the window open.
        const auto answer = Prompts::question(this, QStringLiteral("Review Queue"),
            QStringLiteral("Articles are still being reviewed.\n"
                           "Stop the queue and close this window? Articles in "
                           "progress are finished and stored; the rest are not "
                           "added."),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        // The queue outlives the window until its requests in flight are
        // answered and stored.
        ReviewQueue *queue = m_queue;
        // Disconnecting stops the queue's signals from reaching this window while it is destroyed.
        queue->disconnect(this);
        // Reparenting keeps WA_DeleteOnClose from deleting the queue along with the window.
        queue->setParent(parentWidget());
        // Connected before cancel, so a finished signal emitted during or after cancel still
        // deletes the queue.
        connect(queue, &ReviewQueue::finished, queue, &QObject::deleteLater);
        // Clearing the pointer keeps the later handlers and the refresh methods away from the
        // queue.
        m_queue = nullptr;
        queue->cancel();
    }
    event->accept();
}

void ReviewQueueWindow::keyPressEvent(QKeyEvent *event)
{
    // Escape goes through close, and so through closeEvent's question while the queue runs.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace pelorin::ui
