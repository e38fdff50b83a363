/*
 * Warns over the parent and reports a refusal only when the library is read-only; otherwise it
 * does nothing.
 */
#include "common/read_only_guard.h"

#include "common/prompts.h"
#include "store/session.h"

namespace pelorin::ui {

bool refuse_when_read_only(QWidget *parent)
{
    if (!library_is_read_only())
        return false;
    Prompts::warning(parent, QStringLiteral("Read-only library"), QString::fromStdString(READ_ONLY_LIBRARY_MESSAGE));
    return true;
}

} // namespace pelorin::ui
