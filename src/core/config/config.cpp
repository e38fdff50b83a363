/*
 * Computes the application paths and database URL once and keeps them in file-level state. load()
 * finds the program folder and applies first the program-folder .env, then the per-user .env, to
 * the process environment. Only after that does it read override variables such as
 * PELORIN_DATA_DIR, so either file can set them. The result is built in a local Paths and
 * published in one assignment. paths() runs load() without arguments if it has not run. Other
 * helpers parse .env text, mask database passwords and locate the resources folder.
 */
#include "config/config.h"

#include "util/log.h"
#include "util/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>

namespace pelorin::config {
namespace {

// One MiB. It bounds both the size check and the read.
constexpr qint64 MAX_ENV_FILE_BYTES = 1024 * 1024;

// Written only by load() and read through paths(). g_programPath also serves resource_dir when no
// QCoreApplication exists.
Paths g_paths;
bool g_loaded = false;
QString g_programPath;

QString envValue(const char *name)
{
    return qEnvironmentVariable(name);
}

// An unset variable and one set to "" both come back empty, so callers treat them alike.
QString nonEmptyEnv(const char *name)
{
    const QString value = envValue(name);
    return value.isEmpty() ? QString() : value;
}

QString joinPath(const QString &a, const QString &b)
{
    // cleanPath removes doubled slashes and "..": joinPath("/a/b", "../c") is "/a/c".
    return QDir::cleanPath(a + QLatin1Char('/') + b);
}

QString home()
{
    return QDir::homePath();
}

// The program's own folder: where assets/ and .env.example lie. An installed
// or built executable looks beside itself and in up to three parent folders,
// then falls back to the source tree it was built from.
QString detectRootDir(const QString &programPath)
{
    QStringList candidates;
    if (!programPath.isEmpty()) {
        QFileInfo exe(programPath);
        QDir dir = exe.absoluteDir();
        // Two candidates per level, nearest first. For /opt/x/bin/pelorin the order is /opt/x/bin,
        // /opt/x/bin/share/pelorin, /opt/x, /opt/x/share/pelorin, and so on. A failing cdUp at the
        // filesystem root stops early.
        for (int level = 0; level < 4; ++level) {
            candidates << dir.absolutePath();
            candidates << joinPath(dir.absolutePath(), QStringLiteral("share/pelorin"));
            if (!dir.cdUp())
                break;
        }
    }
    for (const QString &candidate : std::as_const(candidates)) {
        // A folder holding only one of assets and .env.example does not match.
        if (QFileInfo(joinPath(candidate, QStringLiteral("assets"))).isDir()
            && QFileInfo::exists(joinPath(candidate, QStringLiteral(".env.example"))))
            return candidate;
    }
    // The build-time source folder. It is also used when the program path is empty, since no
    // candidates exist then.
    return QDir::cleanPath(QStringLiteral(PELORIN_SOURCE_ROOT));
}

QString unquote(QString value)
{
    value = value.trimmed();
    // Only matching outer quotes are stripped: "abc" loses them, while "abc' and "abc keep theirs.
    if (value.size() >= 2) {
        const QChar first = value.front();
        const QChar last = value.back();
        if ((first == QLatin1Char('"') && last == QLatin1Char('"'))
            || (first == QLatin1Char('\'') && last == QLatin1Char('\''))) {
            QString inner = value.mid(1, value.size() - 2);
            // Escapes are decoded only inside double quotes. A single-quoted value is taken
            // literally.
            if (first == QLatin1Char('"')) {
                inner.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
                inner.replace(QStringLiteral("\\\""), QStringLiteral("\""));
                inner.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
            }
            return inner;
        }
    }
    // An unquoted value ends at an inline comment (" #").
    const qsizetype hash = value.indexOf(QStringLiteral(" #"));
    // Only a space before the hash starts a comment: KEY=a#b keeps "a#b", while KEY=abc # note
    // gives "abc".
    if (hash >= 0)
        value = value.left(hash).trimmed();
    return value;
}

} // namespace

QList<QPair<QString, QString>> parse_env_text(const QString &text)
{
    QList<QPair<QString, QString>> result;
    // Splits on \n only. The trim below removes a trailing \r, so CRLF files parse too.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QStringLiteral("export ")))
            line = line.mid(7).trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines with no "=" and lines that begin with "=".
        if (eq <= 0)
            continue;
        const QString name = line.left(eq).trimmed();
        // A name with a space, such as "my key=1", is skipped.
        if (name.isEmpty() || name.contains(QLatin1Char(' ')))
            continue;
        // Duplicate names are all kept in order. apply_env_file sets them in turn, so the last one
        // wins.
        result.append({name, unquote(line.mid(eq + 1))});
    }
    return result;
}

