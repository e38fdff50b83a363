#include "util/worker_pool.h"

#include <QTest>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace pelorin;

// The threads a model keeps for its forward passes: every rank runs once
// per call, a failure reaches the caller and leaves the pool usable, two
// callers at once both finish, and a barrier holds every thread until all
// have arrived.
class TestWorkerPool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void run_givesEveryRankOneTurnPerCall()
    {
        WorkerPool pool(3);
        for (int call = 0; call < 500; ++call) {
            const int threads = 1 + call % 4;
            std::atomic<int> turns[4] = {};
            pool.run(threads, [&](int rank) { ++turns[rank]; });
            for (int rank = 0; rank < 4; ++rank)
                QCOMPARE(turns[rank].load(), rank < threads ? 1 : 0);
        }
    }

    void run_rethrowsAFailureAndStaysUsable()
    {
        WorkerPool pool(1);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, pool.run(2, [](int rank) {
            if (rank == 1)
                throw std::runtime_error("helper failed");
        }));
        std::atomic<int> sum {0};
        pool.run(2, [&](int rank) { sum += rank + 1; });
        QCOMPARE(sum.load(), 3);
        // More threads than the pool keeps: started for the call.
        sum = 0;
        pool.run(4, [&](int rank) { sum += rank + 1; });
        QCOMPARE(sum.load(), 10);
    }

    void run_fromTwoCallersAtOnce_finishesBoth()
    {
        WorkerPool pool(1);
        std::atomic<int> sums[2] = {};
        const auto caller = [&](int which) {
            for (int i = 0; i < 200; ++i)
                pool.run(2, [&](int rank) { sums[which] += rank + 1; });
        };
        std::thread other(caller, 1);
        caller(0);
        other.join();
        QCOMPARE(sums[0].load(), 600);
        QCOMPARE(sums[1].load(), 600);
    }

    void barrier_holdsEveryThreadUntilAllArrive()
    {
        constexpr int THREADS = 3;
        constexpr int PHASES = 2000;
        SpinBarrier barrier(THREADS);
        std::atomic<int> arrived {0};
        std::atomic<bool> early {false};
        WorkerPool::run_on_new_threads(THREADS, [&](int) {
            for (int phase = 1; phase <= PHASES; ++phase) {
                ++arrived;
                barrier.arrive_and_wait();
                if (arrived.load() < phase * THREADS)
                    early = true;
                barrier.arrive_and_wait();
            }
        });
        QVERIFY(!early.load());
        QCOMPARE(arrived.load(), THREADS * PHASES);
    }
};

QTEST_GUILESS_MAIN(TestWorkerPool)
#include "tst_worker_pool.moc"
