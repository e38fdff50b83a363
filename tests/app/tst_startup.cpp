#include "pelorin_application.h"
#include "store/db_handler.h"
#include "store/session.h"
#include "test_env.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QPalette>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <stdexcept>

using namespace pelorin;

namespace {

// Launches the real executable with every per-user location in a temporary folder.
class AppProcess
{
public:
    explicit AppProcess(const QString &root)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/home/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/xdg-data"));
        env.insert(QStringLiteral("PELORIN_DATA_DIR"), root + QStringLiteral("/data"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DATABASE_URL"));
        env.remove(QStringLiteral("PELORIN_DEBUG"));
        // No key anywhere, so the start-up reminder has nothing to reach.
        env.remove(QStringLiteral("OPENAI_API_KEY"));
        env.insert(QStringLiteral("OPENAI_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
    }

    void start() { process.start(QStringLiteral(PELORIN_APP_BINARY), {}); }

    bool waitForLine(const QString &line, int timeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            output += QString::fromUtf8(process.readAll());
            if (output.contains(line))
                return true;
            if (process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(100);
        }
        return false;
    }

    int finish(int timeoutMs = 20000)
    {
        process.waitForFinished(timeoutMs);
        output += QString::fromUtf8(process.readAll());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QProcess process;
    QString output;
};

class ThrowingObject : public QObject
{
public:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            throw std::runtime_error("boom");
        return QObject::event(e);
    }
};

// The time stamp of the first log line that holds text.
QDateTime logTime(const QString &output, const QString &text)
{
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (line.contains(text))
            return QDateTime::fromString(
                line.section(QStringLiteral(" | "), 0, 0), QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
    }
    return {};
}

QStringList g_captured;

void captureHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_captured.append(message);
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void start_logsPathsBootstrapsAndQuitsCleanlyOnSigterm();
    void secondInstance_exitsWithZeroBeforeAnyWindow();
    void hostileDataFiles_startAndQuitOnSigterm();
    void corruptDatabase_exitsWithOneAndLeavesTheFileUntouched();
    void libraryFailingToLoad_isLoggedAndExitsWithOneInsteadOfAborting();
    void exceptionInEventHandler_isLoggedAndTheApplicationGoesOn();
    void look_drawsDisabledEntriesGreyed();
};

void TestStartup::start_logsPathsBootstrapsAndQuitsCleanlyOnSigterm()
{
    QTemporaryDir root;
    AppProcess app(root.path());
    app.start();
    QVERIFY2(app.waitForLine(QStringLiteral("Pelorin started.")), qPrintable(app.output));

    const QString data = root.path() + QStringLiteral("/data");
    const qsizetype appData = app.output.indexOf(QStringLiteral("| INFO | pelorin | App data: ") + data);
    const qsizetype storage
        = app.output.indexOf(QStringLiteral("| INFO | pelorin | Storage : ") + data + QStringLiteral("/storage"));
    const qsizetype url = app.output.indexOf(
        QStringLiteral("| INFO | pelorin | DB URL  : sqlite:///") + data + QStringLiteral("/pelorin.db"));
    QVERIFY2(appData >= 0 && storage > appData && url > storage, qPrintable(app.output));
    QVERIFY(app.output.contains(QStringLiteral("Databases initialised.")));
    // Left alone, the disclaimer holds the window back for its 4 seconds.
    const QDateTime ready = logTime(app.output, QStringLiteral("Databases initialised."));
    const QDateTime started = logTime(app.output, QStringLiteral("Pelorin started."));
    QVERIFY2(ready.isValid() && started.isValid(), qPrintable(app.output));
    QVERIFY2(ready.msecsTo(started) >= 3500, qPrintable(app.output));
    QVERIFY(QFileInfo(data + QStringLiteral("/storage")).isDir());
    QVERIFY(QFileInfo::exists(data + QStringLiteral("/pelorin.db")));
    // The bootstrapped .env goes to the platform folder, not the data override.
    QVERIFY2(QFileInfo::exists(root.path() + QStringLiteral("/xdg-data/Pelorin/.env")), qPrintable(app.output));
    QVERIFY(app.output.contains(QStringLiteral("Created default .env at ")));

    ::kill(static_cast<pid_t>(app.process.processId()), SIGTERM);
    QCOMPARE(app.finish(), 0);
}

void TestStartup::hostileDataFiles_startAndQuitOnSigterm()
{
    QTemporaryDir root;
    const QString data = root.path() + QStringLiteral("/data");
    QVERIFY(QDir().mkpath(data));
    QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/home/.config/Pelorin")));
    const auto write = [](const QString &path, const QByteArray &content) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    };
    // Saved searches nested a million levels and an oversized .env: each is
    // refused with a log line, neither stops the start.
    QVERIFY(write(data + QStringLiteral("/saved_filters.json"), QByteArray(1000000, '[') + QByteArray(1000000, ']')));
    QVERIFY(write(root.path() + QStringLiteral("/home/.config/Pelorin/.env"),
        "PELORIN_DEBUG=1\n" + QByteArray(3 * 1024 * 1024, '#')));

    AppProcess app(root.path());
    app.start();
    QVERIFY2(app.waitForLine(QStringLiteral("Pelorin started.")), qPrintable(app.output.right(4000)));
    QVERIFY2(
        app.output.contains(QStringLiteral("Failed to load saved filters from ")), qPrintable(app.output.right(4000)));
    QVERIFY2(app.output.contains(QStringLiteral("the file is larger than")), qPrintable(app.output.right(4000)));
    QVERIFY(!app.output.contains(QStringLiteral("| DEBUG |")));
    ::kill(static_cast<pid_t>(app.process.processId()), SIGTERM);
    QCOMPARE(app.finish(), 0);
}

void TestStartup::secondInstance_exitsWithZeroBeforeAnyWindow()
{
    QTemporaryDir root;
    AppProcess first(root.path());
    first.start();
    QVERIFY2(first.waitForLine(QStringLiteral("Pelorin started.")), qPrintable(first.output));

    AppProcess second(root.path());
    // The start-up line shows the address but never its password.
    QProcessEnvironment env = second.process.processEnvironment();
    env.insert(QStringLiteral("DATABASE_URL"), QStringLiteral("postgresql://user:s3cr3t@db.example:5432/lib"));
    second.process.setProcessEnvironment(env);
    second.start();
    QCOMPARE(second.finish(), 0);
    QVERIFY2(second.output.contains(QStringLiteral("DB URL  : postgresql://user:***@db.example:5432/lib")),
        qPrintable(second.output));
    QVERIFY2(!second.output.contains(QStringLiteral("s3cr3t")), qPrintable(second.output));
    QVERIFY2(!second.output.contains(QStringLiteral("Databases initialised.")), qPrintable(second.output));
    QVERIFY(!second.output.contains(QStringLiteral("Pelorin started.")));

    QCOMPARE(first.process.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(first.process.processId()), SIGTERM);
    QCOMPARE(first.finish(), 0);
}

void TestStartup::corruptDatabase_exitsWithOneAndLeavesTheFileUntouched()
{
    QTemporaryDir root;
    QDir().mkpath(root.path() + QStringLiteral("/data"));
    const QString dbPath = root.path() + QStringLiteral("/data/pelorin.db");
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage.append(char('A' + i % 26));
    {
        QFile file(dbPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }

    AppProcess app(root.path());
    app.start();
    QCOMPARE(app.finish(), 1);
    QVERIFY2(app.output.contains(QStringLiteral("| ERROR | pelorin | Failed to initialise databases.")),
        qPrintable(app.output));
    QVERIFY(!app.output.contains(QStringLiteral("Pelorin started.")));

    QFile file(dbPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), garbage);
    QVERIFY(
        !QFileInfo::exists(dbPath + QStringLiteral("-wal")) || QFileInfo(dbPath + QStringLiteral("-wal")).size() == 0);
}

void TestStartup::libraryFailingToLoad_isLoggedAndExitsWithOneInsteadOfAborting()
{
    // An old table that initialisation accepts (it only adds the PDF columns)
    // but that the main window cannot read: its review columns are missing.
    testing::TestEnvironment env;
    {
        Session session;
        session.exec("CREATE TABLE journal_reviews (id INTEGER NOT NULL PRIMARY KEY, title VARCHAR NOT NULL, "
                     "authors VARCHAR NOT NULL);");
    }
    dispose_db();

    AppProcess app(env.path());
    app.start();
    QCOMPARE(app.finish(), 1);
    QVERIFY2(app.output.contains(QStringLiteral("Databases initialised.")), qPrintable(app.output));
    QVERIFY2(app.output.contains(QStringLiteral("| ERROR | pelorin | Uncaught exception")), qPrintable(app.output));
    QVERIFY(!app.output.contains(QStringLiteral("Pelorin started.")));
}

void TestStartup::exceptionInEventHandler_isLoggedAndTheApplicationGoesOn()
{
    g_captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureHandler);
    ThrowingObject target;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&target, &event);
    qInstallMessageHandler(previous);

    QCOMPARE(g_captured.size(), 1);
    QVERIFY(g_captured.first().startsWith(QStringLiteral("Uncaught exception")));
    QVERIFY(g_captured.first().contains(QStringLiteral("std::runtime_error: boom")));
    // Still serving events afterwards.
    QEvent other(QEvent::None);
    QCoreApplication::sendEvent(&target, &other);
}

void TestStartup::look_drawsDisabledEntriesGreyed()
{
    static_cast<PelorinApplication *>(qApp)->apply_look();
    const QPalette palette = QApplication::palette();
    QCOMPARE(palette.color(QPalette::Active, QPalette::WindowText), QColor(0, 0, 0));
    QCOMPARE(palette.color(QPalette::Active, QPalette::Window), QColor(245, 245, 245));
    QCOMPARE(palette.color(QPalette::Active, QPalette::Highlight), QColor(48, 140, 198));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        const QColor disabled = palette.color(QPalette::Disabled, role);
        QVERIFY2(disabled != palette.color(QPalette::Active, role), qPrintable(disabled.name()));
        QVERIFY(disabled.lightness() > 100);
    }
}

int main(int argc, char **argv)
{
    PelorinApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
