/*
 * Announces changes to a PostgreSQL library made by other connections. `install_change_triggers`
 * puts statement-level triggers on the watched tables, and those triggers call `pg_notify`.
 * `LibraryWatch` keeps its own raw libpq connection listening. It collects the payloads of notices
 * from other backends into a pending set and emits that set once per coalescing window. If the
 * connection is lost, the watch retries on a timer and then reports every watched table as
 * changed. `library_watch` keeps one watch per engine.
 */
#include "store/library_watch.h"

#include "store/db_handler.h"
#include "store/engine.h"
#include "store/postgres_engine.h"
#include "store/session.h"
#include "util/log.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <libpq-fe.h>

namespace pelorin {

QStringList change_notify_tables()
{
    return {QStringLiteral("journal_reviews"), QStringLiteral("notebooks")};
}

void install_change_triggers(Session &session, const QStringList &tables)
{
    // Only PostgreSQL gets triggers. On SQLite, nothing is installed.
    if (session.engine_kind() != EngineKind::Postgres)
        return;
    QStringList missing;
    for (const QString &table : tables) {
        Statement found = session.prepare("SELECT count(*) FROM pg_trigger "
                                          "WHERE tgrelid = to_regclass(?) AND tgname = 'pelorin_notify_change';");
        found.bind(1, table);
        // A table is treated as missing its trigger only when the count query returns a row with
        // 0.
        if (found.step() && found.int64(0) == 0)
            missing << table;
    }
    if (missing.isEmpty())
        return;
    // In a savepoint: an account without the right to make triggers keeps
    // its transaction (the schema work around it) intact.
    session.exec("SAVEPOINT pelorin_change_triggers;");
    try {
        // The shared trigger function is created only when no function by that name exists, so a
        // second run adds triggers without redefining it.
        Statement function = session.prepare("SELECT to_regproc('pelorin_notify_change') IS NULL;");
        if (function.step() && function.int64(0) != 0) {
            session.exec("CREATE FUNCTION pelorin_notify_change() RETURNS trigger LANGUAGE plpgsql AS $$ "
                         "BEGIN PERFORM pg_notify('pelorin_library_changed', TG_TABLE_NAME); RETURN NULL; END $$;");
        }
        for (const QString &table : std::as_const(missing)) {
            // The names are this program's own table names, never input.
            const std::string sql = "CREATE TRIGGER pelorin_notify_change AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE "
                                    "ON \""
                + table.toStdString() + "\" FOR EACH STATEMENT EXECUTE FUNCTION pelorin_notify_change();";
            session.exec(sql.c_str());
        }
        session.exec("RELEASE SAVEPOINT pelorin_change_triggers;");
        log::info("Change announcements set up for %s.", {missing.join(QStringLiteral(", "))});
    } catch (const std::exception &e) {
        session.exec("ROLLBACK TO SAVEPOINT pelorin_change_triggers;");
        log::warning("The change announcements could not be set up (the library's owner sets them up at "
                     "its next start): %s",
            {QString::fromUtf8(e.what())});
    }
}

LibraryWatch::LibraryWatch(QObject *parent)
    : QObject(parent)
    , m_coalesce(new QTimer(this))
    , m_reconnect(new QTimer(this))
{
    // The coalescing timer is single-shot and runs from the first notice of a burst. Every notice
    // within COALESCE_MS of it ends up in one `library_changed` signal.
    m_coalesce->setSingleShot(true);
    m_coalesce->setInterval(COALESCE_MS);
    connect(m_coalesce, &QTimer::timeout, this, &LibraryWatch::flush);
    // The reconnect timer repeats until `start_listening` succeeds, and then the handler stops it.
    m_reconnect->setInterval(RECONNECT_MS);
    connect(m_reconnect, &QTimer::timeout, this, [this] {
        if (!start_listening())
            return;
        m_reconnect->stop();
        log::info("Listening for library changes again.");
        Q_EMIT connection_restored();
        // What changed while nobody listened is unknown: everything is news.
        for (const QString &table : change_notify_tables())
            m_pending.insert(table);
        flush();
    });
    try {
        // A non-PostgreSQL engine casts to null, and then the watch never listens.
        m_engine = std::dynamic_pointer_cast<PostgresEngine>(get_engine());
    } catch (const std::exception &e) {
        log::exception("No database engine for the change listener", e);
    }
    if (m_engine && !start_listening())
        m_reconnect->start();
}

LibraryWatch::~LibraryWatch()
{
    stop_listening();
}

bool LibraryWatch::start_listening()
{
    // Any earlier connection and notifier are dropped first, so each retry leaves at most one open
    // connection.
    stop_listening();
    try {
        m_conn = m_engine->connect_raw();
    } catch (const std::exception &e) {
        log::warning("Cannot listen for library changes: %s", {QString::fromUtf8(e.what())});
        return false;
    }
    PGresult *result = PQexec(m_conn, (std::string("LISTEN ") + LIBRARY_CHANGE_CHANNEL + ";").c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    // The connection is made non-blocking so that `PQconsumeInput` in `read_notifications` never
    // stalls the event loop.
    if (!ok || PQsetnonblocking(m_conn, 1) != 0) {
        log::warning(
            "Cannot listen for library changes: %s", {QString::fromStdString(m_engine->scrub(PQerrorMessage(m_conn)))});
        stop_listening();
        return false;
    }
    m_notifier = new QSocketNotifier(PQsocket(m_conn), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LibraryWatch::read_notifications);
    return true;
}

void LibraryWatch::stop_listening()
{
    if (m_notifier) {
        // The notifier is disabled and deleted later, not deleted at once, because this can run
        // inside its own activated slot (`read_notifications` calls `lose_connection`, which calls
        // this).
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_conn) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
}

void LibraryWatch::read_notifications()
{
    if (!m_conn)
        return;
    if (PQconsumeInput(m_conn) == 0 || PQstatus(m_conn) != CONNECTION_OK) {
        lose_connection(QString::fromStdString(m_engine->scrub(PQerrorMessage(m_conn))));
        return;
    }
    while (PGnotify *notice = PQnotifies(m_conn)) {
        // Notices from backends the engine reports as its own are skipped. The payload is the
        // table name sent by the trigger.
        if (!m_engine->is_own_backend(notice->be_pid))
            m_pending.insert(QString::fromUtf8(notice->extra));
        PQfreemem(notice);
    }
    // A running timer is not restarted, so a steady stream of notices still flushes once each
    // window.
    if (!m_pending.isEmpty() && !m_coalesce->isActive())
        m_coalesce->start();
}

void LibraryWatch::lose_connection(const QString &why)
{
    stop_listening();
    const QString message = QStringLiteral("The connection to the database server %1 was lost: %2")
                                .arg(m_engine->display_name(), why.trimmed());
    log::warning("%s", {message});
    Q_EMIT connection_lost(message);
    m_reconnect->start();
}

void LibraryWatch::flush()
{
    // `flush` is also called directly after a reconnect, so the coalescing timer is stopped here
    // to avoid a second, empty flush.
    m_coalesce->stop();
    if (m_pending.isEmpty())
        return;
    // The pending set is emptied before the signal is emitted, so any notices that the receivers
    // trigger start a new batch.
    const QSet<QString> tables = std::exchange(m_pending, {});
    Q_EMIT library_changed(tables);
}

LibraryWatch *library_watch()
{
    // The QPointer becomes null if the watch is deleted. The weak_ptr tells whether the engine it
    // watches is still the current one.
    static QPointer<LibraryWatch> watch;
    static std::weak_ptr<Engine> watched;
    if (!QCoreApplication::instance())
        return nullptr;
    std::shared_ptr<Engine> engine;
    try {
        engine = get_engine();
    } catch (const std::exception &) {
        // When no engine can be had, the existing watch, possibly null, is returned unchanged.
        return watch;
    }
    if (watch && watched.lock() == engine)
        return watch;
    // A new engine (another library): a new listener for it.
    delete watch.data();
    // The watch is parented to the application object, so it is destroyed with the application.
    watch = new LibraryWatch(QCoreApplication::instance());
    watched = engine;
    return watch;
}

} // namespace pelorin
