/*
 * Runs the store's statements on a PostgreSQL server through libpq, behind the same Connection and
 * StatementBackend interfaces used for SQLite. PostgresEngine parses the URL once to learn the
 * password, opens connections (checking the server version and applying session settings) and
 * keeps up to four idle ones for reuse. Each PostgresConnection gives its statements a shared
 * Lease; when a unit of work ends the lease is replaced, so statements still holding the old one
 * fail as closed instead of reaching a connection that may now serve other work. Statements
 * rewrite "?" placeholders to "$n" and send parameters through PQexecParams. When the connection
 * has broken and no transaction work would be lost, a statement is sent once more on a fresh
 * connection.
 */
#include "store/postgres_engine.h"

#include "config/config.h"
#include "store/db_handler.h"
#include "store/session.h"
#include "util/log.h"

#include <libpq-fe.h>

#include <QMutexLocker>
#include <QScopeGuard>
#include <QSet>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

namespace pelorin {
namespace {

// Type ids of the PostgreSQL catalogue (pg_type.oid) that the store reads
// or sends.
constexpr Oid BOOL_OID = 16;
// Bytea parameters go out in binary format under this type; bytea results come back as escaped
// text and are unescaped in decoded().
constexpr Oid BYTEA_OID = 17;
// Also used for bool bindings, which are sent as the text "1" or "0".
constexpr Oid INT8_OID = 20;

// At most this many idle connections are kept for the next units of work.
constexpr std::size_t MAX_IDLE_CONNECTIONS = 4;

// Replaces each occurrence of the password with "***" and trims trailing newlines and spaces from
// libpq's message text. Example: password "pw" and message "auth pw failed\n" give "auth ***
// failed".
std::string scrubbed(std::string message, const std::string &password)
{
    if (!password.empty()) {
        // The next search starts just after the inserted "***", which is three characters long, so
        // the replacement is never scanned again.
        for (std::size_t at = message.find(password); at != std::string::npos; at = message.find(password, at + 3))
            message.replace(at, password.size(), "***");
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

// A notice processor that drops server notices, so libpq does not print them to standard error.
void ignoreNotice(void *, const char *) { }

// What the statements of one unit of work share with its connection: the
// server connection (null once the unit of work ended) and the rows the last
// statement changed.
struct Lease
{
    // Set to null by endLease(); statements check it before sending.
    PGconn *conn = nullptr;
    // Kept so that error messages raised through this lease can be masked.
    std::string password;
    std::string server; // the server's name for messages, password masked
    // Rows affected by the last insert, update or delete; other statements leave it unchanged (see
    // checkResult).
    qint64 changes = 0;
    // A transaction is open, and whether a statement in it has already run:
    // a broken connection is only replaced while nothing would be lost.
    bool inTransaction = false;
    bool didWork = false;
    // Opens the connection again after it broke; false when the server
    // cannot be reached (why then says what libpq said).
    std::function<bool(std::string &why)> reconnect;
    // Serialises use of the connection and of these fields among the statements that share the
    // lease.
    std::mutex mutex;
};

[[noreturn]] void throwClosed()
{
    throw DatabaseError("The unit of work is closed");
}

// Whether a failed statement failed because the connection is gone: libpq
// says so, or the error came from no server at all (no SQLSTATE), or the
// server said it is shutting the connection (class 08, or 57P01-57P03).
bool connectionBroken(PGconn *conn, const PGresult *result)
{
    // A dead connection counts as broken whatever the result says.
    if (PQstatus(conn) == CONNECTION_BAD)
        return true;
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    // With no SQLSTATE the error came from libpq itself and not from a server answer.
    if (!state)
        return true;
    const std::string_view code(state);
    return code.starts_with("08") || code == "57P01" || code == "57P02" || code == "57P03";
}

// Turns a failed result into an exception. When the result has no message, the connection's error
// text is used instead, and the message is masked before any branch uses it.
[[noreturn]] void throwResult(const PGresult *result, const Lease &lease)
{
    std::string message = result ? PQresultErrorMessage(result) : "";
    if (message.empty())
        message = lease.conn ? PQerrorMessage(lease.conn) : "no answer from the database server";
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    message = scrubbed(message, lease.password);
    // Insufficient privilege is raised as ReadOnlyLibraryError, so callers can tell it apart from
    // other failures.
    if (state && std::string_view(state) == "42501")
        throw ReadOnlyLibraryError(READ_ONLY_LIBRARY_MESSAGE + " (" + message + ")");
    // A lost connection gets a message naming the server instead of carrying the SQLSTATE.
    if (lease.conn && connectionBroken(lease.conn, result))
        throw DatabaseError("The connection to the database server " + lease.server + " was lost: " + message);
    if (state)
        message += std::string(" (PostgreSQL SQLSTATE ") + state + ")";
    throw DatabaseError(message);
}

// A null result (libpq could not produce one) counts as a failure.
bool succeeded(const PGresult *result)
{
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// Sends a statement through send. When the connection turns out to be broken
// (a server restarted, a connection dropped) and nothing of an open
// transaction would be lost, connects again and sends it once more; inside a
// transaction that already did work the failure is raised. The lease's mutex
// is held by the caller.
PGresult *sendWithRetry(Lease &lease, const std::function<PGresult *(PGconn *)> &send)
{
    // The result is returned as it is on success, on an ordinary SQL error, when no reconnect is
    // set, or inside a transaction that already ran a statement, because replaying there would
    // silently drop its earlier work.
    PGresult *result = send(lease.conn);
    if (succeeded(result) || !connectionBroken(lease.conn, result) || !lease.reconnect
        || (lease.inTransaction && lease.didWork))
        return result;
    // The failed result is freed before the connection that produced it is reset.
    PQclear(result);
    std::string why;
    if (!lease.reconnect(why))
        throw DatabaseError("Cannot reach the database server " + lease.server + ": " + scrubbed(why, lease.password));
    log::info("Reconnected to the database server %s.", {QString::fromStdString(lease.server)});
    // A transaction that had only begun is opened again on the new connection, so the retried
    // statement still runs inside one; since didWork was false, nothing is lost.
    if (lease.inTransaction) {
        PGresult *begin = PQexec(lease.conn, "BEGIN;");
        const bool begun = succeeded(begin);
        PQclear(begin);
        if (!begun)
            throw DatabaseError("The connection to the database server " + lease.server
                + " was lost: the transaction could not resume");
    }
    // There is only one retry: a second failure reaches the caller's checkResult.
    return send(lease.conn);
}

// On success the result stays with the caller. On failure it is freed here, but only after
// throwResult has read it.
void checkResult(PGresult *result, Lease &lease)
{
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        // As SQLite counts changes: only inserts, updates and deletes set it.
        const char *command = PQcmdStatus(result);
        for (const char *counted : {"INSERT ", "UPDATE ", "DELETE "}) {
            if (std::strncmp(command, counted, std::strlen(counted)) == 0)
                lease.changes = std::strtoll(PQcmdTuples(result), nullptr, 10);
        }
        return;
    }
    // The guard's destructor runs while the exception leaves the function, so the result stays
    // valid while throwResult builds its message.
    struct Clear
    {
        PGresult *r;
        ~Clear() { PQclear(r); }
    } clear {result};
    throwResult(result, lease);
}

// Runs one statement: bind_* collects the parameters, the first step() sends them, and the whole
// result is then walked one row at a time.
class PostgresStatement final : public StatementBackend
{
public:
    // Converts the ? placeholders to $1, $2, ... and makes one parameter slot per placeholder; a
    // slot that is never bound is sent as SQL NULL.
    PostgresStatement(std::shared_ptr<Lease> lease, std::string_view sql)
        : m_lease(std::move(lease))
    {
        int count = 0;
        m_sql = postgres_placeholders(sql, &count);
        m_values.resize(static_cast<std::size_t>(count));
    }
    ~PostgresStatement() override { PQclear(m_result); }
    Q_DISABLE_COPY_MOVE(PostgresStatement)

    void bind_text(int index, const QString &value) override { set(index, value.toUtf8(), 0, 0); }
    void bind_int64(int index, qint64 value) override { set(index, QByteArray::number(value), INT8_OID, 0); }
    // Sent as int8 text, the same 1 or 0 that SQLite stores for a boolean.
    void bind_bool(int index, bool value) override { set(index, value ? "1" : "0", INT8_OID, 0); }
    void bind_blob(int index, const QByteArray &value) override
    {
        // Binary format: the bytes travel as they are, no escaping.
        set(index, value.isNull() ? QByteArray("") : value, BYTEA_OID, 1);
    }
    void bind_null(int index) override { slot(index) = Value(); }

    // The first call executes the statement and lands on row 0. Each later call moves one row on
    // and stops at the end, so further calls keep returning false. The decoded cache belongs to
    // the previous row and is dropped.
    bool step() override
    {
        if (!m_result) {
            execute();
            m_row = 0;
        } else if (m_row < PQntuples(m_result)) {
            ++m_row;
        }
        m_decoded.clear();
        return m_row < PQntuples(m_result);
    }

    // Also clears every binding, so a statement that is reused must be bound again.
    void reset() override
    {
        PQclear(m_result);
        m_result = nullptr;
        m_row = -1;
        m_decoded.clear();
        for (Value &value : m_values)
            value = Value();
    }

    // A read before the first step or past the last row behaves as NULL.
    bool is_null(int column) const override { return !hasRow() || PQgetisnull(m_result, m_row, column); }

    QString text(int column) const override
    {
        if (is_null(column))
            return QString();
        // Bool columns arrive as "t" or "f" and are read as "1" or "0", matching SQLite's integer
        // booleans.
        if (PQftype(m_result, column) == BOOL_OID)
            return raw(column)[0] == 't' ? QStringLiteral("1") : QStringLiteral("0");
        const QByteArray &bytes = decoded(column);
        return QString::fromUtf8(bytes);
    }

    qint64 int64(int column) const override
    {
        if (is_null(column))
            return 0;
        const char *value = raw(column);
        if (PQftype(m_result, column) == BOOL_OID)
            return value[0] == 't' ? 1 : 0;
        // Parses the server's text as a decimal number; a value with no leading digits gives 0.
        return std::strtoll(value, nullptr, 10);
    }

    double real(int column) const override { return is_null(column) ? 0.0 : std::strtod(raw(column), nullptr); }

    QByteArray blob(int column) const override { return is_null(column) ? QByteArray() : decoded(column); }

    // Counts the decoded bytes, so for a bytea column this is the unescaped length and not the
    // length on the wire.
    int bytes(int column) const override { return is_null(column) ? 0 : static_cast<int>(decoded(column).size()); }

    // The pointer points into the decoded cache and stays valid only until the next step() or
    // reset().
    const void *blob_data(int column) const override
    {
        return is_null(column) ? nullptr : static_cast<const void *>(decoded(column).constData());
    }

private:
    // One parameter: its bytes, its type Oid (0 lets the server infer the type), its format (0
    // text, 1 binary) and whether it is SQL NULL.
    struct Value
    {
        QByteArray bytes;
        Oid type = 0;
        int format = 0;
        bool null = true;
    };

    Value &slot(int index)
    {
        // Indexes start at 1, as in SQLite; index 0, or any index above the placeholder count,
        // throws.
        if (index < 1 || static_cast<std::size_t>(index) > m_values.size())
            throw DatabaseError("Binding a parameter failed: column index out of range");
        return m_values[static_cast<std::size_t>(index) - 1];
    }

    void set(int index, const QByteArray &bytes, Oid type, int format)
    {
        Value &value = slot(index);
        value.bytes = bytes;
        value.type = type;
        value.format = format;
        value.null = false;
    }

    // The arrays are built before the lease lock is taken; a NULL parameter is sent as a null
    // pointer with type 0.
    void execute()
    {
        std::vector<Oid> types;
        std::vector<const char *> values;
        std::vector<int> lengths;
        std::vector<int> formats;
        for (const Value &value : m_values) {
            types.push_back(value.null ? 0 : value.type);
            values.push_back(value.null ? nullptr : value.bytes.constData());
            lengths.push_back(static_cast<int>(value.bytes.size()));
            formats.push_back(value.format);
        }
        std::lock_guard lock(m_lease->mutex);
        // A statement that outlives its unit of work stops here instead of touching a connection
        // that may now serve someone else.
        if (!m_lease->conn)
            throwClosed();
        PGresult *result = sendWithRetry(*m_lease, [&](PGconn *conn) {
            return PQexecParams(conn, m_sql.c_str(), static_cast<int>(m_values.size()), types.data(), values.data(),
                lengths.data(), formats.data(), 0);
        });
        checkResult(result, *m_lease);
        // The transaction is marked as having done work only after the statement succeeded; from
        // then on, a broken connection is no longer retried.
        if (m_lease->inTransaction)
            m_lease->didWork = true;
        // The result is kept until reset() or destruction, and step() walks through it.
        m_result = result;
    }

    bool hasRow() const { return m_result && m_row >= 0 && m_row < PQntuples(m_result); }
    const char *raw(int column) const { return PQgetvalue(m_result, m_row, column); }

    // The column's bytes: a bytea value unescaped, any other value as the
    // server's text. Kept until the next step.
    const QByteArray &decoded(int column) const
    {
        // Results are cached per column, so repeated reads of a bytea value on the same row
        // unescape it only once.
        auto found = m_decoded.find(column);
        if (found != m_decoded.end())
            return found->second;
        QByteArray bytes;
        if (PQftype(m_result, column) == BYTEA_OID) {
            size_t length = 0;
            unsigned char *data = PQunescapeBytea(reinterpret_cast<const unsigned char *>(raw(column)), &length);
            if (!data)
                throw DatabaseError("Out of memory reading a binary value");
            bytes = QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(length));
            PQfreemem(data);
        } else {
            // Other values are copied with their exact length, so any embedded bytes are kept.
            bytes = QByteArray(raw(column), PQgetlength(m_result, m_row, column));
        }
        return m_decoded.emplace(column, std::move(bytes)).first->second;
    }

    std::shared_ptr<Lease> m_lease;
    std::string m_sql;
    std::vector<Value> m_values;
    PGresult *m_result = nullptr;
    int m_row = -1;
    // Mutable so that const readers can fill the cache; it is cleared on every step.
    mutable std::map<int, QByteArray> m_decoded;
};

// Prepares a new (or renewed) server connection: notices are dropped, text
// arrives and leaves as UTF-8, and a writer waits for a lock as long as an
// SQLite connection does, then fails instead of hanging. An empty result on
// success, else what went wrong.
std::string setUpConnection(PGconn *conn)
{
    // Also called after PQreset, because a new server session starts without these settings.
    PQsetNoticeProcessor(conn, ignoreNotice, nullptr);
    if (PQsetClientEncoding(conn, "UTF8") != 0)
        return "the server cannot speak UTF-8";
    // Example: a BUSY_TIMEOUT_MS of 5000 sends "SET lock_timeout = 5000;", with milliseconds on
    // both sides.
    const std::string timeout = "SET lock_timeout = " + std::to_string(BUSY_TIMEOUT_MS) + ";";
    PGresult *result = PQexec(conn, timeout.c_str());
    std::string why;
    if (!succeeded(result))
        why = PQerrorMessage(conn);
    PQclear(result);
    return why;
}

} // namespace

// The server processes behind this program's own connections: the
// notifications that they cause are not news to the program.
struct PostgresBackendSet
{
    // Mutable so that contains() can take the lock in a const method.
    mutable QMutex mutex;
    // Shared by the engine and every connection through shared_ptr. Each connection adds its pid
    // when it is created and after a reset, and removes it before a reset and when it is
    // destroyed.
    QSet<int> pids;

