/*
 * Runs a job on a private one-thread pool while a local event loop keeps the interface responsive.
 * Any exception the job threw is then rethrown on the caller's thread.
 */
#include "common/worker_wait.h"

#include <QEventLoop>
#include <QFuture>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace pelorin::ui {

void run_on_worker_serving_events(const std::function<void()> &job, int poll_ms)
{
    std::exception_ptr failure;
    {
        QThreadPool pool;
        pool.setMaxThreadCount(1);
        QFuture<void> future = QtConcurrent::run(&pool, [&job, &failure] {
            try {
                job();
            } catch (...) {
                failure = std::current_exception();
            }
        });

        // A job that has already finished needs no event loop. Otherwise a timer polls the future
        // and quits the loop once it is done.
        if (!future.isFinished()) {
            QEventLoop loop;
            QTimer poll;
            poll.setInterval(poll_ms);
            QObject::connect(&poll, &QTimer::timeout, &loop, [&loop, &future] {
                if (future.isFinished())
                    loop.quit();
            });
            poll.start();
            loop.exec();
        }
        pool.waitForDone();
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace pelorin::ui
