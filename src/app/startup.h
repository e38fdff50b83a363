#pragma once

#include <QString>

#include <functional>

class QWidget;
class QSplashScreen;

namespace pelorin {

// The splash screen and the disclaimer gate plug in here. Until they exist
// the defaults show no splash and accept the disclaimer.
struct StartupHooks
{
    // Shows the splash; returns it (or nullptr) so start-up can close it.
    std::function<QSplashScreen *()> show_splash;
    // Runs the disclaimer modally over the main window; true when accepted.
    std::function<bool(QWidget *mainWindow)> run_disclaimer;
};

StartupHooks default_startup_hooks();

// Copies ROOT_DIR/.env.example into the bootstrap folder when it holds no .env.
void bootstrap_environment();

// Creates and migrates the article table, then the notebook table. False
// (after logging) when either raises.
bool initialise_databases();

// Disposes the database layer unless on Windows; never throws.
void cleanup_databases_for_platform();

// The whole start-up sequence, the event loop and the shutdown. Returns the
// process exit code.
int run_application(int argc, char **argv, const StartupHooks &hooks = default_startup_hooks());

} // namespace pelorin
