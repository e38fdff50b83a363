#pragma once

#include <QApplication>

class QSocketNotifier;

namespace pelorin {

// The application object: logs every exception that escapes an event handler
// as "Uncaught exception" and keeps running, owns the single-instance lock for
// the life of the process, and turns SIGTERM/SIGINT into a normal quit.
class PelorinApplication final : public QApplication
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PelorinApplication)

public:
    PelorinApplication(int &argc, char **argv);
    ~PelorinApplication() override;

    bool notify(QObject *receiver, QEvent *event) override;

    // Keeps the listening lock socket (a native descriptor) open until exit.
    void hold_instance_lock(qintptr socket);

    // Applies style "Fusion", the light palette and the progress-bar style sheet.
    void apply_look();

    // While on (start-up turns it on for the main event loop), the program
    // quits as soon as no window is left open, whichever window closed last
    // (Qt's own rule counts only windows without a parent window), and the
    // single-instance lock is released at that moment, so that a new start
    // is never refused by a process without a window.
    void set_quit_when_no_window(bool on) { m_quitWhenNoWindow = on; }
    // True once a termination signal arrived. Before the event loop runs,
    // quit() does nothing, so start-up asks this before entering the loop.
    bool termination_received() const { return m_terminationReceived; }
    // As termination_received(), after handling a signal that arrived but
    // waits for the event loop (start-up asks this before each step that
    // would show a window or enter the loop).
    bool check_termination();
    // True when a window that counts (not a tool layer, popup or tool tip) is shown.
    static bool any_window_open();

Q_SIGNALS:
    // SIGTERM or SIGINT arrived.
    void termination_requested();

private:
    void handleSignal();
    void quit_if_no_window();

    qintptr m_lockSocket = -1;
    QSocketNotifier *m_signalNotifier = nullptr;
    bool m_terminationReceived = false;
    bool m_quitWhenNoWindow = false;
    bool m_windowCheckPending = false;
};

// Binds 127.0.0.1:47291 and listens with a backlog of 1. Returns the socket, or
// -1 when another process holds the port (or it cannot be bound).
qintptr ensure_single_instance();
void release_single_instance(qintptr socket);

} // namespace pelorin
