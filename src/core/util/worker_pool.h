#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pelorin {

// The one way the program splits work across threads. A WorkerPool keeps its
// threads between calls (the forward passes of the embedding model, so that a
// short query does not pay for starting threads); one caller uses them at a
// time, a second caller meanwhile gets threads of its own. split_range cuts a
// range of items into consecutive parts on threads started for the call.
class WorkerPool
{
public:
    // Keeps helpers threads beside the callers'.
    explicit WorkerPool(int helpers);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Runs work(rank) for every rank below threads at once, rank 0 on the
    // calling thread, and returns when all have finished; then rethrows the
    // first failure, if any.
    void run(int threads, const std::function<void(int)> &work);

    int helpers() const { return static_cast<int>(m_helpers.size()); }

    // The same on threads started for this call alone.
    static void run_on_new_threads(int threads, const std::function<void(int)> &work);

private:
    void serve(int rank);

    std::mutex m_use;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    const std::function<void(int)> *m_work = nullptr;
    int m_ranks = 0;
    int m_pending = 0;
    unsigned m_generation = 0;
    bool m_stopping = false;
    std::vector<std::exception_ptr> m_failures;
    std::vector<std::thread> m_helpers;
};

// Runs work(begin, end) over [0, count) cut into at most parts consecutive,
// nearly equal ranges, each on its own thread (the first on the calling
// thread), and returns when all have finished; then rethrows the first
// failure, if any. With one part (or count below 2) it runs here alone.
void split_range(std::ptrdiff_t count, int parts, const std::function<void(std::ptrdiff_t, std::ptrdiff_t)> &work);

// Threads that meet between the steps of one task. The steps take
// microseconds, so a thread first spins; when its companions are much later
// (the cores are busy with other work) it sleeps until the last one arrives.
class SpinBarrier
{
public:
    explicit SpinBarrier(int count);
    void arrive_and_wait();

private:
    const int m_count;
    std::atomic<int> m_arrived {0};
    std::atomic<unsigned> m_generation {0};
};

} // namespace pelorin
