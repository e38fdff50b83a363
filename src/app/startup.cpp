#include "startup.h"

#include "config/config.h"
#include "embeddings/recommendation_engine.h"
#include "fulltext/fulltext_actions.h"
#include "main_window/main_window.h"
#include "pelorin_application.h"
#include "shell/disclaimer_dialog.h"
#include "shell/splash.h"
#include "store/db_handler.h"
#include "store/notes.h"
#include "util/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPointer>
#include <QSplashScreen>

#include <exception>
#include <memory>

namespace pelorin {

StartupHooks default_startup_hooks(int disclaimer_timeout_ms)
{
    StartupHooks hooks;
    hooks.show_splash = []() -> QSplashScreen * { return ui::show_splash(0); };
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
    if (config::is_windows()) {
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

    QPointer<QSplashScreen> splash = hooks.show_splash ? hooks.show_splash() : nullptr;
    if (splash)
        QApplication::processEvents();

    if (!initialise_databases()) {
        if (splash)
            splash->close();
        cleanup_databases_for_platform();
        return 1;
    }

    auto window = std::make_unique<ui::PelorinApp>();
    // The splash goes as soon as the main window is built, so that it never
    // covers the disclaimer. (QSplashScreen::finish would first wait up to a
    // second for a window that is not shown until the disclaimer is accepted.)
    if (splash)
        splash->close();

    if (hooks.run_disclaimer && !hooks.run_disclaimer(window.get())) {
        log::info("Disclaimer not accepted. Exiting.");
        cleanup_databases_for_platform();
        return 0;
    }

    if (config::is_macos()) {
        window->showMaximized();
        QApplication::processEvents();
        window->activateWindow();
    } else {
        window->show();
    }

    // Stored PDFs not in the full-text index yet are read in the background.
    ui::start_fulltext_indexing(window.get());
    log::info("Pelorin started.");
    const int code = QApplication::exec();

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
