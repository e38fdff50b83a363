#pragma once

#include "embeddings/bert_config.h"
#include "embeddings/embedding_model.h"
#include "embeddings/safetensors_file.h"
#include "embeddings/wordpiece_tokenizer.h"

#include <memory>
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

    // Sentence vectors of already tokenized inputs, run as one batch.
    QList<EmbeddingVector> embed_ids(const std::vector<std::vector<int>> &batch) const;

    const BertConfig &config() const { return m_config; }
    const WordPieceTokenizer &tokenizer() const { return *m_tokenizer; }

private:
    struct LayerWeights
    {
        const float *q_w, *q_b, *k_w, *k_b, *v_w, *v_b;
        const float *attn_out_w, *attn_out_b, *attn_ln_w, *attn_ln_b;
        const float *inter_w, *inter_b, *out_w, *out_b, *out_ln_w, *out_ln_b;
    };

    BertModel() = default;
    void bind_weights();

    BertConfig m_config;
    std::unique_ptr<SafetensorsFile> m_weights;
    std::unique_ptr<WordPieceTokenizer> m_tokenizer;
    const float *m_word = nullptr;
    const float *m_position = nullptr;
    const float *m_token_type = nullptr;
    const float *m_emb_ln_w = nullptr;
    const float *m_emb_ln_b = nullptr;
    std::vector<LayerWeights> m_layers;
};

} // namespace pelorin
