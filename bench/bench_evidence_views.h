#pragma once

// Shared set-up of the evidence view benchmarks: realistic records for the
// visible-articles callback, and an offscreen application.

#include "bench_synthesis_data.h"
#include "store/article.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QList>
#include <QThread>

#include <algorithm>
#include <functional>

#include <time.h>

namespace pelorin::bench {

// The records behind make_rows(n), as the library table would hand them over.
inline QList<JournalReview> make_records(int n)
{
    QList<JournalReview> records;
    for (const ArticleForMatrix &row : make_rows(n)) {
        JournalReview r;
        r.id = row.id;
        r.title = row.title;
        r.authors = row.authors;
        r.year = row.year;
        r.theories_frameworks = row.theory.toString();
        r.key_constructs_concepts = row.constructs.toString();
        r.methodology = row.method.toString();
        r.journal = row.context.toString();
        r.key_findings = row.key_findings.toString();
        r.identified_research_gaps = row.research_gap.toString();
        records.append(r);
    }
    return records;
}

// The longest stretch the interface thread spends in one go while a view
// works: the action and each round of events count, as the window manager
// would see it. Wall time (longest_ms) includes the time the thread waited
// for a processor on a loaded machine; the thread's own processor time
// (longest_cpu_ms) does not.
class StallMeter
{
public:
    // Runs action, then serves events until busy() turns false.
    void run(const std::function<void()> &action, const std::function<bool()> &busy = {})
    {
        measure(action);
        while (busy && busy()) {
            QThread::msleep(2);
            measure([] { QApplication::processEvents(); });
        }
    }
    double longest_ms() const { return m_longest; }
    double longest_cpu_ms() const { return m_longestCpu; }

private:
    static double thread_cpu_ms()
    {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }
    void measure(const std::function<void()> &step)
    {
        QElapsedTimer stretch;
        const double cpu = thread_cpu_ms();
        stretch.start();
        step();
        m_longest = std::max(m_longest, double(stretch.nsecsElapsed()) / 1e6);
        m_longestCpu = std::max(m_longestCpu, thread_cpu_ms() - cpu);
    }

    double m_longest = 0;
    double m_longestCpu = 0;
};

} // namespace pelorin::bench
