/*
 * Checks the overlay that dims or blurs the screen behind a dialog, and the helper that presents a
 * dialog with it. init() gives each test a fresh, exposed 400x300 main window. cleanup() clears
 * the injected screen grabber and window-system probe, so a fake set by one test never reaches the
 * next. Fake grabbers return known images so the blur snapshot's size and colour are predictable,
 * and renderedPixel() reads back the centre of a paint. Zero-delay timers started inside the
 * dialog factory run inside the dialog's event loop, so they can inspect the overlay and modality
 * while the dialog is open and then end it.
 */
#include "common/dim_overlay.h"
#include "common/overlay_helper.h"
#include "common/window_system.h"
#include "util/platform.h"

#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>
#include <stdexcept>

using namespace pelorin;
using namespace pelorin::ui;

namespace {

// Returns a uniform image for a fake grabber. Any blur of a single-colour image keeps that colour,
// so the tinted result can be predicted exactly.
QImage solidImage(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// Paints the overlay onto a fully transparent canvas of the overlay's own size and samples the
// centre. Nothing lies beneath the paint, so a dim overlay reads back as its own translucent
// black.
QColor renderedPixel(DimOverlay &overlay)
{
    QImage canvas(overlay.size(), QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    overlay.render(&canvas);
    return canvas.pixelColor(canvas.width() / 2, canvas.height() / 2);
}

// Ends the dialog with the given result once the event loop runs it.
void finishSoon(QDialog *dialog, int result)
{
    // The dialog is the timer's context, so Qt drops the call if the dialog is destroyed before
    // the loop reaches it.
    QTimer::singleShot(0, dialog, [dialog, result] { dialog->done(result); });
}

} // namespace

class TestOverlay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_window = std::make_unique<QMainWindow>();
        m_window->resize(400, 300);
        m_window->show();
        // The overlay's geometry comes from the window's screen, so the window must be on screen
        // before any test creates one.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        // Passing empty function objects removes the fakes installed by tests such as the snapshot
        // and window-system ones.
        DimOverlay::set_screen_grabber({});
        set_window_system_probe({});
        // Deleting the window also deletes any overlay still parented to it.
        m_window.reset();
    }

    void options_areClampedAndModeIsCaseInsensitive_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<double>("tint");
        QTest::addColumn<double>("downscale");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<QString>("expectedMode");
        QTest::addColumn<double>("expectedTint");
        QTest::addColumn<double>("expectedDownscale");
        QTest::addColumn<int>("expectedTimeout");