    void add(int pid)
    {
        QMutexLocker lock(&mutex);
        pids.insert(pid);
    }
    void remove(int pid)
    {
        QMutexLocker lock(&mutex);
        pids.remove(pid);
    }
    bool contains(int pid) const
    {
        QMutexLocker lock(&mutex);
        return pids.contains(pid);
    }
};

namespace {

// One libpq connection that can serve many units of work; a fresh Lease for each unit keeps the
// statements of earlier units away from it.
class PostgresConnection final : public Connection
{
public:
    // m_pid is declared after m_conn, so PQbackendPID reads a connection that is already set.
    PostgresConnection(
        PGconn *conn, std::string password, std::string server, std::shared_ptr<PostgresBackendSet> backends)
        : m_conn(conn)
        , m_password(std::move(password))
        , m_server(std::move(server))
        , m_backends(std::move(backends))
        , m_pid(PQbackendPID(conn))
    {
        m_backends->add(m_pid);
        renewLease();
    }
    ~PostgresConnection() override
    {
        // The lease is cut before PQfinish, so a statement still holding it throws instead of
        // using a freed connection.
        endLease();
        m_backends->remove(m_pid);
        PQfinish(m_conn);
    }
    Q_DISABLE_COPY_MOVE(PostgresConnection)

    // Statements of an ended unit of work can no longer reach the server.
    void renewLease()
    {
        endLease();
        m_lease = std::make_shared<Lease>();
        m_lease->conn = m_conn;
        m_lease->password = m_password;
        m_lease->server = m_server;
        // Reconnecting resets this same PGconn, so the pointer stored in the lease stays correct.
        m_lease->reconnect = [this](std::string &why) { return reset(why); };
    }

