#include "store/session.h"

#include "store/db_handler.h"
#include "store/engine.h"

#include <QMutexLocker>
#include <QSet>

#include <sqlite3.h>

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
    : m_engine(get_engine())
{
    m_db = m_engine->connect();
    QMutexLocker lock(&registryLock());
    openSessions().insert(this);
}

Session::~Session()
{
    {
        QMutexLocker lock(&registryLock());
        openSessions().remove(this);
    }
    close();
}

sqlite3 *Session::connection() const
{
    if (!m_db)
        throwClosed();
    return m_db;
}

Statement Session::prepare(std::string_view sql) const
{
    QMutexLocker lock(&m_mutex);
    sqlite3 *db = connection();
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        throw DatabaseError(std::string(sqlite3_errmsg(db)) + " (SQLite code " + std::to_string(rc) + ")");
    }
    return Statement(db, stmt);
}

void Session::exec(const char *sql) const
{
    QMutexLocker lock(&m_mutex);
    char *message = nullptr;
    const int rc = sqlite3_exec(connection(), sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw DatabaseError(text + " (SQLite code " + std::to_string(rc) + ")");
    }
}

void Session::begin()
{
    exec("BEGIN IMMEDIATE;");
    m_inTransaction = true;
}

void Session::commit()
{
    exec("COMMIT;");
    m_inTransaction = false;
}

void Session::rollback() noexcept
{
    QMutexLocker lock(&m_mutex);
    if (m_db && m_inTransaction && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
    m_inTransaction = false;
}

qint64 Session::last_insert_id() const
{
    QMutexLocker lock(&m_mutex);
    return sqlite3_last_insert_rowid(connection());
}

qint64 Session::changes() const
{
    QMutexLocker lock(&m_mutex);
    return sqlite3_changes64(connection());
}

bool Session::is_open() const
{
    QMutexLocker lock(&m_mutex);
    return m_db != nullptr;
}

void Session::close() noexcept
{
    rollback();
    QMutexLocker lock(&m_mutex);
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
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
