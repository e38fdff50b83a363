#include "store/statement.h"

#include "store/db_handler.h"

#include <sqlite3.h>

#include <utility>

namespace pelorin {

Statement::Statement(sqlite3 *db, sqlite3_stmt *stmt) noexcept
    : m_db(db)
    , m_stmt(stmt)
{
}

Statement::~Statement()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

Statement::Statement(Statement &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
    , m_stmt(std::exchange(other.m_stmt, nullptr))
{
}

Statement &Statement::operator=(Statement &&other) noexcept
{
    if (this != &other) {
        if (m_stmt)
            sqlite3_finalize(m_stmt);
        m_db = std::exchange(other.m_db, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
    }
    return *this;
}

void Statement::check_bind(int rc) const
{
    if (rc != SQLITE_OK)
        throw DatabaseError(std::string("Binding a parameter failed: ") + sqlite3_errstr(rc));
}

Statement &Statement::bind(int index, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    check_bind(sqlite3_bind_text64(
        m_stmt, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement &Statement::bind(int index, const std::optional<QString> &value)
{
    return value ? bind(index, *value) : bind_null(index);
}

Statement &Statement::bind(int index, qint64 value)
{
    check_bind(sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

Statement &Statement::bind_bool(int index, bool value)
{
    check_bind(sqlite3_bind_int(m_stmt, index, value ? 1 : 0));
    return *this;
}

Statement &Statement::bind_blob(int index, const QByteArray &value)
{
    check_bind(sqlite3_bind_blob64(
        m_stmt, index, value.constData(), static_cast<sqlite3_uint64>(value.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bind_null(int index)
{
    check_bind(sqlite3_bind_null(m_stmt, index));
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    const char *message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
    throw DatabaseError(std::string(message) + " (SQLite code " + std::to_string(rc) + ")");
}

void Statement::run()
{
    while (step()) { }
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

bool Statement::is_null(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

QString Statement::text(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    if (!data)
        return QString();
    return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
}

std::optional<QString> Statement::optional_text(int column) const
{
    if (is_null(column))
        return std::nullopt;
    return text(column);
}

qint64 Statement::int64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

std::optional<qint64> Statement::optional_int64(int column) const
{
    if (is_null(column))
        return std::nullopt;
    return int64(column);
}

std::optional<bool> Statement::optional_bool(int column) const
{
    if (is_null(column))
        return std::nullopt;
    return int64(column) != 0;
}

QByteArray Statement::blob(int column) const
{
    const void *data = sqlite3_column_blob(m_stmt, column);
    if (!data)
        return QByteArray();
    return QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(m_stmt, column));
}

int Statement::bytes(int column) const
{
    return sqlite3_column_bytes(m_stmt, column);
}

const void *Statement::blob_data(int column) const
{
    return sqlite3_column_blob(m_stmt, column);
}

} // namespace pelorin
