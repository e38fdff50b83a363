/*
 * Runs one task on several threads at once. A WorkerPool starts its helper threads in its
 * constructor, and serve is each helper's loop. run publishes the work pointer, the rank count and
 * a new generation under m_mutex, wakes the helpers, does rank 0 itself, and waits on m_done until
 * m_pending reaches zero. A caller that finds the pool busy, or asks for more threads than it
 * holds, falls back to run_on_new_threads. split_range cuts a range across threads of its own, and
 * SpinBarrier lets threads meet between steps by spinning, then sleeping.
 */
#include "util/worker_pool.h"

#include <algorithm>
#include <chrono>

namespace pelorin {

namespace {

void rethrow_first(const std::vector<std::exception_ptr> &failures)
{
    for (const auto &f : failures)
        if (f)
            std::rethrow_exception(f);
}

} // namespace

WorkerPool::WorkerPool(int helpers)
{
    // A negative count reserves nothing and starts no helper; helper ranks run from 1, because
    // rank 0 is always the caller's.
    m_helpers.reserve(static_cast<std::size_t>(std::max(helpers, 0)));
    for (int rank = 1; rank <= helpers; ++rank)
        m_helpers.emplace_back([this, rank] { serve(rank); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Raising the generation is what ends each helper's wait, and serve checks m_stopping
        // before taking any work.
        ++m_generation;
    }
    m_wake.notify_all();
    for (auto &h : m_helpers)
        h.join();
}

void WorkerPool::run(int threads, const std::function<void(int)> &work)
{
    // try_to_lock spares a second caller from waiting, because it gets new threads instead. With 3
    // helpers, run(5, ...) would need 4 and also takes new threads.
    std::unique_lock use(m_use, std::try_to_lock);
    if (!use.owns_lock() || threads - 1 > static_cast<int>(m_helpers.size())) {
        run_on_new_threads(threads, work);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_work = &work;
        m_ranks = threads;
        // Counts helpers only, because rank 0's outcome is stored after the wait. With threads = 1
        // no helper works and the wait returns at once.
        m_pending = threads - 1;
        m_failures.assign(static_cast<std::size_t>(threads), nullptr);
        ++m_generation;
    }
    if (threads > 1)
        m_wake.notify_all();
    std::exception_ptr failure;
    try {
        work(0);
    } catch (...) {
        failure = std::current_exception();
    }
    std::unique_lock lock(m_mutex);
    // m_work points at the caller's function, so run must not return while any helper may still
    // call it.
    m_done.wait(lock, [this] { return m_pending == 0; });
    m_failures[0] = failure;
    m_work = nullptr;
    rethrow_first(m_failures);
}

void WorkerPool::serve(int rank)
{
    unsigned seen = 0;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_generation != seen; });
        seen = m_generation;
        if (m_stopping)
            return;
        // Helpers ranked beyond this call's threads note the generation and sleep again.
        if (rank >= m_ranks)
            continue;
        const std::function<void(int)> *work = m_work;
        // The lock is released during the work so that other helpers can start and the caller can
        // wait.
        lock.unlock();
        std::exception_ptr failure;
        try {
            (*work)(rank);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        m_failures[static_cast<std::size_t>(rank)] = failure;
        // The last helper to finish wakes run.
        if (--m_pending == 0)
            m_done.notify_one();
    }
}

void WorkerPool::run_on_new_threads(int threads, const std::function<void(int)> &work)
{
    // At least one slot, since rank 0 runs even when threads is 0 or less.
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(std::max(threads, 1)));
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<std::size_t>(std::max(threads - 1, 0)));
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back([&, t] {
            try {
                work(t);
            } catch (...) {
                failures[static_cast<std::size_t>(t)] = std::current_exception();
            }
        });
    try {
        work(0);
    } catch (...) {
        failures[0] = std::current_exception();
    }
    for (auto &h : helpers)
        h.join();
    rethrow_first(failures);
}

SpinBarrier::SpinBarrier(int count)
    : m_count(count)
{
}

void SpinBarrier::arrive_and_wait()
{
    const unsigned generation = m_generation.load(std::memory_order_acquire);
    // The last arrival resets the count before advancing the generation, so the threads it
    // releases count into the next round from zero.
    if (m_arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == m_count) {
        m_arrived.store(0, std::memory_order_relaxed);
        m_generation.fetch_add(1, std::memory_order_release);
        m_generation.notify_all();
        return;
    }
    // Waking a sleeping thread takes tens of microseconds, as long as a
    // step itself, so a thread spins for a fifth of a millisecond first.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    for (int spins = 1;; ++spins) {
        if (m_generation.load(std::memory_order_acquire) != generation)
            return;
        // The clock is read only every 256 spins to keep each spin cheap.
        if (spins % 256 == 0 && std::chrono::steady_clock::now() > give_up)
            break;
    }
    // wait can return spuriously, so the generation is checked again each time.
    while (m_generation.load(std::memory_order_acquire) == generation)
        m_generation.wait(generation, std::memory_order_acquire);
}

void split_range(std::ptrdiff_t count, int parts, const std::function<void(std::ptrdiff_t, std::ptrdiff_t)> &work)
{
    // parts is clamped to 1 to count, so no thread gets an empty range; a count of 0 or 1 runs
    // work(0, count) here.
    const int used = static_cast<int>(std::clamp<std::ptrdiff_t>(parts, 1, std::max<std::ptrdiff_t>(count, 1)));
    if (used == 1) {
        work(0, count);
        return;
    }
    WorkerPool::run_on_new_threads(used, [&](int rank) {
        // The bounds come from integer division: a count of 10 over 3 parts gives [0,3), [3,6) and
        // [6,10).
        const std::ptrdiff_t begin = count * rank / used;
        const std::ptrdiff_t end = count * (rank + 1) / used;
        if (begin < end)
            work(begin, end);
    });
}

} // namespace pelorin