        // Rows cover the clamping rules: tint is held to 0..1, downscale to 0.1..1, a negative
        // timeout becomes 0, mode names ignore case, and an unknown name parses as dim.
        QTest::newRow("defaults") << "dim" << 0.18 << 0.35 << 160 << "dim" << 0.18 << 0.35 << 160;
        QTest::newRow("upper-case blur") << "BLUR" << 0.18 << 0.35 << 160 << "blur" << 0.18 << 0.35 << 160;
        QTest::newRow("unknown mode is dim") << "glass" << 0.18 << 0.35 << 160 << "dim" << 0.18 << 0.35 << 160;
        QTest::newRow("tint above one") << "blur" << 1.5 << 0.35 << 160 << "blur" << 1.0 << 0.35 << 160;
        QTest::newRow("negative tint") << "blur" << -0.3 << 0.35 << 160 << "blur" << 0.0 << 0.35 << 160;
        QTest::newRow("tiny downscale") << "blur" << 0.18 << 0.01 << 160 << "blur" << 0.18 << 0.1 << 160;
        QTest::newRow("downscale above one") << "blur" << 0.18 << 3.0 << 160 << "blur" << 0.18 << 1.0 << 160;
        QTest::newRow("negative budget") << "blur" << 0.18 << 0.35 << -20 << "blur" << 0.18 << 0.35 << 0;
    }

    void options_areClampedAndModeIsCaseInsensitive()
    {
        QFETCH(QString, mode);
        QFETCH(double, tint);
        QFETCH(double, downscale);
        QFETCH(int, timeout);
        // Checked before the event loop turns, so no snapshot has run yet.
        DimOverlay overlay(
            m_window.get(), m_window.get(), settings::parse_overlay_mode(mode), tint, downscale, 2200, timeout);
        // The 2200 passed here is the screen width up to which the downscale stays as given; see
        // downscaleFactor_shrinksWideScreensFurther.
        QTEST(settings::overlay_mode_name(overlay.mode()), "expectedMode");
        QTEST(overlay.tint_opacity(), "expectedTint");
        QTEST(overlay.blur_downscale(), "expectedDownscale");
        QTEST(overlay.timeout_ms(), "expectedTimeout");
    }

    void downscaleFactor_shrinksWideScreensFurther()
    {
        // Wider screens are scaled by 2200 / width. For 3840 this gives 0.35 * 2200 / 3840 ≈
        // 0.2005, so the blurred copy is about 770 pixels wide, the same as 0.35 of a 2200-wide
        // screen.
        const double wide = DimOverlay::downscale_factor(0.35, 2200, 3840);
        QVERIFY(qAbs(wide - 0.35 * 2200.0 / 3840.0) < 1e-9);
        QVERIFY(qAbs(3840 * wide - 770) < 1);
        // At or below the 2200 width the configured factor passes through unchanged.
        QCOMPARE(DimOverlay::downscale_factor(0.35, 2200, 1920), 0.35);
        QCOMPARE(DimOverlay::downscale_factor(0.35, 2200, 2200), 0.35);
        // The product is clamped again: a very wide screen never goes below 0.1.
        QCOMPARE(DimOverlay::downscale_factor(0.1, 2200, 10000), 0.1);
    }

    void painting_usesDimAlphaOrTintedSnapshot()
    {
        // A white 640x480 grab makes both the snapshot size and the tinted colour known in
        // advance.
        DimOverlay::set_screen_grabber([](QScreen *) { return solidImage(640, 480, Qt::white); });

        DimOverlay dim(m_window.get(), m_window.get(), settings::OverlayMode::Dim, 0.18, 0.35, 2200, 160);
        // A dim overlay paints translucent black, not the grabbed white image. The same alpha,
        // 140, is expected in every dim check in this file.
        QCOMPARE(renderedPixel(dim), QColor(0, 0, 0, 140));

        // The 10000 ms budget is far longer than the fake grab takes, so the snapshot is never
        // rejected as too slow.
        DimOverlay tinted(m_window.get(), m_window.get(), settings::OverlayMode::Blur, 0.18, 0.35, 2200, 10000);
        // Before the snapshot is ready a blur overlay paints the dim tint.
        QCOMPARE(renderedPixel(tinted), QColor(0, 0, 0, 140));
        tinted.make_blur_snapshot();
        // The snapshot keeps the grabbed size rather than the 0.35-scaled size.
        QCOMPARE(tinted.blurred_image().size(), QSize(640, 480));
        // White under black at alpha 45 (int(255 * 0.18)).
        const QColor darkened = renderedPixel(tinted);
        // Once the snapshot exists the overlay is opaque, so nothing behind it shows through.
        QCOMPARE(darkened.alpha(), 255);
        // Each channel should be 255 - 45 = 210. One unit of slack absorbs rounding in the blend.
        QVERIFY2(qAbs(darkened.red() - (255 - 45)) <= 1, qPrintable(darkened.name()));

        DimOverlay untinted(m_window.get(), m_window.get(), settings::OverlayMode::Blur, 0.0, 0.35, 2200, 10000);
        untinted.make_blur_snapshot();
        // With tint 0 nothing is laid over the snapshot, so the uniform white comes back
        // unchanged.
        QCOMPARE(renderedPixel(untinted), QColor(Qt::white));
    }

    void blurSnapshot_fallsBackToDim_data()
    {
        // failure selects the grabber's fault: 0 returns a null image, 1 is slower than the
        // budget, and 2 throws.
        QTest::addColumn<int>("failure");
        QTest::addColumn<int>("timeout");
        QTest::newRow("empty grab") << 0 << 10000;
        QTest::newRow("grab outlasts the budget") << 1 << 5;
        QTest::newRow("grab raises") << 2 << 10000;
    }

    void blurSnapshot_fallsBackToDim()
    {
        QFETCH(int, failure);
        QFETCH(int, timeout);
        DimOverlay::set_screen_grabber([failure](QScreen *) -> QImage {
            if (failure == 0)
                return {};
            if (failure == 1) {
                // A 40 ms sleep is eight times the 5 ms budget of that row, so the snapshot is
                // refused even though the image is valid.
                QThread::msleep(40);
                return solidImage(200, 100, Qt::white);
            }
            throw std::runtime_error("grab failed");
        });
        DimOverlay overlay(m_window.get(), m_window.get(), settings::OverlayMode::Blur, 0.18, 0.35, 2200, timeout);
        overlay.make_blur_snapshot();
        // For each kind of failure the overlay switches itself to Dim and keeps no image, so it
        // paints exactly like a plain dim overlay.
        QVERIFY(overlay.mode() == settings::OverlayMode::Dim);
        QVERIFY(overlay.blurred_image().isNull());
        QCOMPARE(renderedPixel(overlay), QColor(0, 0, 0, 140));
    }

    void blockingPresentation_returnsResultAndRemovesOverlay_data()
    {
        QTest::addColumn<int>("result");
        QTest::newRow("accepted") << int(QDialog::Accepted);
        QTest::newRow("rejected") << int(QDialog::Rejected);
    }

    void blockingPresentation_returnsResultAndRemovesOverlay()
    {
        QFETCH(int, result);
        // QPointer turns null when its object is deleted, so the QTRY checks below can wait for
        // deferred deletion.
        QPointer<QDialog> dialog;
        QPointer<DimOverlay> seen;
        bool overlayVisibleDuringDialog = false;
        Qt::WindowModality modality = Qt::NonModal;
        OverlayOptions options;
        options.mode = settings::OverlayMode::Dim;
        const int code = show_dialog_with_overlay(
            m_window.get(),
            [&]() -> QDialog * {
                dialog = new QDialog;
                // Runs inside the dialog's event loop, after the helper has shown both the overlay
                // and the dialog, so the state recorded here is the state during the dialog.
                QTimer::singleShot(0, dialog, [&] {
                    seen = m_window->findChild<DimOverlay *>();
                    overlayVisibleDuringDialog = seen && seen->isVisible();
                    modality = dialog->windowModality();
                    dialog->done(result);
                });
                return dialog;
            },
            options);
        // The helper returns whatever code the dialog ended with: 1 for Accepted and 0 for
        // Rejected.
        QCOMPARE(code, result);
        QVERIFY(overlayVisibleDuringDialog);
        // The blocking path makes the dialog application-modal.
        QCOMPARE(modality, Qt::ApplicationModal);
        // A dialog without a parent gets the presenting window.
        QVERIFY(dialog);
        QCOMPARE(dialog->parentWidget(), m_window.get());
        // When the call returns the overlay is already hidden. Deletion of the overlay and dialog
        // is deferred, which is why those checks use QTRY.
        QVERIFY(!seen || !seen->isVisible());
        QTRY_VERIFY(seen.isNull());
        QTRY_VERIFY(dialog.isNull());
    }

    void factoryDialog_isDeletedAfterItEnds()
    {
        QPointer<QDialog> made;
        // With no options argument the call blocks, so the accept code is the return value.
        const int code = show_dialog_with_overlay(m_window.get(), [&]() -> QDialog * {
            made = new QDialog;
            finishSoon(made, QDialog::Accepted);
            return made;
        });
        QCOMPARE(code, 1);
        QTRY_VERIFY(made.isNull());
        QTRY_VERIFY(m_window->findChild<DimOverlay *>() == nullptr);
    }

    void nonBlockingPresentation_returnsAtOnceAndOverlayLeavesWithDialog()
    {
        DimOverlay::set_screen_grabber([](QScreen *) { return solidImage(320, 200, Qt::gray); });
        // Made outside the factory and held by QPointer, so the test can check after accept() that
        // the helper still deletes it.
        QPointer<QDialog> dialog = new QDialog;
        OverlayOptions options;
        options.mode = settings::OverlayMode::Blur;
        // With use_exec false the helper returns 0 at once and the dialog stays open.
        options.use_exec = false;
        options.timeout_ms = 10000;
        QCOMPARE(show_dialog_with_overlay(
                     m_window.get(), [&] { return dialog.data(); }, options),
            0);
        QVERIFY(dialog->isVisible());
        QPointer<DimOverlay> overlay = m_window->findChild<DimOverlay *>();
        QVERIFY(overlay);
        QVERIFY(overlay->isVisible());
        // The snapshot is made on a later turn of the event loop.
        QTRY_VERIFY(!overlay->blurred_image().isNull());
        // The grab succeeded within its 10000 ms budget, so the overlay stays in Blur instead of
        // falling back.
        QVERIFY(overlay->mode() == settings::OverlayMode::Blur);

        // Ending the non-blocking dialog is what removes the overlay and deletes the dialog.
        dialog->accept();
        QTRY_VERIFY(overlay.isNull());
        QTRY_VERIFY(dialog.isNull());
    }

    void presenter_reportsTheOutcomeOnEveryPlatform_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("blocks");
        QTest::newRow("linux accepted") << int(platform::Kind::Linux) << int(QDialog::Accepted) << true;
        QTest::newRow("windows rejected") << int(platform::Kind::Windows) << int(QDialog::Rejected) << true;
        QTest::newRow("macos accepted") << int(platform::Kind::MacOS) << int(QDialog::Accepted) << false;
        QTest::newRow("macos rejected") << int(platform::Kind::MacOS) << int(QDialog::Rejected) << false;
    }

    // Blocking with an overlay elsewhere, a non-modal window without one on
    // macOS; either way the result arrives once through the callback and the
    // dialog is deleted afterwards.
    void presenter_reportsTheOutcomeOnEveryPlatform()
    {
        QFETCH(int, platform);
        QFETCH(int, result);
        QFETCH(bool, blocks);
        // Held for the whole test, so the helper takes the chosen platform's path.
        const platform::ScopedOverride seam(static_cast<platform::Kind>(platform));

        QPointer<QDialog> made;
        QList<int> reported;
        bool overlaySeen = false;
        // Starts at the blocking value, so the NonModal expected on macOS must be set by the
        // helper. overlaySeen likewise starts false.
        Qt::WindowModality modality = Qt::ApplicationModal;
        OverlayOptions options;
        show_dialog_with_overlay(
            m_window.get(),
            [&]() -> QDialog * {
                made = new QDialog;
                // The raw pointer is taken while the dialog is alive. Because the dialog is also
                // the timer's context, the lambda never runs after it is gone.
                QTimer::singleShot(0, made, [&, dialog = made.data()] {
                    overlaySeen = m_window->findChild<DimOverlay *>() != nullptr;
                    modality = dialog->windowModality();
                    dialog->done(result);
                    dialog->done(result); // a second end is not reported again
                });
                return made;
            },
            options, [&](int code) { reported.append(code); });

        if (blocks) {
            // On blocking platforms the single report has already arrived when the call returns.
            QCOMPARE(reported, QList<int> {result});
        } else {
            // On macOS the call returns with the dialog still open and nothing reported; the
            // report arrives when the event loop fires the timer.
            QVERIFY(reported.isEmpty());
            QVERIFY(made && made->isVisible());
            QTRY_COMPARE(reported, QList<int> {result});
        }
        QCOMPARE(overlaySeen, blocks);
        QCOMPARE(modality, blocks ? Qt::ApplicationModal : Qt::NonModal);
        QTRY_VERIFY(made.isNull());
        QTRY_VERIFY(m_window->findChild<DimOverlay *>() == nullptr);
    }

    void presenter_macosWithoutParentShowsTheDialog()
    {
        const platform::ScopedOverride seam(platform::Kind::MacOS);
        QPointer<QDialog> made;
        int reported = -1;
        show_dialog_with_overlay(
            nullptr, [&]() -> QDialog * { return made = new QDialog; }, {}, [&](int code) { reported = code; });
        QVERIFY(made && made->isVisible());
        made->accept();
        // The report follows accept() directly, with no turn of the event loop in between.
        QCOMPARE(reported, int(QDialog::Accepted));
        QTRY_VERIFY(made.isNull());
    }

    void overlay_followsParentWindowMoves()
    {
        QPointer<QDialog> dialog = new QDialog;
        OverlayOptions options;
        options.use_exec = false;
        show_dialog_with_overlay(
            m_window.get(), [&] { return dialog.data(); }, options);
        DimOverlay *overlay = m_window->findChild<DimOverlay *>();
        QVERIFY(overlay);
        const QRect screenRect = m_window->screen()->geometry();
        // The overlay covers the whole screen the window is on, not only the window.
        QCOMPARE(overlay->geometry(), screenRect);

        // Moving the overlay by hand first proves that the window's move puts it back over the
        // screen.
        overlay->setGeometry(10, 10, 50, 50);
        m_window->move(m_window->pos() + QPoint(30, 20));
        QTRY_COMPARE(overlay->geometry(), screenRect);

        // A resize of the window restores the screen geometry in the same way.
        overlay->setGeometry(10, 10, 50, 50);
        m_window->resize(m_window->size() + QSize(40, 40));
        QTRY_COMPARE(overlay->geometry(), screenRect);
        // Ends the non-blocking dialog, so its overlay goes before cleanup().
        dialog->reject();
    }

    // Without a compositing manager an X11 server paints a translucent layer
    // black over the whole screen: the dialog then goes without the layer.
    void translucency_followsTheWindowSystem_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<int>("compositor"); // -1 unknown, 0 none, 1 running
        QTest::addColumn<bool>("overlay");
        QTest::newRow("X11 with a compositor") << QStringLiteral("xcb") << 1 << true;
        QTest::newRow("X11 without a compositor") << QStringLiteral("xcb") << 0 << false;
        // An X11 server that was never asked counts the same as one without a compositor.
        QTest::newRow("X11, server not asked") << QStringLiteral("xcb") << -1 << false;
        QTest::newRow("Wayland") << QStringLiteral("wayland") << -1 << true;
        QTest::newRow("Windows") << QStringLiteral("windows") << -1 << true;
        QTest::newRow("offscreen") << QStringLiteral("offscreen") << -1 << true;
    }

    void translucency_followsTheWindowSystem()
    {
        QFETCH(QString, platform);
        QFETCH(int, compositor);
        QFETCH(bool, overlay);
        WindowSystemAnswer answer;
        answer.platform = platform;
        // -1 leaves compositor_running unset rather than false.
        if (compositor >= 0)
            answer.compositor_running = compositor == 1;
        // Checks the rule directly first, then through the helper, which reads the injected probe.
        QCOMPARE(translucency_available(answer), overlay);

        set_window_system_probe([answer] { return answer; });
        // Starts true, so the rows without an overlay prove that none was created.
        bool overlaySeen = true;
        bool dialogShown = false;
        Qt::WindowModality modality = Qt::NonModal;
        const int code = show_dialog_with_overlay(m_window.get(), [&]() -> QDialog * {
            auto *dialog = new QDialog;
            QTimer::singleShot(0, dialog, [&, dialog] {
                overlaySeen = m_window->findChild<DimOverlay *>() != nullptr;
                dialogShown = dialog->isVisible();
                modality = dialog->windowModality();
                dialog->accept();
            });
            return dialog;
        });
        QCOMPARE(code, int(QDialog::Accepted));
        QCOMPARE(overlaySeen, overlay);
        // Without the overlay the dialog is still shown and still application-modal.
        QVERIFY(dialogShown);
        QCOMPARE(modality, Qt::ApplicationModal);
    }

private:
    // Owned here and reset in cleanup(), which deletes any overlay still attached to it.
    std::unique_ptr<QMainWindow> m_window;
};

QTEST_MAIN(TestOverlay)
#include "tst_overlay.moc"
