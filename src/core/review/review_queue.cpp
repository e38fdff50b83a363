/*
 * Runs a batch of PDF files through a staged pipeline. One extraction thread first checks each
 * file and reads its duplicate keys, then extracts its page text. A thread pool sends the analysis
 * requests, and every result comes back to the owning thread as a queued call that updates the
 * file's state and may save it. fill_pipeline keeps at most read_ahead files between checking and
 * a request slot, and dispatch hands ready files to the pool up to max_in_flight. Each handler
 * (on_keys, on_text, on_analysis) ends with fill_pipeline, dispatch and maybe_finish, which emits
 * finished only once m_atWorker and m_inFlight are back at zero.
 */
#include "review/review_queue.h"

#include "ai/ai_handler.h"
#include "ai/openai_errors.h"
#include "pdf/pdf_handler.h"
#include "review/review_record.h"
#include "store/db_handler.h"
#include "store/pdf_storage.h"
#include "util/doi.h"
#include "util/log.h"
#include "util/text.h"

#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace pelorin {

namespace {

// One minute, the cap on any single service wait; it bounds both the doubled backoff and a
// Retry-After given by the service.
constexpr int MAX_SERVICE_WAIT_MS = 60000;

// The DOI as the duplicate rule compares it; empty for a template's
// placeholder, which unrelated preprints share.
QString normalised_doi(const QString &doi)
{
    return is_placeholder_doi(doi) ? QString() : text::full_lowercase(doi.trimmed());
}

QString normalised_title(const QString &title)
{
    // Trimmed and lowercased, so "  A Study " and "a study" count as the same title in the batch
    // rule.
    return title.trimmed().toLower();
}

// The report keeps one line per file, and titles or reasons may hold newlines (NO_TEXT_REASON
// does), so they are flattened to spaces.
QString one_line(const QString &text)
{
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}

} // namespace

QString queue_state_name(QueueItemState state)
{
    // In the order of QueueItemState.
    static const char *const NAMES[]
        = {"Waiting", "Checking", "Reading", "Analysing", "Saving", "Added", "Duplicate", "Failed", "Skipped"};
    // A value outside the table yields an empty name instead of reading past NAMES.
    const auto index = static_cast<std::size_t>(state);
    return index < std::size(NAMES) ? QString::fromLatin1(NAMES[index]) : QString();
}

bool queue_state_is_final(QueueItemState state)
{
    return state == QueueItemState::Added || state == QueueItemState::Duplicate || state == QueueItemState::Failed
        || state == QueueItemState::Skipped;
}

// The checks run from cheapest to costliest and the first one that fails gives the reason; opening
// the file last proves it can actually be read.
QString unreadable_file_reason(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        // A name that is not valid UTF-8 comes out of the folder walk with
        // replacement characters and names no file.
        if (path.contains(QChar::ReplacementCharacter))
            return QStringLiteral("The file name is not valid UTF-8, so the file cannot be opened; rename it.");
        // exists() follows links, so a link whose target is gone lands here with isSymLink() still
        // true.
        return info.isSymLink() ? QStringLiteral("The file is a link that leads nowhere.")
                                : QStringLiteral("The file does not exist (any more).");
    }
    if (!info.isFile())
        return QStringLiteral("Not a regular file (a device, a folder or a link to one).");
    if (info.size() == 0)
        return QStringLiteral("The file is empty (0 bytes).");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("The file cannot be read: %1.").arg(file.errorString());
    return {};
}

// What the queue keeps about one file besides what it shows.
struct ReviewQueue::Work
{
    // Set once the keys are stored; check_batch skips earlier files whose keys are not yet known.
    bool keys_read = false;
    DuplicateKeys keys;
    QString text; // kept until the analysis is used, for a second attempt
    std::optional<QStringList> pages; // for the full-text index, stored with the record
    // Busy answers received for this file; once it passes max_service_waits the file fails.
    int service_waits = 0;
};

