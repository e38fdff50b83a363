#include "common/overlay_helper.h"

#include "common/dim_overlay.h"
#include "common/overlay_resizer.h"

#include "util/platform.h"

#include <QDialog>
#include <QPointer>
#include <QScopeGuard>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <memory>

namespace pelorin::ui {
namespace {

void markAsDialog(QDialog *dialog)
{
    dialog->setWindowFlags(dialog->windowFlags() | Qt::Dialog);
}

// Dialogs shown on macOS stay listed on the parent window until they finish.
const char *const kMacDialogRefs = "_macos_dialog_refs";

int presentOnMacOS(QWidget *parent, QDialog *dialog, bool ownsDialog)
{
    markAsDialog(dialog);
    dialog->setWindowModality(Qt::NonModal);
    if (!parent) {
        if (ownsDialog)
            QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
        return 0;
    }

    QVariantList refs = parent->property(kMacDialogRefs).toList();
    refs.append(QVariant::fromValue<QObject *>(dialog));
    parent->setProperty(kMacDialogRefs, refs);
    QObject::connect(dialog, &QDialog::finished, parent, [parent, dialog, ownsDialog] {
        QVariantList list = parent->property(kMacDialogRefs).toList();
        list.removeAll(QVariant::fromValue<QObject *>(dialog));
        parent->setProperty(kMacDialogRefs, list);
        if (ownsDialog)
            dialog->deleteLater();
    });

    dialog->show();
    dialog->move(parent->frameGeometry().center() - dialog->frameGeometry().center() + dialog->pos());
    if (QWindow *handle = dialog->windowHandle())
        handle->setTransientParent(parent->window()->windowHandle());
    dialog->raise();
    dialog->activateWindow();
    return 0;
}

int present(QWidget *parent, QDialog *dialog, const OverlayOptions &options, bool ownsDialog)
{
    if (!dialog)
        return 0;
    if (platform::is_macos())
        return presentOnMacOS(parent, dialog, ownsDialog);
    if (!dialog->parentWidget() && parent)
        dialog->setParent(parent, dialog->windowFlags());
    markAsDialog(dialog);

    QPointer<DimOverlay> overlay;
    if (parent) {
        QWidget *topLevel = parent->window();
        overlay = new DimOverlay(topLevel, parent, options.mode, options.tint_opacity, options.blur_downscale,
            options.max_base_width, options.timeout_ms);
        overlay->show();
        overlay->raise();
        auto *resizer = new OverlayResizer(topLevel, overlay);
        parent->installEventFilter(resizer);
        QObject::connect(overlay, &QObject::destroyed, resizer, &QObject::deleteLater);
    }

    dialog->setWindowModality(options.modality);
    dialog->show();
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
            QObject::connect(dialog, &QDialog::finished, overlay, removeOverlay);
            // A dialog deleted without finishing must not leave its overlay behind.
            QObject::connect(dialog, &QObject::destroyed, overlay, removeOverlay);
        }
        if (ownsDialog)
            QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        return 0;
    }

    QPointer<QDialog> guarded(dialog);
    const auto cleanup = qScopeGuard([&] {
        removeOverlay();
        if (ownsDialog && guarded)
            guarded->deleteLater();
    });
    return dialog->exec();
}

} // namespace

int show_dialog_with_overlay(QWidget *parent, QDialog *dialog, const OverlayOptions &options)
{
    return present(parent, dialog, options, false);
}

int show_dialog_with_overlay(QWidget *parent, QDialog *dialog, const QString &mode)
{
    OverlayOptions options;
    options.mode = mode;
    return present(parent, dialog, options, false);
}

int show_dialog_with_overlay(QWidget *parent, const DialogFactory &factory, const OverlayOptions &options)
{
    return present(parent, factory ? factory() : nullptr, options, true);
}

int show_dialog_with_overlay(QWidget *parent, const DialogFactory &factory, const QString &mode)
{
    OverlayOptions options;
    options.mode = mode;
    return present(parent, factory ? factory() : nullptr, options, true);
}

void present_dialog(QWidget *parent, const DialogFactory &factory, const OverlayOptions &options,
    const std::function<void(int)> &on_finished)
{
    QDialog *dialog = factory ? factory() : nullptr;
    if (!dialog)
        return;
    if (on_finished) {
        // Reported once, from the dialog's own finished signal, which both the
        // blocking and the non-blocking presentation emit.
        auto reported = std::make_shared<bool>(false);
        QObject::connect(dialog, &QDialog::finished, dialog, [on_finished, reported](int result) {
            if (*reported)
                return;
            *reported = true;
            on_finished(result);
        });
    }
    present(parent, dialog, options, true);
}

} // namespace pelorin::ui
