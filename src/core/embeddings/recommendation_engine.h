#pragma once

#include "embeddings/embedding_model.h"
#include "model/article.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

// Ranks article records by the cosine similarity of their sentence vectors
// to the vector of a query. Article vectors are computed once and kept on the
// records (JournalReview::embedding), so a repeated search embeds only the
// query. Called from one worker thread at a time.
namespace pelorin {

// progress_cb(processed, total)
using ProgressCallback = std::function<void(int, int)>;

struct Recommendation
{
    JournalReview article;
    double score = 0.0; // cosine similarity, at most 1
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
// order of articles. Articles without a vector are embedded in batches of 32
// and get their vector attached. progress_cb failures are ignored.
QList<Recommendation> recommend_articles(const QString &query, QList<JournalReview> &articles, int top_n = 5,
                                         const ProgressCallback &progress_cb = {});

// Test seam: replaces how the model is loaded (an empty function restores the
// built-in runtime) and drops the model held so far.
using EmbeddingModelLoader = std::function<std::shared_ptr<EmbeddingModel>()>;
void set_embedding_model_loader(EmbeddingModelLoader loader);

} // namespace pelorin
