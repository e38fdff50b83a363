#pragma once

// Small fixtures shared by the tests that use the store (header-only: those
// tests link pelorin_store, the shared support library does not).

#include "config/config.h"
#include "log_capture.h"
#include "store/db_handler.h"
#include "store/postgres_engine.h"
#include "store/session.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QPair>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <memory>

namespace pelorin::testing {

// The engines a store test runs on, as the rows of initTestCase_data(): every
// test function runs once on SQLite and once on PostgreSQL (the private server
// that scripts/test starts and names in PELORIN_TEST_PG_URL).
inline void add_engine_rows()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

// The test server's URL, or empty text when no server runs for the tests.
inline QString postgres_test_server_url()
{
    return qEnvironmentVariable("PELORIN_TEST_PG_URL");
}

// Another member's program on the same library: statements on a connection
// of an engine of its own.
class OtherProgram
{
public:
    explicit OtherProgram(const QString &url)
        : m_engine(url)
        , m_connection(m_engine.connect())
    {
    }
    void exec(const QString &sql) { m_connection->exec(sql.toUtf8().constData()); }
    qint64 value(const QString &sql)
    {
        Statement query(m_connection->prepare(sql.toStdString()));
        return query.step() ? query.int64(0) : -1;
    }
    // Ends the server process behind that connection, as a server restart does.
    void terminate(qint64 pid) { value(QStringLiteral("SELECT pg_terminate_backend(%1)::int;").arg(pid)); }

private:
    PostgresEngine m_engine;
    std::unique_ptr<Connection> m_connection;
};

// A database of its own on the test server, made for one test and dropped
// with this object. url() is empty when no server runs.
class PostgresTestDatabase
{
public:
    PostgresTestDatabase()
    {
        const QString server = postgres_test_server_url();
        if (server.isEmpty())
            return;
        static std::atomic<int> counter = 0;
        m_name = QStringLiteral("pelorin_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
        admin("CREATE DATABASE " + m_name.toStdString() + ";");
        QUrl url(server);
        url.setPath(QLatin1Char('/') + m_name);
        m_url = url.toString();
    }
    ~PostgresTestDatabase()
    {
        if (m_name.isEmpty())
            return;
        try {
            admin("DROP DATABASE IF EXISTS " + m_name.toStdString() + " WITH (FORCE);");
        } catch (const std::exception &e) {
            qWarning("Could not drop the test database: %s", e.what());
        }
    }
    Q_DISABLE_COPY_MOVE(PostgresTestDatabase)

    const QString &url() const { return m_url; }

private:
    static void admin(const std::string &sql)
    {
        PostgresEngine server(postgres_test_server_url());
        server.connect()->exec(sql.c_str());
    }

    QString m_name;
    QString m_url;
};

// The engine of the current global data row (a test with add_engine_rows()).
inline bool on_postgres()
{
    QFETCH_GLOBAL(QString, engine);
    return engine == QLatin1String("postgresql");
}

// Points the configuration at the engine of the current global data row:
// nothing for SQLite, a fresh database for PostgreSQL. Returns false when
// that engine is not available here (no test server).
inline bool use_engine_of_row(const TestEnvironment &env, std::unique_ptr<PostgresTestDatabase> &database)
{
    database.reset();
    if (!on_postgres())
        return true;
    if (postgres_test_server_url().isEmpty())
        return false;
    database = std::make_unique<PostgresTestDatabase>();
    qputenv("DATABASE_URL", database->url().toUtf8());
    env.reload_config();
    return true;
}

// Inserts one journal_reviews row with the given columns (names are test
// constants) and returns its id.
inline qint64 insert_row(const QList<QPair<QString, QVariant>> &columns)
{
    QStringList names;
    QStringList marks;
    for (const auto &column : columns) {
        names << column.first;
        marks << QStringLiteral("?");
    }
    const QString sql = QStringLiteral("INSERT INTO journal_reviews (") + names.join(QStringLiteral(", "))
        + QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) + QStringLiteral(");");
    Session session;
    Statement insert = session.prepare(sql.toStdString());
    int index = 1;
    for (const auto &column : columns) {
        const QVariant &value = column.second;
        if (value.isNull())
            insert.bind_null(index);
        else if (value.typeId() == QMetaType::QByteArray)
            insert.bind_blob(index, value.toByteArray());
        else if (value.typeId() == QMetaType::Bool)
            insert.bind_bool(index, value.toBool());
        else if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong)
            insert.bind(index, value.toLongLong());
        else
            insert.bind(index, value.toString());
        ++index;
    }
    insert.run();
    return session.last_insert_id();
}

inline qint64 insert_review(
    const QString &title, const QString &authors = QStringLiteral("Author"), const QVariant &year = QVariant())
{
    return insert_row(
        {{QStringLiteral("title"), title}, {QStringLiteral("authors"), authors}, {QStringLiteral("year"), year}});
}

inline qint64 row_count(const char *table = "journal_reviews")
{
    Session session;
    Statement query = session.prepare(std::string("SELECT count(*) FROM ") + table + ";");
    query.step();
    return query.int64(0);
}

inline void exec_sql(const char *sql)
{
    Session session;
    session.exec(sql);
}

// Random bytes that start like a PDF.
inline QByteArray pdf_like_bytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(generator.bounded(256));
    const QByteArray header("%PDF-1.4\n");
    bytes.replace(0, qMin(header.size(), size), header.left(size));
    return bytes;
}

inline bool write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file under the storage folder, relative, sorted.
inline QStringList storage_files()
{
    QStringList files;
    const QDir storage(config::storage_dir());
    QDirIterator it(storage.absolutePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << storage.relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace pelorin::testing