    // Only a healthy connection with no open, active or failed transaction is handed out again or
    // put back in the pool.
    bool reusable() const { return PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) == PQTRANS_IDLE; }

    std::unique_ptr<StatementBackend> prepare(std::string_view sql) override
    {
        return std::make_unique<PostgresStatement>(m_lease, sql);
    }

    void exec(const char *sql) override
    {
        std::lock_guard lock(m_lease->mutex);
        PGresult *result = sendWithRetry(*m_lease, [sql](PGconn *conn) { return PQexec(conn, sql); });
        checkResult(result, *m_lease);
        PQclear(result);
        if (m_lease->inTransaction)
            m_lease->didWork = true;
    }

    void begin() override
    {
        // BEGIN runs before inTransaction is set, so a broken connection is still retried at that
        // point; afterwards the new transaction starts with no work done.
        exec("BEGIN;");
        std::lock_guard lock(m_lease->mutex);
        m_lease->inTransaction = true;
        m_lease->didWork = false;
    }
    void commit() override
    {
        // The flag is cleared whether COMMIT succeeds or throws.
        const auto ended = qScopeGuard([this] {
            std::lock_guard lock(m_lease->mutex);
            m_lease->inTransaction = false;
        });
        exec("COMMIT;");
    }
    // Never throws. The flag is cleared first; nothing is sent when no transaction is open or the
    // connection is down; and ROLLBACK's result is thrown away.
    void rollback() noexcept override
    {
        {
            std::lock_guard lock(m_lease->mutex);
            m_lease->inTransaction = false;
        }
        if (PQtransactionStatus(m_conn) == PQTRANS_IDLE || PQstatus(m_conn) != CONNECTION_OK)
            return;
        std::lock_guard lock(m_lease->mutex);
        PQclear(PQexec(m_conn, "ROLLBACK;"));
    }

