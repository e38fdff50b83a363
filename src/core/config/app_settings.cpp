/*
 * Typed access to a QSettings store opened under the configured organisation and application
 * names. Each AppSettings owns one store for its lifetime. Getters normalise raw values: model
 * names are checked against the allowed list, time-outs are clamped, and missing folders are
 * replaced. Each setter writes the value and calls sync at once.
 */
#include "config/app_settings.h"

#include "ai/openai_models.h" // the model names only (header constants)
#include "config/config.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace pelorin::settings {

QString default_last_open_dir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// Each call opens a new store, which the caller owns.
std::unique_ptr<QSettings> open()
{
    return std::make_unique<QSettings>(config::SETTINGS_ORG, config::SETTINGS_APP);
}

QString overlay_mode_name(OverlayMode mode)
{
    return mode == OverlayMode::Blur ? QStringLiteral("blur") : QStringLiteral("dim");
}

OverlayMode parse_overlay_mode(const QString &text)
{
    // toLower makes "Blur" and "BLUR" both Blur. An empty text is Dim.
    return text.toLower() == QLatin1String("blur") ? OverlayMode::Blur : OverlayMode::Dim;
}

AppSettings::AppSettings()
    : m_store(open())
{
}

AppSettings::~AppSettings() = default;

std::optional<QString> AppSettings::gpt_model() const
{
    const QVariant value = m_store->value(KEY_GPT_MODEL);
    // isValid separates an absent key (nullopt) from a stored empty string (an empty QString).
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

void AppSettings::set_gpt_model(const QString &model)
{
    m_store->setValue(KEY_GPT_MODEL, model);
    m_store->sync();
}

QString AppSettings::current_model() const
{
    const QString stored = gpt_model().value_or(QString());
    // An absent key becomes "" here. That is never in ALLOWED_MODELS, so it gives DEFAULT_MODEL,
    // just as a stale name like "gpt-4" does.
    return ALLOWED_MODELS.contains(stored) ? stored : DEFAULT_MODEL;
}

void AppSettings::repair_gpt_model()
{
    const QString current = current_model();
    // An absent key compares unequal too, so the default gets written. A stored name that is
    // already allowed causes no write.
    if (gpt_model() != current)
        set_gpt_model(current);
}

bool AppSettings::compatible_service_chosen() const
{
    // Only exactly "compatible", case-sensitive, selects the compatible server. Anything else, or
    // nothing, means OpenAI.
    return m_store->value(KEY_MODEL_SERVICE).toString() == QLatin1String("compatible");
}

void AppSettings::set_compatible_service_chosen(bool compatible)
{
    m_store->setValue(KEY_MODEL_SERVICE, compatible ? QStringLiteral("compatible") : QStringLiteral("openai"));
    m_store->sync();
}

QString AppSettings::compatible_url() const
{
    return m_store->value(KEY_COMPATIBLE_URL).toString();
}

void AppSettings::set_compatible_url(const QString &url)
{
    m_store->setValue(KEY_COMPATIBLE_URL, url);
    m_store->sync();
}

QString AppSettings::compatible_model() const
{
    return m_store->value(KEY_COMPATIBLE_MODEL).toString();
}

void AppSettings::set_compatible_model(const QString &model)
{
    m_store->setValue(KEY_COMPATIBLE_MODEL, model);
    m_store->sync();
}

int AppSettings::compatible_timeout_minutes() const
{
    bool ok = false;
    // Read as text, then parsed. An absent key or "abc" fails and gives 10, "500" becomes 120, and
    // "0" becomes 1.
    const int minutes = m_store->value(KEY_COMPATIBLE_TIMEOUT_MINUTES).toString().toInt(&ok);
    if (!ok)
        return DEFAULT_COMPATIBLE_TIMEOUT_MINUTES;
    return std::clamp(minutes, MIN_COMPATIBLE_TIMEOUT_MINUTES, MAX_COMPATIBLE_TIMEOUT_MINUTES);
}

void AppSettings::set_compatible_timeout_minutes(int minutes)
{
    // Clamped on write as well, so a stored value written here is always in range.
    m_store->setValue(KEY_COMPATIBLE_TIMEOUT_MINUTES,
        std::clamp(minutes, MIN_COMPATIBLE_TIMEOUT_MINUTES, MAX_COMPATIBLE_TIMEOUT_MINUTES));
    m_store->sync();
}

OverlayMode AppSettings::overlay_mode() const
{
    // An absent key reads as "dim".
    return parse_overlay_mode(m_store->value(KEY_OVERLAY_MODE, DEFAULT_OVERLAY_MODE).toString());
}

void AppSettings::set_overlay_mode(OverlayMode mode)
{
    m_store->setValue(KEY_OVERLAY_MODE, settings::overlay_mode_name(mode));
    m_store->sync();
}

QString AppSettings::last_open_dir() const
{
    const QString fallback = default_last_open_dir();
    const QString stored = m_store->value(KEY_LAST_OPEN_DIR, fallback).toString();
    // An empty value, a deleted folder or a path to a file all fall back to the Documents folder.
    return !stored.isEmpty() && QFileInfo(stored).isDir() ? stored : fallback;
}

void AppSettings::set_last_open_dir(const QString &folder)
{
    m_store->setValue(KEY_LAST_OPEN_DIR, folder);
    m_store->sync();
}

} // namespace pelorin::settings
