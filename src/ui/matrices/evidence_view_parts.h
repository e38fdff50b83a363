#pragma once

#include "common/style.h"
#include "common/wait_cursor.h"
#include "evidence/build_control.h"
#include "matrices/evidence_context.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <memory>
#include <optional>

class QAbstractItemModel;
class QApplication;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableView;
class QTimer;

// Pieces shared by the synthesis matrix and the overlap grid: the look of the
// table and the summary chips, the occurrence picker, the empty-state page,
// the busy state and the CSV export of what the table shows.
namespace pelorin::ui::evidence_view {

// The orange of populated cells and the colours around it.
inline QColor heat_colour(int alpha)
{
    return style::evidence_heat(alpha);
}
inline QColor label_column_background()
{
    return style::evidence_label_column_background();
}
inline QColor populated_text_colour()
{
    return style::evidence_populated_text();
}

// The style sheet of both views (table, headers, chips, messages, empty state).
QString view_style_sheet();

// The occurrence picker: "All", "2+", "3+", "5+", each carrying its minimum count.
QComboBox *make_occurrence_picker(QWidget *parent);
// The minimum count of the picker's current choice (at least 1).
int picker_minimum(const QComboBox *picker);

// A summary chip: a centred rich-text label titled over its value.
QLabel *make_chip(const QString &title, int minimum_width, QWidget *parent);
void set_chip_value(QLabel *chip, const QString &value);

// The two pages of a view's stack: a centred title over a text, with equal
// stretch above and below.
struct EmptyState
{
    QWidget *page = nullptr;
    QLabel *title = nullptr;
    QLabel *text = nullptr;

    void show(QStackedWidget *stack, const QString &title_text, const QString &body) const;
};
EmptyState make_empty_state(QWidget *parent);

// Read-only, single-cell selection, per-pixel scrolling, left-aligned header
// sections that neither move nor stretch the last column.
void configure_matrix_table(QTableView *table);

// Fits every row's height to its contents. Cells hold one line (no word
// wrap), so all rows fit the same height: a few rows are measured and the
// height is given to all at once, which stays fast for hundreds of rows.
void fit_row_heights(QTableView *table);

// Disables the given widgets for its lifetime, and shows the wait cursor
// meanwhile unless told not to (a build on a worker shows its own progress).
class BusyState final
{
public:
    explicit BusyState(QList<QWidget *> widgets, bool wait_cursor = true);
    ~BusyState();
    BusyState(const BusyState &) = delete;
    BusyState &operator=(const BusyState &) = delete;

private:
    QList<QWidget *> m_widgets;
    std::optional<WaitCursor> m_waitCursor;
};

// The progress row of a build on a worker: a count, a determinate bar and a
// "Cancel" button. It stays hidden for the first half second of a build (the
// delay), so that quick builds show nothing, and then shows the count the
// poll gives every 50 ms until the build stops.
class BuildProgress final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BuildProgress)

public:
    struct Count
    {
        QString text; // "Comparing 1,240 of 49,995 pairs…"
        qint64 done = 0;
        qint64 total = 0;
    };

    explicit BuildProgress(QWidget *parent);

    void set_delay(int ms) { m_delayMs = ms; }
    void start(std::function<Count()> poll);
    void stop();
    bool is_running() const { return bool(m_poll); }

Q_SIGNALS:
    void cancel_requested();

private:
    void update_count();

    QLabel *m_label = nullptr;
    QProgressBar *m_bar = nullptr;
    QPushButton *m_cancel = nullptr;
    QTimer *m_timer = nullptr;
    QElapsedTimer m_clock;
    int m_delayMs = 500;
    std::function<Count()> m_poll;
};