    qint64 last_insert_id() override
    {
        // The value the last insert drew from an identity column's sequence
        // on this connection.
        PostgresStatement query(m_lease, "SELECT lastval();");
        query.step();
        return query.int64(0);
    }

    // Rows changed by the last insert, update or delete in this unit of work; a new lease starts
    // at 0.
    qint64 changes() override { return m_lease->changes; }

    bool table_exists(const char *name) override
    {
        // to_regclass returns NULL rather than an error for an unknown name, and the bool answer
        // reads as 1 or 0.
        PostgresStatement query(m_lease, "SELECT to_regclass(?) IS NOT NULL;");
        query.bind_text(1, QString::fromUtf8(name));
        query.step();
        return query.int64(0) != 0;
    }

private:
    // Connects again with the same parameters, after the connection broke.
    bool reset(std::string &why)
    {
        // The old pid is dropped first because the reset session gets a new one; if the reset
        // fails, it stays dropped.
        m_backends->remove(m_pid);
        PQreset(m_conn);
        if (PQstatus(m_conn) != CONNECTION_OK) {
            why = PQerrorMessage(m_conn);
            return false;
        }
        m_pid = PQbackendPID(m_conn);
        m_backends->add(m_pid);
        // The session settings are applied again; an empty why means success.
        why = setUpConnection(m_conn);
        return why.empty();
    }

