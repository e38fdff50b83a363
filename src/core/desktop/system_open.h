#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace pelorin {

// Opens an existing file or folder with the desktop's default application.
// True when the desktop accepted the request or a fallback command started.
bool open_path(const QString &path);

// Hands a web address to the desktop's URL opener.
bool open_url(const QUrl &url);

// Seams for tests: what asks the desktop to open a URL, and what starts a
// detached fallback command. Passing an empty function restores the real one.
using UrlOpener = std::function<bool(const QUrl &)>;
using DetachedStarter = std::function<bool(const QString &program, const QStringList &arguments)>;
void set_url_opener(UrlOpener opener);
void set_detached_starter(DetachedStarter starter);

} // namespace pelorin
