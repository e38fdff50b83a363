/*
 * Implements the progress window of a single-article review: a modal QProgressDialog subclass that
 * refuses user closes, fitted with a thin styled bar and a two-line label whose second line names
 * where the article text is sent. Callers step through stage, which updates the label and the
 * value and then pauses while serving events. close, which the destructor also calls, unlocks the
 * dialog and schedules its deletion. The pause length is shared process-wide and can be changed
 * through set_stage_pause_ms.
 */
#include "review_progress.h"

#include "ai/model_service.h"
#include "common/style.h"
#include "config/app_settings.h"
#include "util/pause.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QProgressBar>
#include <QProgressDialog>

#include <atomic>

namespace pelorin::ui {
namespace {

// Shared by every ReviewProgress. It starts at DEFAULT_STAGE_PAUSE_MS (600 ms) and is changed only
// through set_stage_pause_ms.
std::atomic<int> g_stagePauseMs {ReviewProgress::DEFAULT_STAGE_PAUSE_MS};

// A progress dialog that only its owner closes: the title-bar button, the
// window manager's close and Escape are refused while the review runs, so
// the work cannot carry on behind a window that is gone.
class LockedProgressDialog final : public QProgressDialog
{
public:
    // A null cancel text gives no cancel button, and the range starts at 0..100.
    LockedProgressDialog(const QString &text, QWidget *parent)
        : QProgressDialog(text, QString(), 0, 100, parent)
    {
    }

    // After this call, closes go through normally; ReviewProgress::close calls it just before
    // closing the dialog.
    void release() { m_released = true; }

protected:
    // While the dialog is locked, every close request, whether from the title bar or the window
    // manager, is ignored.
    void closeEvent(QCloseEvent *event) override
    {
        if (m_released)
            QProgressDialog::closeEvent(event);
        else
            event->ignore();
    }

    // The Cancel key sequence (Escape) is swallowed while the dialog is locked; all other keys
    // reach the base class.
    void keyPressEvent(QKeyEvent *event) override
    {
        if (!m_released && event->matches(QKeySequence::Cancel)) {
            event->accept();
            return;
        }
        QProgressDialog::keyPressEvent(event);
    }

    // Blocking reject as well covers dialog paths to rejection that do not go through closeEvent
    // or the key handler.
    void reject() override
    {
        if (m_released)
            QProgressDialog::reject();
    }

private:
    bool m_released = false;
};

} // namespace

// The destination text is computed once, from the model chosen at construction, so it stays fixed
// for the dialog's life.
ReviewProgress::ReviewProgress(QWidget *parent)
    : m_dialog(new LockedProgressDialog(QStringLiteral("Reading article…"), parent))
    , m_destination(QStringLiteral("Article text goes to: ")
          + chosen_model_service(settings::AppSettings().current_model()).status_text())
{
    m_dialog->setObjectName(QStringLiteral("reviewProgressDialog"));
    // Removes any cancel button the dialog could still show.
    m_dialog->setCancelButton(nullptr);
    m_dialog->setWindowTitle(QStringLiteral("Processing"));
    m_dialog->setWindowModality(Qt::ApplicationModal);
    // With auto close and auto reset off, reaching 100 neither hides nor resets the dialog; only
    // close ends it.
    m_dialog->setAutoClose(false);
    m_dialog->setAutoReset(false);
    // Shows the dialog at once instead of after QProgressDialog's usual delay.
    m_dialog->setMinimumDuration(0);

    auto *bar = new QProgressBar(m_dialog);
    bar->setObjectName(QStringLiteral("reviewProgressBar"));
    bar->setTextVisible(false);
    bar->setFixedHeight(2);
    bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: transparent; height: 2px; }"
                                      "QProgressBar::chunk { background-color: ")
        + style::progress_chunk + QStringLiteral("; margin: 0px; width: 1px; }"));
    m_dialog->setBar(bar);
    m_dialog->setRange(0, 100);
    m_dialog->setValue(0);
    m_dialog->setLabelText(labelled(QStringLiteral("Reading article…")));

    m_dialog->show();
    QCoreApplication::processEvents();
}

ReviewProgress::~ReviewProgress()
{
    close();
}

void ReviewProgress::stage(const QString &text, std::optional<int> value)
{
    if (!m_dialog)
        return;
    m_dialog->setLabelText(labelled(text));
    // In busy mode (maximum 0) the value is left alone, so the bar keeps moving.
    if (value && m_dialog->maximum() != 0)
        m_dialog->setValue(*value);
    QCoreApplication::processEvents();
    // The pause serves all events, so the dialog keeps painting and a busy bar keeps moving during
    // it.
    pause_ms(stage_pause_ms(), QEventLoop::AllEvents);
}

void ReviewProgress::set_text(const QString &text)
{
    if (m_dialog)
        m_dialog->setLabelText(labelled(text));
}

QString ReviewProgress::labelled(const QString &text) const
{
    return text + QLatin1Char('\n') + m_destination;
}

void ReviewProgress::set_value(int value)
{
    if (m_dialog)
        m_dialog->setValue(value);
}

void ReviewProgress::set_busy(bool busy)
{
    if (m_dialog)
        m_dialog->setRange(0, busy ? 0 : 100);
}

void ReviewProgress::close()
{
    if (m_dialog) {
        // The cast holds because the constructor always creates a LockedProgressDialog. release
        // must come before close, or the close event would be ignored.
        static_cast<LockedProgressDialog *>(m_dialog.data())->release();
        m_dialog->close();
        m_dialog->deleteLater();
        // Clearing the pointer makes every later call a no-op, including the close in the
        // destructor.
        m_dialog = nullptr;
    }
}

void ReviewProgress::set_stage_pause_ms(int ms)
{
    g_stagePauseMs = ms;
}

int ReviewProgress::stage_pause_ms()
{
    return g_stagePauseMs;
}

} // namespace pelorin::ui
