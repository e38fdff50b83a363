#include "copy_library_command.h"
#include "startup.h"
#include "util/log.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char **argv)
{
    int code = 1;
    try {
        // A negative answer means the arguments ask for no copy.
        const int copied = pelorin::run_copy_library_command(argc, argv);
        code = copied >= 0 ? copied : pelorin::run_application(argc, argv);
    } catch (const std::exception &e) {
        // An error that escapes start-up (for example the main window failing
        // to load the library) is logged and ends the process with code 1
        // instead of aborting it.
        pelorin::log::exception("Uncaught exception", e);
    } catch (...) {
        pelorin::log::exception("Uncaught exception");
    }
    pelorin::log::shutdown_logging();
#ifdef Q_OS_WIN
    std::_Exit(code);
#endif
    return code;
}
