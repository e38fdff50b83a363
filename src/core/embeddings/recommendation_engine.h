#pragma once

#include "embeddings/embedding_model.h"
#include "model/article.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

// Ranks article records by the cosine similarity of their sentence vectors
// to the vector of a query. Article vectors live in the library database
// (embeddings/vector_store.h), keyed by the record, the digest of the text
// embedded and the model's identity, so a search embeds only the query and
// the articles whose text or model changed since their vector was stored.
// Searches may run from any thread; calls into the model are serialised.
namespace pelorin {

// progress_cb(processed, total)
using ProgressCallback = std::function<void(int, int)>;

struct Recommendation
{
    JournalReview article;
    double score = 0.0; // cosine similarity, at most 1
};

// Raised by a search whose cancel flag was set: it stops after the batch
// under way, whose vectors are stored like every batch before it.
class SearchCancelled : public std::runtime_error
{
public:
    SearchCancelled()
        : std::runtime_error("The search was cancelled")
    {
    }
};

struct SearchOptions
{
    // (processed, total) over every article, as described below.
    ProgressCallback progress_cb;
    // (embedded, to_embed): once before the first batch of new vectors and
    // after each batch; never called when every vector is stored already.
    ProgressCallback embedding_cb;
    // Checked before each batch of new vectors.
    const std::atomic<bool> *cancel = nullptr;
};

// The process-wide model, loaded on the first call (downloading its files
// when needed). A failure is logged and thrown again; the next call retries.
std::shared_ptr<EmbeddingModel> get_embedding_model();

// title, summary, key_findings, identified_research_gaps and methodology,
// joined with ". " (empty fields keep their separator).
QString get_article_text(const JournalReview &article);

// The text embedded for a query: the query itself (a null query as empty text).
QString expand_query(const QString &query);

// The vector of one text.
EmbeddingVector embed_text(const QString &text);

// The top_n articles most similar to query, best first; equal scores keep the
// order of articles. Articles without a valid stored vector are embedded in
// batches of 32, each batch stored in one transaction as soon as it is done.
// Progress reports (0, total), then one step per new vector, then one per
// stored vector. progress_cb failures are ignored. When the database cannot
// be read or written, the search still ranks with the vectors it computes.
QList<Recommendation> recommend_articles(const QString &query, const QList<JournalReview> &articles, int top_n = 5,
    const ProgressCallback &progress_cb = {});
QList<Recommendation> recommend_articles(
    const QString &query, const QList<JournalReview> &articles, int top_n, const SearchOptions &options);

// Embeds one record in the background, on a single low-priority worker,
// after a review has stored or changed it: the record is read afresh from
// the database when its turn comes, and embedded only when the model is
// loaded already or its files are present (this never downloads anything)
// and its stored vector is missing or stale. Failures are logged, never
// raised. Returns at once.
void embed_article_in_background(qint64 record_id);
// Start-up upkeep on the same background worker, behind anything queued:
// removes the storage folder's stray files (remove_stray_storage_files),
// then queues every record that has no stored vector at all (a kill can
// leave one behind) when the model is loaded or its files are present.
void start_library_upkeep_in_background();
// Waits until the background worker has nothing left to do; false when
// timeout_ms passed first.
bool wait_for_background_embedding(int timeout_ms);
// Drops queued records, waits for the one under way and ends the worker (a
// later embed_article_in_background starts a new one). Call it before the
// database is released.
void stop_background_embedding();

// Test seam: replaces how the model is loaded (an empty function restores the
// built-in runtime) and drops the model held so far.
using EmbeddingModelLoader = std::function<std::shared_ptr<EmbeddingModel>()>;
void set_embedding_model_loader(EmbeddingModelLoader loader);

} // namespace pelorin
