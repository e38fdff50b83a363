#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace pelorin::ui {

// The start-up reminder: when the credential store holds no key under the
// current service (or the start-up legacy entry), offers "Open Settings",
// "Open OpenAI Login" and "Close". A store that cannot be read counts as
// holding no key: one WARNING names the reason, and the reminder adds it with
// the .env file that can hold the key instead.
void startup_api_key_check(QWidget *parent, const std::function<void()> &open_settings);

// The warning after the service rejected or missed the key; returns true when
// the user chose to open the settings (open_settings has then run). With a
// compatible server's name ("localhost:8080") the warning is about that
// server's key instead of the OpenAI key.
bool show_api_key_invalid_dialog(
    QWidget *parent, const std::function<void()> &open_settings, const QString &server_name = QString());

} // namespace pelorin::ui
