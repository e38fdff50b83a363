/*
 * Paints the splash card in code and shows it. paint_splash_pixmap draws a drop shadow, a rounded
 * gradient card with a frame, a two-colour title and two lines of text on a transparent pixmap.
 * Its fonts come from system_font and its colours from the style constants. show_splash puts that
 * pixmap in a frameless, always-on-top window and hands ownership to the caller.
 */
#include "shell/splash.h"

#include "common/style.h"
#include "util/platform.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QSplashScreen>
#include <QTimer>

namespace pelorin::ui {

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 220;
// The card sits 8 px inside the pixmap on every side, so it is 464 x 204 and the shadow, offset by
// 4 px, still fits in the transparent margin.
constexpr int kInset = 8;
constexpr qreal kRadius = 12;
constexpr qreal kTitleGap = 4;
// Measured from the card's top, so the title's baseline lands at y = 98 in the pixmap.
constexpr qreal kTitleBaseline = 90;

// Draws text with its soft shadow 2 px right and 2 px down.
void draw_shadowed(QPainter &painter, const QPointF &at, const QString &text, const QColor &colour)
{
    painter.setPen(style::splash_text_shadow);
    painter.drawText(at + QPointF(2, 2), text);
    painter.setPen(colour);
    painter.drawText(at, text);
}

} // namespace

QFont system_font(int size, QFont::Weight weight)
{
    QFont font;
    if (platform::is_macos())
        font.setFamily(QStringLiteral("Helvetica Neue"));
    else if (platform::current() == platform::Kind::Windows)
        font.setFamily(QStringLiteral("Segoe UI"));
    font.setPointSize(size);
    font.setWeight(weight);
    return font;
}

QPixmap paint_splash_pixmap()
{
    QPixmap pixmap(kWidth, kHeight);
    pixmap.fill(Qt::transparent);

    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);

    const QRectF card = QRectF(pixmap.rect()).adjusted(kInset, kInset, -kInset, -kInset);

    painter.setPen(Qt::NoPen);
    painter.setBrush(style::splash_shadow);
    painter.drawRoundedRect(card.translated(4, 4), kRadius, kRadius);

    QLinearGradient gradient(card.topLeft(), card.bottomRight());
    gradient.setColorAt(0.0, style::splash_gradient_start);
    gradient.setColorAt(1.0, style::splash_gradient_end);
    painter.setBrush(gradient);
    painter.setPen(QPen(style::splash_frame, 1));
    painter.drawRoundedRect(card, kRadius, kRadius);
    painter.setBrush(Qt::NoBrush);

    // The product name in two runs: all but the last two letters in black,
    // the last two in orange, 4 px apart, centred as one.
    const QString name = QStringLiteral("Pelorin");
    // The name is split into all but its last two letters and those two.
    const QString first = name.left(name.size() - 2);
    const QString second = name.right(2);
    const QFont titleFont = system_font(32, QFont::Bold);
    painter.setFont(titleFont);
    const QFontMetricsF metrics(titleFont);
    const qreal firstWidth = metrics.horizontalAdvance(first);
    const qreal total = firstWidth + kTitleGap + metrics.horizontalAdvance(second);
    // The two runs are centred as one: with the card's centre at x = 240, a 100 px first run, the
    // 4 px gap and a 40 px second run make 144 px, so the first run starts at 168 and the second
    // at 272.
    const qreal x = card.center().x() - total / 2;
    const qreal baseline = card.top() + kTitleBaseline;
    draw_shadowed(painter, QPointF(x, baseline), first, style::splash_text);
    draw_shadowed(painter, QPointF(x + firstWidth + kTitleGap, baseline), second, style::splash_accent);

    painter.setPen(style::splash_text);
    painter.setFont(system_font(18));
    painter.drawText(card.adjusted(0, 110, 0, 0), Qt::AlignTop | Qt::AlignHCenter,
        QStringLiteral("Your Literature Review Assistant"));

    painter.setFont(system_font(11));
    // The rectangle loses 10 px at the bottom and right, so the line sits 10 px above the card's
    // bottom edge.
    painter.drawText(card.adjusted(0, 0, -10, -10), Qt::AlignBottom | Qt::AlignHCenter,
        QStringLiteral("Turning dense literature into clear insight"));
    painter.end();
    return pixmap;
}

std::unique_ptr<QSplashScreen> show_splash(int duration_ms)
{
    auto splash
        = std::make_unique<QSplashScreen>(paint_splash_pixmap(), Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    splash->setObjectName(QStringLiteral("splash_screen"));
    // With a translucent background the pixmap's transparent corners show through instead of a
    // filled rectangle.
    splash->setAttribute(Qt::WA_TranslucentBackground);
    splash->show();
    // Lets the splash paint before the caller's startup work keeps the event loop busy.
    QApplication::processEvents();
    if (duration_ms > 0)
        QTimer::singleShot(duration_ms, splash.get(), &QWidget::close);
    return splash;
}

} // namespace pelorin::ui
