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

private:
    void handleSignal();

    qintptr m_lockSocket = -1;
    QSocketNotifier *m_signalNotifier = nullptr;
};

// Binds 127.0.0.1:47291 and listens with a backlog of 1. Returns the socket, or
// -1 when another process holds the port (or it cannot be bound).
qintptr ensure_single_instance();
void release_single_instance(qintptr socket);

} // namespace pelorin
