#include "embeddings/recommendation_engine.h"

#include "embeddings/model_files.h"
#include "util/log.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>

namespace pelorin {

namespace {

constexpr int ARTICLE_BATCH_SIZE = 32;

struct ModelHolder
{
    std::mutex mutex;
    std::shared_ptr<EmbeddingModel> model;
    EmbeddingModelLoader loader;
};

ModelHolder &holder()
{
    static ModelHolder h;
    return h;
}

void report(const ProgressCallback &cb, int processed, int total)
{
    if (!cb)
        return;
    try {
        cb(processed, total);
    } catch (...) {
        // A failing progress callback never stops the search.
    }
}

double cosine_similarity(const EmbeddingVector &a, const EmbeddingVector &b)
{
    if (a.size() != b.size())
        throw EmbeddingError(QStringLiteral("Vectors of different lengths (%1 and %2) cannot be compared")
                                 .arg(a.size())
                                 .arg(b.size()));
    double dot = 0.0;
    double na = 0.0;
    double nb = 0.0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        dot += static_cast<double>(a[i]) * b[i];
        na += static_cast<double>(a[i]) * a[i];
        nb += static_cast<double>(b[i]) * b[i];
    }
    if (na <= 0.0 || nb <= 0.0)
        return 0.0;
    return dot / (std::sqrt(na) * std::sqrt(nb));
}

} // namespace

void set_embedding_model_loader(EmbeddingModelLoader loader)
{
    std::lock_guard lock(holder().mutex);
    holder().loader = std::move(loader);
    holder().model.reset();
}

std::shared_ptr<EmbeddingModel> get_embedding_model()
{
    ModelHolder &h = holder();
    std::lock_guard lock(h.mutex);
    if (h.model)
        return h.model;
    log::info("Loading semantic recommendation model…");
    try {
        std::shared_ptr<EmbeddingModel> model =
            h.loader ? h.loader() : std::shared_ptr<EmbeddingModel>(model_files::load_default_model());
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

QString get_article_text(const JournalReview &article)
{
    const QStringList parts = {
        article.title,
        article.summary.value_or(QString()),
        article.key_findings.value_or(QString()),
        article.identified_research_gaps.value_or(QString()),
        article.methodology.value_or(QString()),
    };
    return parts.join(QStringLiteral(". "));
}

QString expand_query(const QString &query)
{
    return query.isNull() ? QString(QLatin1String("")) : query;
}

EmbeddingVector embed_text(const QString &text)
{
    const QList<EmbeddingVector> vectors = get_embedding_model()->encode({text.isNull() ? QString(QLatin1String("")) : text});
    if (vectors.size() != 1)
        throw EmbeddingError(std::string("The model returned no vector for the text"));
    return vectors.first();
}

QList<Recommendation> recommend_articles(const QString &query, QList<JournalReview> &articles, int top_n,
                                         const ProgressCallback &progress_cb)
{
    const int total = static_cast<int>(articles.size());
    int processed = 0;
    report(progress_cb, processed, total);

    const EmbeddingVector query_vector = embed_text(expand_query(query));

    QList<qsizetype> pending;
    for (qsizetype i = 0; i < articles.size(); ++i)
        if (articles[i].embedding.isEmpty())
            pending.append(i);

    if (!pending.isEmpty()) {
        const std::shared_ptr<EmbeddingModel> model = get_embedding_model();
        QList<EmbeddingVector> vectors;
        vectors.reserve(pending.size());
        for (qsizetype start = 0; start < pending.size(); start += ARTICLE_BATCH_SIZE) {
            const qsizetype end = std::min<qsizetype>(start + ARTICLE_BATCH_SIZE, pending.size());
            QStringList texts;
            for (qsizetype j = start; j < end; ++j)
                texts.append(get_article_text(articles[pending[j]]));
            const QList<EmbeddingVector> batch = model->encode(texts);
            if (batch.size() != texts.size())
                throw EmbeddingError(QStringLiteral("The model returned %1 vectors for %2 texts")
                                         .arg(batch.size())
                                         .arg(texts.size()));
            for (const EmbeddingVector &v : batch) {
                vectors.append(v);
                report(progress_cb, ++processed, total);
            }
        }
        for (qsizetype j = 0; j < pending.size(); ++j)
            articles[pending[j]].embedding = vectors[j];
    }
    for (int i = 0; i < total - static_cast<int>(pending.size()); ++i)
        report(progress_cb, ++processed, total);

    QList<double> scores;
    scores.reserve(articles.size());
    for (const JournalReview &article : std::as_const(articles))
        scores.append(cosine_similarity(query_vector, article.embedding));
    QList<qsizetype> order(articles.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return scores[a] > scores[b]; });

    QList<Recommendation> ranked;
    const qsizetype count = std::min<qsizetype>(std::max(top_n, 0), order.size());
    ranked.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        ranked.append(Recommendation{articles[order[i]], scores[order[i]]});
    return ranked;
}

} // namespace pelorin
