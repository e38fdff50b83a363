#pragma once

#include <QtGlobal>

#include <atomic>

namespace pelorin {

// Shared by a build on a worker thread and the window that waits for it: the
// worker counts what it has done, the window reads the count for its progress
// and may ask the worker to stop.
struct BuildControl
{
    std::atomic<qint64> done {0};
    std::atomic<bool> cancelled {false};

    bool is_cancelled() const { return cancelled.load(std::memory_order_relaxed); }
    void step() { done.fetch_add(1, std::memory_order_relaxed); }
};

} // namespace pelorin