    void endLease() noexcept
    {
        // There is nothing to end on the first renewLease(), which the constructor makes.
        if (!m_lease)
            return;
        std::lock_guard lock(m_lease->mutex);
        m_lease->conn = nullptr;
    }

    PGconn *m_conn;
    std::string m_password;
    std::string m_server;
    std::shared_ptr<PostgresBackendSet> m_backends;
    int m_pid;
    std::shared_ptr<Lease> m_lease;
};

} // namespace

// Replaces each ? outside quotes and comments with $1, $2, ... in order. Example: "SELECT ? WHERE
// a = '?' -- ?" becomes "SELECT $1 WHERE a = '?' -- ?" with a count of 1.
std::string postgres_placeholders(std::string_view sql, int *parameter_count)
{
    std::string out;
    out.reserve(sql.size() + 16);
    int count = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            // A quoted string or name runs to its closing quote; a doubled
            // quote inside it is part of it.
            const std::size_t end = sql.find(c, i + 1);
            // An unclosed quote copies the rest of the text as it is. A doubled quote inside a
            // string closes the run here and opens a new one at the next character, so 'it''s ?'
            // stays whole.
            const std::size_t stop = end == std::string_view::npos ? sql.size() : end + 1;
            out.append(sql.substr(i, stop - i));
            // i is left on the last copied character because the loop adds one.
            i = stop - 1;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            // A line comment runs up to its newline but not including it; the newline is then
            // copied as an ordinary character.
            const std::size_t end = sql.find('\n', i);
            const std::size_t stop = end == std::string_view::npos ? sql.size() : end;
            out.append(sql.substr(i, stop - i));
            i = stop - 1;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            const std::size_t stop = end == std::string_view::npos ? sql.size() : end + 2;
            out.append(sql.substr(i, stop - i));
            i = stop - 1;
        } else if (c == '?') {
            out += '$';
            out += std::to_string(++count);
        } else {
            out += c;
        }
    }
    if (parameter_count)
        *parameter_count = count;
    return out;
}

