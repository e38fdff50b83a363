/*
 * Turns the text of a BERT config.json into a BertConfig and rejects anything that would make the
 * encoder's sizes unusable. Every problem, malformed JSON included, surfaces as an EmbeddingError
 * whose message names the file or "<memory>".
 */
#include "embeddings/bert_config.h"

#include "embeddings/embedding_model.h"

#include <QFile>

#include <nlohmann/json.hpp>

namespace pelorin {

namespace {

// 2^24, that is 16777216: the upper bound on every size, which keeps the cast to int exact.
constexpr long long MAX_SIZE = 1LL << 24;

int read_size(const nlohmann::json &config, const char *key, const QString &label)
{
    const auto it = config.find(key);
    // is_number_integer rejects strings and also floats such as 768.0. A value of 0, a negative or
    // anything above MAX_SIZE is refused as well.
    if (it == config.end() || !it->is_number_integer() || it->get<long long>() <= 0 || it->get<long long>() > MAX_SIZE)
        throw EmbeddingError(QStringLiteral("Invalid model configuration %1: \"%2\" must be a positive whole number")
                                 .arg(label, QString::fromUtf8(key)));
    return static_cast<int>(it->get<long long>());
}

} // namespace

BertConfig BertConfig::parse(const QByteArray &json, const QString &label_in)
{
    const QString label = label_in.isEmpty() ? QStringLiteral("<memory>") : label_in;
    nlohmann::json config;
    try {
        // JSON parse errors are rethrown as EmbeddingError, so callers catch a single exception
        // type.
        config = nlohmann::json::parse(json.constData(), json.constData() + json.size());
    } catch (const nlohmann::json::exception &e) {
        throw EmbeddingError(
            QStringLiteral("Invalid model configuration %1: %2").arg(label, QString::fromUtf8(e.what())));
    }
    if (!config.is_object())
        throw EmbeddingError(QStringLiteral("Invalid model configuration %1: not a JSON object").arg(label));

    BertConfig c;
    c.vocab_size = read_size(config, "vocab_size", label);
    c.hidden_size = read_size(config, "hidden_size", label);
    c.num_hidden_layers = read_size(config, "num_hidden_layers", label);
    c.num_attention_heads = read_size(config, "num_attention_heads", label);
    c.intermediate_size = read_size(config, "intermediate_size", label);
    c.max_position_embeddings = read_size(config, "max_position_embeddings", label);
    // Defaults to 2 when the key is absent; a value that is present must pass the same checks as
    // the other sizes.
    c.type_vocab_size = config.contains("type_vocab_size") ? read_size(config, "type_vocab_size", label) : 2;
    // Each head must get a whole share of the hidden width: 768 with 12 heads gives 64 each, but
    // 770 with 12 is rejected. read_size has already made the head count positive, so the modulo
    // never divides by zero.
    if (c.hidden_size % c.num_attention_heads != 0)
        throw EmbeddingError(QStringLiteral("Invalid model configuration %1: hidden_size is not a multiple of "
                                            "num_attention_heads")
                                 .arg(label));
    // When the key is absent, the struct's default stays. Integers pass is_number, so 1 is read as
    // 1.0.
    if (const auto eps = config.find("layer_norm_eps"); eps != config.end()) {
        if (!eps->is_number() || eps->get<double>() <= 0.0)
            throw EmbeddingError(QStringLiteral("Invalid model configuration %1: bad layer_norm_eps").arg(label));
        c.layer_norm_eps = eps->get<float>();
    }
    if (const auto act = config.find("hidden_act"); act != config.end()) {
        // An absent hidden_act is accepted; a present one must be exactly "gelu", so "gelu_new" is
        // rejected.
        if (!act->is_string() || act->get<std::string>() != "gelu")
            throw EmbeddingError(
                QStringLiteral("Unsupported model configuration %1: hidden_act must be \"gelu\"").arg(label));
    }
    return c;
}

BertConfig BertConfig::from_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EmbeddingError(
            QStringLiteral("Cannot read the model configuration %1: %2").arg(path, file.errorString()));
    // The path doubles as the label in error messages.
    return parse(file.readAll(), path);
}

} // namespace pelorin
