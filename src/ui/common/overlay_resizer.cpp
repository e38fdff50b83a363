/*
 * An event filter that makes the overlay cover the screen again whenever the watched window moves,
 * resizes or changes state.
 */
#include "common/overlay_resizer.h"

#include "common/dim_overlay.h"

#include <QEvent>

namespace pelorin::ui {

OverlayResizer::OverlayResizer(QObject *owner, DimOverlay *overlay)
    : QObject(owner)
    , m_overlay(overlay)
{
}

bool OverlayResizer::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
        // m_overlay is a QPointer, so a deleted overlay is skipped.
        if (m_overlay)
            m_overlay->cover_target_screen();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace pelorin::ui