// The result of one analysis request, carried back from its thread.
struct ReviewQueue::Outcome
{
    // Analysed leads to a save, KeyRejected stops the whole queue, ServiceBusy makes the queue
    // wait and retry, and Failed fails only this file.
    enum class Kind { Analysed, KeyRejected, ServiceBusy, Failed };
    Kind kind = Kind::Failed;
    ArticleAnalysis analysis;
    QString error;
    // -1 when the service named no wait, in which case on_analysis falls back to the doubling
    // backoff.
    int retry_after_ms = -1;
};

// m_work is sized once to the number of paths and indexed like m_items, so an index is valid in
// both for the queue's whole life.
ReviewQueue::ReviewQueue(const QStringList &paths, const ReviewQueueOptions &options, QObject *parent)
    : QObject(parent)
    , m_work(static_cast<std::size_t>(paths.size()))
    , m_options(options)
    , m_cancelFlag(std::make_shared<std::atomic<bool>>(false))
{
    for (const QString &path : paths)
        m_items.append(QueueItem {path, QueueItemState::Waiting, {}, {}, 0});
    // The service is resolved here, once, so every request of this queue goes to the same service.
    if (!m_options.service)
        m_options.service = chosen_model_service(m_options.model);
    // A service on this machine gets exactly one request at a time; any other gets at least one,
    // even when the option is zero or negative.
    m_options.max_in_flight = m_options.service->on_this_machine() ? 1 : std::max(1, m_options.max_in_flight);
    m_options.read_ahead = std::max(1, m_options.read_ahead);
    m_requests.setMaxThreadCount(m_options.max_in_flight);

    m_extractor = new QThread(this);
    m_extractor->setObjectName(QStringLiteral("review-queue-extraction"));
    // Made without a parent so it can move to the thread; the connection below deletes it when the
    // thread finishes.
    m_extractorContext = new QObject;
    m_extractorContext->moveToThread(m_extractor);
    connect(m_extractor, &QThread::finished, m_extractorContext, &QObject::deleteLater);
    m_extractor->start();

    m_serviceTimer.setSingleShot(true);
    // When a service wait ends, dispatch runs again and sends the files waiting in m_ready.
    connect(&m_serviceTimer, &QTimer::timeout, this, &ReviewQueue::dispatch);
}

ReviewQueue::~ReviewQueue()
{
    // The cancel flag is set before the thread is asked to quit, so any extraction job it still
    // runs skips the file work.
    m_stopping = true;
    m_cancelFlag->store(true);
    m_extractor->quit();
    m_extractor->wait();
    // A request cannot be withdrawn once sent: wait for its answer (bounded
    // by the request's time-out) so that no thread outlives the queue.
    m_requests.waitForDone();
}

void ReviewQueue::start()
{
    // A second call does nothing. With no paths, fill_pipeline starts nothing and maybe_finish
    // ends the queue at once.
    if (m_started)
        return;
    m_started = true;
    log::info("Review queue started with %d files", {static_cast<int>(m_items.size())});
    Q_EMIT progress_changed(0, total_count());
    fill_pipeline();
    maybe_finish();
}

void ReviewQueue::pause()
{
    // Pausing only stops dispatch; checking and reading still go on up to read_ahead, and requests
    // already in flight still complete.
    if (m_paused || !is_running())
        return;
    m_paused = true;
    Q_EMIT paused_changed(true);
}

void ReviewQueue::resume()
{
    if (!m_paused)
        return;
    m_paused = false;
    Q_EMIT paused_changed(false);
    // Sends the files that became ready during the pause, unless a service wait is still running.
    dispatch();
}

void ReviewQueue::cancel()
{
    if (!is_running() || m_stopping)
        return;
    m_stopping = true;
    m_cancelFlag->store(true);
    // Ready and blocked files were never sent, so they return to Waiting; maybe_finish then marks
    // them Skipped with the reason.
    for (int index : std::as_const(m_ready))
        set_state(index, QueueItemState::Waiting);
    for (int index : std::as_const(m_blocked))
        set_state(index, QueueItemState::Waiting);
    m_ready.clear();
    m_blocked.clear();
    m_serviceTimer.stop();
    // A cancelled queue never ends paused; work at the worker and in flight still drains, and its
    // handlers see m_stopping.
    if (m_paused) {
        m_paused = false;
        Q_EMIT paused_changed(false);
    }
    maybe_finish();
}

