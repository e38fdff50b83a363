#include "embeddings/bert_model.h"

#include "util/sha256.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>

namespace pelorin {

namespace {

// Names the arithmetic of the forward pass below, with the kernels' own
// name. Change it whenever a change to this file or to the kernels can
// change a vector's bits, so that vectors stored by an earlier build are
// computed afresh.
constexpr char RUNTIME_ARITHMETIC[] = "bert-fp32-2";

thread_local bool calling_thread_only = false;

std::atomic<bool> g_interrupted {false};
std::atomic<int> g_forcedThreads {0};

std::size_t rows_of(int rows, int width)
{
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(width);
}

} // namespace

void interrupt_embedding()
{
    g_interrupted.store(true);
}

void resume_embedding()
{
    g_interrupted.store(false);
}

bool embedding_interrupted()
{
    return g_interrupted.load(std::memory_order_relaxed);
}

BertModel::~BertModel() = default;

std::unique_ptr<BertModel> BertModel::load(const QString &dir)
{
    return load(dir, bert_kernels::best());
}

std::unique_ptr<BertModel> BertModel::load(const QString &dir, const bert_kernels::Kernels &kernels)
{
    const QDir folder(dir);
    std::unique_ptr<BertModel> model(new BertModel());
    model->m_kernels = &kernels;
    const int cores = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    if (cores > 1)
        model->m_workers = std::make_unique<WorkerPool>(cores - 1);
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
    // Every number is checked before the weights are packed, after which
    // the mapped layer matrices are no longer read.
    model->check_weights_finite();
    model->bind_weights();

    // A model whose weights are all finite can still overflow; one short
    // text must give a finite vector before the model is trusted.
    const QList<EmbeddingVector> probe = model->encode({QStringLiteral("Self-efficacy predicts technology adoption.")});
    for (const float value : probe.value(0))
        if (!std::isfinite(value))
            throw RejectedModelFile(QStringLiteral("model.safetensors"),
                QStringLiteral("model.safetensors gives a test vector that is not finite"));

    const QString arithmetic = QLatin1String(RUNTIME_ARITHMETIC) + QLatin1Char('-') + QLatin1String(kernels.name);
    Sha256 identity;
    identity.add(arithmetic.toLatin1());
    for (const char *name : {"config.json", "vocab.txt", "model.safetensors"}) {
        try {
            identity.add(Sha256::of_file(folder.filePath(QLatin1String(name))));
        } catch (const Sha256Error &e) {
            throw EmbeddingError(std::string(e.what()));
        }
    }
    model->m_identity = arithmetic + QLatin1Char(':') + QString::fromLatin1(identity.result().toHex());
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
        // The stacked rows of weight matrices of n rows each, packed. Every
        // part's shape is checked before anything is allocated for it (the
        // sizes come from config.json); the mapped originals are not read
        // again.
        const auto packed = [&](std::initializer_list<const char *> names, int n, int k) {
            std::vector<const float *> parts;
            for (const char *name : names)
                parts.push_back(get(p + name, {n, k}));
            Buffer rows(rows_of(n, k) * parts.size());
            std::size_t at = 0;
            for (const float *part : parts) {
                std::copy(part, part + rows_of(n, k), rows.begin() + static_cast<std::ptrdiff_t>(at));
                at += rows_of(n, k);
            }
            for (const char *name : names)
                w.release(prefix + p + name);
            const int total = n * static_cast<int>(names.size());
            Buffer out(bert_kernels::packed_size(*m_kernels, total, k));
            bert_kernels::pack_rows(*m_kernels, rows.data(), total, k, k, out.data());
            return out;
        };
        LayerWeights lw {};
        const int h = static_cast<int>(H);
        const int i = static_cast<int>(I);
        lw.qkv_w
            = packed({"attention.self.query.weight", "attention.self.key.weight", "attention.self.value.weight"}, h, h);
        lw.qkv_b.resize(rows_of(3, h));
        std::size_t at = 0;
        for (const char *name : {"attention.self.query.bias", "attention.self.key.bias", "attention.self.value.bias"}) {
            const float *bias = get(p + name, {H});
            std::copy(bias, bias + h, lw.qkv_b.begin() + static_cast<std::ptrdiff_t>(at));
            at += static_cast<std::size_t>(h);
        }
        lw.attn_out_w = packed({"attention.output.dense.weight"}, h, h);
        lw.attn_out_b = get(p + "attention.output.dense.bias", {H});
        lw.attn_ln_w = get(p + "attention.output.LayerNorm.weight", {H});
        lw.attn_ln_b = get(p + "attention.output.LayerNorm.bias", {H});
        lw.inter_w = packed({"intermediate.dense.weight"}, i, h);
        lw.inter_b = get(p + "intermediate.dense.bias", {I});
        lw.out_w = packed({"output.dense.weight"}, h, i);
        lw.out_b = get(p + "output.dense.bias", {H});
        lw.out_ln_w = get(p + "output.LayerNorm.weight", {H});
        lw.out_ln_b = get(p + "output.LayerNorm.bias", {H});
        m_layers.push_back(std::move(lw));
    }
}

