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
// The language-model service: "openai" (default) or "compatible".
inline const QString KEY_MODEL_SERVICE = QStringLiteral("model_service");
// The compatible server's address (its OpenAI-style base, e.g. ".../v1"),
// the model id chosen from its list and the time-out of one request.
inline const QString KEY_COMPATIBLE_URL = QStringLiteral("compatible_server_url");
inline const QString KEY_COMPATIBLE_MODEL = QStringLiteral("compatible_model");
inline const QString KEY_COMPATIBLE_TIMEOUT_MINUTES = QStringLiteral("compatible_timeout_minutes");

inline const QString DEFAULT_OVERLAY_MODE = QStringLiteral("dim");
// The default of KEY_GPT_MODEL is DEFAULT_MODEL (ai/openai_models.h).
// The default of KEY_LAST_OPEN_DIR is the user's Documents folder.
QString default_last_open_dir();

inline constexpr int DEFAULT_COMPATIBLE_TIMEOUT_MINUTES = 10;
inline constexpr int MIN_COMPATIBLE_TIMEOUT_MINUTES = 1;
inline constexpr int MAX_COMPATIBLE_TIMEOUT_MINUTES = 120;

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

    // True when the compatible server is the chosen service ("compatible");
    // anything else stored, or nothing, means OpenAI.
    bool compatible_service_chosen() const;
    void set_compatible_service_chosen(bool compatible);
    // The compatible server's address and model id as stored ("" when none).
    QString compatible_url() const;
    void set_compatible_url(const QString &url);
    QString compatible_model() const;
    void set_compatible_model(const QString &model);
    // Minutes, within MIN_/MAX_COMPATIBLE_TIMEOUT_MINUTES; a value that is
    // missing or not a number gives the default.
    int compatible_timeout_minutes() const;
    void set_compatible_timeout_minutes(int minutes);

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
