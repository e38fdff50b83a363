/*
 * Wraps one engine connection per Session and keeps a process-wide registry of live sessions, so
 * that disposal can close them all. Every Session call locks the session's mutex before it touches
 * the connection. After close() hands the connection back to the engine, connection() raises "The
 * unit of work is closed" for any later call. The free functions read or set the shared engine's
 * read-only flag and probe whether the library can be reached.
 */
#include "store/session.h"

#include "store/db_handler.h"
#include "store/engine.h"
#include "util/log.h"

#include <QMutexLocker>
#include <QSet>

namespace pelorin {
namespace {

QMutex &registryLock()
{
    static QMutex mutex;
    return mutex;
}

QSet<Session *> &openSessions()
{
    static QSet<Session *> sessions;
    return sessions;
}

[[noreturn]] void throwClosed()
{
    throw DatabaseError("The unit of work is closed");
}

} // namespace

Session::Session()
    : Session(get_engine())
{
}

Session::Session(std::shared_ptr<Engine> engine)
    : m_engine(std::move(engine))
{
    // The connection is opened before registration, so a failed connect raises without the session
    // ever entering the registry.
    m_connection = m_engine->connect();
    QMutexLocker lock(&registryLock());
    openSessions().insert(this);
}

Session::~Session()
{
    {
        // The session is removed from the registry before it closes; this waits for any
        // close_all_sessions pass to finish, since that pass holds the same lock.
        QMutexLocker lock(&registryLock());
        openSessions().remove(this);
    }
    close();
}

Connection &Session::connection() const
{
    if (!m_connection)
        throwClosed();
    return *m_connection;
}

Statement Session::prepare(std::string_view sql) const
{
    QMutexLocker lock(&m_mutex);
    return Statement(connection().prepare(sql));
}

void Session::exec(const char *sql) const
{
    QMutexLocker lock(&m_mutex);
    connection().exec(sql);
}

void Session::begin()
{
    QMutexLocker lock(&m_mutex);
    connection().begin();
    m_inTransaction = true;
}

void Session::commit()
{
    QMutexLocker lock(&m_mutex);
    connection().commit();
    m_inTransaction = false;
}

// The connection is only asked to roll back between begin() and commit(); the flag is cleared even
// when the session is already closed.
void Session::rollback() noexcept
{
    QMutexLocker lock(&m_mutex);
    if (m_connection && m_inTransaction)
        m_connection->rollback();
    m_inTransaction = false;
}

qint64 Session::last_insert_id() const
{
    QMutexLocker lock(&m_mutex);
    return connection().last_insert_id();
}

qint64 Session::changes() const
{
    QMutexLocker lock(&m_mutex);
    return connection().changes();
}

bool Session::table_exists(const char *name) const
{
    QMutexLocker lock(&m_mutex);
    return connection().table_exists(name);
}

bool Session::is_open() const
{
    QMutexLocker lock(&m_mutex);
    return m_connection != nullptr;
}

void Session::close() noexcept
{
    // rollback() takes and releases m_mutex itself, so it must run before the lock below; locking
    // first would deadlock on the non-recursive mutex.
    rollback();
    QMutexLocker lock(&m_mutex);
    // A second close finds m_connection empty and does nothing, so the destructor's close after
    // close_all_sessions is harmless.
    if (m_connection)
        m_engine->release(std::move(m_connection));
}

bool library_is_read_only()
{
    try {
        return get_engine()->read_only();
    } catch (const std::exception &) {
        return false;
    }
}

void detect_write_access(Session &session)
{
    if (session.engine_kind() != EngineKind::Postgres)
        return;
    Statement query = session.prepare("SELECT has_table_privilege('journal_reviews', 'INSERT') "
                                      "AND has_table_privilege('journal_reviews', 'UPDATE') "
                                      "AND has_table_privilege('journal_reviews', 'DELETE');");
    // All three privileges must hold, and a missing row counts as not writable.
    const bool writable = query.step() && query.int64(0) != 0;
    get_engine()->set_read_only(!writable);
    if (!writable)
        log::info("The library is read-only for this account.");
}

std::optional<QString> library_unreachable_reason()
{
    try {
        Session session;
        session.exec("SELECT 1;");
        return std::nullopt;
    } catch (const std::exception &e) {
        // Any failure, including an engine that cannot be made, becomes the returned message.
        return QString::fromUtf8(e.what());
    }
}

void close_all_sessions()
{
    // Held while closing, so that no unit of work is destroyed meanwhile.
    QMutexLocker lock(&registryLock());
    for (Session *session : std::as_const(openSessions()))
        session->close();
}

int open_session_count()
{
    QMutexLocker lock(&registryLock());
    return static_cast<int>(openSessions().size());
}

} // namespace pelorin
