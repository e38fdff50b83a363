// The splash and the disclaimer gate in the real start-up sequence, run in
// this process with a short disclaimer time.

#include "ai/credential_store.h"
#include "ai/openai_access.h"
#include "common/prompts.h"
#include "main_window/main_window.h"
#include "memory_credential_store.h"
#include "shell/disclaimer_dialog.h"
#include "startup.h"
#include "test_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSplashScreen>
#include <QTest>
#include <QTimer>

using namespace pelorin;
using namespace pelorin::ui;

namespace {

int g_argc = 1;
char g_program[] = "tst_startup_gate";
char *g_argv[] = {g_program, nullptr};

// What the gate saw when start-up reached it.
struct GateSeen
{
    bool splash_visible = true;
    bool window_visible_before = true;
    bool disclaimer_modal = false;
    bool accepted = false;
    qint64 elapsed_ms = 0;
    bool window_visible_after_loop_started = false;
};

bool any_visible_splash()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QSplashScreen *>(widget) && widget->isVisible())
            return true;
    }
    return false;
}

enum class UserAction { None, Escape, Close };

// The real hooks with a short disclaimer, observed from inside, while the
// user does nothing, presses Escape or closes the window (Alt+F4).
StartupHooks observed_hooks(GateSeen &seen, UserAction user)
{
    StartupHooks hooks = default_startup_hooks(user == UserAction::None ? 200 : 60000);
    const auto gate = hooks.run_disclaimer;
    hooks.run_disclaimer = [&seen, gate, user](QWidget *window) {
        seen.splash_visible = any_visible_splash();
        seen.window_visible_before = window->isVisible();
        auto *poll = new QTimer(window);
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, poll, [&seen, poll, user] {
            auto *dialog = qobject_cast<ui::DisclaimerDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            seen.disclaimer_modal = dialog->isModal();
            poll->stop();
            if (user == UserAction::Escape)
                QTest::keyClick(dialog, Qt::Key_Escape);
            else if (user == UserAction::Close)
                dialog->close();
        });
        poll->start();
        QElapsedTimer timer;
        timer.start();
        seen.accepted = gate(window);
        seen.elapsed_ms = timer.elapsed();
        // Runs once the event loop has started, after the window was shown.
        QTimer::singleShot(0, window, [&seen, window] {
            seen.window_visible_after_loop_started = window->isVisible();
            QCoreApplication::quit();
        });
        return seen.accepted;
    };
    return hooks;
}

} // namespace

class TestStartupGate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<testing::TestEnvironment>();
        auto store = std::make_shared<MemoryCredentialStore>();
        store->write(SERVICE_NAME_API_NEW, ACCOUNT_OPENAI_API_KEY, QStringLiteral("sk-stored"));
        set_credential_store(store);
        ui::Prompts::set_scripted(true);
    }

    void cleanup()
    {
        set_credential_store(nullptr);
        m_env.reset();
    }

    void disclaimerLeftAlone_acceptsItselfThenTheWindowShows()
    {
        GateSeen seen;
        QCOMPARE(run_application(g_argc, g_argv, observed_hooks(seen, UserAction::None)), 0);
        QVERIFY2(!seen.splash_visible, "the splash must be gone once the main window is built");
        QVERIFY(!seen.window_visible_before);
        QVERIFY(seen.disclaimer_modal);
        QVERIFY(seen.accepted);
        QVERIFY2(seen.elapsed_ms >= 190, qPrintable(QString::number(seen.elapsed_ms)));
        QVERIFY(seen.window_visible_after_loop_started);
    }

    void escapeOrClose_exitsWithZeroAndNeverShowsTheWindow_data()
    {
        QTest::addColumn<int>("user");
        QTest::newRow("Escape") << int(UserAction::Escape);
        QTest::newRow("window closed") << int(UserAction::Close);
    }

    void escapeOrClose_exitsWithZeroAndNeverShowsTheWindow()
    {
        QFETCH(int, user);
        GateSeen seen;
        QCOMPARE(run_application(g_argc, g_argv, observed_hooks(seen, static_cast<UserAction>(user))), 0);
        QVERIFY(seen.disclaimer_modal);
        QVERIFY(!seen.accepted);
        QVERIFY(!seen.window_visible_before);
        // The event loop never ran, so the window was never shown.
        QVERIFY(!seen.window_visible_after_loop_started);
    }

private:
    std::unique_ptr<testing::TestEnvironment> m_env;
};

int main(int argc, char **argv)
{
    TestStartupGate test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup_gate.moc"