int ReviewQueue::service_wait_remaining_ms() const
{
    // remainingTime() can return -1, so the result is kept at zero or above.
    return m_serviceTimer.isActive() ? std::max(0, m_serviceTimer.remainingTime()) : 0;
}

int ReviewQueue::done_count() const
{
    return static_cast<int>(std::count_if(
        m_items.cbegin(), m_items.cend(), [](const QueueItem &item) { return queue_state_is_final(item.state); }));
}

int ReviewQueue::count_in_state(QueueItemState state) const
{
    return static_cast<int>(std::count_if(
        m_items.cbegin(), m_items.cend(), [state](const QueueItem &item) { return item.state == state; }));
}

void ReviewQueue::set_curated_fields(const QList<CuratedFields> &fields)
{
    m_curated = fields;
}

void ReviewQueue::set_not_queued(const QStringList &lines)
{
    m_notQueued = lines;
}

QString ReviewQueue::summary_text() const
{
    const int skipped = count_in_state(QueueItemState::Skipped);
    QString text = QStringLiteral("Added %1, duplicates %2, failed %3")
                       .arg(count_in_state(QueueItemState::Added))
                       .arg(count_in_state(QueueItemState::Duplicate))
                       .arg(count_in_state(QueueItemState::Failed));
    if (skipped > 0)
        text += QStringLiteral(", skipped %1").arg(skipped);
    return text + QLatin1Char('.');
}

