/*
 * Gives each test a throwaway root that removes itself when the environment is destroyed, so tests
 * never touch the user's own files. The constructor makes the home, data and program/assets
 * folders and points HOME, the XDG folders and PELORIN_DATA_DIR into that root. It then loads the
 * configuration with program_dir() as its root. The folder getters and reload_config() all derive
 * from that one QTemporaryDir.
 */
#include "test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace pelorin::testing {

TestEnvironment::TestEnvironment()
    : m_dir(std::make_unique<QTemporaryDir>())
{
    const QString root = m_dir->path();
    QDir(root).mkpath(QStringLiteral("home"));
    QDir(root).mkpath(QStringLiteral("data"));
    QDir(root).mkpath(QStringLiteral("program/assets"));
    // The variables are set before reload_config() below, so the configuration resolves its paths
    // inside the temporary root.
    qputenv("HOME", (root + QStringLiteral("/home")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/home/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/home/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/home/.cache")).toUtf8());
    qputenv("PELORIN_DATA_DIR", data_dir().toUtf8());
    // Cleared so a value in the developer's shell cannot reach the store or AI code under test.
    qunsetenv("DATABASE_URL");
    qunsetenv("OPENAI_API_KEY");
    QStandardPaths::setTestModeEnabled(true);
    reload_config();
}

TestEnvironment::~TestEnvironment() = default;

QString TestEnvironment::path() const
{
    return m_dir->path();
}

QString TestEnvironment::data_dir() const
{
    return m_dir->path() + QStringLiteral("/data");
}

QString TestEnvironment::program_dir() const
{
    return m_dir->path() + QStringLiteral("/program");
}

QString shared_dir()
{
    // PELORIN_SHARED_DIR in the environment wins over the compiled-in default. An empty result
    // means the chosen path is not an existing folder.
    const QByteArray fromEnv = qgetenv("PELORIN_SHARED_DIR");
    const QString dir = fromEnv.isEmpty() ? QStringLiteral(PELORIN_SHARED_DIR) : QString::fromLocal8Bit(fromEnv);
    return QFileInfo(dir).isDir() ? QDir::cleanPath(dir) : QString();
}

} // namespace pelorin::testing

#include "config/config.h"

namespace pelorin::testing {

void TestEnvironment::reload_config() const
{
    config::load(QString(), program_dir());
}

} // namespace pelorin::testing
