#pragma once

#include "ai/model_service.h"
#include "ai/openai_client.h"
#include "library/duplicate_check.h"
#include "review/curated_fields.h"
#include "store/article.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <optional>

#include <atomic>
#include <memory>
#include <vector>

class QThread;

namespace pelorin {

// Where one file of a review queue stands.
enum class QueueItemState { Waiting, Checking, Reading, Analysing, Saving, Added, Duplicate, Failed, Skipped };

// "Waiting", "Checking", ... as the queue window shows them.
QString queue_state_name(QueueItemState state);
// True for Added, Duplicate, Failed and Skipped.
bool queue_state_is_final(QueueItemState state);

// One file of a review queue.
struct QueueItem
{
    QString path;
    QueueItemState state = QueueItemState::Waiting;
    QString reason; // for Duplicate and Failed; also why a file waits again
    QString title; // the stored title (Added)
    qint64 record_id = 0; // the stored record (Added)
};

// How a review queue works. The defaults are those of the application.
struct ReviewQueueOptions
{
    QString model;
    // The service the requests go to; none: the one chosen in Settings for
    // model, resolved when the queue is made, so that a change in Settings
    // meanwhile never splits a pile between two services.
    std::optional<ModelService> service;
    // Analysis requests in flight at once; one for a compatible server on
    // this computer, which would only queue a second request behind the
    // first.
    int max_in_flight = 2;
    // Files checked and read ahead of the requests, besides those in flight.
    int read_ahead = 3;
    // How often one file may send the whole queue waiting for a busy service
    // before it is marked Failed.
    int max_service_waits = 3;
    // The wait when the service names no Retry-After; doubled for each
    // further wait of the same file, at most a minute.
    int default_wait_ms = 2000;
    // One attempt per request: the queue itself waits and tries again.
    ChatClientSettings client {75000, 0, 0, true};
};

// The reason of a file whose text could not be read.
inline const QString NO_TEXT_REASON
    = QStringLiteral("Could not extract text from the selected PDF.\nIt may be scanned/image-only.");
// The reason of a file whose analysis gave nothing usable.
inline const QString UNUSABLE_ANALYSIS_REASON = QStringLiteral("The article could not be analysed reliably.");
// The reason of a file that could not be stored.
inline const QString SAVE_FAILED_REASON = QStringLiteral("Could not save the article.");
// The reasons of files a stopped queue never sent (state Skipped).
inline const QString CANCELLED_REASON = QStringLiteral("Not sent: the queue was cancelled.");
inline const QString KEY_REJECTED_REASON = QStringLiteral("Not sent: the OpenAI API key is missing or was rejected.");

// Why a file of a pile cannot be reviewed before anything is read from it
// (gone, not a regular file, empty, unreadable, a name that is not valid
// UTF-8); empty when it can be read.
QString unreadable_file_reason(const QString &path);

// Reviews many PDFs one after another with the rules, the analysis and the
// record of a single review. Text extraction runs ahead on one worker thread;
// at most max_in_flight analysis requests run at once on their own threads;
// the store is touched only on the thread that owns the queue.
//
// Every duplicate rule applies against the library and between files of the
// same queue (a later file that shares a digest, title guess or DOI with an
// earlier one that is added, or still on its way, is a Duplicate; it waits
// for the earlier file's outcome before it is decided). A busy service (429,
// 5xx, time-out, connection trouble) makes the whole queue wait for the
// service's Retry-After; a rejected key stops it (key_rejected, once); a bad
// answer fails only its file.
//
// Pause stops sending requests; Cancel lets the requests in flight finish
// and be stored, then finishes; every file it never sent is then Skipped,
// with the reason (cancelled, or the key was rejected).
// Destroying a running queue cancels it and waits for the requests in flight.
class ReviewQueue final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReviewQueue)

public:
    ReviewQueue(const QStringList &paths, const ReviewQueueOptions &options, QObject *parent = nullptr);
    ~ReviewQueue() override;

    // Fields that a reference manager curated, one per path in the order
    // given (set before start): they win over the model's guesses, and a
    // curated title or DOI takes part in the duplicate rules.
    void set_curated_fields(const QList<CuratedFields> &fields);
    // Lines of entries that were never queued (no PDF, a broken entry), kept
    // in the report after the files.
    void set_not_queued(const QStringList &lines);

    void start();
    void pause();
    void resume();
    void cancel();

    bool is_started() const { return m_started; }
    bool is_running() const { return m_started && !m_finished; }
    bool is_finished() const { return m_finished; }
    bool is_paused() const { return m_paused; }
    bool is_cancelled() const { return m_stopping; }
    // Milliseconds until the queue sends again after a busy answer; 0 when
    // it is not waiting for the service.
    int service_wait_remaining_ms() const;

    // Where the requests go, and how many may be in flight at once.
    const ModelService &service() const { return *m_options.service; }
    int max_in_flight() const { return m_options.max_in_flight; }

    const QList<QueueItem> &items() const { return m_items; }
    int total_count() const { return static_cast<int>(m_items.size()); }
    // Files in a final state.
    int done_count() const;
    int count_in_state(QueueItemState state) const;
    qint64 tokens_used() const { return m_tokens; }

    // "Added a, duplicates d, failed f." and, when files were never sent,
    // "Added a, duplicates d, failed f, skipped s."
    QString summary_text() const;
    // One line per file: its name, its state and, where there is one, its
    // reason; then the summary.
    QString report_text() const;

Q_SIGNALS:
    void item_changed(int index);
    void progress_changed(int done, int total);
    void tokens_changed(qint64 tokens);
    void article_added(qint64 record_id);
    // The service asked the queue to wait this long before the next request.
    void service_wait(int ms);
    // The service rejected the key (or none is configured); the queue stops.
    void key_rejected();
    void paused_changed(bool paused);
    void finished();

private:
    struct Work;
    struct Outcome;
    enum class BatchCheck { Clear, Blocked, Duplicate };

    void set_state(int index, QueueItemState state, const QString &reason = {});
    void fill_pipeline();
    void dispatch();
    void on_keys(int index, const DuplicateKeys &keys, const QString &error);
    void on_text(int index, const std::optional<QStringList> &pages, const QString &error);
    void on_analysis(int index, const Outcome &outcome);
    void save(int index, const ArticleDict &article);
    // other: the earlier file of the queue that the finding names.
    BatchCheck check_batch(int index, DuplicateFinding &finding, int &other) const;
    QString batch_duplicate_message(const DuplicateFinding &finding, int other) const;
    void admit(int index);
    void recheck_blocked();
    void maybe_finish();
    int pipeline_count() const;

    QList<QueueItem> m_items;
    QList<CuratedFields> m_curated;
    QStringList m_notQueued;
    std::vector<Work> m_work;
    ReviewQueueOptions m_options;

    QThread *m_extractor = nullptr;
    QObject *m_extractorContext = nullptr; // lives on m_extractor
    std::shared_ptr<std::atomic<bool>> m_cancelFlag;
    QThreadPool m_requests;
    QTimer m_serviceTimer;

    QList<int> m_ready; // text read, waiting for a request slot
    QList<int> m_blocked; // waiting for an earlier file of the queue
    int m_nextToCheck = 0;
    int m_atWorker = 0; // jobs handed to the extraction worker
    int m_inFlight = 0;
    qint64 m_tokens = 0;
    bool m_started = false;
    bool m_finished = false;
    bool m_paused = false;
    bool m_stopping = false;
    bool m_keyRejected = false;
};

} // namespace pelorin
