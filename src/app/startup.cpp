#include "startup.h"

#include "common/prompts.h"
#include "config/config.h"
#include "embeddings/recommendation_engine.h"
#include "fulltext/fulltext_actions.h"
#include "main_window/main_window.h"
#include "pelorin_application.h"
#include "recovery.h"
#include "review/review_queue.h"
#include "shell/disclaimer_dialog.h"
#include "shell/splash.h"
#include "store/db_handler.h"
#include "store/notes.h"
#include "trash/backup_dialog.h"
#include "util/log.h"
#include "util/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPointer>
#include <QSplashScreen>
#include <QTimer>

#include <exception>
#include <memory>
#include <utility>

namespace pelorin {

StartupHooks default_startup_hooks(int disclaimer_timeout_ms)
{
    StartupHooks hooks;
    hooks.show_splash = [] { return ui::show_splash(0); };
    hooks.run_disclaimer = [disclaimer_timeout_ms](QWidget *mainWindow) {
        return ui::run_disclaimer_gate(mainWindow, disclaimer_timeout_ms);
    };
    return hooks;
}

void bootstrap_environment()
{
    const QString folder = config::get_data_dir();
    QDir().mkpath(folder);
    const QString target = folder + QStringLiteral("/.env");
    if (QFileInfo::exists(target))
        return;
    const QString example = config::root_dir() + QStringLiteral("/.env.example");
    if (!QFileInfo::exists(example)) {
        log::warning(".env.example not found, no .env created.");
        return;
    }
    if (QFile::copy(example, target))
        log::info("Created default .env at %s", {target});
    else
        log::warning("Could not create default .env at %s", {target});
}

bool initialise_databases()
{
    try {
        init_db();
        init_notebooks_db();
        log::info("Databases initialised.");
        return true;
    } catch (const std::exception &e) {
        log::exception("Failed to initialise databases.", e);
    } catch (...) {
        log::exception("Failed to initialise databases.");
    }
    return false;
}

void cleanup_databases_for_platform()
{
    // The background embedding worker writes to the database: it ends first.
    stop_background_embedding();
    if (platform::is_windows()) {
        log::info("Skipping explicit database dispose on Windows.");
        return;
    }
    try {
        dispose_db();
    } catch (const std::exception &e) {
        log::exception("Database shutdown cleanup failed.", e);
    } catch (...) {
        log::exception("Database shutdown cleanup failed.");
    }
}

void finish_reviews_in_flight(QObject &window, PelorinApplication &app)
{
    // A queue still running when the last window closed (or that was told to
    // stop as its window closed) finishes the analyses it has sent and stores
    // them, as its question promised; nothing new is sent.
    QList<ReviewQueue *> pending;
    for (ReviewQueue *queue : window.findChildren<ReviewQueue *>()) {
        if (queue->is_running())
            pending.append(queue);
    }
    if (pending.isEmpty())
        return;
    log::info("Finishing and storing the articles in progress before exit (%d review queue(s)).",
        {static_cast<int>(pending.size())});
    QEventLoop loop;
    qsizetype left = pending.size();
    for (ReviewQueue *queue : std::as_const(pending)) {
        QObject::connect(queue, &ReviewQueue::finished, &loop, [&loop, &left] {
            if (--left == 0)
                loop.quit();
        });
        queue->cancel();
    }
    // A termination signal ends the wait; what was stored stays stored.
    QObject::connect(&app, &PelorinApplication::termination_requested, &loop, &QEventLoop::quit);
    if (left > 0)
        loop.exec();
}

int run_application(int argc, char **argv, const StartupHooks &hooks)
{
    config::load(argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString());
    log::configure_logging();
    bootstrap_environment();
    config::ensure_storage_dirs();
    log::info("App data: %s", {config::app_data_dir()});
    log::info("Storage : %s", {config::storage_dir()});
    log::info("DB URL  : %s", {config::masked_database_url(config::database_url())});

    const qintptr lock = ensure_single_instance();
    if (lock < 0)
        return 0;

    PelorinApplication app(argc, argv);
    app.hold_instance_lock(lock);
    app.apply_look();
    QApplication::setOrganizationName(config::ORG_NAME);
    QApplication::setApplicationName(config::APP_NAME);
    QApplication::setWindowIcon(QIcon(config::icon_file()));

    // Owned here, so that every way out of start-up frees it, also those that
    // never reach the event loop (a declined disclaimer, a failed start).
    std::unique_ptr<QSplashScreen> splash = hooks.show_splash ? hooks.show_splash() : nullptr;
    if (splash)
        QApplication::processEvents();

    // A damaged library is recovered from a backup, or left untouched.
    const RecoveryOutcome recovery
        = recover_database_at_start(can_ask_about_recovery(QGuiApplication::platformName(), ui::Prompts::scripted()),
            QDateTime::currentDateTimeUtc(), [&splash] {
                if (splash)
                    splash->close();
            });
    if (recovery == RecoveryOutcome::Quit) {
        splash.reset();
        cleanup_databases_for_platform();
        return 1;
    }

    const bool databasesReady = initialise_databases();
    // The splash goes before the main window is built, so that it never
    // covers the disclaimer. (QSplashScreen::finish would first wait up to a
    // second for a window that is not shown until the disclaimer is accepted.)
    splash.reset();
    if (!databasesReady) {
        cleanup_databases_for_platform();
        return 1;
    }
    // A termination signal that arrived so far ends start-up here, before
    // any window, also one whose handling still waits for the event loop.
    if (app.check_termination()) {
        cleanup_databases_for_platform();
        return 0;
    }

    auto window = std::make_unique<ui::PelorinApp>();

    if (hooks.run_disclaimer && !hooks.run_disclaimer(window.get())) {
        if (!app.termination_received())
            log::info("Disclaimer not accepted. Exiting.");
        cleanup_databases_for_platform();
        return 0;
    }

    if (platform::is_macos()) {
        window->showMaximized();
        QApplication::processEvents();
        window->activateWindow();
    } else {
        window->show();
    }

    // Upkeep behind the shown window, on the low-priority background worker:
    // stray copies in the storage folder go, records a kill left without a
    // vector are embedded.
    start_library_upkeep_in_background();

    // Stored PDFs not in the full-text index yet are read in the background.
    ui::start_fulltext_indexing(window.get());
    log::info("Pelorin started.");
    // The daily backup, on a worker once the window is up.
    QTimer::singleShot(1500, window.get(), [w = window.get()] { ui::start_daily_backup(w); });
    app.set_quit_when_no_window(true);
    // A signal that arrived during start-up closes the windows and ends the
    // program here: the loop would wait for a quit asked before it ran.
    const int code = app.check_termination() ? 0 : QApplication::exec();
    app.set_quit_when_no_window(false);
    finish_reviews_in_flight(*window, app);

    try {
        window.release()->deleteLater();
        // Outside the event loop a plain processEvents() leaves deferred
        // deletions pending; deliver them so the window is really destroyed.
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } catch (...) {
    }
    cleanup_databases_for_platform();
    return code;
}

} // namespace pelorin