bool apply_env_file(const QString &path)
{
    QFile file(path);
    // Also returns false when the file cannot be opened or is too large.
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    // A settings file of a few lines; a huge one is ignored rather than read
    // into memory and poured into the environment.
    if (file.size() > MAX_ENV_FILE_BYTES) {
        log::warning("Ignoring %s: the file is larger than %d bytes.", {path, static_cast<int>(MAX_ENV_FILE_BYTES)});
        return false;
    }
    const QString text = QString::fromUtf8(file.read(MAX_ENV_FILE_BYTES));
    for (const auto &[name, value] : parse_env_text(text))
        qputenv(name.toUtf8().constData(), value.toUtf8());
    return true;
}

QString user_env_file()
{
    // Linux, and any value not listed, falls through to the fixed ~/.config/Pelorin/.env.
    switch (platform::current()) {
    case platform::Kind::Windows:
        return joinPath(home(), QStringLiteral("AppData/Local/Pelorin/.env"));
    case platform::Kind::MacOS:
        return joinPath(home(), QStringLiteral("Library/Application Support/Pelorin/.env"));
    case platform::Kind::Linux:
        break;
    }
    return joinPath(home(), QStringLiteral(".config/Pelorin/.env"));
}

QString get_data_dir()
{
    switch (platform::current()) {
    case platform::Kind::Windows: {
        // An unset or empty LOCALAPPDATA falls back to the home folder's AppData/Local.
        const QString base = nonEmptyEnv("LOCALAPPDATA");
        return joinPath(
            base.isEmpty() ? joinPath(home(), QStringLiteral("AppData/Local")) : base, QStringLiteral("Pelorin"));
    }
    case platform::Kind::MacOS:
        return joinPath(home(), QStringLiteral("Library/Application Support/Pelorin"));
    case platform::Kind::Linux:
        break;
    }
    // XDG_DATA_HOME is honoured here, with ~/.local/share when it is unset or empty.
    const QString base = nonEmptyEnv("XDG_DATA_HOME");
    return joinPath(
        base.isEmpty() ? joinPath(home(), QStringLiteral(".local/share")) : base, QStringLiteral("Pelorin"));
}

void load(const QString &program_path, const QString &root_dir_override)
{
    Paths p;
    g_programPath = program_path;
    // An override is only cleaned, not checked for assets or existence.
    p.root_dir = root_dir_override.isEmpty() ? detectRootDir(program_path) : QDir::cleanPath(root_dir_override);

    // The program-folder file first, then the per-user file, each overriding:
    // the per-user file wins.
    apply_env_file(joinPath(p.root_dir, QStringLiteral(".env")));
    // The second file overwrites any names the first one set.
    apply_env_file(user_env_file());

    // Read after both .env files are applied, so a line in either file can set it.
    const QString dataOverride = nonEmptyEnv("PELORIN_DATA_DIR");
    if (!dataOverride.isEmpty()) {
        p.app_data_dir = QDir::cleanPath(dataOverride);
    } else {
        // On Linux this branch always uses ~/.local/share/Pelorin. It does not consult
        // XDG_DATA_HOME.
        switch (platform::current()) {
        case platform::Kind::Windows: {
            const QString base = nonEmptyEnv("LOCALAPPDATA");
            p.app_data_dir = joinPath(
                base.isEmpty() ? joinPath(home(), QStringLiteral("AppData/Local")) : base, QStringLiteral("Pelorin"));
            break;
        }
        case platform::Kind::MacOS:
            p.app_data_dir = joinPath(home(), QStringLiteral("Library/Application Support/Pelorin"));
            break;
        case platform::Kind::Linux:
            p.app_data_dir = joinPath(home(), QStringLiteral(".local/share/Pelorin"));
            break;
        }
    }
    // Created during load, so later file operations in the data folder find it.
    QDir().mkpath(p.app_data_dir);

    const QString assetsOverride = nonEmptyEnv("PELORIN_ASSETS_DIR");
    p.assets_folder = assetsOverride.isEmpty() ? joinPath(p.root_dir, QStringLiteral("assets")) : assetsOverride;

    const QString iconOverride = nonEmptyEnv("PELORIN_ICON_FILE");
    if (!iconOverride.isEmpty()) {
        p.icon_file = iconOverride;
    } else {
        const QString icns = joinPath(p.assets_folder, QStringLiteral("app.icns"));
        // The .icns file is used only on macOS and only when present. Otherwise this is the .ico
        // path, whether or not that file exists.
        if (platform::is_macos() && QFileInfo::exists(icns))
            p.icon_file = icns;
        else
            p.icon_file = joinPath(p.assets_folder, QStringLiteral("app.ico"));
    }

    // The .noindex suffix is the macOS convention that keeps Spotlight from indexing the folder.
    p.storage_dir = joinPath(
        p.app_data_dir, platform::is_macos() ? QStringLiteral(".storage.noindex") : QStringLiteral("storage"));
    p.db_path = joinPath(p.app_data_dir, QStringLiteral("pelorin.db"));

    const QString urlOverride = nonEmptyEnv("DATABASE_URL");
    p.database_url
        = urlOverride.isEmpty() ? QStringLiteral("sqlite:///") + QDir::fromNativeSeparators(p.db_path) : urlOverride;
    // Published only after every field is computed.
    g_paths = p;
    g_loaded = true;
}

