#include "embeddings/bert_model.h"

#include "embeddings/sha256.h"

#include <QDir>

#include <Eigen/Core>
#include <unsupported/Eigen/SpecialFunctions>

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <numeric>
#include <string>
#include <thread>

namespace pelorin {

namespace {

// Names the arithmetic of the forward pass below. Change it whenever a
// change to this file can change a vector's bits, so that vectors stored by
// an earlier build are computed afresh.
constexpr char RUNTIME_ARITHMETIC[] = "bert-fp32-1";

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using MatrixMap = Eigen::Map<RowMatrix>;
using ConstMatrixMap = Eigen::Map<const RowMatrix>;
using ConstRowVectorMap = Eigen::Map<const Eigen::RowVectorXf>;

// y[rows, out] = x[rows, in] * w[out, in]^T + b  (torch Linear layout)
void linear(const float *x, int rows, int in, const float *w, const float *b, int out, float *y)
{
    MatrixMap(y, rows, out).rowwise() = ConstRowVectorMap(b, out);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, out, in, 1.0f, x, in, w, in, 1.0f, y, out);
}

// x = LayerNorm(x + residual) row by row (residual may be null).
void add_layer_norm(
    float *x, const float *residual, int rows, int width, const float *gamma, const float *beta, float eps)
{
    MatrixMap m(x, rows, width);
    if (residual)
        m += ConstMatrixMap(residual, rows, width);
    const auto g = ConstRowVectorMap(gamma, width).array();
    const auto b = ConstRowVectorMap(beta, width).array();
    for (int r = 0; r < rows; ++r) {
        auto row = m.row(r).array();
        const float mean = row.mean();
        row -= mean;
        const float variance = row.square().mean();
        row = row * (1.0f / std::sqrt(variance + eps)) * g + b;
    }
}

// The exact GELU: x * Phi(x) with the error function.
void gelu(float *x, std::ptrdiff_t n)
{
    constexpr float inv_sqrt2 = 0.70710678118654752440f;
    Eigen::Map<Eigen::ArrayXf> a(x, n);
    a = 0.5f * a * (1.0f + (a * inv_sqrt2).erf());
}

void softmax_rows(float *s, int rows, int cols)
{
    MatrixMap m(s, rows, cols);
    for (int r = 0; r < rows; ++r) {
        auto row = m.row(r).array();
        row = (row - row.maxCoeff()).exp();
        row /= row.sum();
    }
}

} // namespace

BertModel::~BertModel() = default;

std::unique_ptr<BertModel> BertModel::load(const QString &dir)
{
    const QDir folder(dir);
    std::unique_ptr<BertModel> model(new BertModel());
    model->m_config = BertConfig::from_file(folder.filePath(QStringLiteral("config.json")));
    model->m_tokenizer = WordPieceTokenizer::from_file(folder.filePath(QStringLiteral("vocab.txt")));
    if (model->m_tokenizer->vocab_size() != model->m_config.vocab_size)
        throw EmbeddingError(QStringLiteral("The vocabulary in %1 has %2 tokens but the configuration says %3")
                                 .arg(dir)
                                 .arg(model->m_tokenizer->vocab_size())
                                 .arg(model->m_config.vocab_size));
    if (model->m_config.max_position_embeddings < 2)
        throw EmbeddingError(QStringLiteral("The model in %1 allows too few positions").arg(dir));
    // The runtime spreads a batch over the cores by sequences, so the matrix
    // library runs each product on the calling thread alone: no hand-over
    // between threads inside a product, and the same arithmetic whichever
    // thread runs a sequence. Nothing else in the program uses it.
    openblas_set_num_threads(1);
    model->m_weights = SafetensorsFile::open(folder.filePath(QStringLiteral("model.safetensors")));
    model->bind_weights();
    model->check_weights_finite();

    // A model whose weights are all finite can still overflow; one short
    // text must give a finite vector before the model is trusted.
    const QList<EmbeddingVector> probe = model->encode({QStringLiteral("Self-efficacy predicts technology adoption.")});
    for (const float value : probe.value(0))
        if (!std::isfinite(value))
            throw RejectedModelFile(QStringLiteral("model.safetensors"),
                QStringLiteral("model.safetensors gives a test vector that is not finite"));

    Sha256 identity;
    identity.add(RUNTIME_ARITHMETIC);
    for (const char *name : {"config.json", "vocab.txt", "model.safetensors"})
        identity.add(Sha256::of_file(folder.filePath(QLatin1String(name))));
    model->m_identity
        = QString::fromLatin1(RUNTIME_ARITHMETIC) + QLatin1Char(':') + QString::fromLatin1(identity.result().toHex());
    return model;
}

void BertModel::check_weights_finite() const
{
    for (const QString &name : m_weights->names()) {
        const SafetensorsFile::Tensor t = m_weights->tensor(name.toStdString());
        for (std::int64_t i = 0; i < t.element_count; ++i)
            if (!std::isfinite(t.data[i]))
                throw RejectedModelFile(QStringLiteral("model.safetensors"),
                    QStringLiteral("model.safetensors holds a number that is not finite in %1").arg(name));
    }
}

