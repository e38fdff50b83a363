#pragma once

#include "config/app_settings.h"

#include <QString>
#include <Qt>

#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace pelorin::ui {

// How show_dialog_with_overlay presents a dialog. Callers usually set nothing
// (the mode then follows the user's overlay_mode setting); the details view
// also sets the modality and use_exec.
struct OverlayOptions
{
    // Dim or blur; unset: the user's setting (settings::AppSettings).
    std::optional<settings::OverlayMode> mode;
    double tint_opacity = 0.18; // black tint over the blurred snapshot, 0..1
    double blur_downscale = 0.35; // scale of the shrunken snapshot, 0.1..1
    int max_base_width = 2200; // wider screens are shrunk further
    int timeout_ms = 160; // time budget of the blurred snapshot
    Qt::WindowModality modality = Qt::ApplicationModal;
    bool use_exec = true; // block until the dialog ends
};

using DialogFactory = std::function<QDialog *()>;
using DialogFinished = std::function<void(int result)>;

// The one presenter of the application's dialogs. Presents the dialog the
// factory makes above a dim or blurred overlay of the parent's screen
// (Windows and Linux; without the overlay where the window system cannot show
// translucency) or as a plain non-modal window (macOS). The platform is read
// at each call from util/platform.h, which tests can set.
//
// Returns the dialog's result code when it ran blocking, and 0 when it was
// shown without blocking (always on macOS). on_finished, when given, receives
// the result code once the dialog has ended, the same way on every platform:
// after the overlay is gone when blocking, from the dialog's finished signal
// otherwise; the dialog still exists then.
//
// The dialog belongs to the presenter, which deletes it once it has finished.
int show_dialog_with_overlay(QWidget *parent, const DialogFactory &factory, const OverlayOptions &options = {},
    const DialogFinished &on_finished = {});

} // namespace pelorin::ui
