/*
 * Ranks articles by the cosine similarity of their sentence vectors to a query's vector, and keeps
 * those vectors current on a background worker. A single process-wide ModelHolder lazily loads the
 * model, through a test loader or from model_files, and one mutex serialises every forward pass.
 * recommend_articles embeds the query, loads the stored article vectors that match each article's
 * text digest and the model identity, and embeds the rest in batches, saving each batch as it
 * goes. BackgroundEmbedder is one lazily started thread that drains a deduplicated queue of record
 * ids and upkeep sentinels. It embeds only when the model is held or its files are present, and it
 * never downloads.
 */
#include "embeddings/recommendation_engine.h"

#include "embeddings/bert_model.h"
#include "embeddings/model_files.h"
#include "embeddings/vector_store.h"
#include "store/pdf_storage.h"
#include "util/log.h"

#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <numeric>
#include <thread>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace pelorin {

namespace {

// Size of each group of pending articles encoded and saved together, and the point at which
// cancellation is checked.
constexpr int ARTICLE_BATCH_SIZE = 32;

// The loading lock and encode_mutex are separate, so a caller fetching an already loaded model
// does not wait on a forward pass.
struct ModelHolder
{
    std::mutex mutex;
    std::shared_ptr<EmbeddingModel> model;
    EmbeddingModelLoader loader;
    // One forward pass at a time: the search worker and the background
    // worker share the model and its matrix library's threads.
    std::mutex encode_mutex;
};

ModelHolder &holder()
{
    // Function-local static, constructed on the first call to holder().
    static ModelHolder h;
    return h;
}

void report(const ProgressCallback &cb, int processed, int total)
{
    if (!cb)
        return;
    // Exceptions from the callback are swallowed here, so one reporting failure cannot abort a
    // search or leave it half done.
    try {
        cb(processed, total);
    } catch (...) {
        // A failing progress callback never stops the search.
    }
}

// The model, loading it when needed. Without allow_download, a model that
// is not held yet is loaded only from files already present (no value when
// they are missing).
std::shared_ptr<EmbeddingModel> get_model(bool allow_download)
{
    ModelHolder &h = holder();
    // Held across the whole load, so concurrent callers wait and the model is loaded once. A
    // failed load leaves model empty, so the next call tries again.
    std::lock_guard lock(h.mutex);
    if (h.model)
        return h.model;
    // When a loader is set it is always used, even without allow_download, since the file check
    // does not apply to it.
    if (!allow_download && !h.loader && !model_files::missing_files(model_files::model_dir()).isEmpty())
        return nullptr;
    log::info("Loading semantic recommendation model…");
    try {
        std::shared_ptr<EmbeddingModel> model;
        if (h.loader)
            model = h.loader();
        else if (allow_download)
            model = model_files::load_default_model();
        else
            model = model_files::load_model(model_files::model_dir(), QString());
        if (!model)
            throw EmbeddingError(std::string("No sentence-embedding model is available"));
        h.model = std::move(model);
    } catch (const std::exception &e) {
        log::exception("Failed to load semantic recommendation model", e);
        throw;
    }
    log::info("Semantic model loaded.");
    return h.model;
}

QList<EmbeddingVector> encode_checked(EmbeddingModel &model, const QStringList &texts)
{
    QList<EmbeddingVector> vectors;
    {
        // Only the forward pass is serialised; the size check runs outside the lock.
        std::lock_guard lock(holder().encode_mutex);
        vectors = model.encode(texts);
    }
    if (vectors.size() != texts.size())
        throw EmbeddingError(
            QStringLiteral("The model returned %1 vectors for %2 texts").arg(vectors.size()).arg(texts.size()));
    return vectors;
}

// Cosine similarities of every row with the query; a row that is not a
// finite direction scores 0.
std::vector<double> cosine_scores(const EmbeddingVector &query, const vector_store::VectorMatrix &matrix)
{
    // Example: with query (3,4), query_norm is 5; a row (6,8) gives dot 50 and norm 10, so it
    // scores 50/(5·10) = 1.
    const int dims = matrix.dims;
    double qq = 0.0;
    for (const float v : query)
        qq += static_cast<double>(v) * v;
    const double query_norm = std::sqrt(qq);
    std::vector<double> scores(static_cast<std::size_t>(matrix.rows()), 0.0);
    // A zero, NaN or infinite query norm gives every row 0 instead of dividing by it.
    if (!(query_norm > 0.0) || !std::isfinite(query_norm))
        return scores;
    for (qsizetype r = 0; r < matrix.rows(); ++r) {
        const float *row = matrix.row(r);
        double dot = 0.0;
        double nn = 0.0;
        for (int i = 0; i < dims; ++i) {
            dot += static_cast<double>(query[i]) * row[i];
            nn += static_cast<double>(row[i]) * row[i];
        }
        // A row of all zeros scores 0; a non-finite result, such as from overflowing values, is
        // also replaced by 0.
        const double score = nn > 0.0 ? dot / (query_norm * std::sqrt(nn)) : 0.0;
        scores[static_cast<std::size_t>(r)] = std::isfinite(score) ? score : 0.0;
    }
    return scores;
}

// The model's identity when its vectors may be stored and reused.
QString storable_identity(const EmbeddingModel &model)
{
    return model.identity();
}

} // namespace

