// Speed and memory of the sentence-embedding runtime at the full
// all-MiniLM-L6-v2 shape (hidden 384, 6 layers, 12 heads, intermediate 1536,
// vocabulary 30522), with random weights written to a temporary folder, and
// of a search over 10,000 and 100,000 stored article vectors.
#include "embeddings/bert_model.h"
#include "embeddings/recommendation_engine.h"
#include "embeddings/vector_store.h"
#include "store/db_handler.h"
#include "store/session.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

using namespace pelorin;

namespace {

constexpr int HIDDEN = 384;
constexpr int LAYERS = 6;
constexpr int HEADS = 12;
constexpr int INTERMEDIATE = 1536;
constexpr int VOCAB = 30522;
constexpr int POSITIONS = 512;

struct TensorSpec
{
    std::string name;
    std::vector<std::int64_t> shape;
    bool layer_norm_weight = false;
};

std::vector<TensorSpec> tensor_specs()
{
    std::vector<TensorSpec> specs = {
        {"embeddings.word_embeddings.weight", {VOCAB, HIDDEN}},
        {"embeddings.position_embeddings.weight", {POSITIONS, HIDDEN}},
        {"embeddings.token_type_embeddings.weight", {2, HIDDEN}},
        {"embeddings.LayerNorm.weight", {HIDDEN}, true},
        {"embeddings.LayerNorm.bias", {HIDDEN}},
    };
    for (int l = 0; l < LAYERS; ++l) {
        const std::string p = "encoder.layer." + std::to_string(l) + ".";
        for (const char *m :
            {"attention.self.query", "attention.self.key", "attention.self.value", "attention.output.dense"}) {
            specs.push_back({p + m + ".weight", {HIDDEN, HIDDEN}});
            specs.push_back({p + m + ".bias", {HIDDEN}});
        }
        specs.push_back({p + "attention.output.LayerNorm.weight", {HIDDEN}, true});
        specs.push_back({p + "attention.output.LayerNorm.bias", {HIDDEN}});
        specs.push_back({p + "intermediate.dense.weight", {INTERMEDIATE, HIDDEN}});
        specs.push_back({p + "intermediate.dense.bias", {INTERMEDIATE}});
        specs.push_back({p + "output.dense.weight", {HIDDEN, INTERMEDIATE}});
        specs.push_back({p + "output.dense.bias", {HIDDEN}});
        specs.push_back({p + "output.LayerNorm.weight", {HIDDEN}, true});
        specs.push_back({p + "output.LayerNorm.bias", {HIDDEN}});
    }
    return specs;
}

// Writes config.json, vocab.txt and model.safetensors; returns the weights
// file's size.
qint64 write_random_model(const QString &dir)
{
    QFile config(QDir(dir).filePath(QStringLiteral("config.json")));
    config.open(QIODevice::WriteOnly);
    config.write(R"({"hidden_size":384,"num_hidden_layers":6,"num_attention_heads":12,"intermediate_size":1536,)"
                 R"("vocab_size":30522,"max_position_embeddings":512,"type_vocab_size":2,"hidden_act":"gelu",)"
                 R"("layer_norm_eps":1e-12})");
    config.close();

    QFile vocab(QDir(dir).filePath(QStringLiteral("vocab.txt")));
    vocab.open(QIODevice::WriteOnly);
    for (int i = 0; i < VOCAB; ++i) {
        QByteArray token;
        switch (i) {
        case 0:
            token = "[PAD]";
            break;
        case 100:
            token = "[UNK]";
            break;
        case 101:
            token = "[CLS]";
            break;
        case 102:
            token = "[SEP]";
            break;
        case 103:
            token = "[MASK]";
            break;
        default:
            token = QByteArray("w") + QByteArray::number(i);
        }
        vocab.write(token + '\n');
    }
    vocab.close();

    const auto specs = tensor_specs();
    std::string header = "{";
    std::int64_t offset = 0;
    for (const auto &s : specs) {
        std::int64_t n = 1;
        std::string shape;
        for (auto d : s.shape) {
            n *= d;
            shape += (shape.empty() ? "" : ",") + std::to_string(d);
        }
        if (header.size() > 1)
            header += ",";
        header += "\"" + s.name + "\":{\"dtype\":\"F32\",\"shape\":[" + shape + "],\"data_offsets\":["
            + std::to_string(offset) + "," + std::to_string(offset + n * 4) + "]}";
        offset += n * 4;
    }
    header += "}";
    while ((header.size() + 8) % 8 != 0)
        header += " ";

    std::ofstream out(QDir(dir).filePath(QStringLiteral("model.safetensors")).toStdString(), std::ios::binary);
    const std::uint64_t len = header.size();
    out.write(reinterpret_cast<const char *>(&len), 8);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    std::mt19937 rng(42);
    std::normal_distribution<float> normal(0.0f, 0.05f);
    std::vector<float> buffer;
    for (const auto &s : specs) {
        std::int64_t n = 1;
        for (auto d : s.shape)
            n *= d;
        buffer.resize(static_cast<std::size_t>(n));
        for (auto &v : buffer)
            v = s.layer_norm_weight ? 1.0f + normal(rng) : normal(rng);
        out.write(reinterpret_cast<const char *>(buffer.data()), static_cast<std::streamsize>(n * 4));
    }
    out.close();
    return static_cast<qint64>(8 + header.size()) + offset;
}

struct Fixture
{
    QTemporaryDir dir;
    qint64 weights_size = 0;
    Fixture() { weights_size = write_random_model(dir.path()); }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

std::shared_ptr<BertModel> shared_model()
{
    static std::shared_ptr<BertModel> model(BertModel::load(fixture().dir.path()));
    return model;
}

// A text of n single-token words (plus [CLS] and [SEP]: n + 2 tokens).
QString text_of_tokens(int n, int seed)
{
    QStringList words;
    std::mt19937 rng(static_cast<unsigned>(seed));
    std::uniform_int_distribution<int> id(1000, VOCAB - 1);
    for (int i = 0; i < n; ++i)
        words.append(QStringLiteral("w%1").arg(id(rng)));
    return words.join(QLatin1Char(' '));
}

long status_kb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

// Resident memory that loading the model and running one 32 x 256 batch add,
// beyond the size of the weights file (whose pages are mapped in).
void BM_ModelMemory(benchmark::State &state)
{
    fixture();
    for (auto _ : state) {
        // Resets the peak resident size so that VmHWM covers only what follows.
        if (QFile clear(QStringLiteral("/proc/self/clear_refs")); clear.open(QIODevice::WriteOnly))
            clear.write("5");
        const long before = status_kb("VmRSS:");
        const auto model = BertModel::load(fixture().dir.path());
        const long loaded = status_kb("VmRSS:");
        QStringList texts;
        for (int i = 0; i < 32; ++i)
            texts.append(text_of_tokens(254, i));
        benchmark::DoNotOptimize(model->encode(texts));
        const long after = status_kb("VmRSS:");
        const double weights_mb = static_cast<double>(fixture().weights_size) / (1024.0 * 1024.0);
        state.counters["weights_MB"] = weights_mb;
        state.counters["loaded_beyond_weights_MB"] = (loaded - before) / 1024.0 - weights_mb;
        state.counters["after_batch_beyond_weights_MB"] = (after - before) / 1024.0 - weights_mb;
        state.counters["peak_beyond_weights_MB"] = (status_kb("VmHWM:") - before) / 1024.0 - weights_mb;
    }
}
BENCHMARK(BM_ModelMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EncodeBatch(benchmark::State &state)
{
    const int batch = static_cast<int>(state.range(0));
    const int tokens = static_cast<int>(state.range(1));
    const auto model = shared_model();
    QStringList texts;
    for (int i = 0; i < batch; ++i)
        texts.append(text_of_tokens(tokens - 2, i));
    for (auto _ : state)
        benchmark::DoNotOptimize(model->encode(texts));
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["texts_per_s"]
        = benchmark::Counter(static_cast<double>(state.iterations() * batch), benchmark::Counter::kIsRate);
}
// (texts, tokens per text): a batch of long articles, of short ones, one query.
BENCHMARK(BM_EncodeBatch)
    ->Args({32, 256})
    ->MeasureProcessCPUTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EncodeBatch)
    ->Args({32, 64})
    ->MeasureProcessCPUTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EncodeBatch)
    ->Args({1, 16})
    ->MeasureProcessCPUTime()
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One 16-token query while another thread keeps a core busy (as another
// program on a shared machine does), with the pass forced onto 1 or 2
// threads: the threads of a shared pass wait for each other at the barriers
// whenever one of them is descheduled. A query that size runs on the calling
// thread by itself (BertModel::SMALL_WORK_ROWS).
void BM_QueryBesideABusyCore(benchmark::State &state)
{
    const auto model = shared_model();
    const QStringList texts = {text_of_tokens(14, 0)};
    std::atomic<bool> stop {false};
    std::thread busy([&stop] {
        volatile unsigned long long spin = 0;
        while (!stop.load(std::memory_order_relaxed))
            spin = spin + 1;
    });
    BertModel::set_forced_threads(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(model->encode(texts));
    BertModel::set_forced_threads(0);
    stop.store(true);
    busy.join();
}
BENCHMARK(BM_QueryBesideABusyCore)->Arg(1)->Arg(2)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same on one thread, as the background worker runs it.
void BM_EncodeOnOneThread(benchmark::State &state)
{
    BertModel::set_calling_thread_only(true);
    BM_EncodeBatch(state);
    BertModel::set_calling_thread_only(false);
}
BENCHMARK(BM_EncodeOnOneThread)
    ->Args({1, 16})
    ->Args({1, 256})
    ->MeasureProcessCPUTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// An article with fields of realistic lengths (about 1,500 characters in the
// five fields that are embedded).
JournalReview library_article(qint64 id)
{
    static const QString sentence = QStringLiteral("Participants reported higher trust in automation when the "
                                                   "system explained its decisions, ");
    JournalReview r;
    r.id = id;
    r.title = QStringLiteral("Explanations and trust in decision support, study %1").arg(id);
    r.summary = sentence.repeated(7) + QString::number(id);
    r.key_findings = sentence.repeated(4) + QString::number(id * 7);
    r.identified_research_gaps = sentence.repeated(2);
    r.methodology = sentence.repeated(2) + QString::number(id % 97);
    return r;
}

// A search over a library whose vectors are all stored, from the accepted
// query to the ranked list: the query's embedding, reading the stored
// vectors and checking them against the article texts, scoring and the top
// five. Memory: the peak resident size the search adds.
void BM_SearchStoredVectors(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    testing::TestEnvironment env;
    init_db();
    const auto model = shared_model();
    set_embedding_model_loader([model] { return model; });

    QList<JournalReview> articles;
    articles.reserve(n);
    for (int i = 1; i <= n; ++i)
        articles.append(library_article(i));
    {
        Session session;
        session.begin();
        Statement insert = session.prepare("INSERT INTO journal_reviews (id, title, authors) VALUES (?, ?, '');");
        for (const JournalReview &a : std::as_const(articles)) {
            insert.reset();
            insert.bind(1, a.id).bind(2, a.title).run();
        }
        session.commit();
    }
    // Stored vectors of the model's length, as a first search would leave them.
    const QList<QByteArray> digests = vector_store::article_digests(articles);
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    std::vector<float> values(static_cast<std::size_t>(HIDDEN) * 10000);
    for (int start = 0; start < n; start += 10000) {
        QList<vector_store::NewVector> batch;
        for (int i = start; i < std::min(n, start + 10000); ++i) {
            float *row = values.data() + static_cast<std::size_t>(i - start) * HIDDEN;
            for (int k = 0; k < HIDDEN; ++k)
                row[k] = normal(rng);
            batch.append({articles[i].id, digests[i], row, HIDDEN});
        }
        vector_store::save(batch, model->identity());
    }

    const QString query = text_of_tokens(40, 99);
    double extra_peak_mb = 0.0;
    for (auto _ : state) {
        if (QFile clear(QStringLiteral("/proc/self/clear_refs")); clear.open(QIODevice::WriteOnly))
            clear.write("5");
        const long before = status_kb("VmRSS:");
        const auto results = recommend_articles(query, articles, 5);
        extra_peak_mb = std::max(extra_peak_mb, (status_kb("VmHWM:") - before) / 1024.0);
        if (results.size() != 5)
            state.SkipWithError("the search did not rank five articles");
    }
    state.counters["peak_added_MB"] = extra_peak_mb;
    state.counters["vectors_MB"] = static_cast<double>(n) * HIDDEN * 4 / (1024.0 * 1024.0);
    set_embedding_model_loader({});
    dispose_db();
}
BENCHMARK(BM_SearchStoredVectors)
    ->Arg(10000)
    ->Iterations(5)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SearchStoredVectors)
    ->Arg(100000)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The interface thread's longest pause while the background worker embeds a
// newly stored 256-token article: the main thread serves its event loop and
// measures the largest gap between two turns of it (one frame is 16.7 ms).
void BM_BackgroundEmbeddingFrameGap(benchmark::State &state)
{
    int argc = 1;
    char name[] = "bench_embedding";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    testing::TestEnvironment env;
    init_db();
    const auto model = shared_model();
    set_embedding_model_loader([model] { return model; });
    get_embedding_model();
    qint64 id = 0;
    {
        Session session;
        Statement insert
            = session.prepare("INSERT INTO journal_reviews (title, authors, summary) VALUES ('T', '', ?);");
        insert.bind(1, text_of_tokens(250, 1)).run();
        id = session.last_insert_id();
    }
    double worst_gap_ms = 0.0;
    int version = 0;
    for (auto _ : state) {
        {
            // A changed text, so that the stored vector is stale.
            Session session;
            Statement update = session.prepare("UPDATE journal_reviews SET summary = ? WHERE id = ?;");
            update.bind(1, text_of_tokens(250, ++version)).bind(2, id).run();
        }
        QElapsedTimer turn;
        turn.start();
        embed_article_in_background(id);
        while (!wait_for_background_embedding(0)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            worst_gap_ms = std::max(worst_gap_ms, static_cast<double>(turn.nsecsElapsed()) / 1e6);
            turn.restart();
        }
    }
    state.counters["worst_gap_ms"] = worst_gap_ms;
    // The same loop with nothing in the background, for comparison: on a
    // busy machine the scheduler alone makes gaps of this size.
    double control_gap_ms = 0.0;
    QElapsedTimer total;
    total.start();
    QElapsedTimer turn;
    turn.start();
    while (total.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        control_gap_ms = std::max(control_gap_ms, static_cast<double>(turn.nsecsElapsed()) / 1e6);
        turn.restart();
    }
    state.counters["worst_gap_idle_ms"] = control_gap_ms;
    stop_background_embedding();
    set_embedding_model_loader({});
    dispose_db();
}
BENCHMARK(BM_BackgroundEmbeddingFrameGap)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