QList<EmbeddingVector> BertModel::encode(const QStringList &texts)
{
    QList<EmbeddingVector> out;
    out.reserve(texts.size());
    const int max_len = std::min(MAX_SEQUENCE_LENGTH, m_config.max_position_embeddings);
    for (qsizetype start = 0; start < texts.size(); start += BATCH_SIZE) {
        if (embedding_interrupted())
            throw EmbeddingInterrupted();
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
    QList<EmbeddingVector> out(static_cast<qsizetype>(batch.size()));
    if (batch.empty())
        return out;
    const int cores = calling_thread_only ? 1 : static_cast<int>(m_workers ? 1 + m_workers->helpers() : 1);

    // The sequences go through the encoder in groups of at most
    // GROUP_ROWS tokens (a longer sequence alone): each matrix product runs
    // once over all the group's tokens, so the weights are read once per
    // group, and the cores share each step. Every output element of every
    // step is computed by the same operations whatever rows surround it,
    // whichever thread computes it and however the work is shared, so a
    // sequence's vector is bit for bit the same whatever batch or group it
    // arrives in, wherever it sits there and however many threads run it.
    std::vector<Group> groups;
    int most_rows = 0;
    int longest = 0;
    for (std::size_t first = 0; first < batch.size();) {
        Group group;
        group.first = static_cast<int>(first);
        int rows = 0;
        for (std::size_t i = first; i < batch.size(); ++i) {
            const int length = static_cast<int>(batch[i].size());
            if (i > first && static_cast<std::size_t>(rows + length) > GROUP_ROWS)
                break;
            group.starts.push_back(rows);
            rows += length;
            longest = std::max(longest, length);
        }
        group.starts.push_back(rows);
        most_rows = std::max(most_rows, rows);
        first += group.starts.size() - 1;
        groups.push_back(std::move(group));
    }

    // Every buffer is allocated here, before the threads start, so that
    // none of them can fail while the others wait for it at a barrier.
    int total_rows = 0;
    for (const Group &group : groups)
        total_rows += group.starts.back();
    const int forced = g_forcedThreads.load(std::memory_order_relaxed);
    const int threads
        = forced > 0 ? std::min({forced, cores, most_rows}) : std::min(threads_for(total_rows, cores), most_rows);
    Activations shared(most_rows, m_config);
    std::vector<Scratch> scratch;
    scratch.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t)
        scratch.emplace_back(longest, m_config, *m_kernels);
    std::vector<float *> outputs;
    for (EmbeddingVector &vec : out) {
        vec.resize(m_config.hidden_size);
        outputs.push_back(vec.data());
    }
    SpinBarrier barrier(threads);
    std::atomic<bool> stopped {false};
    const auto work = [&](int rank) {
        for (const Group &group : groups) {
            run_group(batch, group, shared, scratch[static_cast<std::size_t>(rank)],
                Team {rank, threads, &barrier, &stopped}, outputs.data() + group.first);
            if (stopped.load(std::memory_order_relaxed))
                return;
        }
    };
    if (threads == 1)
        work(0);
    else if (m_workers)
        m_workers->run(threads, work);
    else
        WorkerPool::run_on_new_threads(threads, work);
    if (stopped.load())
        throw EmbeddingInterrupted();
    return out;
}

void BertModel::set_calling_thread_only(bool alone)
{
    calling_thread_only = alone;
}

