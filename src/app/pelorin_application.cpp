/*
 * Implements the application object. A socket pair turns SIGTERM and SIGINT into an event-loop
 * callback that interrupts embedding, emits termination_requested, closes the windows and quits.
 * notify() wraps every event delivery so that escaping exceptions are logged, and while
 * quit-when-no-window is on it schedules a check that quits once no counting window is visible. A
 * loopback TCP listener serves as the single-instance lock, released either when the last window
 * goes or in the destructor.
 */
#include "pelorin_application.h"

#include "common/style.h"
#include "config/config.h"
#include "embeddings/embedding_model.h"
#include "util/log.h"

#include <QPalette>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <exception>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace pelorin {
namespace {

#ifndef Q_OS_WIN
// Both ends of the socket pair: the signal handler writes to end 1 and the notifier reads end 0.
// Both are -1 while no pair is open.
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    // The byte's value carries nothing; only its arrival matters, and handleSignal reads one byte
    // back.
    const char byte = 1;
    // Only async-signal-safe work here: wake the event loop through the pipe.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}
#endif

} // namespace

PelorinApplication::PelorinApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
#ifndef Q_OS_WIN
    // A socket pair, so that check_termination can peek at it with recv(). Close-on-exec keeps
    // child processes from inheriting either end. The handlers are installed only when the pair
    // opened.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) == 0) {
        ::fcntl(g_signalPipe[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(g_signalPipe[1], F_SETFD, FD_CLOEXEC);
        m_signalNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
        connect(m_signalNotifier, &QSocketNotifier::activated, this, &PelorinApplication::handleSignal);
        struct sigaction action = {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
        // EINTR.
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }
#endif
}

PelorinApplication::~PelorinApplication()
{
#ifndef Q_OS_WIN
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    if (g_signalPipe[0] >= 0) {
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
    }
#endif
    // Closes the lock only if quit_if_no_window has not already released it and set it to -1.
    release_single_instance(m_lockSocket);
}

void PelorinApplication::handleSignal()
{
#ifndef Q_OS_WIN
    char byte = 0;
    // Drains the byte the handler wrote, so the notifier does not fire again for the same signal.
    [[maybe_unused]] const auto readBytes = ::read(g_signalPipe[0], &byte, 1);
#endif
    log::info("Termination signal received, closing.");
    m_terminationReceived = true;
    // A forward pass under way (a search or the background worker) stops at
    // its next layer instead of holding the exit back; only finished batches
    // were ever stored.
    interrupt_embedding();
    Q_EMIT termination_requested();
    // Closing the windows runs the same path as the user closing them
    // (the main window writes its session file), then the loop ends.
    closeAllWindows();
    quit();
}

bool PelorinApplication::check_termination()
{
#ifndef Q_OS_WIN
    char byte = 0;
    // Before the event loop runs, the notifier cannot fire, so a pending byte is peeked without
    // consuming it or blocking, and handleSignal then reads it. Once a signal has been handled,
    // the flag alone answers.
    if (!m_terminationReceived && g_signalPipe[0] >= 0
        && ::recv(g_signalPipe[0], &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1)
        handleSignal();
#endif
    return m_terminationReceived;
}

bool PelorinApplication::any_window_open()
{
    const QList<QWidget *> windows = topLevelWidgets();
    // Hidden windows never count, nor do the listed window types, so a lingering popup, tool tip
    // or a dialog's dim layer cannot keep the program running.
    return std::any_of(windows.cbegin(), windows.cend(), [](const QWidget *window) {
        if (!window->isVisible())
            return false;
        switch (window->windowType()) {
        case Qt::Tool: // the dim layer under a dialog
        case Qt::Popup:
        case Qt::ToolTip:
        case Qt::SplashScreen:
        case Qt::Desktop:
            return false;
        default:
            return true;
        }
    });
}

void PelorinApplication::quit_if_no_window()
{
    // Cleared first, so a later Hide or Close can schedule a fresh check even when this one finds
    // a window still open.
    m_windowCheckPending = false;
    if (!m_quitWhenNoWindow || any_window_open())
        return;
    // Turned off before quit(), so that Hide and Close events during teardown schedule no further
    // checks. The lock is released now, so a new start is accepted while this process is still
    // finishing.
    m_quitWhenNoWindow = false;
    release_single_instance(m_lockSocket);
    m_lockSocket = -1;
    quit();
}

bool PelorinApplication::notify(QObject *receiver, QEvent *event)
{
    // A window that hides or closes may have been the last one open.
    if (m_quitWhenNoWindow && !m_windowCheckPending && (event->type() == QEvent::Hide || event->type() == QEvent::Close)
        && receiver->isWidgetType() && static_cast<QWidget *>(receiver)->isWindow()) {
        // The check runs on a later turn of the loop, after this event has been delivered. The
        // pending flag folds a burst of Hide and Close events into one check.
        m_windowCheckPending = true;
        QTimer::singleShot(0, this, &PelorinApplication::quit_if_no_window);
    }
    try {
        // An exception from any handler is logged and the event reported as unhandled (false)
        // instead of unwinding through Qt's event loop.
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        log::exception("Uncaught exception", e);
    } catch (...) {
        log::exception("Uncaught exception");
    }
    return false;
}

void PelorinApplication::hold_instance_lock(qintptr socket)
{
    m_lockSocket = socket;
}

void PelorinApplication::apply_look()
{
    setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette;
    palette.setColor(QPalette::Window, ui::style::window_background);
    palette.setColor(QPalette::WindowText, ui::style::window_text);
    palette.setColor(QPalette::Base, ui::style::field_background);
    palette.setColor(QPalette::AlternateBase, ui::style::alternate_field_background);
    palette.setColor(QPalette::Text, ui::style::window_text);
    palette.setColor(QPalette::Button, ui::style::window_background);
    palette.setColor(QPalette::ButtonText, ui::style::window_text);
    palette.setColor(QPalette::Highlight, ui::style::highlight);
    palette.setColor(QPalette::HighlightedText, ui::style::highlighted_text);
    // setColor above fills every colour group alike; disabled actions and
    // widgets need their own greyed colours to look disabled.
    const QColor disabledText = ui::style::disabled_text;
    for (const QPalette::ColorRole role :
        {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    palette.setColor(QPalette::Disabled, QPalette::Base, ui::style::window_background);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, ui::style::disabled_highlight);
    palette.setColor(QPalette::Disabled, QPalette::Light, ui::style::field_background);
    setPalette(palette);
    setStyleSheet(ui::style::progress_bar_style());
}

// The lock is a port: bind fails while another process listens on it, and that is how a second
// start is detected. On Windows, SO_EXCLUSIVEADDRUSE keeps other sockets from binding the same
// port.
qintptr ensure_single_instance()
{
#ifdef Q_OS_WIN
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return -1;
    BOOL exclusive = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&exclusive), sizeof(exclusive));
#else
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
#endif
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(config::SINGLE_INSTANCE_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(s, 1) != 0) {
#ifdef Q_OS_WIN
        ::closesocket(s);
#else
        ::close(s);
#endif
        return -1;
    }
    return static_cast<qintptr>(s);
}

void release_single_instance(qintptr socket)
{
    // -1 means no lock is held (never acquired or already released), so a second call does
    // nothing.
    if (socket < 0)
        return;
#ifdef Q_OS_WIN
    ::closesocket(static_cast<SOCKET>(socket));
#else
    ::close(static_cast<int>(socket));
#endif
}

} // namespace pelorin
