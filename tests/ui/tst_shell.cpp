// The splash, the disclaimer dialog and the Help menu.

#include "ai/openai_access.h"
#include "common/prompts.h"
#include "config/app_settings.h"
#include "desktop/system_open.h"
#include "gui_fixture.h"
#include "main_window/library_widget.h"
#include "main_window/main_window.h"
#include "memory_credential_store.h"
#include "modal_waiter.h"
#include "shell/disclaimer_dialog.h"
#include "shell/help_menu.h"
#include "shell/splash.h"
#include "store/db_handler.h"
#include "test_env.h"
#include "util/platform.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QRegularExpression>
#include <QSplashScreen>
#include <QTest>
#include <QTimer>

using namespace pelorin;
using namespace pelorin::ui;
using ui::Prompts;

namespace {

// Presses Escape on the next modal dialog as soon as it shows.
void escape_next_modal()
{
    // The timer is parented to the application object, so it outlives this function. It polls
    // every 10 ms because the dialog becomes the active modal widget only after the caller's
    // exec() has started its own event loop, and that happens after this function has returned.
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    // The timer is the connection's context, so the lambda cannot run after the timer is deleted.
    // The timer is stopped and scheduled for deletion before the key press, so exactly one Escape
    // is sent even if further ticks would come during its delivery.
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            QTest::keyClick(modal, Qt::Key_Escape);
        }
    });
    timer->start();
}

} // namespace

