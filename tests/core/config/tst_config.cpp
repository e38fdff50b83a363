#include "config/config.h"
#include "test_env.h"
#include "util/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using namespace pelorin;

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

class TestConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void envFiles_userFileBeatsProgramFileBeatsEnvironment();
    void envFiles_parseCommentsExportAndQuotes();
    void dataDir_overrideMovesEverythingButTheBootstrapFolder();
    void bootstrapFolder_followsXdgDataHome();
    void databaseUrl_isSqliteUrlWithForwardSlashes();
    void maskedDatabaseUrl_hidesOnlyThePassword_data();
    void maskedDatabaseUrl_hidesOnlyThePassword();
    void envFiles_hugeFileIsIgnoredAndManyLinesAreRead();
    void assetsAndIcon_followOverrides();
    void resourceDir_prefersVariableThenProgramFolder();
    void platformIdentifiers_data();
    void platformIdentifiers();

private:
    std::unique_ptr<testing::TestEnvironment> m_env;
};

void TestConfig::init()
{
    m_env = std::make_unique<testing::TestEnvironment>();
    for (const char *name :
        {"PELORIN_TEST_VALUE", "PELORIN_TEST_BOTH", "PELORIN_ASSETS_DIR", "PELORIN_ICON_FILE", "PELORIN_RESOURCES_DIR"})
        qunsetenv(name);
}

void TestConfig::cleanup()
{
    m_env.reset();
}

void TestConfig::envFiles_userFileBeatsProgramFileBeatsEnvironment()
{
    qputenv("PELORIN_TEST_VALUE", "shell");
    qputenv("PELORIN_TEST_BOTH", "shell");
    qputenv("PELORIN_TEST_SHELL_ONLY", "shell");
    writeFile(
        m_env->program_dir() + QStringLiteral("/.env"), "PELORIN_TEST_VALUE=program\nPELORIN_TEST_BOTH=program\n");
    writeFile(config::user_env_file(), "PELORIN_TEST_BOTH=user\n");
    QVERIFY(config::user_env_file().endsWith(QStringLiteral("/home/.config/Pelorin/.env")));

    m_env->reload_config();

    QCOMPARE(qEnvironmentVariable("PELORIN_TEST_VALUE"), QStringLiteral("program"));
    QCOMPARE(qEnvironmentVariable("PELORIN_TEST_BOTH"), QStringLiteral("user"));
    QCOMPARE(qEnvironmentVariable("PELORIN_TEST_SHELL_ONLY"), QStringLiteral("shell"));
}

void TestConfig::envFiles_parseCommentsExportAndQuotes()
{
    const auto pairs = config::parse_env_text(QStringLiteral("# comment\n\nexport A=1\nB = \"two words\"\n"
                                                             "C='single # kept'\nD=plain # trailing\nnot a line\n"));
    QCOMPARE(pairs.size(), 4);
    QCOMPARE(pairs.at(0), qMakePair(QStringLiteral("A"), QStringLiteral("1")));
    QCOMPARE(pairs.at(1), qMakePair(QStringLiteral("B"), QStringLiteral("two words")));
    QCOMPARE(pairs.at(2), qMakePair(QStringLiteral("C"), QStringLiteral("single # kept")));
    QCOMPARE(pairs.at(3), qMakePair(QStringLiteral("D"), QStringLiteral("plain")));
}

void TestConfig::maskedDatabaseUrl_hidesOnlyThePassword_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char *name, const char *url, const char *expected) {
        QTest::newRow(name) << QString::fromUtf8(url) << QString::fromUtf8(expected);
    };
    row("sqlite path", "sqlite:////home/u/pelorin.db", "sqlite:////home/u/pelorin.db");
    row("user and password", "postgresql://user:secret@host/db", "postgresql://user:***@host/db");
    row("port and query", "postgresql://user:secret@host:5432/db?sslmode=require",
        "postgresql://user:***@host:5432/db?sslmode=require");
    row("user without password", "postgresql://user@host/db", "postgresql://user@host/db");
    row("empty password", "postgresql://user:@host/db", "postgresql://user:***@host/db");
    row("password holding @ / ?", "mysql://user:p@ss/w?rd@host/db", "mysql://user:***@host/db");
    row("password in the query", "postgresql://host/db?user=u&password=secret&x=1",
        "postgresql://host/db?user=u&password=***&x=1");
    row("no scheme", "user:secret@host", "user:secret@host");
}

void TestConfig::maskedDatabaseUrl_hidesOnlyThePassword()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(config::masked_database_url(url), expected);
}

