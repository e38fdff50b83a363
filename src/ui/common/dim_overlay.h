#pragma once

#include "config/app_settings.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QScreen;

namespace pelorin::ui {

// The translucent layer laid over the screen behind a modal dialog: a plain
// dark tint ("dim") or a blurred, lightly tinted snapshot of the screen
// ("blur"). It lets every mouse event through and covers the whole screen on
// which the target window lies.
class DimOverlay final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DimOverlay)

public:
    static constexpr int DIM_ALPHA = 140;

    // top_level becomes the overlay's parent; target is the window whose
    // screen is covered. Numbers are clamped: tint 0..1, downscale 0.1..1,
    // negative time budgets count as 0. A blur overlay starts its snapshot on
    // the next turn of the event loop and paints the dim tint until then.
    DimOverlay(QWidget *top_level, QWidget *target, settings::OverlayMode mode, double tint_opacity,
        double blur_downscale, int max_base_width, int timeout_ms);

    settings::OverlayMode mode() const { return m_mode; }
    double tint_opacity() const { return m_tintOpacity; }
    double blur_downscale() const { return m_blurDownscale; }
    int max_base_width() const { return m_maxBaseWidth; }
    int timeout_ms() const { return m_timeoutMs; }
    const QImage &blurred_image() const { return m_blurred; }

    // Makes the overlay cover the target window's current screen (the target's
    // own geometry when it has no screen).
    void cover_target_screen();
    // Grabs the screen, shrinks and re-enlarges it within the time budget;
    // every failure falls back to the dim tint.
    void make_blur_snapshot();
    void fall_back_to_dim();

    // Scale factor of the shrunken snapshot for a screen of that width.
    static double downscale_factor(double blur_downscale, int max_base_width, int screen_width);

    // Test seam: what grabs a screen's contents. An empty function restores
    // the real grab.
    using ScreenGrabber = std::function<QImage(QScreen *)>;
    static void set_screen_grabber(ScreenGrabber grabber);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<QWidget> m_target;
    settings::OverlayMode m_mode;
    double m_tintOpacity;
    double m_blurDownscale;
    int m_maxBaseWidth;
    int m_timeoutMs;
    QImage m_blurred;
};

} // namespace pelorin::ui
