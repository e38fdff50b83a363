/*
 * Backs the credential store with QtKeychain, running every job on one helper thread that is
 * started on first use. run_job first checks that a backend can be reached, then hands a lambda to
 * KeychainThread::run. run calls the lambda directly when already on the helper thread; otherwise
 * it blocks the caller through a BlockingQueuedConnection until the lambda returns. Inside, the
 * job is a stack object driven to completion by a local QEventLoop, and its error and data are
 * copied into a JobOutcome. read, write and remove turn that outcome into a return value or a
 * CredentialStoreError.
 */
#include "ai/keychain_credential_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <functional>

namespace pelorin {

namespace {

// The helper thread on which every QtKeychain job runs.
class KeychainThread
{
public:
    // The mutex makes creation happen once even under concurrent first calls. The context object
    // is the target whose queued calls execute on the helper thread.
    static QObject *context()
    {
        QMutexLocker lock(&s_mutex);
        if (!s_thread) {
            // An application object is required because stop is registered with qAddPostRoutine,
            // which runs when that object is destroyed.
            if (!QCoreApplication::instance())
                throw CredentialStoreError(QStringLiteral("The credential store needs a running application"), false);
            s_thread = new QThread;
            s_thread->setObjectName(QStringLiteral("pelorin-keychain"));
            s_context = new QObject;
            // The object is moved before the thread starts, so every event posted to it is handled
            // on the helper thread.
            s_context->moveToThread(s_thread);
            s_thread->start();
            qAddPostRoutine(&KeychainThread::stop);
        }
        return s_context;
    }

    static void run(const std::function<void()> &task)
    {
        QObject *target = context();
        // A blocking queued call from the target's own thread would deadlock, so a task already on
        // the helper thread runs inline.
        if (QThread::currentThread() == target->thread()) {
            task();
            return;
        }
        // The task and everything it captures by reference stay valid because the caller blocks
        // until it has run.
        QMetaObject::invokeMethod(target, task, Qt::BlockingQueuedConnection);
    }

private:
    // The thread is quit and joined before the context is deleted, so no event reaches a deleted
    // object. Resetting the pointers lets a later context() start a fresh thread.
    static void stop()
    {
        QMutexLocker lock(&s_mutex);
        if (!s_thread)
            return;
        s_thread->quit();
        s_thread->wait();
        delete s_context;
        delete s_thread;
        s_context = nullptr;
        s_thread = nullptr;
    }

    static inline QMutex s_mutex;
    static inline QThread *s_thread = nullptr;
    static inline QObject *s_context = nullptr;
};

// On Linux the Secret Service is reached over the session bus; without one,
// asking would only make the D-Bus library try to start a bus of its own.
void require_backend()
{
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    // A set bus address or an existing $XDG_RUNTIME_DIR/bus socket counts as reachable. Platforms
    // outside these two never throw here.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty() && QFileInfo(runtimeDir + QStringLiteral("/bus")).exists())
        return;
    throw CredentialStoreError(QStringLiteral("No D-Bus session bus: the Secret Service is not reachable"), true);
#endif
}

// text is filled only by a successful read.
struct JobOutcome
{
    QKeychain::Error error = QKeychain::NoError;
    QString error_text;
    QString text;
};

// Prepare sets the job's input before start, and Collect reads its results only when no error
// occurred. outcome is captured by reference, which holds because run blocks.
template<typename Job, typename Prepare, typename Collect>
JobOutcome run_job(const QString &service, const QString &account, Prepare prepare, Collect collect)
{
    require_backend();
    JobOutcome outcome;
    KeychainThread::run([&] {
        Job job(service);
        // The job lives on the lambda's stack, so auto-deletion is turned off to leave its
        // lifetime to scope.
        job.setAutoDelete(false);
        job.setKey(account);
        prepare(job);
        // The local loop keeps this thread processing events until finished quits it, turning the
        // asynchronous job into a blocking call.
        QEventLoop loop;
        QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
        job.start();
        loop.exec();
        outcome.error = job.error();
        outcome.error_text = job.errorString();
        if (outcome.error == QKeychain::NoError)
            collect(job, outcome);
    });
    return outcome;
}

[[noreturn]] void raise(const JobOutcome &outcome, const char *operation)
{
    // The boolean passed on is true only for NoBackendAvailable.
    throw CredentialStoreError(
        QStringLiteral("Credential store %1 failed: %2").arg(QLatin1String(operation), outcome.error_text),
        outcome.error == QKeychain::NoBackendAvailable);
}

} // namespace

std::optional<QString> KeychainCredentialStore::read(const QString &service, const QString &account)
{
    const JobOutcome outcome = run_job<QKeychain::ReadPasswordJob>(
        service, account, [](QKeychain::ReadPasswordJob &) {},
        [](QKeychain::ReadPasswordJob &job, JobOutcome &out) { out.text = job.textData(); });
    // A missing entry is an empty result, not an error.
    if (outcome.error == QKeychain::EntryNotFound)
        return std::nullopt;
    if (outcome.error != QKeychain::NoError)
        raise(outcome, "read");
    return outcome.text;
}

void KeychainCredentialStore::write(const QString &service, const QString &account, const QString &secret)
{
    const JobOutcome outcome = run_job<QKeychain::WritePasswordJob>(
        service, account, [&secret](QKeychain::WritePasswordJob &job) { job.setTextData(secret); },
        [](QKeychain::WritePasswordJob &, JobOutcome &) {});
    if (outcome.error != QKeychain::NoError)
        raise(outcome, "write");
}

void KeychainCredentialStore::remove(const QString &service, const QString &account)
{
    const JobOutcome outcome = run_job<QKeychain::DeletePasswordJob>(
        service, account, [](QKeychain::DeletePasswordJob &) {}, [](QKeychain::DeletePasswordJob &, JobOutcome &) {});
    // Deleting an entry that does not exist counts as success, so removing twice does not throw.
    if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound)
        raise(outcome, "delete");
}

} // namespace pelorin