void TestConfig::envFiles_hugeFileIsIgnoredAndManyLinesAreRead()
{
    QByteArray many;
    for (int i = 0; i < 20000; ++i)
        many += "PELORIN_TEST_MANY_" + QByteArray::number(i % 50) + "=value " + QByteArray::number(i) + "\n";
    writeFile(config::user_env_file(), many);
    m_env->reload_config();
    QCOMPARE(qEnvironmentVariable("PELORIN_TEST_MANY_49"), QStringLiteral("value 19999"));

    writeFile(config::user_env_file(), "PELORIN_TEST_VALUE=huge\n" + QByteArray(2 * 1024 * 1024, '#'));
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("^Ignoring .*\\.env: the file is larger than")));
    m_env->reload_config();
    QVERIFY(qEnvironmentVariable("PELORIN_TEST_VALUE") != QStringLiteral("huge"));
}

void TestConfig::dataDir_overrideMovesEverythingButTheBootstrapFolder()
{
    QCOMPARE(config::app_data_dir(), m_env->data_dir());
    QCOMPARE(config::db_path(), m_env->data_dir() + QStringLiteral("/pelorin.db"));
    QCOMPARE(config::storage_dir(), m_env->data_dir() + QStringLiteral("/storage"));
    QCOMPARE(config::get_data_dir(), m_env->path() + QStringLiteral("/home/.local/share/Pelorin"));

    qunsetenv("PELORIN_DATA_DIR");
    m_env->reload_config();
    QCOMPARE(config::app_data_dir(), m_env->path() + QStringLiteral("/home/.local/share/Pelorin"));
    QVERIFY(QFileInfo(config::app_data_dir()).isDir());
}

void TestConfig::bootstrapFolder_followsXdgDataHome()
{
    qputenv("XDG_DATA_HOME", (m_env->path() + QStringLiteral("/xdg")).toUtf8());
    QCOMPARE(config::get_data_dir(), m_env->path() + QStringLiteral("/xdg/Pelorin"));
    // The configuration still reads the per-user file under ~/.config.
    QCOMPARE(config::user_env_file(), m_env->path() + QStringLiteral("/home/.config/Pelorin/.env"));
}

void TestConfig::databaseUrl_isSqliteUrlWithForwardSlashes()
{
    QCOMPARE(config::database_url(), QStringLiteral("sqlite:///") + m_env->data_dir() + QStringLiteral("/pelorin.db"));
    QVERIFY(config::database_url().startsWith(QStringLiteral("sqlite:////")));
    qputenv("DATABASE_URL", "sqlite:////elsewhere/x.db");
    m_env->reload_config();
    QCOMPARE(config::database_url(), QStringLiteral("sqlite:////elsewhere/x.db"));
    qunsetenv("DATABASE_URL");
}

void TestConfig::assetsAndIcon_followOverrides()
{
    QCOMPARE(config::assets_folder(), m_env->program_dir() + QStringLiteral("/assets"));
    QCOMPARE(config::icon_file(), m_env->program_dir() + QStringLiteral("/assets/app.ico"));
    qputenv("PELORIN_ASSETS_DIR", "/opt/art");
    m_env->reload_config();
    QCOMPARE(config::icon_file(), QStringLiteral("/opt/art/app.ico"));
    qputenv("PELORIN_ICON_FILE", "/opt/icon.png");
    m_env->reload_config();
    QCOMPARE(config::icon_file(), QStringLiteral("/opt/icon.png"));
}

void TestConfig::resourceDir_prefersVariableThenProgramFolder()
{
    QCOMPARE(config::resource_dir(), m_env->program_dir() + QStringLiteral("/resources"));
    qputenv("PELORIN_RESOURCES_DIR", "/does/not/exist");
    QCOMPARE(config::resource_dir(), QStringLiteral("/does/not/exist"));
}

void TestConfig::platformIdentifiers_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<int>("platform");
    QTest::newRow("win32") << QStringLiteral("win32") << int(platform::Kind::Windows);
    QTest::newRow("darwin") << QStringLiteral("darwin") << int(platform::Kind::MacOS);
    QTest::newRow("mac") << QStringLiteral("macos") << int(platform::Kind::MacOS);
    QTest::newRow("linux") << QStringLiteral("linux") << int(platform::Kind::Linux);
    QTest::newRow("other") << QStringLiteral("freebsd13") << int(platform::Kind::Linux);
}

void TestConfig::platformIdentifiers()
{
    QFETCH(QString, identifier);
    QFETCH(int, platform);
    QCOMPARE(int(platform::from_identifier(identifier)), platform);
}

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
