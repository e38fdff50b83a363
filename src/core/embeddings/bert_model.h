#pragma once

#include "embeddings/bert_config.h"
#include "embeddings/embedding_model.h"
#include "embeddings/safetensors_file.h"
#include "embeddings/wordpiece_tokenizer.h"

#include <memory>
#include <new>
#include <vector>

namespace pelorin {

// The built-in sentence-embedding runtime: a BERT encoder in 32-bit floats
// (weights memory-mapped from model.safetensors), mean pooling over the
// tokens, then L2 normalisation, as sentence-transformers computes it.
class BertModel final : public EmbeddingModel
{
public:
    static constexpr int BATCH_SIZE = 32;
    static constexpr int MAX_SEQUENCE_LENGTH = 256;

    // Loads config.json, model.safetensors and vocab.txt from dir, checking
    // every tensor's name and shape against the configuration.
    static std::unique_ptr<BertModel> load(const QString &dir);
    ~BertModel() override;

    // Texts are tokenized and run in batches of BATCH_SIZE.
    QList<EmbeddingVector> encode(const QStringList &texts) override;

    // Sentence vectors of already tokenized inputs. Each sequence's vector
    // depends on that sequence alone (bit for bit), never on its companions.
    QList<EmbeddingVector> embed_ids(const std::vector<std::vector<int>> &batch) const;

    // Digest of the three files this model was loaded from, with the
    // version of the runtime's arithmetic: vectors computed under another
    // identity are never reused.
    QString identity() const override { return m_identity; }

    const BertConfig &config() const { return m_config; }
    const WordPieceTokenizer &tokenizer() const { return *m_tokenizer; }

private:
    struct LayerWeights
    {
        const float *q_w, *q_b, *k_w, *k_b, *v_w, *v_b;
        const float *attn_out_w, *attn_out_b, *attn_ln_w, *attn_ln_b;
        const float *inter_w, *inter_b, *out_w, *out_b, *out_ln_w, *out_ln_b;
    };

    // Float buffers aligned to a cache line, so that the kernels see the
    // same alignment on every call.
    template<typename T> struct AlignedAllocator
    {
        using value_type = T;
        static constexpr std::size_t ALIGNMENT = 64;
        AlignedAllocator() = default;
        template<typename U> AlignedAllocator(const AlignedAllocator<U> &) noexcept { }
        T *allocate(std::size_t n)
        {
            return static_cast<T *>(::operator new(n * sizeof(T), std::align_val_t(ALIGNMENT)));
        }
        void deallocate(T *p, std::size_t) noexcept { ::operator delete(p, std::align_val_t(ALIGNMENT)); }
        bool operator==(const AlignedAllocator &) const noexcept { return true; }
    };
    using Buffer = std::vector<float, AlignedAllocator<float>>;

    // The activations of one sequence of at most rows tokens.
    struct Workspace
    {
        Workspace(int rows, const BertConfig &config);
        Buffer x, q, k, v, ctx, scores, inter;
    };

    BertModel() = default;
    void bind_weights();
    void check_weights_finite() const;
    EmbeddingVector embed_sequence(const std::vector<int> &ids, Workspace &work) const;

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
};

} // namespace pelorin
