#pragma once

#include <QString>

#include <atomic>
#include <memory>

struct sqlite3;

namespace pelorin {

// The shared database engine: where the SQLite file lies and how a new
// connection is set up. There is no pool: every unit of work (Session) opens
// its own connection and closes it when it ends.
class Engine
{
public:
    explicit Engine(QString database_path);

    const QString &database_path() const { return m_databasePath; }

    // Opens a new connection with the per-connection settings applied.
    // Raises DatabaseError when the file cannot be opened.
    sqlite3 *connect() const;

    // The per-connection hook (WAL journal, NORMAL synchronous, foreign keys).
    void unregister_connect_hook() { m_hookRegistered = false; }

private:
    QString m_databasePath;
    std::atomic<bool> m_hookRegistered = true;
};

// How long a connection waits for a lock held by another connection.
inline constexpr int BUSY_TIMEOUT_MS = 5000;

// Returns the shared engine, creating it under the engine lock on first use
// from config::database_url(). Raises DatabaseError when the URL does not name
// an SQLite database or the engine cannot be created.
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
