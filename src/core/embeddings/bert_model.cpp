#include "embeddings/bert_model.h"

#include <QDir>

#include <Eigen/Core>
#include <unsupported/Eigen/SpecialFunctions>

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

namespace pelorin {

namespace {

// Rows of the feed-forward block processed at a time, to bound the size of
// the intermediate activations.
constexpr int FFN_CHUNK_ROWS = 1024;

// Runs f(begin, end) over [0, n) split into a few parts, one per core, the
// first part on the calling thread. For the element-wise steps between the
// matrix products, which OpenBLAS does not parallelise.
template <typename F>
void parallel_rows(int n, int min_rows, F f)
{
    const int cores = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    const int parts = std::clamp(n / std::max(min_rows, 1), 1, cores);
    if (parts == 1) {
        f(0, n);
        return;
    }
    std::vector<std::thread> workers;
    const int step = (n + parts - 1) / parts;
    for (int p = 1; p < parts; ++p) {
        const int begin = p * step;
        const int end = std::min(n, begin + step);
        if (begin < end)
            workers.emplace_back([&f, begin, end] { f(begin, end); });
    }
    f(0, std::min(n, step));
    for (auto &w : workers)
        w.join();
}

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
void add_layer_norm(float *x, const float *residual, int rows, int width, const float *gamma, const float *beta,
                    float eps)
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
    model->m_weights = SafetensorsFile::open(folder.filePath(QStringLiteral("model.safetensors")));
    model->bind_weights();
    return model;
}

void BertModel::bind_weights()
{
    const std::int64_t H = m_config.hidden_size;
    const std::int64_t I = m_config.intermediate_size;
    const SafetensorsFile &w = *m_weights;
    // Checkpoints saved from a task model carry a "bert." prefix.
    const std::string prefix = w.contains("embeddings.word_embeddings.weight") || !w.contains("bert.embeddings.word_embeddings.weight")
        ? std::string()
        : std::string("bert.");
    auto get = [&](const std::string &name, std::vector<std::int64_t> shape) {
        return w.tensor(prefix + name, shape).data;
    };
    m_word = get("embeddings.word_embeddings.weight", {m_config.vocab_size, H});
    m_position = get("embeddings.position_embeddings.weight", {m_config.max_position_embeddings, H});
    m_token_type = get("embeddings.token_type_embeddings.weight", {m_config.type_vocab_size, H});
    m_emb_ln_w = get("embeddings.LayerNorm.weight", {H});
    m_emb_ln_b = get("embeddings.LayerNorm.bias", {H});
    m_layers.clear();
    for (int l = 0; l < m_config.num_hidden_layers; ++l) {
        const std::string p = "encoder.layer." + std::to_string(l) + ".";
        LayerWeights lw{};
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
    // The sequences are packed one after another without padding rows: every
    // row-wise step (embeddings, linear layers, LayerNorm, GELU) is the same
    // for a token whatever its neighbours, and attention runs per sequence
    // over its own tokens only, which is exactly what the padding mask does.
    const int H = m_config.hidden_size;
    const int I = m_config.intermediate_size;
    const int heads = m_config.num_attention_heads;
    const int d = H / heads;
    const float eps = m_config.layer_norm_eps;

    std::vector<int> offsets; // first row of each sequence, plus the end
    offsets.reserve(batch.size() + 1);
    int total = 0;
    int longest = 0;
    for (const auto &ids : batch) {
        if (ids.empty() || static_cast<int>(ids.size()) > m_config.max_position_embeddings)
            throw EmbeddingError(QStringLiteral("A token sequence of length %1 does not fit the model").arg(ids.size()));
        for (const int id : ids)
            if (id < 0 || id >= m_config.vocab_size)
                throw EmbeddingError(QStringLiteral("Token id %1 is outside the vocabulary").arg(id));
        offsets.push_back(total);
        total += static_cast<int>(ids.size());
        longest = std::max(longest, static_cast<int>(ids.size()));
    }
    offsets.push_back(total);
    if (batch.empty())
        return {};

    const auto rows_of = [](int n, int width) { return static_cast<std::size_t>(n) * static_cast<std::size_t>(width); };
    std::vector<float> x(rows_of(total, H));
    std::vector<float> q(rows_of(total, H));
    std::vector<float> k(rows_of(total, H));
    std::vector<float> v(rows_of(total, H));
    std::vector<float> ctx(rows_of(total, H));
    std::vector<float> scores(rows_of(longest, longest) * static_cast<std::size_t>(heads));
    std::vector<float> inter(rows_of(std::min(total, FFN_CHUNK_ROWS), I));

    // Embeddings: word + position + token type 0, then LayerNorm.
    for (std::size_t s = 0; s < batch.size(); ++s) {
        const auto &ids = batch[s];
        for (std::size_t p = 0; p < ids.size(); ++p) {
            float *row = x.data() + rows_of(offsets[s] + static_cast<int>(p), H);
            const float *word = m_word + rows_of(ids[p], H);
            const float *pos = m_position + rows_of(static_cast<int>(p), H);
            for (int i = 0; i < H; ++i)
                row[i] = word[i] + pos[i] + m_token_type[i];
        }
    }
    add_layer_norm(x.data(), nullptr, total, H, m_emb_ln_w, m_emb_ln_b, eps);

    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    for (const LayerWeights &lw : m_layers) {
        linear(x.data(), total, H, lw.q_w, lw.q_b, H, q.data());
        linear(x.data(), total, H, lw.k_w, lw.k_b, H, k.data());
        linear(x.data(), total, H, lw.v_w, lw.v_b, H, v.data());

        for (std::size_t s = 0; s < batch.size(); ++s) {
            const int n = offsets[s + 1] - offsets[s];
            const std::size_t base = rows_of(offsets[s], H);
            const std::size_t head_scores = rows_of(n, n);
            for (int h = 0; h < heads; ++h) {
                const std::size_t at = base + static_cast<std::size_t>(h) * static_cast<std::size_t>(d);
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, n, d, scale, q.data() + at, H, k.data() + at,
                            H, 0.0f, scores.data() + h * head_scores, n);
            }
            parallel_rows(heads * n, 64, [&](int begin, int end) {
                softmax_rows(scores.data() + rows_of(begin, n), end - begin, n);
            });
            for (int h = 0; h < heads; ++h) {
                const std::size_t at = base + static_cast<std::size_t>(h) * static_cast<std::size_t>(d);
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, d, n, 1.0f, scores.data() + h * head_scores,
                            n, v.data() + at, H, 0.0f, ctx.data() + at, H);
            }
        }

        // Attention output projection, residual, LayerNorm (q is free again).
        linear(ctx.data(), total, H, lw.attn_out_w, lw.attn_out_b, H, q.data());
        parallel_rows(total, 256, [&](int begin, int end) {
            add_layer_norm(q.data() + rows_of(begin, H), x.data() + rows_of(begin, H), end - begin, H, lw.attn_ln_w,
                           lw.attn_ln_b, eps);
        });
        std::swap(x, q);

        // Feed-forward block in chunks of rows.
        for (int r0 = 0; r0 < total; r0 += FFN_CHUNK_ROWS) {
            const int rows = std::min(FFN_CHUNK_ROWS, total - r0);
            float *xr = x.data() + rows_of(r0, H);
            float *yr = q.data() + rows_of(r0, H);
            linear(xr, rows, H, lw.inter_w, lw.inter_b, I, inter.data());
            parallel_rows(rows, 64, [&](int begin, int end) {
                gelu(inter.data() + rows_of(begin, I), static_cast<std::ptrdiff_t>(rows_of(end - begin, I)));
            });
            linear(inter.data(), rows, I, lw.out_w, lw.out_b, H, yr);
            add_layer_norm(yr, xr, rows, H, lw.out_ln_w, lw.out_ln_b, eps);
        }
        std::swap(x, q);
    }

    // Mean pooling over each sequence's tokens, then L2 normalisation.
    QList<EmbeddingVector> out;
    out.reserve(static_cast<qsizetype>(batch.size()));
    for (std::size_t s = 0; s < batch.size(); ++s) {
        const int n = offsets[s + 1] - offsets[s];
        std::vector<double> sum(static_cast<std::size_t>(H), 0.0);
        for (int r = 0; r < n; ++r) {
            const float *row = x.data() + rows_of(offsets[s] + r, H);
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
        out.append(std::move(vec));
    }
    return out;
}

} // namespace pelorin