// One job at a time of a view on a worker thread. While it runs the given
// controls wait and the progress row (if any) counts; its outcome reaches
// `done` on the interface thread unless the job was cancelled first, which
// drops the outcome at once and leaves the view as it was. The worker holds
// its job on its own, so that the view may forget it or close meanwhile.
template<typename Outcome, typename Control = BuildControl> class WorkerJob final
{
public:
    struct Job
    {
        Control control;
        std::atomic<qint64> total {0}; // for the progress count
        QFutureWatcher<Outcome> *watcher = nullptr;
    };

    WorkerJob(QObject *owner, BuildProgress *progress = nullptr)
        : m_owner(owner)
        , m_progress(progress)
    {
    }
    ~WorkerJob()
    {
        if (m_job)
            m_job->control.cancelled = true;
    }
    WorkerJob(const WorkerJob &) = delete;
    WorkerJob &operator=(const WorkerJob &) = delete;

    // The row that counts a running job's progress.
    void set_progress(BuildProgress *progress) { m_progress = progress; }
    bool is_running() const { return bool(m_job); }

    // `total` starts the job's total (what the worker will count to).
    void start(QList<QWidget *> waiting, std::function<Outcome(Job &)> work, std::function<void(Outcome)> done,
        std::function<BuildProgress::Count(const Job &)> count = {}, qint64 total = 0)
    {
        cancel();
        auto job = std::make_shared<Job>();
        job->total = total;
        job->watcher = new QFutureWatcher<Outcome>(m_owner);
        m_job = job;
        if (!waiting.isEmpty())
            m_busy = std::make_unique<BusyState>(std::move(waiting), false);
        QObject::connect(job->watcher, &QFutureWatcherBase::finished, m_owner, [this, job, done = std::move(done)] {
            if (job != m_job)
                return;
            Outcome outcome = job->watcher->result();
            stop();
            done(std::move(outcome));
        });
        job->watcher->setFuture(QtConcurrent::run([job, work = std::move(work)] { return work(*job); }));
        if (m_progress && count)
            m_progress->start([job, count = std::move(count)] { return count(*job); });
    }

    // Stops the running job, if any; whether one ran.
    bool cancel()
    {
        if (!m_job)
            return false;
        m_job->control.cancelled = true;
        stop();
        return true;
    }

private:
    void stop()
    {
        if (m_job) {
            // Deleting the watcher drops its result; the worker ends on its own.
            m_job->watcher->disconnect(m_owner);
            m_job->watcher->deleteLater();
            m_job.reset();
        }
        if (m_progress)
            m_progress->stop();
        m_busy.reset();
    }

    QObject *m_owner;
    BuildProgress *m_progress;
    std::shared_ptr<Job> m_job;
    std::unique_ptr<BusyState> m_busy;
};

// "Reading 1,240 of 10,000 articles…" from a job's count and total.
BuildProgress::Count reading_count(const BuildControl &control, qint64 total);

// "1,240,000": a count grouped by thousands, as the progress texts show it.
QString grouped(qint64 number);

// The window a view dialog belongs to: the context's parent, none on macOS.
QWidget *dialog_parent(const EvidenceContext &ctx);
// The visible records; a missing or failing provider gives none.
QList<JournalReview> visible_records(const EvidenceContext &ctx);
// The context's PDF opener, or the store's when the context has none.
std::function<bool(qint64)> pdf_opener(const EvidenceContext &ctx);

// The header texts and every row's display texts of a table model.
QList<QStringList> model_rows_for_csv(const QAbstractItemModel &model);

// Asks for a file and writes rows to it as CSV. With no row below the header
// it shows "Nothing to export."; a failed write shows a warning naming what
// (e.g. "Synthesis Matrix") with the reason.
void export_csv(QWidget *parent, const QList<QStringList> &rows, const QString &what, const QString &proposed_name);

// How an export names itself: "Export <what> to CSV" over the file dialog
// proposing proposed_name; a failed write warns with failure_text (by default
// "Could not export <what> to CSV.") and the reason; done_text, if any, is
// shown after a successful write.
struct CsvExport
{
    QString what;
    QString proposed_name;
    QString failure_text = {};
    QString done_text = {};
};
// Asks for a file and writes the rows that make_rows gives (asked only once
// a file is chosen); the export's title is "Export CSV".
void write_csv_export(QWidget *parent, const CsvExport &how, const std::function<QList<QStringList>()> &make_rows);

} // namespace pelorin::ui::evidence_view
