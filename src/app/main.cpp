#include "startup.h"
#include "util/log.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    const int code = pelorin::run_application(argc, argv);
    pelorin::log::shutdown_logging();
#ifdef Q_OS_WIN
    std::_Exit(code);
#endif
    return code;
}
