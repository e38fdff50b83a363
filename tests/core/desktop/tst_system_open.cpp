// Opening files with the desktop: the desktop's own opener first, then a
// detached platform command, never anything for a path that is not there.
#include "config/config.h"
#include "desktop/system_open.h"
#include "test_env.h"
#include "util/platform.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <memory>
#include <stdexcept>

using namespace pelorin;

class TestSystemOpen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each test gets a fresh environment, and both recordings are cleared, so calls from one data
    // row never reach the next row's comparisons.
    void init()
    {
        m_env = std::make_unique<testing::TestEnvironment>();
        m_opened.clear();
        m_started.clear();
    }

    void cleanup()
    {
        // Empty functions remove the lambdas installInstallSeams set up, which capture this; they
        // are dropped before the environment so no seam outlives the test's state.
        set_url_opener({});
        set_detached_starter({});
        m_env.reset();
    }

    // Four rows cover the paths: the desktop accepts and nothing else runs; it refuses or throws
    // and the command starts, giving true; or it refuses and the command fails, giving false.
    void openPath_triesDesktopThenFallbackCommand_data()
    {
        QTest::addColumn<QString>("desktop"); // "accepts", "refuses" or "raises"
        QTest::addColumn<bool>("fallbackStarts");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("fallbackUsed");

        QTest::newRow("desktop accepts") << "accepts" << false << true << false;
        QTest::newRow("desktop refuses, command starts") << "refuses" << true << true << true;
        QTest::newRow("desktop raises, command starts") << "raises" << true << true << true;
        QTest::newRow("desktop refuses, command fails") << "refuses" << false << false << true;
    }

    void openPath_triesDesktopThenFallbackCommand()
    {
        QFETCH(QString, desktop);
        QFETCH(bool, fallbackStarts);
        QFETCH(bool, expected);
        QFETCH(bool, fallbackUsed);
        if (platform::current() != platform::Kind::Linux)
            QSKIP("The fallback command checked here is the Linux one");

        // Given as "~/..." so that the home folder is expanded first.
        const QString file = QDir::homePath() + QStringLiteral("/article with spaces.pdf");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("%PDF-1.4\n");
        out.close();
        installSeams(desktop, fallbackStarts);
        // Only a fallback that was tried and failed logs this critical message; ignoreMessage both
        // silences it and makes the row fail if it never appears.
        if (fallbackUsed && !fallbackStarts)
            QTest::ignoreMessage(QtCriticalMsg,
                QRegularExpression(
                    QStringLiteral("^Fallback failed to open path: ") + QRegularExpression::escape(file)));

        QCOMPARE(open_path(QStringLiteral("~/article with spaces.pdf")), expected);

        // Every row asks the desktop opener exactly once, with the expanded absolute path as a
        // file URL, even when it throws.
        QCOMPARE(m_opened, QList<QUrl> {QUrl::fromLocalFile(file)});
        if (fallbackUsed) {
            // The path travels as one argument, never through a shell.
            QCOMPARE(m_started.size(), 1);
            QCOMPARE(m_started.first(), (QStringList {QStringLiteral("xdg-open"), file}));
        } else {
            QVERIFY(m_started.isEmpty());
        }
    }

    void openPath_missingPathStartsNothing()
    {
        // Both seams would succeed, so any recorded call could only come from open_path acting on
        // a path that does not exist.
        installSeams(QStringLiteral("accepts"), true);
        const QString missing = QDir::homePath() + QStringLiteral("/gone.pdf");
        // The warning must name the full path.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("open_path: %1 does not exist").arg(missing)));

        QVERIFY(!open_path(missing));
        QVERIFY(m_opened.isEmpty());
        QVERIFY(m_started.isEmpty());
    }

private:
    void installSeams(const QString &desktop, bool fallbackStarts)
    {
        // The opener records the URL before it decides, so a refusal or a throw still leaves a
        // trace; "raises" throws and only "accepts" returns true.
        set_url_opener([this, desktop](const QUrl &url) {
            m_opened.append(url);
            if (desktop == u"raises")
                throw std::runtime_error("no desktop session");
            return desktop == u"accepts";
        });
        // The program and its arguments are recorded as one list, so the test can compare it whole
        // against xdg-open followed by the file.
        set_detached_starter([this, fallbackStarts](const QString &program, const QStringList &arguments) {
            m_started.append(QStringList {program} + arguments);
            return fallbackStarts;
        });
    }

    std::unique_ptr<testing::TestEnvironment> m_env;
    // URLs handed to the desktop opener, in call order.
    QList<QUrl> m_opened;
    // Each detached start, as the program followed by its arguments.
    QList<QStringList> m_started;
};

QTEST_GUILESS_MAIN(TestSystemOpen)
#include "tst_system_open.moc"
