#pragma once

#include <QString>
#include <Qt>

#include <functional>

class QDialog;
class QWidget;

namespace pelorin::ui {

// How show_dialog_with_overlay presents a dialog. Callers usually set only the
// mode (from the main window's overlay setting), and the details view also
// the modality and use_exec.
struct OverlayOptions
{
    QString mode = QStringLiteral("dim"); // "blur" (any letter case) or anything else for dim
    double tint_opacity = 0.18; // black tint over the blurred snapshot, 0..1
    double blur_downscale = 0.35; // scale of the shrunken snapshot, 0.1..1
    int max_base_width = 2200; // wider screens are shrunk further
    int timeout_ms = 160; // time budget of the blurred snapshot
    Qt::WindowModality modality = Qt::ApplicationModal;
    bool use_exec = true; // block until the dialog ends
};

using DialogFactory = std::function<QDialog *()>;

// Presents a dialog above a dim or blurred overlay of the parent's screen
// (Windows and Linux) or as a plain non-modal window (macOS). The platform is
// read at each call from util/platform.h, which tests can set.
//
// Returns the dialog's result code when it ran blocking, and 0 when it was
// shown without blocking (always on macOS).
//
// Ownership: a dialog passed in stays the caller's. A dialog made by the
// factory belongs to the presenter, which deletes it once it has finished.
int show_dialog_with_overlay(QWidget *parent, QDialog *dialog, const OverlayOptions &options = {});
int show_dialog_with_overlay(QWidget *parent, QDialog *dialog, const QString &mode);
int show_dialog_with_overlay(QWidget *parent, const DialogFactory &factory, const OverlayOptions &options = {});
int show_dialog_with_overlay(QWidget *parent, const DialogFactory &factory, const QString &mode);

// The one presenter of the application's dialogs: presents the dialog the
// factory makes as show_dialog_with_overlay does (blocking on Windows and
// Linux unless options.use_exec is false, never on macOS) and reports its
// result code through on_finished once it ends, the same way on every
// platform. The dialog belongs to the presenter.
void present_dialog(QWidget *parent, const DialogFactory &factory, const OverlayOptions &options,
    const std::function<void(int)> &on_finished);

} // namespace pelorin::ui
