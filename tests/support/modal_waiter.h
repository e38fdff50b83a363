#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace pelorin::testing {

// Runs action on the next modal window of type T once the event loop shows
// it (polling every few milliseconds for up to about five seconds). Use it
// before the call that runs the window with exec(); call
// cancel_modal_waiters() when a test ends.
template<typename T> void on_next_modal(std::function<void(T *)> action)
{
    auto *timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("modalWaiter"));
    timer->setInterval(5);
    auto attempts = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, attempts, action = std::move(action)] {
        T *window = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!window && ++*attempts < 1000)
            return;
        timer->stop();
        timer->deleteLater();
        if (window)
            action(window);
    });
    timer->start();
}

// Drops every waiter that has not run yet, so that none outlives its test.
inline void cancel_modal_waiters()
{
    const QList<QTimer *> waiters = qApp->findChildren<QTimer *>(QStringLiteral("modalWaiter"));
    for (QTimer *timer : waiters)
        delete timer;
}

} // namespace pelorin::testing