// Only parses the URL, to keep the password for masking; no connection is made here.
PostgresEngine::PostgresEngine(QString url)
    : m_url(std::move(url))
    , m_backends(std::make_shared<PostgresBackendSet>())
{
    char *error = nullptr;
    const QByteArray utf8 = m_url.toUtf8();
    PQconninfoOption *options = PQconninfoParse(utf8.constData(), &error);
    if (!options) {
        const std::string why = error ? error : "out of memory";
        PQfreemem(error);
        throw DatabaseError(
            "The database URL " + display_name().toStdString() + " cannot be read: " + scrubbed(why, m_password));
    }
    // The options array ends at an entry whose keyword is null.
    for (PQconninfoOption *option = options; option->keyword; ++option) {
        if (std::string_view(option->keyword) == "password" && option->val)
            m_password = option->val;
    }
    PQconninfoFree(options);
}

PostgresEngine::~PostgresEngine()
{
    dispose();
}

QString PostgresEngine::display_name() const
{
    return config::masked_database_url(m_url);
}

// Idle connections are taken most recently released first. One that is no longer reusable is
// destroyed, which closes it, and the next one is tried.
std::unique_ptr<Connection> PostgresEngine::connect()
{
    {
        QMutexLocker lock(&m_poolMutex);
        while (!m_idle.empty()) {
            std::unique_ptr<Connection> kept = std::move(m_idle.back());
            m_idle.pop_back();
            // m_idle holds the connections that release() was given, cast the same way there.
            if (static_cast<PostgresConnection *>(kept.get())->reusable())
                return kept;
        }
    }
    // The new connection is opened after the pool lock is released, so a slow server does not hold
    // up threads returning connections.
    PGconn *conn = connect_raw();
    return std::make_unique<PostgresConnection>(conn, m_password, display_name().toStdString(), m_backends);
}