// Dropping the held model forces the next get_model to use the new loader. Callers still holding
// the old shared_ptr keep using it.
void set_embedding_model_loader(EmbeddingModelLoader loader)
{
    std::lock_guard lock(holder().mutex);
    holder().loader = std::move(loader);
    holder().model.reset();
}

std::shared_ptr<EmbeddingModel> get_embedding_model()
{
    return get_model(true);
}

QString get_article_text(const JournalReview &article)
{
    // The title always comes first, and fields follow in the order of EMBEDDED_FIELDS. An empty
    // field still adds a separator, so "T" plus two empty fields gives "T. . ".
    QStringList parts = {article.title};
    for (const QStringView key : vector_store::EMBEDDED_FIELDS)
        parts.append(article.field(key));
    return parts.join(QStringLiteral(". "));
}

QString expand_query(const QString &query)
{
    return query.isNull() ? QString(QLatin1String("")) : query;
}

EmbeddingVector embed_text(const QString &text)
{
    const std::shared_ptr<EmbeddingModel> model = get_embedding_model();
    // A null text is sent as an empty string.
    const QList<EmbeddingVector> vectors = encode_checked(*model, {text.isNull() ? QString(QLatin1String("")) : text});
    return vectors.first();
}

QList<Recommendation> recommend_articles(
    const QString &query, const QList<JournalReview> &articles, int top_n, const ProgressCallback &progress_cb)
{
    SearchOptions options;
    options.progress_cb = progress_cb;
    return recommend_articles(query, articles, top_n, options);
}

