/*
 * Presents every dialog along one path: shown non-modally on macOS, elsewhere above a DimOverlay
 * that an OverlayResizer keeps in place, either blocking in exec or returning at once. Each path
 * ends by deleting the dialog and its overlay and by reporting the result to on_finished.
 */
#include "common/overlay_helper.h"

#include "common/dim_overlay.h"
#include "common/overlay_resizer.h"
#include "common/window_system.h"

#include "util/platform.h"

#include <QDialog>
#include <QPointer>
#include <QScopeGuard>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <utility>

namespace pelorin::ui {
namespace {

void markAsDialog(QDialog *dialog)
{
    dialog->setWindowFlags(dialog->windowFlags() | Qt::Dialog);
}

// Dialogs shown on macOS stay listed on the parent window until they finish.
const char *const kMacDialogRefs = "_macos_dialog_refs";

int presentOnMacOS(QWidget *parent, QDialog *dialog)
{
    markAsDialog(dialog);
    dialog->setWindowModality(Qt::NonModal);
    if (!parent) {
        // With no parent nothing holds the dialog, so it deletes itself when finished.
        QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
        return 0;
    }

    // A dynamic property on the parent lists its open dialogs; each finished dialog is taken off
    // the list and then deleted.
    QVariantList refs = parent->property(kMacDialogRefs).toList();
    refs.append(QVariant::fromValue<QObject *>(dialog));
    parent->setProperty(kMacDialogRefs, refs);
    QObject::connect(dialog, &QDialog::finished, parent, [parent, dialog] {
        QVariantList list = parent->property(kMacDialogRefs).toList();
        list.removeAll(QVariant::fromValue<QObject *>(dialog));
        parent->setProperty(kMacDialogRefs, list);
        dialog->deleteLater();
    });

    dialog->show();
    // Centres the dialog on the parent by adding the offset between the centres to pos: parent
    // centre (500,400), dialog centre (300,200) and position (100,100) give (300,300).
    dialog->move(parent->frameGeometry().center() - dialog->frameGeometry().center() + dialog->pos());
    if (QWindow *handle = dialog->windowHandle())
        handle->setTransientParent(parent->window()->windowHandle());
    dialog->raise();
    dialog->activateWindow();
    return 0;
}

int present(QWidget *parent, QDialog *dialog, const OverlayOptions &options, const DialogFinished &on_finished)
{
    if (!dialog)
        return 0;
    if (on_finished && (platform::is_macos() || !options.use_exec)) {
        // Reported once, from the first finished signal.
        auto reported = std::make_shared<bool>(false);
        QObject::connect(dialog, &QDialog::finished, dialog, [on_finished, reported](int result) {
            if (std::exchange(*reported, true))
                return;
            on_finished(result);
        });
    }
    if (platform::is_macos())
        return presentOnMacOS(parent, dialog);
    // Passing the current flags keeps them, since setParent with only a parent resets the window
    // flags.
    if (!dialog->parentWidget() && parent)
        dialog->setParent(parent, dialog->windowFlags());
    markAsDialog(dialog);

    // Without a compositor (plain X11) a translucent layer paints the whole
    // screen black; the dialog then goes without it.
    QPointer<DimOverlay> overlay;
    if (parent && translucency_available(ask_window_system())) {
        QWidget *topLevel = parent->window();
        const settings::OverlayMode mode = options.mode.value_or(settings::AppSettings().overlay_mode());
        overlay = new DimOverlay(topLevel, parent, mode, options.tint_opacity, options.blur_downscale,
            options.max_base_width, options.timeout_ms);
        overlay->show();
        overlay->raise();
        // The resizer is owned by the top-level window but watches parent, and it is deleted
        // together with the overlay.
        auto *resizer = new OverlayResizer(topLevel, overlay);
        parent->installEventFilter(resizer);
        QObject::connect(overlay, &QObject::destroyed, resizer, &QObject::deleteLater);
    }

    dialog->setWindowModality(options.modality);
    dialog->show();
    // Raising the overlay after the dialog is shown, and the dialog after that, keeps the stacking
    // order window, overlay, dialog.
    if (overlay)
        overlay->raise();
    dialog->raise();
    dialog->activateWindow();

    const auto removeOverlay = [overlay] {
        if (overlay) {
            overlay->close();
            overlay->deleteLater();
        }
    };

    if (!options.use_exec) {
        if (overlay) {
            // The overlay is the context object, so these connections drop if the overlay is
            // deleted first.
            QObject::connect(dialog, &QDialog::finished, overlay, removeOverlay);
            // A dialog deleted without finishing must not leave its overlay behind.
            QObject::connect(dialog, &QObject::destroyed, overlay, removeOverlay);
        }
        QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        return 0;
    }

    QPointer<QDialog> guarded(dialog);
    // The guard also runs when exec or on_finished throws, removing the overlay and deleting the
    // dialog unless it is already gone.
    const auto cleanup = qScopeGuard([&] {
        removeOverlay();
        if (guarded)
            guarded->deleteLater();
    });
    const int result = dialog->exec();
    removeOverlay();
    // Skipped when the dialog was deleted while exec ran.
    if (on_finished && guarded)
        on_finished(result);
    return result;
}

} // namespace

int show_dialog_with_overlay(
    QWidget *parent, const DialogFactory &factory, const OverlayOptions &options, const DialogFinished &on_finished)
{
    return present(parent, factory ? factory() : nullptr, options, on_finished);
}

} // namespace pelorin::ui
