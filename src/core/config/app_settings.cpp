#include "config/app_settings.h"

#include "config/config.h"

#include <QStandardPaths>

namespace pelorin::settings {

QString default_last_open_dir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

std::unique_ptr<QSettings> open()
{
    return std::make_unique<QSettings>(config::SETTINGS_ORG, config::SETTINGS_APP);
}

} // namespace pelorin::settings
