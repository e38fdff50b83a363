/*
 * A frameless tool window that lets mouse events through and paints either a fixed dark tint or a
 * blurred copy of the screen under a lighter tint. The constructor sizes it to the target's screen
 * and, for blur, schedules make_blur_snapshot, which either stores m_blurred or drops the overlay
 * to dim mode; paintEvent picks what to draw from m_mode and m_blurred.
 */
#include "common/dim_overlay.h"

#include "common/style.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace pelorin::ui {
namespace {

DimOverlay::ScreenGrabber &grabberSlot()
{
    // A function-local static shared by every overlay and replaced by set_screen_grabber; while
    // empty, the real grab is used.
    static DimOverlay::ScreenGrabber grabber;
    return grabber;
}

QImage grabScreen(QScreen *screen)
{
    if (grabberSlot())
        return grabberSlot()(screen);
    return screen->grabWindow(0).toImage();
}

} // namespace

DimOverlay::DimOverlay(QWidget *top_level, QWidget *target, settings::OverlayMode mode, double tint_opacity,
    double blur_downscale, int max_base_width, int timeout_ms)
    : QWidget(top_level, Qt::Tool | Qt::FramelessWindowHint)
    , m_target(target)
    , m_mode(mode)
    , m_tintOpacity(std::clamp(tint_opacity, 0.0, 1.0))
    , m_blurDownscale(std::clamp(blur_downscale, 0.1, 1.0))
    , m_maxBaseWidth(max_base_width)
    , m_timeoutMs(std::max(0, timeout_ms))
{
    setObjectName(QStringLiteral("dimOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    cover_target_screen();
    // Deferred by a zero timer so the constructor returns and the overlay can be shown with the
    // dim tint before the grab runs.
    if (m_mode == settings::OverlayMode::Blur)
        QTimer::singleShot(0, this, &DimOverlay::make_blur_snapshot);
}

void DimOverlay::cover_target_screen()
{
    if (!m_target)
        return;
    QWidget *window = m_target->window();
    if (QScreen *screen = window->screen())
        setGeometry(screen->geometry());
    else
        setGeometry(window->geometry());
}

double DimOverlay::downscale_factor(double blur_downscale, int max_base_width, int screen_width)
{
    // Wider screens shrink further: with 0.35 and 2200, a 4400-pixel grab gives ratio 0.5 and
    // factor 0.175, a 1920-pixel grab keeps 0.35. Results under 0.1 become 0.1; a zero width means
    // ratio 1.
    const double ratio = screen_width > 0 ? std::min(1.0, double(max_base_width) / double(screen_width)) : 1.0;
    return std::clamp(blur_downscale * ratio, 0.1, 1.0);
}

void DimOverlay::make_blur_snapshot()
{
    if (m_mode != settings::OverlayMode::Blur)
        return;
    try {
        QElapsedTimer clock;
        clock.start();
        QScreen *screen = m_target ? m_target->window()->screen() : nullptr;
        if (!screen) {
            fall_back_to_dim();
            return;
        }
        const QImage shot = grabScreen(screen);
        if (shot.isNull() || shot.width() <= 0 || shot.height() <= 0) {
            fall_back_to_dim();
            return;
        }
        // The grab is in device pixels, so its width is the screen's width
        // in the unit the scaling cost depends on.
        const double factor = downscale_factor(m_blurDownscale, m_maxBaseWidth, shot.width());
        // The time budget is checked before each of the two scaling steps; going over it gives up
        // the blur.
        if (clock.elapsed() > m_timeoutMs) {
            fall_back_to_dim();
            return;
        }
        // Shrinking and then enlarging with smooth filtering smears detail into the blur; max(1,
        // ...) keeps a tiny factor from giving a zero-size image.
        const QImage small = shot.scaled(std::max(1, int(shot.width() * factor)),
            std::max(1, int(shot.height() * factor)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (clock.elapsed() > m_timeoutMs) {
            fall_back_to_dim();
            return;
        }
        QImage blurred = small.scaled(shot.width(), shot.height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Copying the grab's device pixel ratio lets drawImage map the device-pixel image onto the
        // overlay's logical size.
        blurred.setDevicePixelRatio(shot.devicePixelRatio());
        m_blurred = blurred;
        update();
    } catch (...) {
        fall_back_to_dim();
    }
}

void DimOverlay::fall_back_to_dim()
{
    m_mode = settings::OverlayMode::Dim;
    m_blurred = QImage();
    update();
}

void DimOverlay::set_screen_grabber(ScreenGrabber grabber)
{
    grabberSlot() = std::move(grabber);
}

void DimOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_mode == settings::OverlayMode::Blur && !m_blurred.isNull()) {
        painter.drawImage(QPoint(0, 0), m_blurred);
        // With the default opacity of 0.18 the tint alpha is int(45.9) = 45.
        if (m_tintOpacity > 0)
            painter.fillRect(rect(), style::overlay_tint(int(255 * m_tintOpacity)));
        return;
    }
    painter.fillRect(rect(), style::overlay_tint(DIM_ALPHA));
}

} // namespace pelorin::ui
