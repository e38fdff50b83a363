/*
 * Opens files, folders and web addresses in the user's desktop applications. Both entry points
 * first go through a replaceable URL opener that defaults to QDesktopServices. open_path also
 * resolves and checks the path, and if the desktop refuses it starts a per-platform command
 * through a replaceable detached starter. Both replaceable functions live in function-local
 * statics that every call shares until a setter swaps them.
 */
#include "desktop/system_open.h"

#include "config/config.h"
#include "util/log.h"
#include "util/platform.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <exception>

namespace pelorin {
namespace {

UrlOpener &urlOpener()
{
    static UrlOpener opener;
    return opener;
}

DetachedStarter &detachedStarter()
{
    static DetachedStarter starter;
    return starter;
}

bool desktopOpen(const QUrl &url)
{
    // The std::function is tested for emptiness, so passing an empty function to set_url_opener
    // brings QDesktopServices back.
    if (urlOpener())
        return urlOpener()(url);
    return QDesktopServices::openUrl(url);
}

bool startDetached(const QString &program, const QStringList &arguments)
{
    if (detachedStarter())
        return detachedStarter()(program, arguments);
    return QProcess::startDetached(program, arguments);
}

QString expandHome(const QString &path)
{
    // Only a bare "~" or a "~/" prefix is expanded; "~name/x" or "a/~" come back unchanged.
    if (path == QStringLiteral("~"))
        return QDir::homePath();
    if (path.startsWith(QStringLiteral("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

} // namespace

bool open_path(const QString &path)
{
    QFileInfo info(expandHome(path));
    // canonicalFilePath is empty for a path that does not exist, so the absolute path is used
    // instead and the warning can show a full path.
    QString absolute = info.canonicalFilePath();
    if (absolute.isEmpty())
        absolute = info.absoluteFilePath();
    if (!QFileInfo::exists(absolute)) {
        log::warning("open_path: %s does not exist", {absolute});
        return false;
    }
    try {
        if (desktopOpen(QUrl::fromLocalFile(absolute)))
            return true;
    } catch (const std::exception &) {
        // An exception from the opener counts as a refusal, so the command fallback below still
        // runs.
        log::debug("QDesktopServices failed for %s", {absolute});
    }
    // The path always travels as a single argument, never through a shell.
    bool started = false;
    if (platform::is_macos())
        started = startDetached(QStringLiteral("open"), {absolute});
    else if (platform::is_windows())
        started = startDetached(QStringLiteral("explorer"), {QDir::toNativeSeparators(absolute)});
    else
        started = startDetached(QStringLiteral("xdg-open"), {absolute});
    if (!started) {
        log::error("Fallback failed to open path: %s", {absolute});
        return false;
    }
    return true;
}

bool open_url(const QUrl &url)
{
    // Unlike open_path, there is no command fallback here.
    if (desktopOpen(url))
        return true;
    // Nothing visible happens; the log keeps the address so it can be copied.
    log::warning("No application accepted the address %s", {url.toString()});
    return false;
}

void set_url_opener(UrlOpener opener)
{
    urlOpener() = std::move(opener);
}

void set_detached_starter(DetachedStarter starter)
{
    detachedStarter() = std::move(starter);
}

} // namespace pelorin
