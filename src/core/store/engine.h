#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <string_view>

struct sqlite3;

namespace pelorin {

// Which database engine holds the library.
enum class EngineKind { Sqlite, Postgres };

// One prepared statement of an engine; Statement forwards to it. Parameters
// are numbered from 1, result columns from 0. A parameter left unbound is NULL.
class StatementBackend
{
public:
    virtual ~StatementBackend() = default;

    virtual void bind_text(int index, const QString &value) = 0;
    virtual void bind_int64(int index, qint64 value) = 0;
    virtual void bind_bool(int index, bool value) = 0;
    virtual void bind_blob(int index, const QByteArray &value) = 0;
    virtual void bind_null(int index) = 0;

    // True when a row is ready, false when done. Raises DatabaseError.
    virtual bool step() = 0;
    // Back to before the first step, with every parameter unbound.
    virtual void reset() = 0;

    virtual bool is_null(int column) const = 0;
    virtual QString text(int column) const = 0;
    virtual qint64 int64(int column) const = 0;
    virtual double real(int column) const = 0;
    virtual QByteArray blob(int column) const = 0;
    // The bytes of a text or blob value, valid until the next step.
    virtual int bytes(int column) const = 0;
    virtual const void *blob_data(int column) const = 0;
};

// One open connection of an engine; Session forwards to it. Each is used by
// one unit of work at a time.
class Connection
{
public:
    virtual ~Connection() = default;

    virtual std::unique_ptr<StatementBackend> prepare(std::string_view sql) = 0;
    // One or more statements that take no parameters.
    virtual void exec(const char *sql) = 0;
    // Begins a transaction that holds the write lock (a writer waits for
    // another writer instead of failing half-way).
    virtual void begin() = 0;
    virtual void commit() = 0;
    // Rolls back an open transaction; nothing when none is open.
    virtual void rollback() noexcept = 0;
    // The id given to the row that the last insert added.
    virtual qint64 last_insert_id() = 0;
    // Rows changed by the last statement.
    virtual qint64 changes() = 0;
    // Whether a table (or view) of that name is visible on this connection.
    virtual bool table_exists(const char *name) = 0;
};

// The shared database engine: how a connection to the library is opened.
class Engine
{
public:
    virtual ~Engine() = default;

    virtual EngineKind kind() const = 0;
    // The SQLite file; empty for a database server.
    virtual QString database_path() const { return QString(); }
    // Where the library is, fit for messages (a password shows as "***").
    virtual QString display_name() const = 0;

    // Opens a connection ready for use. Raises DatabaseError when the
    // database cannot be reached.
    virtual std::unique_ptr<Connection> connect() = 0;
    // Takes back the connection of a unit of work that ended; an engine may
    // keep it for the next one. The default closes it.
    virtual void release(std::unique_ptr<Connection> connection) noexcept { connection.reset(); }
    // Closes what the engine keeps (idle connections). Never raises.
    virtual void dispose() noexcept { }
    // Stops applying the per-connection settings to new connections.
    virtual void unregister_connect_hook() { }
    // Whether this account may only read the library (found when it opens).
    virtual bool read_only() const { return false; }
    virtual void set_read_only(bool) { }
};

// The SQLite engine: the library is one file, and every unit of work opens
// its own connection to it (no pool).
class SqliteEngine final : public Engine
{
public:
    explicit SqliteEngine(QString database_path);

    EngineKind kind() const override { return EngineKind::Sqlite; }
    QString database_path() const override { return m_databasePath; }
    QString display_name() const override { return m_databasePath; }
    std::unique_ptr<Connection> connect() override;
    void dispose() noexcept override;
    // The per-connection hook (WAL journal, NORMAL synchronous, foreign keys).
    void unregister_connect_hook() override { m_hookRegistered = false; }

private:
    QString m_databasePath;
    std::atomic<bool> m_hookRegistered = true;
};

// How long an SQLite connection waits for a lock held by another connection.
inline constexpr int BUSY_TIMEOUT_MS = 5000;

// Returns the shared engine, creating it under the engine lock on first use
// from config::database_url(): "sqlite:///..." opens the SQLite engine,
// "postgresql://..." (or "postgres://...") the PostgreSQL engine. Raises
// DatabaseError when the URL names neither or the engine cannot be created.
std::shared_ptr<Engine> get_engine();

// Closes every open unit of work and releases the engine; a later
// get_engine() creates a new one. Never raises; safe to call repeatedly.
void dispose_engine();

// The SQLite file path named by an "sqlite:///..." URL; empty text when the
// URL names no file (an in-memory database).
QString sqlite_path_from_url(const QString &url);

// Runs the per-connection settings on a new connection: first a read of the
// schema (so that nothing is written to a file that is not a database), then
// the three PRAGMAs. A failure is logged and the connection is used as it is.
void sqlite_on_connect(sqlite3 *db);

} // namespace pelorin