QString ReviewQueue::report_text() const
{
    QStringList lines;
    for (const QueueItem &item : m_items) {
        QString line = item.path + QStringLiteral(": ") + queue_state_name(item.state);
        if (item.state == QueueItemState::Added && !item.title.isEmpty())
            line += QStringLiteral(" (") + one_line(item.title) + QLatin1Char(')');
        else if (!item.reason.isEmpty())
            line += QStringLiteral(" - ") + one_line(item.reason);
        lines << line;
    }
    if (!m_notQueued.isEmpty())
        lines << QString() << QStringLiteral("Not imported:") << m_notQueued;
    lines << QString() << summary_text();
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void ReviewQueue::set_state(int index, QueueItemState state, const QString &reason)
{
    QueueItem &item = m_items[index];
    const bool wasFinal = queue_state_is_final(item.state);
    item.state = state;
    item.reason = reason;
    Q_EMIT item_changed(index);
    // Progress is emitted only when a file crosses into or out of a final state: Waiting to
    // Checking emits nothing, Saving to Added does. The reason is always replaced, so a call
    // without one clears it.
    if (queue_state_is_final(state) != wasFinal)
        Q_EMIT progress_changed(done_count(), total_count());
}

int ReviewQueue::pipeline_count() const
{
    // Files being checked or read, ready for a request, or blocked on an earlier file; requests in
    // flight do not count toward read_ahead.
    return m_atWorker + static_cast<int>(m_ready.size()) + static_cast<int>(m_blocked.size());
}

void ReviewQueue::fill_pipeline()
{
    // For example, with read_ahead 3, two ready files and one at the worker, no new file is
    // started until one of them moves on.
    while (!m_stopping && m_nextToCheck < total_count() && pipeline_count() < m_options.read_ahead) {
        const int index = m_nextToCheck++;
        set_state(index, QueueItemState::Checking);
        ++m_atWorker;
        const QString path = m_items.at(index).path;
        // The job holds its own copy of the shared flag, so it can test for cancellation without
        // touching the queue's members from the worker thread.
        const auto cancelled = m_cancelFlag;
        QMetaObject::invokeMethod(
            m_extractorContext,
            [this, index, path, cancelled] {
                DuplicateKeys keys;
                QString error;
                if (!cancelled->load()) {
                    try {
                        error = unreadable_file_reason(path);
                        if (error.isEmpty())
                            keys = read_duplicate_keys(path);
                    } catch (const std::exception &e) {
                        error = QString::fromUtf8(e.what());
                    }
                }
                // The keys and the error are copied into a call posted back to the queue's thread,
                // where all state changes happen.
                QMetaObject::invokeMethod(
                    this, [this, index, keys, error] { on_keys(index, keys, error); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }
}

void ReviewQueue::on_keys(int index, const DuplicateKeys &keys, const QString &error)
{
    --m_atWorker;
    // A cancelled file goes back to Waiting, so maybe_finish will mark it Skipped.
    if (m_stopping) {
        set_state(index, QueueItemState::Waiting);
        maybe_finish();
        return;
    }
    if (!error.isEmpty()) {
        set_state(index, QueueItemState::Failed, error);
    } else {
        Work &work = m_work[static_cast<std::size_t>(index)];
        work.keys = keys;
        // Curated fields exist only for the first m_curated.size() paths; a non-empty curated
        // title or DOI replaces the guess read from the file.
        if (index < m_curated.size()) {
            // A curated title or DOI is what the duplicate rules compare.
            const CuratedFields &curated = m_curated.at(index);
            if (!curated.title.trimmed().isEmpty())
                work.keys.title_guess = curated.title.trimmed();
            if (!curated.doi.trimmed().isEmpty())
                work.keys.doi = curated.doi.trimmed();
        }
        work.keys_read = true;
        try {
            const DuplicateFinding finding = find_duplicate_in_library(keys);
            // A match in the library ends the file as a Duplicate; otherwise admit applies the
            // rules between files of this batch.
            if (finding)
                set_state(index, QueueItemState::Duplicate, duplicate_message(finding));
            else
                admit(index);
        } catch (const std::exception &e) {
            set_state(index, QueueItemState::Failed, QString::fromUtf8(e.what()));
        }
    }
    fill_pipeline();
    dispatch();
    maybe_finish();
}

// Names the earlier file of the batch by its file name; kinds that cannot arise within a batch
// fall back to the library message.
QString ReviewQueue::batch_duplicate_message(const DuplicateFinding &finding, int other) const
{
    const QString name = QFileInfo(m_items.at(other).path).fileName();
    switch (finding.kind) {
    case DuplicateFinding::Kind::SameFile:
        return QStringLiteral("This exact article is already in your library as another file of this batch (%1).")
            .arg(name);
    case DuplicateFinding::Kind::SameTitle:
        return QStringLiteral("An article with the title '%1' already exists as another file of this batch (%2).")
            .arg(finding.title, name);
    case DuplicateFinding::Kind::SameDoi:
        return QStringLiteral("This DOI already exists in your library as another file of this batch (%1):\n%2")
            .arg(name, finding.doi);
    case DuplicateFinding::Kind::InTrash: // never found within a batch
    case DuplicateFinding::Kind::None:
        break;
    }
    return duplicate_message(finding);
}

// Only earlier files (lower indexes) are compared, so of two matching files the later one is the
// duplicate.
ReviewQueue::BatchCheck ReviewQueue::check_batch(int index, DuplicateFinding &finding, int &matched) const
{
    using Kind = DuplicateFinding::Kind;
    const DuplicateKeys &mine = m_work[static_cast<std::size_t>(index)].keys;
    const QString myTitle = normalised_title(mine.title_guess);
    const QString myDoi = normalised_doi(mine.doi);
    for (int other = 0; other < index; ++other) {
        const Work &work = m_work[static_cast<std::size_t>(other)];
        const QueueItemState state = m_items.at(other).state;
        // Files already out of the running do not hold a later one back; a
        // file waiting for the service to take it again still does.
        if (!work.keys_read || state == QueueItemState::Duplicate || state == QueueItemState::Failed
            || (state == QueueItemState::Waiting && !m_ready.contains(other)))
            continue;
        // The digest is compared first, then the title, then the DOI, and the first matching
        // earlier file decides; an empty title or placeholder DOI never matches.
        DuplicateFinding match;
        if (work.keys.sha256 == mine.sha256)
            match = {Kind::SameFile, {}, {}};
        else if (!myTitle.isEmpty() && normalised_title(work.keys.title_guess) == myTitle)
            match = {Kind::SameTitle, mine.title_guess, {}};
        else if (!myDoi.isEmpty() && normalised_doi(work.keys.doi) == myDoi)
            match = {Kind::SameDoi, {}, mine.doi};
        if (!match)
            continue;
        // For example, file 4 shares a title with file 1, which is still Analysing: file 4 is
        // Blocked. Once file 1 is Added, file 4 becomes a Duplicate; if file 1 fails, file 4 is
        // Clear.
        if (state != QueueItemState::Added)
            return BatchCheck::Blocked;
        finding = match;
        matched = other;
        return BatchCheck::Duplicate;
    }
    return BatchCheck::Clear;
}

void ReviewQueue::admit(int index)
{
    DuplicateFinding finding;
    int matched = -1;
    switch (check_batch(index, finding, matched)) {
    case BatchCheck::Duplicate:
        set_state(index, QueueItemState::Duplicate, batch_duplicate_message(finding, matched));
        return;
    case BatchCheck::Blocked:
        // recheck_blocked may block the same file again, so it is added only once, and the list is
        // kept in index order.
        if (!m_blocked.contains(index)) {
            m_blocked.append(index);
            std::sort(m_blocked.begin(), m_blocked.end());
        }
        return;
    case BatchCheck::Clear:
        break;
    }
    set_state(index, QueueItemState::Reading);
    // Reading text takes a pipeline slot on the same single worker thread that runs the key
    // checks.
    ++m_atWorker;
    const QString path = m_items.at(index).path;
    const auto cancelled = m_cancelFlag;
    QMetaObject::invokeMethod(
        m_extractorContext,
        [this, index, path, cancelled] {
            std::optional<QStringList> pages;
            QString error;
            if (!cancelled->load()) {
                try {
                    pages = extract_page_texts_from_pdf(path, &error);
                    if (!error.isEmpty())
                        error = QStringLiteral("Could not read the PDF: %1").arg(error);
                } catch (const std::exception &e) {
                    error = QString::fromUtf8(e.what());
                }
            }
            QMetaObject::invokeMethod(
                this, [this, index, pages, error] { on_text(index, pages, error); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void ReviewQueue::recheck_blocked()
{
    // Copied and cleared first because admit may append the same indexes to m_blocked again.
    const QList<int> blocked = m_blocked;
    m_blocked.clear();
    for (int index : blocked)
        admit(index);
}

void ReviewQueue::on_text(int index, const std::optional<QStringList> &pages, const QString &error)
{
    // The joined pages are the analysis input; the separate pages are kept for the full-text
    // index.
    const QString text = pages ? pages->join(QLatin1Char('\n')) : QString();
    --m_atWorker;
    if (m_stopping) {
        set_state(index, QueueItemState::Waiting);
    } else if (!error.isEmpty()) {
        set_state(index, QueueItemState::Failed, error);
        recheck_blocked();
    } else if (text.trimmed().isEmpty()) {
        set_state(index, QueueItemState::Failed, NO_TEXT_REASON);
        recheck_blocked();
    } else {
        m_work[static_cast<std::size_t>(index)].text = text;
        m_work[static_cast<std::size_t>(index)].pages = pages;
        m_ready.append(index);
        // Sorted so that earlier files reach the service first.
        std::sort(m_ready.begin(), m_ready.end());
    }
    fill_pipeline();
    dispatch();
    maybe_finish();
}

void ReviewQueue::dispatch()
{
    // An active service timer means the queue is waiting for a busy service.
    if (m_stopping || m_paused || m_serviceTimer.isActive())
        return;
    while (m_inFlight < m_options.max_in_flight && !m_ready.isEmpty()) {
        const int index = m_ready.takeFirst();
        set_state(index, QueueItemState::Analysing);
        ++m_inFlight;
        // The text, service and client settings are copied into the pool job, which reads no
        // member of the queue.
        const QString text = m_work[static_cast<std::size_t>(index)].text;
        const ModelService service = *m_options.service;
        const ChatClientSettings client = m_options.client;
        auto *watcher = new QFutureWatcher<Outcome>(this);
        // finished is delivered on the queue's thread; the watcher belongs to the queue and is
        // deleted once its result has been taken.
        connect(watcher, &QFutureWatcher<Outcome>::finished, this, [this, watcher, index] {
            const Outcome outcome = watcher->result();
            watcher->deleteLater();
            on_analysis(index, outcome);
        });
        // The pool job turns each kind of exception into an Outcome, so no exception leaves the
        // request thread.
        watcher->setFuture(QtConcurrent::run(&m_requests, [text, service, client] {
            Outcome outcome;
            try {
                outcome.analysis = analyze_text_checked(service, text, client);
                outcome.kind = Outcome::Kind::Analysed;
            } catch (const OpenAIAuthError &e) {
                outcome.kind = Outcome::Kind::KeyRejected;
                outcome.error = QString::fromUtf8(e.what());
            } catch (const OpenAIError &e) {
                outcome.kind = e.retryable() ? Outcome::Kind::ServiceBusy : Outcome::Kind::Failed;
                outcome.error = e.text();
                outcome.retry_after_ms = e.retry_after_ms();
            } catch (const AnalysisAnswerError &e) {
                log::warning("Review queue: %s", {e.text()});
                outcome.kind = Outcome::Kind::Failed;
                outcome.error = UNUSABLE_ANALYSIS_REASON;
            } catch (const std::exception &e) {
                outcome.kind = Outcome::Kind::Failed;
                outcome.error = QString::fromUtf8(e.what());
            }
            return outcome;
        }));
    }
}

void ReviewQueue::on_analysis(int index, const Outcome &outcome)
{
    --m_inFlight;
    Work &work = m_work[static_cast<std::size_t>(index)];
    switch (outcome.kind) {
    case Outcome::Kind::KeyRejected:
        // Not the file's fault: it waits like every file after it.
        set_state(index, QueueItemState::Waiting);
        // Only the first rejection cancels the queue and signals; later rejected files simply
        // return to Waiting. m_keyRejected also picks KEY_REJECTED_REASON in maybe_finish.
        if (!m_keyRejected) {
            m_keyRejected = true;
            log::warning("Review queue stopped: the API key is missing or was rejected", {});
            cancel();
            Q_EMIT key_rejected();
        }
        break;
    case Outcome::Kind::ServiceBusy:
        // During a cancel a busy file is not retried; it returns to Waiting and is later Skipped.
        if (m_stopping) {
            set_state(index, QueueItemState::Waiting);
        } else if (++work.service_waits > m_options.max_service_waits) {
            work.text.clear();
            work.pages.reset();
            set_state(index, QueueItemState::Failed, outcome.error);
            recheck_blocked();
        } else {
            // With default_wait_ms 2000, the first, second and third busy answers wait 2000, 4000
            // and 8000 ms. The shift stops at 5, and 64000 is cut to 60000. With max_service_waits
            // 3, a fourth busy answer fails the file.
            const int backoff
                = std::min(m_options.default_wait_ms << std::min(work.service_waits - 1, 5), MAX_SERVICE_WAIT_MS);
            const int wait
                = std::clamp(outcome.retry_after_ms >= 0 ? outcome.retry_after_ms : backoff, 0, MAX_SERVICE_WAIT_MS);
            log::warning("Review queue waits %d ms for the service (%s)", {wait, outcome.error});
            set_state(index, QueueItemState::Waiting,
                QStringLiteral("The service is busy; trying again in %1 s.").arg((wait + 999) / 1000));
            m_ready.prepend(index);
            std::sort(m_ready.begin(), m_ready.end());
            // The timer is only ever lengthened: a 5 s wait followed by a 2 s wait keeps the 5 s
            // wait.
            if (!m_serviceTimer.isActive() || m_serviceTimer.remainingTime() < wait)
                m_serviceTimer.start(wait);
            Q_EMIT service_wait(wait);
        }
        break;
    case Outcome::Kind::Failed:
        work.text.clear();
        work.pages.reset();
        set_state(index, QueueItemState::Failed, outcome.error);
        recheck_blocked();
        break;
    case Outcome::Kind::Analysed:
        work.text.clear();
        // Tokens are counted even when the answer proves unusable.
        m_tokens += outcome.analysis.tokens_used;
        if (outcome.analysis.tokens_used != 0)
            Q_EMIT tokens_changed(m_tokens);
        if (!analysis_is_usable(outcome.analysis.article)) {
            set_state(index, QueueItemState::Failed, UNUSABLE_ANALYSIS_REASON);
            recheck_blocked();
        } else {
            save(index, outcome.analysis.article);
        }
        break;
    }
    fill_pipeline();
    dispatch();
    maybe_finish();
}

void ReviewQueue::save(int index, const ArticleDict &article)
{
    set_state(index, QueueItemState::Saving);
    const Work &work = m_work[static_cast<std::size_t>(index)];
    try {
        // The library may have changed while the request ran (another
        // review, another queue, another member): the rules apply once more
        // inside the save, after any other save committed.
        DuplicateFinding finding;
        // Handed to save_review_and_attach so the library check can run once more at the moment of
        // saving; it keeps any match in finding.
        const auto still_new = [&] {
            finding = find_duplicate_in_library(work.keys);
            return !finding;
        };
        if (!save_review_and_attach(
                review_record_fields(
                    index < m_curated.size() ? with_curated_fields(article, m_curated.at(index)) : article),
                m_items.at(index).path, nullptr, work.pages, still_new)) {
            if (finding) {
                set_state(index, QueueItemState::Duplicate, duplicate_message(finding));
            } else {
                // A failed save with no duplicate asks the storage for its refusal, falling back
                // to SAVE_FAILED_REASON.
                const QString refusal = pdf_storage_refusal(m_items.at(index).path);
                set_state(index, QueueItemState::Failed, refusal.isEmpty() ? SAVE_FAILED_REASON : refusal);
            }
        } else {
            // The new record is looked up by the file's digest; record_id stays 0 if none is
            // found.
            const auto stored = get_review_by_sha256(work.keys.sha256);
            QueueItem &item = m_items[index];
            item.record_id = stored ? stored->id : 0;
            item.title = index < m_curated.size() && !m_curated.at(index).title.trimmed().isEmpty()
                ? m_curated.at(index).title.trimmed()
                : article.text(QStringLiteral("title"));
            set_state(index, QueueItemState::Added);
            log::info("Review queue added '%s'", {item.title});
            Q_EMIT article_added(item.record_id);
        }
    } catch (const std::exception &e) {
        set_state(index, QueueItemState::Failed, QString::fromUtf8(e.what()));
    }
    // The pages are dropped whatever the result, since the file is now final.
    m_work[static_cast<std::size_t>(index)].pages.reset();
    // Whether it was added or not, this file is now final, so any later file blocked on it can be
    // decided.
    recheck_blocked();
}

void ReviewQueue::maybe_finish()
{
    // Nothing may still be at the worker or in flight, even after a cancel.
    if (!m_started || m_finished || m_atWorker > 0 || m_inFlight > 0)
        return;
    // A queue that is not stopping must also have no file left to check, none ready and none
    // blocked.
    if (!m_stopping && (m_nextToCheck < total_count() || !m_ready.isEmpty() || !m_blocked.isEmpty()))
        return;
    m_finished = true;
    m_serviceTimer.stop();
    // Files never sent are named with the reason, and counted.
    const QString reason = m_keyRejected ? KEY_REJECTED_REASON : CANCELLED_REASON;
    // Every file left Waiting at this point was never sent, so it is marked Skipped with the
    // cancel or key reason.
    for (int index = 0; index < total_count(); ++index)
        if (!queue_state_is_final(m_items.at(index).state))
            set_state(index, QueueItemState::Skipped, reason);
    if (m_paused) {
        m_paused = false;
        Q_EMIT paused_changed(false);
    }
    log::info("Review queue finished: %s", {summary_text()});
    Q_EMIT finished();
}

} // namespace pelorin
