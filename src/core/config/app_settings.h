#pragma once

#include <QSettings>
#include <QString>

#include <memory>

// The desktop settings store: every key with its default, in one place.
namespace pelorin::settings {

inline const QString KEY_GPT_MODEL = QStringLiteral("gpt_model");
inline const QString KEY_OVERLAY_MODE = QStringLiteral("overlay_mode");
inline const QString KEY_LAST_OPEN_DIR = QStringLiteral("last_open_dir");

inline const QString DEFAULT_OVERLAY_MODE = QStringLiteral("dim");
// The default of KEY_GPT_MODEL is DEFAULT_MODEL (ai/openai_models.h).
// The default of KEY_LAST_OPEN_DIR is the user's Documents folder.
QString default_last_open_dir();

// Opens the store under organisation "Morvath", application "Pelorin".
std::unique_ptr<QSettings> open();

} // namespace pelorin::settings
