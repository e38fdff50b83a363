#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QThread;

namespace pelorin::search {

// Brings the full-text index up to the library: every article with a PDF
// (stored file or legacy inline copy) but no index state is read and indexed
// by one worker thread at low priority, one article per transaction, so a
// quit or a kill loses at most the article in hand and the next start goes
// on from there. A PDF that cannot be read is recorded with the reason (and
// logged), counted, and not tried again until the record gets another PDF.
// Lives on the interface thread; its signals arrive there.
class FulltextIndexer final : public QObject
{
    Q_OBJECT

public:
    explicit FulltextIndexer(QObject *parent = nullptr);
    ~FulltextIndexer() override; // stops the worker after the article in hand

    // Looks for articles to index and starts the worker for them; does
    // nothing while it runs or when there are none. Returns how many it took.
    int start();
    // Asks the worker to stop after the article in hand and waits for it.
    void stop();
    bool is_running() const;

    int done_count() const { return m_done.load(); }
    int total_count() const { return m_total.load(); }
    int unreadable_count() const { return m_unreadable.load(); }

    // Indexes one article now, on the calling thread; false when its PDF could
    // not be read (then recorded as unreadable with the reason).
    static bool index_article(qint64 article_id, QString *reason = nullptr);

Q_SIGNALS:
    void progress(int done, int total);
    void finished(int indexed, int unreadable);

private:
    QThread *m_thread = nullptr;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::atomic<int> m_done = 0;
    std::atomic<int> m_total = 0;
    std::atomic<int> m_unreadable = 0;
};

} // namespace pelorin::search
