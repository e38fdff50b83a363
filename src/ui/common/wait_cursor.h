#pragma once

#include <QApplication>

namespace pelorin::ui {

// Shows the wait cursor for as long as the object lives.
class WaitCursor final
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    Q_DISABLE_COPY_MOVE(WaitCursor)
};

} // namespace pelorin::ui