bool loaded()
{
    return g_loaded;
}

const Paths &paths()
{
    // A lazy load with no program path ends up with the build-time source folder as root.
    if (!g_loaded)
        load();
    return g_paths;
}

QString masked_database_url(const QString &url)
{
    static const QString mask = QStringLiteral("***");
    QString masked = url;
    const qsizetype schemeEnd = masked.indexOf(QLatin1String("://"));
    if (schemeEnd >= 0) {
        const qsizetype userStart = schemeEnd + 3;
        // The last "@" ends the user part: a password may itself hold "@",
        // "/" or "?", and masking too much is better than showing a secret.
        const qsizetype at = masked.lastIndexOf(QLatin1Char('@'));
        if (at > userStart) {
            const qsizetype colon = masked.indexOf(QLatin1Char(':'), userStart);
            if (colon >= 0 && colon < at)
                masked.replace(colon + 1, at - colon - 1, mask);
        }
    }
    static const QRegularExpression queryPassword(
        QStringLiteral("([?&](?:password|passwd|pwd)=)[^&#]*"), QRegularExpression::CaseInsensitiveOption);
    // \1 keeps the "?password=" or "&pwd=" prefix, matched in any case. The value up to the next
    // "&" or "#" is masked: "?a=1&Password=x&b=2" becomes "?a=1&Password=***&b=2".
    masked.replace(queryPassword, QStringLiteral("\\1") + mask);
    return masked;
}

bool is_postgres_url(const QString &url)
{
    return url.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || url.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

void ensure_storage_dirs()
{
    // app_data_dir() goes through paths(), so this runs load() first if it has not run.
    QDir().mkpath(app_data_dir());
    QDir().mkpath(storage_dir());
}

QString resource_dir()
{
    // The environment is read at each call, so a change after load() still takes effect.
    const QString overrideDir = nonEmptyEnv("PELORIN_RESOURCES_DIR");
    if (!overrideDir.isEmpty())
        return overrideDir;
    if (platform::is_macos()) {
        // The application bundle's Contents/Resources, two levels above the
        // resolved executable in Contents/MacOS.
        const QString program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : g_programPath;
        const QString exe = program.isEmpty() ? QString() : QFileInfo(program).canonicalFilePath();
        if (!exe.isEmpty()) {
            // The executable lies in Contents/MacOS, so "/../Resources" from its folder is
            // Contents/Resources.
            const QString bundled = QDir::cleanPath(QFileInfo(exe).absolutePath() + QStringLiteral("/../Resources"));
            if (QFileInfo(bundled).isDir())
                return bundled;
        }
    }
    // The fallback on every platform, macOS included when no bundle folder exists.
    return joinPath(root_dir(), QStringLiteral("resources"));
}

} // namespace pelorin::config
