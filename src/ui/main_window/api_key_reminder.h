#pragma once

#include <functional>

class QWidget;

namespace pelorin::ui {

// The start-up reminder: when the credential store holds no key under the
// current service (or the start-up legacy entry), offers "Open Settings",
// "Open OpenAI Login" and "Close". An unreadable store is logged and ends the
// reminder without a dialog.
void startup_api_key_check(QWidget *parent, const std::function<void()> &open_settings);

// The warning after the service rejected or missed the key; returns true when
// the user chose to open the settings (open_settings has then run).
bool show_api_key_invalid_dialog(QWidget *parent, const std::function<void()> &open_settings);

} // namespace pelorin::ui
