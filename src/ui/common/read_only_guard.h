#pragma once

class QWidget;

namespace pelorin::ui {

// Before a change to the library (add, edit, flag, delete): when this account
// may only read it, says so over parent and returns true (refused).
bool refuse_when_read_only(QWidget *parent);

} // namespace pelorin::ui
