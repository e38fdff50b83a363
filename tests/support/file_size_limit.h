#pragma once

// Header-only; POSIX systems only.

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>

namespace pelorin::testing {

// While it is in force, every write to a regular file fails (a file-size limit
// of zero), even for a user whom permission bits do not stop. SIGXFSZ is
// ignored so that such a write returns an error instead of ending the process.
class ZeroFileSizeLimit
{
public:
    ZeroFileSizeLimit()
    {
        std::signal(SIGXFSZ, SIG_IGN);
        if (getrlimit(RLIMIT_FSIZE, &m_saved) != 0)
            return;
        rlimit zero = m_saved;
        zero.rlim_cur = 0;
        m_active = setrlimit(RLIMIT_FSIZE, &zero) == 0;
    }
    ~ZeroFileSizeLimit() { lift(); }
    Q_DISABLE_COPY_MOVE(ZeroFileSizeLimit)

    // False when the limit could not be lowered (then nothing changed).
    bool active() const { return m_active; }

    // Restores the previous limit.
    void lift()
    {
        if (m_active)
            setrlimit(RLIMIT_FSIZE, &m_saved);
        m_active = false;
    }

private:
    rlimit m_saved {};
    bool m_active = false;
};

} // namespace pelorin::testing
#endif