int BertModel::threads_for(int rows, int cores)
{
    // Which thread computes what never changes a bit of the result, so this
    // is a matter of speed alone.
    if (rows < SMALL_WORK_ROWS)
        return 1;
    return std::max(1, std::min(cores, rows));
}

void BertModel::set_forced_threads(int threads)
{
    g_forcedThreads.store(std::max(0, threads));
}

void BertModel::run_group(const std::vector<std::vector<int>> &batch, const Group &group, Activations &act,
    Scratch &scratch, const Team &team, float *const *vectors) const
{
    const bert_kernels::Kernels &kern = *m_kernels;
    const int H = m_config.hidden_size;
    const int I = m_config.intermediate_size;
    const int heads = m_config.num_attention_heads;
    const int d = H / heads;
    const int H3 = 3 * H;
    const float eps = m_config.layer_norm_eps;
    const int sequences = static_cast<int>(group.starts.size()) - 1;
    const int n = group.starts.back();

    float *x = act.x.data();
    float *qkv = act.qkv.data();
    float *ctx = act.ctx.data();
    float *tmp = act.tmp.data();
    float *inter = act.inter.data();
    float *scores = scratch.scores.data();
    float *keys = scratch.keys.data();
    float *values = scratch.values.data();

    // This thread's share of the rows. A product over many rows is shared
    // by rows too: each thread then reads only rows it wrote itself, so
    // the threads meet only around attention. Over few rows (a short query)
    // each thread takes a share of the output's panels instead, so that
    // each reads only its share of the weights.
    const int row_begin = static_cast<int>(static_cast<long long>(n) * team.rank / team.size);
    const int row_end = static_cast<int>(static_cast<long long>(n) * (team.rank + 1) / team.size);
    const bool by_rows = n >= ROWS_PER_THREAD * team.size;
    const auto linear
        = [&](const float *in, int k, const Buffer &w, int width, const float *bias, float *y, bool then_gelu) {
              if (by_rows) {
                  const int rows = row_end - row_begin;
                  kern.gemm(in + rows_of(row_begin, k), rows, k, k, w.data(), width, bias, 1.0f,
                      y + rows_of(row_begin, width), width);
                  if (then_gelu)
                      kern.gelu(y + rows_of(row_begin, width), rows_of(rows, width));
                  return;
              }
              const int panels = (width + kern.panel_width - 1) / kern.panel_width;
              const int first = panels * team.rank / team.size;
              const int col = first * kern.panel_width;
              const int cols = std::min(width, panels * (team.rank + 1) / team.size * kern.panel_width) - col;
              if (cols > 0) {
                  kern.gemm(in, n, k, k, w.data() + rows_of(first, k) * static_cast<std::size_t>(kern.panel_width),
                      cols, bias + col, 1.0f, y + col, width);
                  if (then_gelu)
                      for (int r = 0; r < n; ++r)
                          kern.gelu(y + rows_of(r, width) + col, static_cast<std::size_t>(cols));
              }
              // The next step reads whole rows.
              team.sync();
          };
    const auto sync_unless_by_rows = [&] {
        if (!by_rows)
            team.sync();
    };

    // Embeddings: word + position + token type 0, then LayerNorm.
    for (int s = 0, row = 0; s < sequences; ++s) {
        const std::vector<int> &ids = batch[static_cast<std::size_t>(group.first + s)];
        for (int p = 0; p < static_cast<int>(ids.size()); ++p, ++row) {
            if (row < row_begin || row >= row_end)
                continue;
            float *out = x + rows_of(row, H);
            const float *word = m_word + rows_of(ids[static_cast<std::size_t>(p)], H);
            const float *pos = m_position + rows_of(p, H);
            for (int i = 0; i < H; ++i)
                out[i] = word[i] + pos[i] + m_tokenType[i];
        }
    }
    kern.add_layer_norm(x + rows_of(row_begin, H), nullptr, row_end - row_begin, H, m_embLnW, m_embLnB, eps);
    sync_unless_by_rows();

    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    for (const LayerWeights &lw : m_layers) {
        if (team.stop_here())
            return;
        // Queries, keys and values in one product: row r holds q | k | v.
        linear(x, H, lw.qkv_w, H3, lw.qkv_b.data(), qkv, false);
        if (by_rows)
            team.sync();

        // Each sequence attends to itself alone, head by head.
        for (int item = team.rank; item < sequences * heads; item += team.size) {
            const int s = item / heads;
            const int h = item % heads;
            const int start = group.starts[static_cast<std::size_t>(s)];
            const int len = group.starts[static_cast<std::size_t>(s) + 1] - start;
            const float *q = qkv + rows_of(start, H3) + static_cast<std::size_t>(h) * static_cast<std::size_t>(d);
            bert_kernels::pack_rows(kern, q + H, len, d, H3, keys);
            kern.gemm(q, len, d, H3, keys, len, nullptr, scale, scores, len);
            kern.softmax_rows(scores, len, len, len);
            bert_kernels::pack_columns(kern, q + 2 * H, len, d, H3, values);
            kern.gemm(scores, len, len, len, values, d, nullptr, 1.0f,
                ctx + rows_of(start, H) + static_cast<std::size_t>(h) * static_cast<std::size_t>(d), H);
        }
        team.sync();

        // Attention output projection, residual, LayerNorm.
        linear(ctx, H, lw.attn_out_w, H, lw.attn_out_b, tmp, false);
        kern.add_layer_norm(tmp + rows_of(row_begin, H), x + rows_of(row_begin, H), row_end - row_begin, H,
            lw.attn_ln_w, lw.attn_ln_b, eps);
        sync_unless_by_rows();
        std::swap(x, tmp);

        // Feed-forward block.
        linear(x, H, lw.inter_w, I, lw.inter_b, inter, true);
        linear(inter, I, lw.out_w, H, lw.out_b, tmp, false);
        kern.add_layer_norm(tmp + rows_of(row_begin, H), x + rows_of(row_begin, H), row_end - row_begin, H, lw.out_ln_w,
            lw.out_ln_b, eps);
        sync_unless_by_rows();
        std::swap(x, tmp);
    }
    if (by_rows)
        team.sync();

    // Mean pooling over each sequence's tokens, then L2 normalisation.
    for (int s = team.rank; s < sequences; s += team.size) {
        const int start = group.starts[static_cast<std::size_t>(s)];
        const int len = group.starts[static_cast<std::size_t>(s) + 1] - start;
        std::vector<double> sum(static_cast<std::size_t>(H), 0.0);
        for (int r = start; r < start + len; ++r) {
            const float *row = x + rows_of(r, H);
            for (int i = 0; i < H; ++i)
                sum[static_cast<std::size_t>(i)] += row[i];
        }
        float *vec = vectors[s];
        double norm = 0.0;
        for (int i = 0; i < H; ++i) {
            const float mean = static_cast<float>(sum[static_cast<std::size_t>(i)] / len);
            vec[i] = mean;
            norm += static_cast<double>(mean) * mean;
        }
        const float inv = 1.0f / static_cast<float>(std::max(std::sqrt(norm), 1e-12));
        for (int i = 0; i < H; ++i)
            vec[i] *= inv;
    }
    // The next group starts by overwriting the activations.
    team.sync();
}

