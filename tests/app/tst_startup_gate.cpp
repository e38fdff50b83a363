// The splash and the disclaimer gate in the real start-up sequence, run in
// this process with a short disclaimer time.

#include "ai/credential_store.h"
#include "ai/openai_access.h"
#include "common/prompts.h"
#include "fake_openai_server.h"
#include "main_window/main_window.h"
#include "main_window/review_controller.h"
#include "memory_credential_store.h"
#include "pdf_fixtures.h"
#include "pelorin_application.h"
#include "review/review_queue.h"
#include "review_queue/review_queue_window.h"
#include "shell/disclaimer_dialog.h"
#include "startup.h"
#include "store/db_handler.h"
#include "test_env.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QSplashScreen>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <csignal>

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
    // The splash start-up showed; null once it was freed.
    QPointer<QSplashScreen> splash;
    bool splash_freed_before_gate = false;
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
    const auto splash = hooks.show_splash;
    hooks.show_splash = [&seen, splash] {
        std::unique_ptr<QSplashScreen> shown = splash();
        seen.splash = shown.get();
        return shown;
    };
    const auto gate = hooks.run_disclaimer;
    hooks.run_disclaimer = [&seen, gate, user](QWidget *window) {
        seen.splash_visible = any_visible_splash();
        seen.splash_freed_before_gate = seen.splash.isNull();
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

// A window of the main window (as the review queue window is) that refuses
// its first close, as a question answered "No" does.
class RefusesFirstClose final : public QWidget
{
public:
    explicit RefusesFirstClose(QWidget *parent)
        : QWidget(parent, Qt::Window)
    {
        setWindowTitle(QStringLiteral("Secondary"));
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (m_refuse) {
            m_refuse = false;
            event->ignore();
            return;
        }
        QWidget::closeEvent(event);
    }

private:
    bool m_refuse = true;
};

// Hooks whose disclaimer accepts at once and then runs scenario once the
// event loop runs; a guard ends the loop after 10 s and notes that it had to.
StartupHooks running_hooks(std::function<void(QWidget *)> scenario, bool &forced)
{
    StartupHooks hooks = default_startup_hooks();
    hooks.run_disclaimer = [scenario, &forced](QWidget *window) {
        QTimer::singleShot(0, window, [scenario, window] { scenario(window); });
        QTimer::singleShot(10000, qApp, [&forced] {
            forced = true;
            QCoreApplication::quit();
        });
        return true;
    };
    return hooks;
}

enum class SignalAt { Splash, Disclaimer, AfterDisclaimer };

// What start-up did with a termination signal raised at one moment.
struct SignalSeen
{
    bool disclaimer_ran = false;
    // Event loops running when the signal was handled: 0 outside any
    // (start-up serving events itself), 1 inside the disclaimer's.
    int loop_level = -1;
    bool forced = false;
};

// The real hooks with SIGTERM raised at one moment; a guard ends a loop that
// keeps running after 10 s and notes that it had to.
StartupHooks signal_hooks(SignalSeen &seen, SignalAt at)
{
    StartupHooks hooks = default_startup_hooks(60000);
    const auto splash = hooks.show_splash;
    const auto watch = [&seen] {
        QObject::connect(static_cast<PelorinApplication *>(qApp), &PelorinApplication::termination_requested, qApp,
            [&seen] { seen.loop_level = QThread::currentThread()->loopLevel(); });
        QTimer::singleShot(10000, qApp, [&seen] {
            seen.forced = true;
            QApplication::closeAllWindows();
            QCoreApplication::quit();
        });
    };
    hooks.show_splash = [splash, watch, at] {
        std::unique_ptr<QSplashScreen> shown = splash();
        watch();
        if (at == SignalAt::Splash)
            std::raise(SIGTERM);
        return shown;
    };
    const auto gate = hooks.run_disclaimer;
    hooks.run_disclaimer = [&seen, gate, at](QWidget *window) {
        seen.disclaimer_ran = true;
        if (at == SignalAt::AfterDisclaimer) {
            std::raise(SIGTERM);
            return true;
        }
        QTimer::singleShot(50, window, [] { std::raise(SIGTERM); });
        return gate(window);
    };
    return hooks;
}

QString analysis_answer()
{
    const QJsonObject fields {
        {QStringLiteral("title"), QStringLiteral("In Flight")},
        {QStringLiteral("authors"), QStringLiteral("Ana Ruiz, Ben Cole")},
        {QStringLiteral("year"), QStringLiteral("2021")},
        {QStringLiteral("journal"), QStringLiteral("Journal of Organizational Behavior")},
        {QStringLiteral("reference"), QStringLiteral("Ruiz, A., & Cole, B. (2021). A study. JOB, 42(3), 45-67.")},
        {QStringLiteral("summary"), QStringLiteral("The study examines how psychological safety shapes learning.")},
        {QStringLiteral("identified_research_gaps"), QStringLiteral("Little is known about remote teams.")},
        {QStringLiteral("research_problem"), QStringLiteral("How does safety affect learning?")},
        {QStringLiteral("theories_frameworks"), QStringLiteral("Social Exchange Theory")},
        {QStringLiteral("key_constructs_concepts"), QStringLiteral("Psychological Safety; Team Learning")},
        {QStringLiteral("methodology"), QStringLiteral("A cross-sectional survey of 312 employees.")},
        {QStringLiteral("key_findings"), QStringLiteral("Psychological safety is related to learning.")},
    };
    return QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact));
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
        // Without an event loop nothing deletes later: the splash must have
        // been freed before the main window was built.
        QVERIFY(seen.splash_freed_before_gate);
        QVERIFY(seen.splash.isNull());
    }

    // SIGTERM at any moment of start-up ends the program with 0 without
    // entering the main event loop; before the main window is built, nothing
    // more is shown.
    void terminationSignal_duringStartUp_endsWithoutTheEventLoop_data()
    {
        QTest::addColumn<int>("at");
        QTest::addColumn<bool>("disclaimerRuns");
        QTest::addColumn<int>("loopLevel");
        QTest::newRow("while the splash shows") << int(SignalAt::Splash) << false << 0;
        QTest::newRow("while the disclaimer waits") << int(SignalAt::Disclaimer) << true << 1;
        QTest::newRow("after the disclaimer") << int(SignalAt::AfterDisclaimer) << true << 0;
    }

    void terminationSignal_duringStartUp_endsWithoutTheEventLoop()
    {
        QFETCH(int, at);
        QFETCH(bool, disclaimerRuns);
        QFETCH(int, loopLevel);
        SignalSeen seen;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(run_application(g_argc, g_argv, signal_hooks(seen, static_cast<SignalAt>(at))), 0);
        QVERIFY2(!seen.forced, "the program kept running after the signal");
        QVERIFY(timer.elapsed() < 10000);
        QCOMPARE(seen.disclaimer_ran, disclaimerRuns);
        QCOMPARE(seen.loop_level, loopLevel);
        // A new start is possible at once.
        const qintptr lock = ensure_single_instance();
        QVERIFY(lock >= 0);
        release_single_instance(lock);
    }

    // The program ends when its last window closes, whichever window that is,
    // and a new start is possible at once.
    void lastWindowClosed_endsTheProgram_data()
    {
        QTest::addColumn<bool>("secondaryLast");
        QTest::newRow("main window last") << false;
        QTest::newRow("a window of the main window last") << true;
    }

    void lastWindowClosed_endsTheProgram()
    {
        QFETCH(bool, secondaryLast);
        bool forced = false;
        bool lockFreeWhenLastClosed = false;
        const auto scenario = [secondaryLast, &lockFreeWhenLastClosed](QWidget *window) {
            auto *secondary = new RefusesFirstClose(window);
            secondary->show();
            if (secondaryLast) {
                window->close(); // the secondary window refuses and stays
                QTimer::singleShot(50, secondary, [secondary] { secondary->close(); });
            } else {
                secondary->close(); // refused
                secondary->close();
                QTimer::singleShot(50, window, [window] { window->close(); });
            }
            // When the loop ends, the single-instance port is already free.
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [&lockFreeWhenLastClosed] {
                const qintptr lock = ensure_single_instance();
                lockFreeWhenLastClosed = lock >= 0;
                release_single_instance(lock);
            });
        };
        QCOMPARE(run_application(g_argc, g_argv, running_hooks(scenario, forced)), 0);
        QVERIFY2(!forced, "the program kept running without a window");
        QVERIFY(lockFreeWhenLastClosed);
    }

    // "Stop the queue and close this window?" answered Yes, then the main
    // window closed: the analyses in flight are still awaited and stored.
    void closingDuringAQueue_storesTheAnalysesInFlight()
    {
        // Made once the application object exists; it outlives the event loop,
        // since the answers in flight arrive after it.
        std::unique_ptr<testing::FakeOpenAIServer> server;
        qputenv("OPENAI_API_KEY", "sk-test-startup-gate-key");
        const auto unset = qScopeGuard([] { qunsetenv("OPENAI_API_KEY"); });
        const QString pile = m_env->path() + QStringLiteral("/pile/");

        bool forced = false;
        int inFlight = 0;
        const auto scenario = [pile, &inFlight, &server](QWidget *window) {
            server = std::make_unique<testing::FakeOpenAIServer>();
            server->use_as_openai_base_url();
            server->enqueue(testing::FakeResponse::success(QStringLiteral("pong"))); // the key check
            server->set_fallback(testing::FakeResponse::slow(400, testing::FakeResponse::success(analysis_answer())));
            // Written here, where the application object (and its fonts) exists.
            QStringList files;
            QDir().mkpath(pile);
            for (int i = 0; i < 3; ++i) {
                const QString title = QStringLiteral("Closing Program Article %1").arg(i);
                const QString path = pile + QStringLiteral("f%1.pdf").arg(i);
                QVERIFY(testing::write_text_pdf(path,
                    {{title, QStringLiteral("Ana Ruiz and Ben Cole"),
                        QStringLiteral("Distributed teams depend on members who speak up about errors.")}},
                    title));
                files << path;
            }
            auto *app = static_cast<PelorinApp *>(window);
            ui::Prompts::queue_choice(0);
            ui::Prompts::queue_file_names(files);
            app->findChild<QAction *>(QStringLiteral("action_review_multiple"))->trigger();
            ReviewQueueWindow *queueWindow = app->review_controller()->review_queue_window();
            QVERIFY(queueWindow);
            auto *poll = new QTimer(window);
            poll->setInterval(10);
            QObject::connect(poll, &QTimer::timeout, poll, [poll, queueWindow, window, &inFlight] {
                inFlight = queueWindow->queue()->count_in_state(QueueItemState::Analysing);
                if (inFlight < 2)
                    return;
                poll->stop();
                ui::Prompts::queue_button(QMessageBox::Yes);
                queueWindow->close();
                window->close();
            });
            poll->start();
        };
        QCOMPARE(run_application(g_argc, g_argv, running_hooks(scenario, forced)), 0);
        QVERIFY(!forced);
        QCOMPARE(inFlight, 2);
        QCOMPARE(get_all_reviews().size(), 2);
        QVERIFY(server);
        QCOMPARE(server->request_count(), 3); // the key check and the two in flight
        server.reset();
        dispose_db();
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
