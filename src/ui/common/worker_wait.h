#pragma once

#include <functional>

namespace pelorin::ui {

// Runs job on a pool of exactly one worker thread, created for this call,
// while the interface thread keeps processing events and checks for the end
// every poll_ms. The worker has finished when this returns; an exception
// thrown by job is raised here, on the calling thread.
void run_on_worker_serving_events(const std::function<void()> &job, int poll_ms = 50);

} // namespace pelorin::ui
