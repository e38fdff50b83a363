#pragma once

#include <QByteArray>
#include <QString>

namespace pelorin {

// The sizes of a BERT encoder, read from a model's config.json.
struct BertConfig
{
    int vocab_size = 0;
    int hidden_size = 0;
    int num_hidden_layers = 0;
    int num_attention_heads = 0;
    int intermediate_size = 0;
    int max_position_embeddings = 0;
    int type_vocab_size = 0;
    float layer_norm_eps = 1e-12f;

    // Parses config.json text; throws EmbeddingError when a size is missing
    // or inconsistent, or the activation is not the exact (erf) GELU.
    static BertConfig parse(const QByteArray &json, const QString &label = {});
    static BertConfig from_file(const QString &path);
};

} // namespace pelorin
