#pragma once

#include <QString>

class QWidget;

namespace pelorin::ui {

// The folder an open-file dialog starts in when the caller names none: the
// resources folder when it exists, else the user's home folder.
QString default_start_dir();

// Shows the platform's modal open-file dialog and returns the chosen path, or
// empty text when the user cancels. An empty start_dir means the default
// start folder.
QString get_open_file(QWidget *parent, const QString &caption = QStringLiteral("Open File"),
    const QString &file_filter = QStringLiteral("All Files (*)"), const QString &start_dir = {});

// A second name for get_open_file.
QString get_file_dialog(QWidget *parent, const QString &caption = QStringLiteral("Open File"),
    const QString &file_filter = QStringLiteral("All Files (*)"), const QString &start_dir = {});

} // namespace pelorin::ui