void BertModel::bind_weights()
{
    const std::int64_t H = m_config.hidden_size;
    const std::int64_t I = m_config.intermediate_size;
    const SafetensorsFile &w = *m_weights;
    // Checkpoints saved from a task model carry a "bert." prefix.
    const std::string prefix
        = w.contains("embeddings.word_embeddings.weight") || !w.contains("bert.embeddings.word_embeddings.weight")
        ? std::string()
        : std::string("bert.");
    auto get
        = [&](const std::string &name, std::vector<std::int64_t> shape) { return w.tensor(prefix + name, shape).data; };
    m_word = get("embeddings.word_embeddings.weight", {m_config.vocab_size, H});
    m_position = get("embeddings.position_embeddings.weight", {m_config.max_position_embeddings, H});
    m_tokenType = get("embeddings.token_type_embeddings.weight", {m_config.type_vocab_size, H});
    m_embLnW = get("embeddings.LayerNorm.weight", {H});
    m_embLnB = get("embeddings.LayerNorm.bias", {H});
    m_layers.clear();
    for (int l = 0; l < m_config.num_hidden_layers; ++l) {
        const std::string p = "encoder.layer." + std::to_string(l) + ".";
        LayerWeights lw {};
        lw.q_w = get(p + "attention.self.query.weight", {H, H});
        lw.q_b = get(p + "attention.self.query.bias", {H});
        lw.k_w = get(p + "attention.self.key.weight", {H, H});
        lw.k_b = get(p + "attention.self.key.bias", {H});
        lw.v_w = get(p + "attention.self.value.weight", {H, H});
        lw.v_b = get(p + "attention.self.value.bias", {H});
        lw.attn_out_w = get(p + "attention.output.dense.weight", {H, H});
        lw.attn_out_b = get(p + "attention.output.dense.bias", {H});
        lw.attn_ln_w = get(p + "attention.output.LayerNorm.weight", {H});
        lw.attn_ln_b = get(p + "attention.output.LayerNorm.bias", {H});
        lw.inter_w = get(p + "intermediate.dense.weight", {I, H});
        lw.inter_b = get(p + "intermediate.dense.bias", {I});
        lw.out_w = get(p + "output.dense.weight", {H, I});
        lw.out_b = get(p + "output.dense.bias", {H});
        lw.out_ln_w = get(p + "output.LayerNorm.weight", {H});
        lw.out_ln_b = get(p + "output.LayerNorm.bias", {H});
        m_layers.push_back(lw);
    }
}

QList<EmbeddingVector> BertModel::encode(const QStringList &texts)
{
    QList<EmbeddingVector> out;
    out.reserve(texts.size());
    const int max_len = std::min(MAX_SEQUENCE_LENGTH, m_config.max_position_embeddings);
    for (qsizetype start = 0; start < texts.size(); start += BATCH_SIZE) {
        const qsizetype end = std::min<qsizetype>(start + BATCH_SIZE, texts.size());
        std::vector<std::vector<int>> batch;
        batch.reserve(static_cast<std::size_t>(end - start));
        for (qsizetype i = start; i < end; ++i)
            batch.push_back(m_tokenizer->encode(texts[i], max_len));
        out.append(embed_ids(batch));
    }
    return out;
}

QList<EmbeddingVector> BertModel::embed_ids(const std::vector<std::vector<int>> &batch) const
{
    for (const auto &ids : batch) {
        if (ids.empty() || static_cast<int>(ids.size()) > m_config.max_position_embeddings)
            throw EmbeddingError(
                QStringLiteral("A token sequence of length %1 does not fit the model").arg(ids.size()));
        for (const int id : ids)
            if (id < 0 || id >= m_config.vocab_size)
                throw EmbeddingError(QStringLiteral("Token id %1 is outside the vocabulary").arg(id));
    }
    // Each sequence runs on its own, on one thread, through buffers that
    // always start at the same alignment, so its vector is bit for bit the
    // same whatever batch it arrives in and wherever it sits in that batch
    // (matrix kernels may add in another order for another number of rows or
    // threads). The cores share the work by sequences instead: a worker takes
    // the next longest sequence until none is left, with no synchronisation
    // inside a sequence.
    QList<EmbeddingVector> out(static_cast<qsizetype>(batch.size()));
    if (batch.empty())
        return out;
    std::vector<std::size_t> order(batch.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
        [&batch](std::size_t a, std::size_t b) { return batch[a].size() > batch[b].size(); });
    const int longest = static_cast<int>(batch[order.front()].size());

    std::atomic<std::size_t> next {0};
    EmbeddingVector *results = out.data();
    const auto work = [&] {
        Workspace space(longest, m_config);
        for (std::size_t i = next++; i < order.size(); i = next++)
            results[order[i]] = embed_sequence(batch[order[i]], space);
    };
    const int threads = static_cast<int>(std::min<std::size_t>(
        order.size(), static_cast<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u))));
    std::vector<std::thread> helpers;
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(threads));
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back([&, t] {
            try {
                work();
            } catch (...) {
                failures[static_cast<std::size_t>(t)] = std::current_exception();
                next = order.size();
            }
        });
    try {
        work();
    } catch (...) {
        failures[0] = std::current_exception();
        next = order.size();
    }
    for (auto &h : helpers)
        h.join();
    for (const auto &f : failures)
        if (f)
            std::rethrow_exception(f);
    return out;
}

