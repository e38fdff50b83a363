#pragma once

#include <QEventLoop>
#include <QTimer>

namespace pelorin {

// Waits ms milliseconds while still serving timers and network events (by
// default user input is held back); nothing for ms <= 0.
inline void pause_ms(int ms, QEventLoop::ProcessEventsFlags flags = QEventLoop::ExcludeUserInputEvents)
{
    if (ms <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(flags);
}

} // namespace pelorin