// Checks the splash (its drawing and timing), the font chosen for each platform, the disclaimer
// dialog and the Help menu of the main window. One GUI fixture serves every test, and init resets
// what it records before each one.
class TestShell : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // No waiter for a window outlives its test.
    void cleanup() { testing::cancel_modal_waiters(); }

    // The fixture is built once for the whole run. The in-memory credential store is installed
    // before any window is constructed, so every PelorinApp below finds a key already stored.
    void initTestCase()
    {
        m_gui = std::make_unique<testing::GuiFixture>();
        auto store = std::make_shared<MemoryCredentialStore>();
        // A stored key keeps the start-up reminder of a shown window quiet.
        store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, QStringLiteral("sk-test"));
        set_credential_store(store);
    }

    // Frees the fixture once all tests have run.
    void cleanupTestCase() { m_gui.reset(); }

    // Each test starts with no recorded prompts, no recorded opened links and an opener that
    // answers true. helpMenu_linkNoHandlerTakesIsLoggedWithItsAddress sets the answer to false,
    // and this reset stops that setting from reaching later tests.
    void init()
    {
        Prompts::clear();
        m_gui->opened.clear();
        m_gui->opener_answer = true;
    }

    // The pixmap is expected to be 480 by 220. The samples are taken at a point 2 px inside the
    // top-left corner and another 2 to 3 px inside the bottom-right corner (both fully
    // transparent), at points just inside the right and bottom edges where the shadow lies, and at
    // a point on the card itself.
    void splash_isPaintedOnATransparentCard()
    {
        const QPixmap pixmap = ui::paint_splash_pixmap();
        QCOMPARE(pixmap.size(), QSize(480, 220));
        const QImage image = pixmap.toImage();
        // Outside the card and its shadow: transparent. Inside: the light card.
        QCOMPARE(qAlpha(image.pixel(2, 2)), 0);
        QCOMPARE(qAlpha(image.pixel(477, 217)), 0);
        QVERIFY(qAlpha(image.pixel(474, 110)) > 0); // the shadow on the right
        QVERIFY(qAlpha(image.pixel(240, 214)) > 0); // and below
        const QColor card = image.pixelColor(30, 200);
        QVERIFY2(card.red() > 225 && card.alpha() == 255, qPrintable(card.name()));
        // Both title colours are present: black and the orange of its last two letters.
        bool orange = false;
        bool black = false;
        // The title is searched for in the block x 100..379, y 40..99. A pixel counts as orange if
        // red > 240, green is 121..149 and blue < 20. It counts as black if every channel is below
        // 10 and it is opaque. One hit of each kind is enough.
        for (int y = 40; y < 100; ++y) {
            for (int x = 100; x < 380; ++x) {
                const QColor c = image.pixelColor(x, y);
                orange = orange || (c.red() > 240 && c.green() > 120 && c.green() < 150 && c.blue() < 20);
                black = black || (c.red() < 10 && c.green() < 10 && c.blue() < 10 && c.alpha() == 255);
            }
        }
        QVERIFY(orange);
        QVERIFY(black);
    }

    // Two splashes run at the same time. The one with duration 0 must stay up, and the one with 30
    // ms must hide itself. The extra 60 ms wait, twice the timed duration, shows that duration 0
    // starts no timer of its own.
    void splash_withDurationZeroStaysUntilClosed()
    {
        const std::unique_ptr<QSplashScreen> staying = ui::show_splash(0);
        const std::unique_ptr<QSplashScreen> timed = ui::show_splash(30);
        QVERIFY(staying->isVisible());
        QVERIFY(staying->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(staying->windowFlags().testFlag(Qt::FramelessWindowHint));
        // QTRY_VERIFY processes events while it polls, which lets the 30 ms splash close itself.
        // The unique_ptr still owns the closed splash and deletes it when this function ends.
        QTRY_VERIFY(!timed->isVisible()); // closed itself; its owner frees it
        QTest::qWait(60);
        QVERIFY(staying->isVisible());
    }

    // The Linux row takes its expectation from the default QFont when the data is built. It
    // therefore matches whatever family the machine running the test uses by default.
    void systemFont_followsThePlatform_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("family");
        QTest::newRow("macOS") << int(platform::Kind::MacOS) << QStringLiteral("Helvetica Neue");
        QTest::newRow("Windows") << int(platform::Kind::Windows) << QStringLiteral("Segoe UI");
        QTest::newRow("Linux") << int(platform::Kind::Linux) << QFont().family();
    }

    void systemFont_followsThePlatform()
    {
        QFETCH(int, kind);
        QFETCH(QString, family);
        // The override object lives until this function ends, so system_font below runs while the
        // chosen platform kind is in effect.
        platform::ScopedOverride platform(static_cast<platform::Kind>(kind));
        const QFont font = ui::system_font(32, QFont::Bold);
        QCOMPARE(font.family(), family);
        QCOMPARE(font.pointSize(), 32);
        QCOMPARE(font.weight(), QFont::Bold);
    }

    // With a 50 ms lifetime, exec() returns Accepted without any input. Before that, the test
    // checks the fixed 360 by 480 size, the missing close button and the texts of the header and
    // body labels.
    void disclaimer_acceptsItselfWhenItsTimeEnds()
    {
        ui::DisclaimerDialog dialog(nullptr, 50);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Important Note from Pelorin"));
        QCOMPARE(dialog.size(), QSize(360, 480));
        QCOMPARE(dialog.minimumSize(), QSize(360, 480));
        QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(dialog.findChild<QFrame *>(QStringLiteral("pageFrame")));
        const QString header = dialog.findChild<QLabel *>(QStringLiteral("disclaimer_header"))->text();
        for (const char *line :
            {"Morvath Digital Hub", "Pelorin v 1.0.0.2", "Worth keeping in mind", "Supported by Morvath Consulting"}) {
            QVERIFY2(header.contains(QLatin1String(line)), line);
        }
        auto *body = dialog.findChild<QLabel *>(QStringLiteral("disclaimer_body"));
        QVERIFY(body->text().startsWith(QStringLiteral("The information provided by <b>Pelorin</b> is generated")));
        QVERIFY(body->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    }

    // A 60 s lifetime is far longer than the test, so only the Escape key can end exec().
    // escape_next_modal has to be armed before exec(), because exec() blocks.
    void disclaimer_escapeRejects()
    {
        ui::DisclaimerDialog dialog(nullptr, 60000);
        escape_next_modal();
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    }

    // The dialog is never shown. Its geometry must already be centred on the available area of the
    // primary screen after construction, within 2 px of Manhattan distance to allow for rounding.
    void disclaimer_isCentredOnTheScreen()
    {
        ui::DisclaimerDialog dialog(nullptr, 60000);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY((dialog.geometry().center() - screen.center()).manhattanLength() <= 2);
    }

    // Ampersands are removed from the texts so mnemonic markers do not affect the comparison.
    // Separators are recorded as "|", so the grouping is checked along with the order.
    void helpMenu_hasItsEntriesInOrder()
    {
        PelorinApp window;
        auto *help = window.findChild<QMenu *>(QStringLiteral("help_menu"));
        QVERIFY(help);
        QStringList texts;
        for (QAction *action : help->actions())
            texts << (action->isSeparator() ? QStringLiteral("|") : QString(action->text()).remove(u'&'));
        QCOMPARE(texts,
            (QStringList {QStringLiteral("About"), QStringLiteral("Disclaimer"), QStringLiteral("|"),
                QStringLiteral("Contact support"), QStringLiteral("Have an Idea?")}));
        // Help comes last, after Tools.
        const QList<QAction *> bar = window.menuBar()->actions();
        // Help is identified by its menuAction and not by its title. Tools is identified by its
        // text, without ampersands, in the second-to-last slot.
        QCOMPARE(bar.last(), help->menuAction());
        QCOMPARE(QString(bar.at(bar.size() - 2)->text()).remove(u'&'), QStringLiteral("Tools"));
    }

    // trigger() runs the action straight away. The box it produced is then read back from the
    // record that Prompts keeps.
    void helpMenu_aboutShowsTheCredit()
    {
        PelorinApp window;
        window.findChild<QAction *>(QStringLiteral("action_about"))->trigger();
        const Prompts::Record box = Prompts::last_shown();
        QCOMPARE(box.kind, Prompts::Kind::Information);
        QCOMPARE(box.title, QStringLiteral("About Pelorin"));
        QVERIFY(box.text.contains(QStringLiteral("Developed by Morvath Digital Hub")));
        QVERIFY(box.text.contains(ui::SUPPORT_EMAIL));
    }

    // The expected links are given in fully encoded form, so each space in a subject appears as
    // %20.
    void helpMenu_mailLinksCarryTheirSubjects_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("link");
        QTest::newRow("support") << QStringLiteral("action_contact_support")
                                 << QStringLiteral("mailto:support@morvath.com?subject=Assistance%20required");
        QTest::newRow("idea") << QStringLiteral("action_have_an_idea")
                              << QStringLiteral("mailto:support@morvath.com?subject=I%20have%20an%20Idea");
    }

    void helpMenu_mailLinksCarryTheirSubjects()
    {
        QFETCH(QString, action);
        QFETCH(QString, link);
        PelorinApp window;
        window.findChild<QAction *>(action)->trigger();
        QCOMPARE(m_gui->opened.size(), 1);
        // Exactly one URL must reach the opener, and it is compared in percent-encoded form.
        QCOMPARE(m_gui->opened.first().toString(QUrl::FullyEncoded), link);
    }

    // When the opener answers false, the action is expected to log a Qt warning that contains the
    // link and to show no prompt. ignoreMessage must be registered before trigger(). The "?" is
    // escaped because the pattern is a regular expression.
    void helpMenu_linkNoHandlerTakesIsLoggedWithItsAddress()
    {
        PelorinApp window;
        m_gui->opener_answer = false;
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("mailto:support@morvath.com\\?subject=Assistance")));
        window.findChild<QAction *>(QStringLiteral("action_contact_support"))->trigger();
        QVERIFY(Prompts::shown().isEmpty());
    }

    // The window is shown and exposed so the disclaimer opens over a real window. The waiter only
    // records that the dialog appeared and leaves closing it to the dialog itself. Afterwards the
    // window must still be visible, its status text unchanged, no prompt shown and no modal widget
    // left.
    void helpMenu_disclaimerClosesItselfAndChangesNothing()
    {
        PelorinApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString status = window.library_widget()->status_text();
        bool seen = false;
        testing::on_next_modal<ui::DisclaimerDialog>([&seen](ui::DisclaimerDialog *) { seen = true; });
        // Blocks until the dialog's own 4-second timer accepts it.
        window.findChild<QAction *>(QStringLiteral("action_disclaimer"))->trigger();
        QVERIFY(seen);
        QVERIFY(window.isVisible());
        QCOMPARE(window.library_widget()->status_text(), status);
        QVERIFY(Prompts::shown().isEmpty());
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

private:
    // Shared by every test; init clears its opened links and resets opener_answer.
    std::unique_ptr<testing::GuiFixture> m_gui;
};

// QTEST_MAIN creates the application and runs each private slot in order of declaration, calling
// init and cleanup around every test function.
QTEST_MAIN(TestShell)
#include "tst_shell.moc"
