#pragma once

#include <QFont>
#include <QPixmap>

#include <memory>

class QSplashScreen;

namespace pelorin::ui {

// The platform's interface font at the given point size and weight:
// "Helvetica Neue" on macOS, "Segoe UI" on Windows, the default family elsewhere.
QFont system_font(int size, QFont::Weight weight = QFont::Normal);

// The splash card, painted in code on a transparent 480 x 220 pixmap.
QPixmap paint_splash_pixmap();

// Shows the splash (frameless, on top) and lets it paint once. With a duration
// above 0 it closes itself after that many milliseconds; with 0 it stays until
// the caller closes it. The caller owns it, so that it is freed on every path,
// including those that never run an event loop.
std::unique_ptr<QSplashScreen> show_splash(int duration_ms = 2000);

} // namespace pelorin::ui
