#pragma once

#include "util/log.h"

#include <exception>
#include <utility>

namespace pelorin::ui {

// Runs an action handler so that no exception leaves it: any exception is
// logged as "Uncaught exception" (with its type and message) and swallowed,
// leaving the window as the handler left it.
template<typename Handler> void guarded_call(Handler &&handler)
{
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception &e) {
        log::exception("Uncaught exception", e);
    } catch (...) {
        log::exception("Uncaught exception");
    }
}

} // namespace pelorin::ui