PGconn *PostgresEngine::connect_raw()
{
    const QByteArray utf8 = m_url.toUtf8();
    // PQconnectdb returns null only when it cannot allocate; other failures show in the
    // connection's status.
    PGconn *conn = PQconnectdb(utf8.constData());
    if (!conn)
        throw DatabaseError(
            "Cannot connect to the database server " + display_name().toStdString() + ": out of memory");
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string why = scrubbed(PQerrorMessage(conn), m_password);
        PQfinish(conn);
        throw DatabaseError("Cannot connect to the database server " + display_name().toStdString() + ": " + why);
    }
    const int version = PQserverVersion(conn);
    // Versions are compared as PQserverVersion numbers; dividing by 10000 gives the major version,
    // so 160002 gives 16.
    if (version < MINIMUM_SERVER_VERSION) {
        PQfinish(conn);
        throw DatabaseError("The database server " + display_name().toStdString() + " runs PostgreSQL "
            + std::to_string(version / 10000) + "; Pelorin needs PostgreSQL "
            + std::to_string(MINIMUM_SERVER_VERSION / 10000) + " or later");
    }
    const std::string why = setUpConnection(conn);
    if (!why.empty()) {
        PQfinish(conn);
        throw DatabaseError("The database server " + display_name().toStdString() + " refused the connection's "
            + "settings: " + scrubbed(why, m_password));
    }
    return conn;
}

bool PostgresEngine::is_own_backend(int pid) const
{
    return m_backends->contains(pid);
}

std::string PostgresEngine::scrub(std::string message) const
{
    return scrubbed(std::move(message), m_password);
}

// A connection that broke or still has a transaction open is destroyed instead of pooled. The
// lease is renewed before pooling, so statements of the finished unit of work fail. Once four
// connections are idle, any extra one is closed when it leaves scope.
void PostgresEngine::release(std::unique_ptr<Connection> connection) noexcept
{
    auto *postgres = static_cast<PostgresConnection *>(connection.get());
    if (!postgres || !postgres->reusable())
        return;
    postgres->renewLease();
    QMutexLocker lock(&m_poolMutex);
    if (m_idle.size() < MAX_IDLE_CONNECTIONS)
        m_idle.push_back(std::move(connection));
}

// Closes every idle connection; connections currently handed out are not affected.
void PostgresEngine::dispose() noexcept
{
    QMutexLocker lock(&m_poolMutex);
    m_idle.clear();
}

} // namespace pelorin
