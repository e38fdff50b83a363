#pragma once

#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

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

// How dialogs are presented over the main window.
enum class OverlayMode { Dim, Blur };

// The stored form of a mode: "dim" or "blur".
QString overlay_mode_name(OverlayMode mode);
// A stored form: "blur" in any letter case is Blur; anything else, or
// nothing, is Dim.
OverlayMode parse_overlay_mode(const QString &text);

// The settings store with typed accessors; each setter writes through at once.
class AppSettings
{
public:
    AppSettings();
    ~AppSettings();
    AppSettings(const AppSettings &) = delete;
    AppSettings &operator=(const AppSettings &) = delete;

    // The stored model name, as stored; none when nothing is stored. Which
    // names are valid is the service's business (ai/openai_models.h).
    std::optional<QString> gpt_model() const;
    void set_gpt_model(const QString &model);
    // The model the application uses: the stored name when it is exactly one
    // of ALLOWED_MODELS (ai/openai_models.h), else DEFAULT_MODEL. Every
    // window reads the current model here.
    QString current_model() const;
    // Replaces a stored model that is not an allowed one by DEFAULT_MODEL
    // (start-up does this once).
    void repair_gpt_model();

    OverlayMode overlay_mode() const;
    void set_overlay_mode(OverlayMode mode);

    // The folder the review's file dialog starts in: the stored one when it
    // is an existing folder, else default_last_open_dir().
    QString last_open_dir() const;
    void set_last_open_dir(const QString &folder);

private:
    std::unique_ptr<QSettings> m_store;
};

} // namespace pelorin::settings
