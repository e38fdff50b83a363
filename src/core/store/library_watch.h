#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class QSocketNotifier;
typedef struct pg_conn PGconn;
class QTimer;

namespace pelorin {

class PostgresEngine;
class Session;

// The notification channel on which every change of a watched table is
// announced, with the table's name as the payload.
inline constexpr const char *LIBRARY_CHANGE_CHANNEL = "pelorin_library_changed";

// The tables whose changes other running programs reload.
QStringList change_notify_tables();

// PostgreSQL: gives each of those tables a statement-level trigger that
// announces its inserts, updates, deletes and truncations on
// LIBRARY_CHANGE_CHANNEL, so that every writer (this program, another member's,
// psql) notifies. Adds only what is missing; an account that may not create
// triggers leaves them to the library's owner (logged). Runs inside the
// caller's transaction.
void install_change_triggers(Session &session, const QStringList &tables);

// Listens for the library's change announcements on one dedicated server
// connection of its own and reports them, a burst of changes coalesced into
// one report, leaving out the changes that this program's own connections
// made. When the connection breaks it connects again every few seconds and
// then reports every watched table (changes may have been missed meanwhile).
// Inert on SQLite. Lives on the interface thread.
class LibraryWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LibraryWatch)

public:
    // How long a burst of announcements is gathered before one report.
    static constexpr int COALESCE_MS = 150;
    // How often a lost listening connection is tried again.
    static constexpr int RECONNECT_MS = 2000;

    // Starts listening when the shared engine is PostgreSQL.
    explicit LibraryWatch(QObject *parent = nullptr);
    ~LibraryWatch() override;

    // True while the listening connection is up.
    bool listening() const { return m_conn != nullptr; }

Q_SIGNALS:
    // Tables that another program changed.
    void library_changed(const QSet<QString> &tables);
    // The listening connection broke (message names the server) or came back.
    void connection_lost(const QString &message);
    void connection_restored();

private:
    bool start_listening();
    void stop_listening();
    void read_notifications();
    void lose_connection(const QString &why);
    void flush();

    std::shared_ptr<PostgresEngine> m_engine;
    PGconn *m_conn = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_coalesce = nullptr;
    QTimer *m_reconnect = nullptr;
    QSet<QString> m_pending;
};

// The program's one watch, made on first use (parented to the application
// object). Null when there is no application object.
LibraryWatch *library_watch();

} // namespace pelorin
