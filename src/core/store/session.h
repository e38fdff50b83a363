#pragma once

#include "store/db_handler.h"
#include "store/engine.h"
#include "store/statement.h"

#include <QMutex>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin {

// What a write that this account may not do is refused with.
inline const std::string READ_ONLY_LIBRARY_MESSAGE = "The library is read-only for this account.";

// Raised when the database refuses a write for want of privileges.
class ReadOnlyLibraryError : public DatabaseError
{
public:
    using DatabaseError::DatabaseError;
};

// A unit of work: one connection of the shared engine, opened by the
// constructor and closed (handed back to the engine) by the destructor on
// every path. A transaction
// begun with begin() and neither committed nor rolled back is rolled back
// when the unit of work closes.
class Session
{
public:
    // Binds to the shared engine (creating it if needed) and opens a
    // connection. Raises DatabaseError on failure.
    Session();
    // The same on a given engine instead of the shared one (a library other
    // than the program's own, as when one library is copied into another).
    explicit Session(std::shared_ptr<Engine> engine);
    ~Session();
    Q_DISABLE_COPY_MOVE(Session)

    Statement prepare(std::string_view sql) const;
    // Runs one or more statements that take no parameters.
    void exec(const char *sql) const;

    // Takes the write lock at once (SQLite: BEGIN IMMEDIATE), so a writer
    // waits for another writer instead of failing half-way.
    void begin();
    void commit();
    void rollback() noexcept;
    bool in_transaction() const { return m_inTransaction; }

    qint64 last_insert_id() const;
    qint64 changes() const;
    // Whether a table of that name exists in the library's database.
    bool table_exists(const char *name) const;
    EngineKind engine_kind() const { return m_engine->kind(); }

    bool is_open() const;
    // Rolls back an open transaction and closes the connection. Statements
    // still alive stay safe to finalise.
    void close() noexcept;

private:
    Connection &connection() const;

    std::shared_ptr<Engine> m_engine;
    mutable QMutex m_mutex;
    std::unique_ptr<Connection> m_connection;
    bool m_inTransaction = false;
};

// Whether the library may only be read with this account (PostgreSQL: the
// role lacks INSERT, UPDATE or DELETE on the articles; found when the
// library opens). False when no engine can be made.
bool library_is_read_only();
// Records whether the account may write, from its table privileges on the
// server (nothing on SQLite).
void detect_write_access(Session &session);
// Whether the library can be reached now: nothing when it can, else a
// message naming the server (password masked). Opens a unit of work, so a
// broken connection is replaced on the way.
std::optional<QString> library_unreachable_reason();

// Closes every unit of work that is still open (used by disposal).
void close_all_sessions();
// Number of units of work currently open.
int open_session_count();

} // namespace pelorin
