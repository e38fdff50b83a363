#pragma once

#include "embeddings/bert_config.h"
#include "embeddings/bert_kernels.h"
#include "embeddings/embedding_model.h"
#include "embeddings/safetensors_file.h"
#include "embeddings/wordpiece_tokenizer.h"
#include "util/worker_pool.h"

#include <atomic>
#include <memory>
#include <vector>

namespace pelorin {

// The built-in sentence-embedding runtime: a BERT encoder in 32-bit floats
// (embedding tables memory-mapped from model.safetensors, layer weights
// packed at load), mean pooling over the tokens, then L2 normalisation, as
// sentence-transformers computes it.
class BertModel final : public EmbeddingModel
{
public:
    static constexpr int BATCH_SIZE = 32;
    static constexpr int MAX_SEQUENCE_LENGTH = 256;
    // Tokens that go through each matrix product together, at most (a
    // longer sequence goes alone).
    static constexpr std::size_t GROUP_ROWS = 512;
    // Rows that each thread must get before the threads share a product by
    // rows rather than by panels.
    static constexpr int ROWS_PER_THREAD = 64;

    // Loads config.json, model.safetensors and vocab.txt from dir, checking
    // every tensor's name and shape against the configuration. The
    // arithmetic is the fastest this processor runs, or the one given.
    static std::unique_ptr<BertModel> load(const QString &dir);
    static std::unique_ptr<BertModel> load(const QString &dir, const bert_kernels::Kernels &kernels);
    ~BertModel() override;

    // Tokens of a batch below which it runs on the calling thread alone: a
    // query of a few dozen tokens takes milliseconds there, while threads
    // sharing it would mostly wait for each other at the barriers (all the
    // more when another program holds a core).
    static constexpr int SMALL_WORK_ROWS = 128;

    // Forward passes started on the calling thread from now on run on that
    // thread alone (a background worker's), or on every core again.
    static void set_calling_thread_only(bool alone);

    // How many threads run a batch of rows tokens in all, on cores cores.
    static int threads_for(int rows, int cores);
    // Benchmark seam: every pass runs on exactly this many threads (at most
    // the cores), whatever its size; 0 restores the choice by the work.
    static void set_forced_threads(int threads);

    // Texts are tokenized and run in batches of BATCH_SIZE.
    QList<EmbeddingVector> encode(const QStringList &texts) override;

    // Sentence vectors of already tokenized inputs. Each sequence's vector
    // depends on that sequence alone (bit for bit), never on its companions.
    QList<EmbeddingVector> embed_ids(const std::vector<std::vector<int>> &batch) const;

    // Digest of the three files this model was loaded from, with the
    // version and instruction set of the runtime's arithmetic: vectors
    // computed under another identity are never reused.
    QString identity() const override { return m_identity; }

    const BertConfig &config() const { return m_config; }
    const WordPieceTokenizer &tokenizer() const { return *m_tokenizer; }

private:
    using Buffer = bert_kernels::Buffer;

    // A layer's weights, the matrices packed for the kernels once at load
    // (queries, keys and values side by side in one product).
    struct LayerWeights
    {
        Buffer qkv_w, qkv_b, attn_out_w, inter_w, out_w;
        const float *attn_out_b, *attn_ln_w, *attn_ln_b;
        const float *inter_b, *out_b, *out_ln_w, *out_ln_b;
    };

    // The activations of a group of at most rows tokens.
    struct Activations
    {
        Activations(int rows, const BertConfig &config);
        Buffer x, qkv, ctx, tmp, inter;
    };
    // What each thread computes attention heads in.
    struct Scratch
    {
        Scratch(int rows, const BertConfig &config, const bert_kernels::Kernels &kernels);
        Buffer scores, keys, values;
    };
    // The threads that share one group, and this one's place among them.
    struct Team
    {
        int rank = 0;
        int size = 1;
        SpinBarrier *barrier = nullptr;
        std::atomic<bool> *stopped = nullptr;
        void sync() const;
        // Meets the other threads at a layer's start; true when the pass
        // was interrupted (every thread gets the same answer).
        bool stop_here() const;
    };

    BertModel() = default;
    void bind_weights();
    void check_weights_finite() const;
    // Sequences of a batch that go through the encoder together: the index
    // of the first, and the first row of each (with the total at the end).
    struct Group
    {
        int first = 0;
        std::vector<int> starts;
    };
    // One thread's share of running a group; vectors holds room for one
    // vector of the hidden size for each of the group's sequences.
    void run_group(const std::vector<std::vector<int>> &batch, const Group &group, Activations &act, Scratch &scratch,
        const Team &team, float *const *vectors) const;

    const bert_kernels::Kernels *m_kernels = nullptr;
    BertConfig m_config;
    std::unique_ptr<SafetensorsFile> m_weights;
    std::unique_ptr<WordPieceTokenizer> m_tokenizer;
    const float *m_word = nullptr;
    const float *m_position = nullptr;
    const float *m_tokenType = nullptr;
    const float *m_embLnW = nullptr;
    const float *m_embLnB = nullptr;
    std::vector<LayerWeights> m_layers;
    QString m_identity;
    std::unique_ptr<WorkerPool> m_workers;
};

} // namespace pelorin
