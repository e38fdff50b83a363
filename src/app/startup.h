#pragma once

#include <QString>

#include <functional>
#include <memory>

class QObject;
class QWidget;
class QSplashScreen;

namespace pelorin {

// The splash screen and the disclaimer gate of the start-up sequence.
struct StartupHooks
{
    // Shows the splash; returns it (or nothing). Start-up owns it and closes
    // it before the main window is built.
    std::function<std::unique_ptr<QSplashScreen>()> show_splash;
    // Runs the disclaimer modally over the main window; true when accepted.
    std::function<bool(QWidget *mainWindow)> run_disclaimer;
};

// The real splash and disclaimer gate. The disclaimer accepts itself after
// disclaimer_timeout_ms (4 s); tests pass a shorter time.
StartupHooks default_startup_hooks(int disclaimer_timeout_ms = 4000);

// Copies ROOT_DIR/.env.example into the bootstrap folder when it holds no .env.
void bootstrap_environment();

// Creates and migrates the article table, then the notebook table. False
// (after logging) when either raises.
bool initialise_databases();

// Disposes the database layer unless on Windows; never throws.
void cleanup_databases_for_platform();

class PelorinApplication;

// After the event loop: every review queue under window that is still running
// is told to stop, and its analyses in flight are awaited and stored (until
// a termination signal).
void finish_reviews_in_flight(QObject &window, PelorinApplication &app);

// The whole start-up sequence, the event loop and the shutdown. Returns the
// process exit code.
int run_application(int argc, char **argv, const StartupHooks &hooks = default_startup_hooks());

} // namespace pelorin
