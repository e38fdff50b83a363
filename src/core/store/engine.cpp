/*
 * Creates, hands out and disposes the one shared database engine, picking SQLite or PostgreSQL
 * from the configured URL, and applies the per-connection SQLite settings. get_engine() and
 * dispose_engine() both take the same recursive lock around a function-local shared pointer, so at
 * most one engine exists until it is disposed. Creation failures are logged and surfaced only as
 * DatabaseError.
 */
#include "store/engine.h"

#include "config/config.h"
#include "store/db_handler.h"
#include "store/postgres_engine.h"
#include "store/session.h"
#include "util/log.h"

#include <QRecursiveMutex>
#include <QUrl>

#include <sqlite3.h>

namespace pelorin {
namespace {

// A recursive mutex lets a thread that already holds the engine lock lock it again without
// deadlocking.
QRecursiveMutex &engineLock()
{
    static QRecursiveMutex mutex;
    return mutex;
}

std::shared_ptr<Engine> &sharedEngine()
{
    static std::shared_ptr<Engine> engine;
    return engine;
}

void execOrThrow(sqlite3 *db, const char *sql)
{
    // SQLite's own message is preferred, with the code's generic text when it gives none; it is
    // freed before throwing so it does not leak.
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw DatabaseError(text + " (SQLite code " + std::to_string(rc) + ")");
    }
}

} // namespace

void sqlite_on_connect(sqlite3 *db)
{
    try {
        // Reading the schema first: on a file that is not a database this
        // fails before any PRAGMA could write to it.
        execOrThrow(db, "SELECT count(*) FROM sqlite_master;");
        execOrThrow(db, "PRAGMA journal_mode=WAL;");
        execOrThrow(db, "PRAGMA synchronous=NORMAL;");
        execOrThrow(db, "PRAGMA foreign_keys=ON;");
    } catch (const std::exception &e) {
        // Only logged: the connection is still used, just without these settings.
        log::exception("Failed to set SQLite PRAGMAs on connect", e);
    }
}

QString sqlite_path_from_url(const QString &url)
{
    const qsizetype schemeEnd = url.indexOf(QStringLiteral("://"));
    if (schemeEnd < 0)
        return QString();
    QString rest = url.mid(schemeEnd + 3);
    const qsizetype query = rest.indexOf(QLatin1Char('?'));
    if (query >= 0)
        rest.truncate(query);
    // "sqlite:///relative.db" and "sqlite:////absolute.db": the host part is
    // empty, so the path starts after the third slash.
    if (!rest.startsWith(QLatin1Char('/')))
        return QString();
    rest.remove(0, 1);
    if (rest == QStringLiteral(":memory:"))
        return QString();
    return rest;
}

std::shared_ptr<Engine> get_engine()
{
    QMutexLocker lock(&engineLock());
    std::shared_ptr<Engine> &engine = sharedEngine();
    // Later calls return the existing engine without reading the configuration again.
    if (engine)
        return engine;
    try {
        const QString url = config::database_url();
        if (config::is_postgres_url(url)) {
            engine = std::make_shared<PostgresEngine>(url);
            return engine;
        }
        if (!url.startsWith(QStringLiteral("sqlite"))) {
            // Only the scheme is logged: a server URL may carry a password.
            const QString scheme = url.section(QStringLiteral("://"), 0, 0);
            log::error(
                "Unsupported database URL scheme '%s': only SQLite and PostgreSQL databases are supported", {scheme});
            throw DatabaseError("Unsupported database URL scheme: " + scheme.toStdString());
        }
        const QString path = sqlite_path_from_url(url);
        if (path.isEmpty())
            throw DatabaseError("The database URL names no database file");
        engine = std::make_shared<SqliteEngine>(path);
        return engine;
    } catch (const DatabaseError &e) {
        log::exception("Error creating database engine", e);
        throw;
    } catch (const std::exception &e) {
        log::exception("Error creating database engine", e);
        throw DatabaseError(e.what());
    }
}

void dispose_engine()
{
    QMutexLocker lock(&engineLock());
    try {
        // Sessions are closed even when no engine exists.
        close_all_sessions();
    } catch (const std::exception &e) {
        log::exception("Error closing open database sessions", e);
    }
    std::shared_ptr<Engine> &engine = sharedEngine();
    if (!engine)
        return;
    try {
        engine->unregister_connect_hook();
    } catch (const std::exception &e) {
        log::debug("Could not unregister the SQLite connect hook: %s", {e.what()});
    }
    engine->dispose();
    log::info("Database engine disposed.");
    // Dropping the pointer lets a later get_engine() build a fresh engine.
    engine.reset();
}

} // namespace pelorin
