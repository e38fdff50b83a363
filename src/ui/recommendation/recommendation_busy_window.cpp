/*
 * Shows progress and a cancel control for a search that runs while this modal window is up. A
 * worker calls report_embedding, which only stores atomics. A 50 ms timer on the window's own
 * thread reads those values in refresh and updates the bar and count, so the widgets are touched
 * only there. The Cancel button sets an atomic flag that the worker reads through cancel_flag, and
 * m_working blocks reject and closeEvent until finish clears it, stops the timer and closes the
 * window.
 */
#include "recommendation/recommendation_busy_window.h"

#include "common/style.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelorin::ui {

RecommendationBusyWindow::RecommendationBusyWindow(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("recommendationBusy"));
    setWindowTitle(QStringLiteral("Recommended Citations"));
    setWindowModality(Qt::ApplicationModal);
    // No title-bar close button: the window ends with the work.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
        & ~(Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint));
    setMinimumSize(WIDTH, HEIGHT);
    resize(WIDTH, HEIGHT);

    m_label = new QLabel(QStringLiteral("Searching your library…"), this);
    m_label->setObjectName(QStringLiteral("recommendationBusyLabel"));
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignCenter);

    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("recommendationBusyBar"));
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(2);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: transparent; } "
                                        "QProgressBar::chunk { background-color: ")
        + style::progress_chunk + QStringLiteral("; }"));
    // A range of 0 to 0 makes the bar an indeterminate busy indicator until refresh gives it a
    // real maximum.
    m_bar->setRange(0, 0);

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("recommendationBusyCount"));
    m_count->setAlignment(Qt::AlignCenter);
    m_count->hide();

    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("recommendationBusyCancel"));
    // Return must never cancel a search by accident.
    m_cancelButton->setAutoDefault(false);
    m_cancelButton->setDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &RecommendationBusyWindow::request_cancel);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_bar);
    layout->addWidget(m_count);
    layout->addLayout(buttons);

    m_refresh.setInterval(50);
    connect(&m_refresh, &QTimer::timeout, this, &RecommendationBusyWindow::refresh);
    m_refresh.start();
}

void RecommendationBusyWindow::report_embedding(int embedded, int to_embed)
{
    // The two values are stored separately, so refresh may pair a count with a different total;
    // refresh clamps the count to the total it reads.
    m_toEmbed.store(to_embed);
    m_embedded.store(embedded);
}

void RecommendationBusyWindow::refresh()
{
    const int to_embed = m_toEmbed.load();
    const int embedded = m_embedded.load();
    // Nothing shows before the first report (embedded starts at -1) or while the total is zero;
    // after a cancel request refresh stops updating so "Cancelling…" is not overwritten.
    if (embedded < 0 || to_embed <= 0 || m_cancel.load())
        return;
    if (m_bar->maximum() != to_embed)
        m_bar->setRange(0, to_embed);
    // The count is clamped to the total, so embedded 130 of 120 shows "Embedding 120 of 120
    // articles…" and a full bar.
    m_bar->setValue(std::min(embedded, to_embed));
    m_count->setText(QStringLiteral("Embedding %1 of %2 articles…").arg(std::min(embedded, to_embed)).arg(to_embed));
    m_count->show();
}

void RecommendationBusyWindow::request_cancel()
{
    // exchange lets only the first click act, and a click after the work has finished does
    // nothing.
    if (!m_working || m_cancel.exchange(true))
        return;
    m_cancelButton->setEnabled(false);
    m_count->setText(QStringLiteral("Cancelling…"));
    m_count->show();
}

void RecommendationBusyWindow::finish()
{
    // m_working is cleared before close() so that closeEvent lets this close through.
    m_working = false;
    m_refresh.stop();
    close();
}

void RecommendationBusyWindow::reject()
{
    if (m_working)
        return; // Escape does not dismiss running work
    QDialog::reject();
}

void RecommendationBusyWindow::closeEvent(QCloseEvent *event)
{
    if (m_working) {
        // Ignoring the event keeps the window open against the title-bar button or Alt+F4 while
        // work runs.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace pelorin::ui
