#pragma once

#include <QObject>
#include <QPointer>

namespace pelorin::ui {

class DimOverlay;

// Keeps an overlay over the parent window's current screen: on the watched
// window's move, resize and window-state changes it re-covers the screen.
// It never consumes an event.
class OverlayResizer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayResizer)

public:
    OverlayResizer(QObject *owner, DimOverlay *overlay);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<DimOverlay> m_overlay;
};

} // namespace pelorin::ui