QList<Recommendation> recommend_articles(
    const QString &query, const QList<JournalReview> &articles, int top_n, const SearchOptions &options)
{
    const int total = static_cast<int>(articles.size());
    int processed = 0;
    report(options.progress_cb, processed, total);

    // Fetched before the query is embedded, so identity describes the model used; embed_text
    // fetches the same held model again.
    const std::shared_ptr<EmbeddingModel> model = get_embedding_model();
    const EmbeddingVector query_vector = embed_text(expand_query(query));
    const int dims = static_cast<int>(query_vector.size());
    const QString identity = storable_identity(*model);

    QList<qint64> ids;
    ids.reserve(articles.size());
    for (const JournalReview &a : articles)
        ids.append(a.id);
    // One digest per article, parallel to ids and to the rows of matrix.
    const QList<QByteArray> digests = vector_store::article_digests(articles);

    vector_store::VectorMatrix matrix;
    matrix.reset(articles.size(), dims);
    // Vectors are reused and saved only under a non-empty identity.
    bool store_usable = !identity.isEmpty();
    if (store_usable) {
        try {
            // A read failure is logged, and the rows it did not mark present are computed below.
            vector_store::load(ids, digests, identity, matrix);
        } catch (const std::exception &e) {
            log::warning("Stored article vectors could not be read, computing them afresh: %s", {e.what()});
        }
    }

    // Indices into articles whose row is not marked present; only these are encoded.
    QList<qsizetype> pending;
    for (qsizetype i = 0; i < articles.size(); ++i)
        if (!matrix.present[static_cast<std::size_t>(i)])
            pending.append(i);

    if (!pending.isEmpty()) {
        const int to_embed = static_cast<int>(pending.size());
        report(options.embedding_cb, 0, to_embed);
        // Example: with 70 pending, batches cover 0–31, 32–63 and 64–69, and embedding_cb reports
        // 32, 64 and 70 out of 70.
        for (qsizetype start = 0; start < pending.size(); start += ARTICLE_BATCH_SIZE) {
            // Checked before each batch, so every batch finished earlier has already been saved
            // when SearchCancelled is thrown.
            if ((options.cancel && options.cancel->load()) || embedding_interrupted())
                throw SearchCancelled();
            const qsizetype end = std::min<qsizetype>(start + ARTICLE_BATCH_SIZE, pending.size());
            QStringList texts;
            for (qsizetype j = start; j < end; ++j)
                texts.append(get_article_text(articles[pending[j]]));
            QList<EmbeddingVector> batch;
            try {
                batch = encode_checked(*model, texts);
            } catch (const EmbeddingInterrupted &) {
                // Shutting down: the batch under way is dropped, the ones
                // before it are stored.
                throw SearchCancelled();
            }
            QList<vector_store::NewVector> fresh;
            for (qsizetype j = start; j < end; ++j) {
                const qsizetype row = pending[j];
                const EmbeddingVector &v = batch[j - start];
                // Every article vector must have the query's length, or the rows and scores would
                // be misaligned.
                if (v.size() != dims)
                    throw EmbeddingError(QStringLiteral("The model returned a vector of %1 values for an article and "
                                                        "one of %2 for the query")
                                             .arg(v.size())
                                             .arg(dims));
                std::copy(v.cbegin(), v.cend(), matrix.row(row));
                matrix.present[static_cast<std::size_t>(row)] = 1;
                // fresh stores a pointer into v's data. It stays valid because batch lives until
                // save returns in this same iteration.
                fresh.append({articles[row].id, digests[row], v.constData(), dims});
            }
            if (store_usable) {
                try {
                    vector_store::save(fresh, identity);
                } catch (const std::exception &e) {
                    // The ranking does not need the database; the vectors
                    // are computed again by a later search.
                    log::warning("Article vectors could not be stored: %s", {e.what()});
                    // After one failed save no further saves are tried this search; the ranking
                    // goes on with the computed vectors.
                    store_usable = false;
                }
            }
            for (qsizetype j = start; j < end; ++j)
                report(options.progress_cb, ++processed, total);
            report(options.embedding_cb, static_cast<int>(end), to_embed);
        }
    }
    // Stored vectors are reported last. Example: with total 100 and 70 pending, progress goes 0,
    // then 1 to 70 across the batches, then 71 to 100 here.
    for (int i = 0; i < total - static_cast<int>(pending.size()); ++i)
        report(options.progress_cb, ++processed, total);

    const std::vector<double> scores = cosine_scores(query_vector, matrix);
    // Example: top_n 5 with 3 articles gives 3; a negative top_n gives 0 and an empty result.
    const qsizetype count = std::min<qsizetype>(std::max(top_n, 0), articles.size());
    std::vector<qsizetype> order(static_cast<std::size_t>(articles.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    // Highest score first; equal scores keep the order of the list.
    std::partial_sort(order.begin(), order.begin() + count, order.end(), [&](qsizetype a, qsizetype b) {
        const double sa = scores[static_cast<std::size_t>(a)];
        const double sb = scores[static_cast<std::size_t>(b)];
        return sa != sb ? sa > sb : a < b;
    });

    QList<Recommendation> ranked;
    ranked.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype row = order[static_cast<std::size_t>(i)];
        ranked.append(Recommendation {articles[row], scores[static_cast<std::size_t>(row)]});
    }
    return ranked;
}

namespace {

// Queue entries that are tasks rather than record ids.
constexpr qint64 UPKEEP_TASK = -1;

// The single low-priority worker that embeds records as reviews store them.
class BackgroundEmbedder
{
public:
    // Calling holder() first completes its static before this one, and statics are destroyed in
    // reverse order, so the holder is destroyed later.
    BackgroundEmbedder() { holder(); } // the model holder must outlive this worker
    ~BackgroundEmbedder() { stop(); }

    // An id already queued is not added twice. The thread starts on first use, or again after
    // stop() has joined the previous one.
    void enqueue(qint64 id)
    {
        std::lock_guard lock(m_mutex);
        if (std::find(m_queue.cbegin(), m_queue.cend(), id) == m_queue.cend())
            m_queue.push_back(id);
        if (!m_thread.joinable()) {
            m_stopping = false;
            m_thread = std::thread([this] { run(); });
        }
        m_wake.notify_all();
    }

    bool wait_idle(int timeout_ms)
    {
        std::unique_lock lock(m_mutex);
        // The predicate also needs !m_busy, so an item popped but still in progress keeps the
        // worker counted as not idle.
        return m_idle.wait_for(
            lock, std::chrono::milliseconds(timeout_ms), [this] { return m_queue.empty() && !m_busy; });
    }

    void stop()
    {
        // The thread is moved out under the lock but joined outside it, since run() must reacquire
        // m_mutex to see m_stopping and exit.
        std::thread thread;
        {
            std::lock_guard lock(m_mutex);
            m_queue.clear();
            m_stopping = true;
            thread = std::move(m_thread);
            m_wake.notify_all();
        }
        if (thread.joinable())
            thread.join();
        std::lock_guard lock(m_mutex);
        // Cleared after the join so that a later enqueue can start a fresh worker; m_idle wakes
        // wait_idle callers.
        m_stopping = false;
        m_idle.notify_all();
    }

private:
    void run()
    {
#ifdef Q_OS_LINUX
        // Per-thread niceness: the interface and a running search come first.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#else
        QThread::currentThread()->setPriority(QThread::LowestPriority);
#endif
        // One core is the background's, however the model runs otherwise.
        BertModel::set_calling_thread_only(true);
        // The lock is held except while an item is processed, so enqueue and wait_idle can proceed
        // during the work.
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                break;
            const qint64 id = m_queue.front();
            m_queue.pop_front();
            m_busy = true;
            lock.unlock();
            QList<qint64> more;
            if (id == UPKEEP_TASK)
                more = upkeep();
            else
                embed_one(id);
            lock.lock();
            // Ids returned by upkeep join the back of the queue, deduplicated, and are dropped
            // once stop has begun.
            for (const qint64 next : std::as_const(more))
                if (!m_stopping && std::find(m_queue.cbegin(), m_queue.cend(), next) == m_queue.cend())
                    m_queue.push_back(next);
            m_busy = false;
            if (m_queue.empty())
                m_idle.notify_all();
        }
        // Cleared on exit, since stop can break the loop while m_busy is still set from the wait.
        m_busy = false;
    }

    // Removes stray storage files; returns the records to embed.
    static QList<qint64> upkeep()
    {
        // Stray-file removal and the vector listing fail independently; neither failure stops the
        // other.
        try {
            remove_stray_storage_files();
        } catch (const std::exception &e) {
            log::warning("Stray storage files could not be removed: %s", {e.what()});
        }
        try {
            // Without a held model or loader and with files missing, no ids are queued, so nothing
            // waits on a download.
            if (!model_available())
                return {};
            const QList<qint64> ids = vector_store::ids_without_vector();
            if (!ids.isEmpty())
                log::info("%s articles have no stored vector; embedding them in the background", {ids.size()});
            return ids;
        } catch (const std::exception &e) {
            log::warning("Articles without a vector could not be listed: %s", {e.what()});
        }
        return {};
    }

    static bool model_available()
    {
        ModelHolder &h = holder();
        std::lock_guard lock(h.mutex);
        // Matches get_model(false): it returns a model under the same three conditions.
        return h.model || h.loader || model_files::missing_files(model_files::model_dir()).isEmpty();
    }

    static void embed_one(qint64 id)
    {
        try {
            // Never downloads: with the model files absent and no loader set, the record is
            // skipped.
            const std::shared_ptr<EmbeddingModel> model = get_model(false);
            if (!model) {
                log::debug("Article %s not embedded now: the recommendation model is not present", {id});
                return;
            }
            const QString identity = storable_identity(*model);
            if (identity.isEmpty())
                return;
            // Read afresh, so a record changed since it was queued is embedded in its current
            // form, and a deleted one is skipped.
            const std::optional<JournalReview> record = vector_store::read_article_text_fields(id);
            if (!record)
                return;
            const QByteArray digest = vector_store::article_digest(*record);
            const std::optional<vector_store::StoredVector> stored = vector_store::find(id);
            // Skipped when the stored vector has the same text digest and model identity, so
            // duplicate requests cost one lookup.
            if (stored && stored->text_digest == digest && stored->model_id == identity)
                return;
            const EmbeddingVector vector = encode_checked(*model, {get_article_text(*record)}).first();
            vector_store::save({{id, digest, vector.constData(), static_cast<int>(vector.size())}}, identity);
            log::debug("Article %s embedded in the background", {id});
        } catch (const EmbeddingInterrupted &) {
            log::debug("Background embedding of article %s interrupted", {id});
        } catch (const std::exception &e) {
            log::warning("Background embedding of article %s failed: %s", {id, e.what()});
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<qint64> m_queue;
    std::thread m_thread;
    bool m_busy = false;
    bool m_stopping = false;
};

BackgroundEmbedder &background()
{
    // Constructed on first use, so no worker thread exists until something is enqueued.
    static BackgroundEmbedder embedder;
    return embedder;
}

} // namespace

void embed_article_in_background(qint64 record_id)
{
    background().enqueue(record_id);
}

void start_library_upkeep_in_background()
{
    background().enqueue(UPKEEP_TASK);
}

bool wait_for_background_embedding(int timeout_ms)
{
    return background().wait_idle(timeout_ms);
}

void stop_background_embedding()
{
    background().stop();
}

} // namespace pelorin
