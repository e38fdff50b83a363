/*
 * Picks a start folder for open-file dialogs and hands the prompt itself to Prompts, so scripted
 * tests can answer it.
 */
#include "common/file_dialog_helper.h"

#include "common/prompts.h"
#include "config/config.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace pelorin::ui {

QString default_start_dir()
{
    try {
        // Any std::exception from the configuration lookup, or a folder that does not exist, falls
        // through to the home folder.
        const QString resources = config::resource_dir();
        if (!resources.isEmpty() && QFileInfo(resources).isDir())
            return resources;
    } catch (const std::exception &) {
        // An unreadable resources location simply means the home folder.
    }
    return QDir::homePath();
}

QString get_open_file(QWidget *parent, const QString &caption, const QString &file_filter, const QString &start_dir)
{
    // An empty start_dir is resolved here, before Prompts records the folder.
    const QString dir = start_dir.isEmpty() ? default_start_dir() : start_dir;
    return ui::Prompts::open_file_name(parent, caption, dir, file_filter);
}

QString get_file_dialog(QWidget *parent, const QString &caption, const QString &file_filter, const QString &start_dir)
{
    return get_open_file(parent, caption, file_filter, start_dir);
}

} // namespace pelorin::ui