EmbeddingVector BertModel::embed_sequence(const std::vector<int> &ids, Workspace &work) const
{
    const int H = m_config.hidden_size;
    const int I = m_config.intermediate_size;
    const int heads = m_config.num_attention_heads;
    const int d = H / heads;
    const float eps = m_config.layer_norm_eps;
    const int n = static_cast<int>(ids.size());

    const auto rows_of
        = [](int rows, int width) { return static_cast<std::size_t>(rows) * static_cast<std::size_t>(width); };
    float *x = work.x.data();
    float *q = work.q.data();
    float *k = work.k.data();
    float *v = work.v.data();
    float *ctx = work.ctx.data();
    float *scores = work.scores.data();
    float *inter = work.inter.data();

    // Embeddings: word + position + token type 0, then LayerNorm.
    for (int p = 0; p < n; ++p) {
        float *row = x + rows_of(p, H);
        const float *word = m_word + rows_of(ids[static_cast<std::size_t>(p)], H);
        const float *pos = m_position + rows_of(p, H);
        for (int i = 0; i < H; ++i)
            row[i] = word[i] + pos[i] + m_tokenType[i];
    }
    add_layer_norm(x, nullptr, n, H, m_embLnW, m_embLnB, eps);

    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    const std::size_t head_scores = rows_of(n, n);
    for (const LayerWeights &lw : m_layers) {
        linear(x, n, H, lw.q_w, lw.q_b, H, q);
        linear(x, n, H, lw.k_w, lw.k_b, H, k);
        linear(x, n, H, lw.v_w, lw.v_b, H, v);

        for (int h = 0; h < heads; ++h) {
            const std::size_t at = static_cast<std::size_t>(h) * static_cast<std::size_t>(d);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, n, d, scale, q + at, H, k + at, H, 0.0f,
                scores + h * head_scores, n);
        }
        softmax_rows(scores, heads * n, n);
        for (int h = 0; h < heads; ++h) {
            const std::size_t at = static_cast<std::size_t>(h) * static_cast<std::size_t>(d);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, d, n, 1.0f, scores + h * head_scores, n, v + at,
                H, 0.0f, ctx + at, H);
        }

        // Attention output projection, residual, LayerNorm (q is free again).
        linear(ctx, n, H, lw.attn_out_w, lw.attn_out_b, H, q);
        add_layer_norm(q, x, n, H, lw.attn_ln_w, lw.attn_ln_b, eps);
        std::swap(x, q);

        // Feed-forward block.
        linear(x, n, H, lw.inter_w, lw.inter_b, I, inter);
        gelu(inter, static_cast<std::ptrdiff_t>(rows_of(n, I)));
        linear(inter, n, I, lw.out_w, lw.out_b, H, q);
        add_layer_norm(q, x, n, H, lw.out_ln_w, lw.out_ln_b, eps);
        std::swap(x, q);
    }

    // Mean pooling over the tokens, then L2 normalisation.
    std::vector<double> sum(static_cast<std::size_t>(H), 0.0);
    for (int r = 0; r < n; ++r) {
        const float *row = x + rows_of(r, H);
        for (int i = 0; i < H; ++i)
            sum[static_cast<std::size_t>(i)] += row[i];
    }
    EmbeddingVector vec(H);
    double norm = 0.0;
    for (int i = 0; i < H; ++i) {
        const float mean = static_cast<float>(sum[static_cast<std::size_t>(i)] / n);
        vec[i] = mean;
        norm += static_cast<double>(mean) * mean;
    }
    const float inv = 1.0f / static_cast<float>(std::max(std::sqrt(norm), 1e-12));
    for (int i = 0; i < H; ++i)
        vec[i] *= inv;
    return vec;
}

BertModel::Workspace::Workspace(int rows, const BertConfig &config)
{
    const std::size_t r = static_cast<std::size_t>(std::max(rows, 1));
    const std::size_t h = static_cast<std::size_t>(config.hidden_size);
    x.resize(r * h);
    q.resize(r * h);
    k.resize(r * h);
    v.resize(r * h);
    ctx.resize(r * h);
    scores.resize(r * r * static_cast<std::size_t>(config.num_attention_heads));
    inter.resize(r * static_cast<std::size_t>(config.intermediate_size));
}

} // namespace pelorin