BertModel::Activations::Activations(int rows, const BertConfig &config)
{
    const int r = std::max(rows, 1);
    const int h = config.hidden_size;
    x.resize(rows_of(r, h));
    qkv.resize(rows_of(r, 3 * h));
    ctx.resize(rows_of(r, h));
    tmp.resize(rows_of(r, h));
    inter.resize(rows_of(r, config.intermediate_size));
}

BertModel::Scratch::Scratch(int rows, const BertConfig &config, const bert_kernels::Kernels &kernels)
{
    const int r = std::max(rows, 1);
    const int d = config.hidden_size / config.num_attention_heads;
    scores.resize(rows_of(r, r));
    keys.resize(bert_kernels::packed_size(kernels, r, d));
    values.resize(bert_kernels::packed_size(kernels, d, r));
}

void BertModel::Team::sync() const
{
    if (barrier)
        barrier->arrive_and_wait();
}

bool BertModel::Team::stop_here() const
{
    // The first thread decides before a barrier and every thread reads the
    // decision after it, so that all of them leave at the same layer and
    // none is left waiting at a barrier. The next write comes only after
    // the barriers of a whole layer, when every thread has read this one.
    if (rank == 0 && embedding_interrupted())
        stopped->store(true, std::memory_order_relaxed);
    sync();
    return stopped->load(std::memory_order_relaxed);
}

} // namespace pelorin
