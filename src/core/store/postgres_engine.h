#pragma once

#include "store/engine.h"

#include <QMutex>
#include <QString>

#include <memory>
#include <string>
#include <vector>

typedef struct pg_conn PGconn;

namespace pelorin {

struct PostgresBackendSet;

// The PostgreSQL engine, through libpq: a library that several people share
// on a database server. Statements are written as for SQLite, with "?"
// parameters; they reach the server with every value bound ($1, $2, ...),
// never spliced into the SQL text. Connections of ended units of work are
// kept (a few) for the next ones.
class PostgresEngine final : public Engine
{
public:
    // Checks the URL's form (nothing is contacted yet). Raises DatabaseError,
    // with the password masked, when libpq cannot read it.
    explicit PostgresEngine(QString url);
    ~PostgresEngine() override;
    Q_DISABLE_COPY_MOVE(PostgresEngine)

    EngineKind kind() const override { return EngineKind::Postgres; }
    QString display_name() const override;
    std::unique_ptr<Connection> connect() override;
    void release(std::unique_ptr<Connection> connection) noexcept override;
    void dispose() noexcept override;
    bool read_only() const override { return m_readOnly; }
    void set_read_only(bool read_only) override { m_readOnly = read_only; }

    // A server connection of its own, outside the pool (the change
    // listener's), set up as the pool's are; the caller finishes it with
    // PQfinish. Raises DatabaseError naming the server, password masked.
    PGconn *connect_raw();
    // Whether that server process serves one of this engine's connections.
    bool is_own_backend(int pid) const;
    // The message with the URL's password written "***".
    std::string scrub(std::string message) const;

    // The oldest server version the library's schema is made for (major * 10000).
    static constexpr int MINIMUM_SERVER_VERSION = 120000;

private:
    QString m_url;
    std::string m_password; // scrubbed from every message
    QMutex m_poolMutex;
    std::vector<std::unique_ptr<Connection>> m_idle;
    std::shared_ptr<PostgresBackendSet> m_backends;
    std::atomic<bool> m_readOnly = false;
};

// The statement text with each "?" parameter (outside quotes and comments)
// written as PostgreSQL's "$n", numbered from 1. parameter_count receives
// their number.
std::string postgres_placeholders(std::string_view sql, int *parameter_count = nullptr);

} // namespace pelorin
