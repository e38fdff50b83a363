/*
 * Implements SQLite connections and statements behind the Connection and StatementBackend
 * interfaces. SqliteEngine::connect opens a fresh database handle for each unit of work,
 * configures it and wraps it in a SqliteConnection. That connection prepares SqliteStatement
 * objects, which share its handle. SQLite failures become DatabaseError carrying SQLite's message
 * and numeric code. Each statement finalizes its own sqlite3_stmt, and connections close with
 * close_v2, so the two may be destroyed in either order.
 */
#include "store/db_handler.h"
#include "store/engine.h"
#include "store/fulltext_hits.h"

#include <QFile>

#include <sqlite3.h>

#include <string>

namespace pelorin {
namespace {

// The message and the code are joined, for example "no such table: x (SQLite code 1)".
[[noreturn]] void throwSqlite(const std::string &message, int rc)
{
    throw DatabaseError(message + " (SQLite code " + std::to_string(rc) + ")");
}

class SqliteStatement final : public StatementBackend
{
public:
    SqliteStatement(sqlite3 *db, sqlite3_stmt *stmt) noexcept
        : m_db(db)
        , m_stmt(stmt)
    {
    }
    ~SqliteStatement() override { sqlite3_finalize(m_stmt); }
    Q_DISABLE_COPY_MOVE(SqliteStatement)

    void bind_text(int index, const QString &value) override
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, because utf8 is destroyed when this
        // function returns.
        const QByteArray utf8 = value.toUtf8();
        check(sqlite3_bind_text64(
            m_stmt, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8));
    }
    void bind_int64(int index, qint64 value) override { check(sqlite3_bind_int64(m_stmt, index, value)); }
    void bind_bool(int index, bool value) override { check(sqlite3_bind_int(m_stmt, index, value ? 1 : 0)); }
    void bind_blob(int index, const QByteArray &value) override
    {
        // The blob is copied too, since the caller's QByteArray may change or go away after
        // binding.
        check(sqlite3_bind_blob64(
            m_stmt, index, value.constData(), static_cast<sqlite3_uint64>(value.size()), SQLITE_TRANSIENT));
    }
    void bind_null(int index) override { check(sqlite3_bind_null(m_stmt, index)); }

    bool step() override
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        // errmsg on the handle gives the detailed text; without a handle, errstr gives only the
        // generic text for the code.
        throwSqlite(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc), rc);
    }
    void reset() override
    {
        // reset keeps the compiled statement for another run, and clear_bindings sets every
        // parameter back to NULL so that a skipped bind does not reuse the previous value.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

    bool is_null(int column) const override { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    QString text(int column) const override
    {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        // A NULL value gives a null QString, so callers that must tell NULL from empty text check
        // is_null first.
        if (!data)
            return QString();
        // The length is read after column_text, so it counts the converted UTF-8 bytes and keeps
        // any embedded NUL.
        return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
    }
    qint64 int64(int column) const override { return sqlite3_column_int64(m_stmt, column); }
    double real(int column) const override { return sqlite3_column_double(m_stmt, column); }
    QByteArray blob(int column) const override
    {
        const void *data = sqlite3_column_blob(m_stmt, column);
        // SQLite also returns a null pointer for a zero-length blob, so both cases give an empty
        // QByteArray.
        if (!data)
            return QByteArray();
        return QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(m_stmt, column));
    }
    int bytes(int column) const override { return sqlite3_column_bytes(m_stmt, column); }
    // The pointer stays valid only until the next step, reset or finalize of this statement.
    const void *blob_data(int column) const override { return sqlite3_column_blob(m_stmt, column); }

private:
    void check(int rc) const
    {
        if (rc != SQLITE_OK)
            throw DatabaseError(std::string("Binding a parameter failed: ") + sqlite3_errstr(rc));
    }

    sqlite3 *m_db;
    sqlite3_stmt *m_stmt;
};

class SqliteConnection final : public Connection
{
public:
    explicit SqliteConnection(sqlite3 *db) noexcept
        : m_db(db)
    {
    }
    // Statements still alive stay safe to finalise: close_v2 defers.
    ~SqliteConnection() override { sqlite3_close_v2(m_db); }
    Q_DISABLE_COPY_MOVE(SqliteConnection)

    std::unique_ptr<StatementBackend> prepare(std::string_view sql) override
    {
        sqlite3_stmt *stmt = nullptr;
        // Only the first statement in sql is compiled, and any text after it is ignored; the
        // explicit size means no terminating NUL is needed.
        const int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            throwSqlite(sqlite3_errmsg(m_db), rc);
        }
        return std::make_unique<SqliteStatement>(m_db, stmt);
    }

    void exec(const char *sql) override
    {
        char *message = nullptr;
        const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            // The message is copied before sqlite3_free releases SQLite's buffer.
            const std::string text = message ? message : sqlite3_errstr(rc);
            sqlite3_free(message);
            throwSqlite(text, rc);
        }
    }

    // BEGIN IMMEDIATE: takes the write lock at once.
    void begin() override { exec("BEGIN IMMEDIATE;"); }
    void commit() override { exec("COMMIT;"); }
    void rollback() noexcept override
    {
        // get_autocommit is zero only inside a transaction, so ROLLBACK is sent only then; its
        // result is ignored to keep the function noexcept.
        if (!sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
    qint64 last_insert_id() override { return sqlite3_last_insert_rowid(m_db); }
    // Counts the rows changed by the most recent INSERT, UPDATE or DELETE on this handle.
    qint64 changes() override { return sqlite3_changes64(m_db); }
    bool table_exists(const char *name) override
    {
        std::unique_ptr<StatementBackend> query
            = prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?;");
        query->bind_text(1, QString::fromUtf8(name));
        return query->step();
    }

private:
    sqlite3 *m_db;
};

} // namespace

SqliteEngine::SqliteEngine(QString database_path)
    : m_databasePath(std::move(database_path))
{
}

std::unique_ptr<Connection> SqliteEngine::connect()
{
    sqlite3 *db = nullptr;
    const QByteArray path = QFile::encodeName(m_databasePath);
    // Serialized mode: disposal may close a unit of work from another thread.
    const int rc = sqlite3_open_v2(
        path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // On failure SQLite may still return a handle that holds the error text; the handle is
        // closed either way, and close_v2 accepts null.
        const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw DatabaseError("Cannot open database " + m_databasePath.toStdString() + ": " + message);
    }
    sqlite3_extended_result_codes(db, 1);
    // A writer blocked by another waits up to BUSY_TIMEOUT_MS before its statement fails as busy.
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    register_fulltext_functions(db);
    // sqlite_on_connect is applied to the new handle only when m_hookRegistered is set.
    if (m_hookRegistered)
        sqlite_on_connect(db);
    return std::make_unique<SqliteConnection>(db);
}

void SqliteEngine::dispose() noexcept
{
    // No pool: connections belong to units of work.
    sqlite3_release_memory(1 << 30);
}

} // namespace pelorin
