/*
 * These tests run a small BERT model from the shared fixtures against reference sentence vectors
 * read from a JSON Lines oracle: once per kernel set, in one large call, and in reversed order.
 * Other tests demand bit-identical vectors for a text whatever its batch position or thread count.
 * They also check that the model identity changes with the kernel set and the file contents, and
 * that an oversized configuration and bad token ids raise EmbeddingError. Further tests cover the
 * thread count chosen for small and large work, and passes that stop after interrupt_embedding and
 * work again after resume_embedding. initTestCase loads one shared model and the 300 cases; some
 * tests load their own copies. Static thread settings are changed and restored within each test.
 */
#include "embeddings/bert_model.h"
#include "oracle_cases.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>

#include <cmath>

using namespace pelorin;

// The forward pass against reference sentence vectors of a tiny BERT with
// random weights (same graph as all-MiniLM-L6-v2, smaller sizes).
class TestBertModel : public QObject
{
    Q_OBJECT

private:
    // The largest allowed absolute difference in any component of a case's vector.
    static constexpr double TOLERANCE = 1e-5;
    std::unique_ptr<BertModel> m_model;
    QList<testing::OracleCase> m_cases;

    // The largest absolute difference over all components, and where.
    static double max_difference(const EmbeddingVector &got, const std::vector<float> &expected)
    {
        // A length mismatch returns infinity, so the case fails by name instead of the loop
        // reading past either vector.
        if (static_cast<std::size_t>(got.size()) != expected.size())
            return INFINITY;
        double worst = 0.0;
        for (std::size_t i = 0; i < expected.size(); ++i)
            worst = std::max(worst, std::abs(static_cast<double>(got[static_cast<qsizetype>(i)]) - expected[i]));
        return worst;
    }

    void compare_all(const QList<EmbeddingVector> &vectors)
    {
        QCOMPARE(vectors.size(), m_cases.size());
        double worst = 0.0;
        for (qsizetype i = 0; i < m_cases.size(); ++i) {
            const double diff = max_difference(vectors[i], m_cases[i].embedding);
            // Written as a negated comparison so that a NaN difference also fails.
            if (!(diff <= TOLERANCE))
                QFAIL(qPrintable(QStringLiteral("case %1 differs by %2: %3").arg(i).arg(diff).arg(m_cases[i].text)));
            worst = std::max(worst, diff);
        }
        // Reports the margin that remained under the tolerance.
        qInfo("largest difference %.3g", worst);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString models = testing::models_dir();
        // Without the fixtures every test in the class is skipped, since they all use the model
        // and the cases.
        if (models.isEmpty())
            QSKIP("The shared model fixtures (/work/shared/models) are absent; the embedding oracle cannot run.");
        m_model = BertModel::load(models + QStringLiteral("/tiny-bert"));
        // Confirms the loaded configuration is the small model the oracle was made for before any
        // vector is compared.
        QCOMPARE(m_model->config().hidden_size, 32);
        QCOMPARE(m_model->config().num_hidden_layers, 2);
        m_cases = testing::read_oracle(models + QStringLiteral("/oracle/tiny_embeddings.jsonl"));
        QCOMPARE(m_cases.size(), 300);
    }

    void encode_eachTextAlone_matchesReferenceWithEveryInstructionSet_data()
    {
        QTest::addColumn<int>("kernels");
        const auto all = bert_kernels::available();
        for (std::size_t i = 0; i < all.size(); ++i)
            QTest::newRow(all[i]->name) << static_cast<int>(i);
    }

    void encode_eachTextAlone_matchesReferenceWithEveryInstructionSet()
    {
        QFETCH(int, kernels);
        // A separate model is loaded with the chosen kernel set; m_model uses the one load picks
        // by default.
        const auto model = BertModel::load(testing::models_dir() + QStringLiteral("/tiny-bert"),
            *bert_kernels::available()[static_cast<std::size_t>(kernels)]);
        QList<EmbeddingVector> vectors;
        // One call per text, so no text is padded or shares a pass.
        for (const auto &c : std::as_const(m_cases))
            vectors.append(model->encode({c.text}).first());
        compare_all(vectors);
    }

    void encode_paddedBatchesOfMixedLengths_matchReference()
    {
        // One call: batches of 32 texts of very different lengths.
        QStringList texts;
        for (const auto &c : std::as_const(m_cases))
            texts.append(c.text);
        compare_all(m_model->encode(texts));

        // The same texts in another grouping give the same vectors.
        QStringList reversed(texts.crbegin(), texts.crend());
        QList<EmbeddingVector> back = m_model->encode(reversed);
        std::reverse(back.begin(), back.end());
        compare_all(back);
    }

    void equalTexts_getBitIdenticalVectorsWhateverTheirBatchPosition()
    {
        // The same text alone, first, in the middle and last of a batch of
        // very different lengths, and in the next batch.
        const QString text = m_cases[7].text;
        QStringList texts;
        // Stepping by 37 spreads the picks over the cases: i = 1 takes case 37 and i = 10 takes
        // 370 % 300 = 70.
        for (int i = 0; i < 40; ++i)
            texts.append(m_cases[(i * 37) % m_cases.size()].text);
        // Positions 31 and 32 sit on either side of a 32-text boundary, and 39 lies in the second
        // batch.
        for (const int at : {0, 13, 31, 32, 39})
            texts[at] = text;
        // Alone, the cores share the text's every step; on a background
        // worker, one thread runs it; in a batch, each text has one thread.
        const EmbeddingVector alone = m_model->encode({text}).first();
        // The switch is set back straight after the call, because it is static and would affect
        // later tests.
        BertModel::set_calling_thread_only(true);
        const EmbeddingVector background = m_model->encode({text}).first();
        BertModel::set_calling_thread_only(false);
        QVERIFY(std::memcmp(background.constData(), alone.constData(), sizeof(float) * alone.size()) == 0);
        // A short text runs on the calling thread by itself; shared by two or
        // four threads it has the same bits.
        for (const int threads : {2, 4}) {
            // Forced threads go back to 0, the value in use before this test, right after the
            // call.
            BertModel::set_forced_threads(threads);
            const EmbeddingVector shared = m_model->encode({text}).first();
            BertModel::set_forced_threads(0);
            QVERIFY2(std::memcmp(shared.constData(), alone.constData(), sizeof(float) * alone.size()) == 0,
                qPrintable(QString::number(threads)));
        }
        const QList<EmbeddingVector> vectors = m_model->encode(texts);
        QList<EmbeddingVector> reversed = m_model->encode(QStringList(texts.crbegin(), texts.crend()));
        // Reversing realigns the results, so index at again refers to the same slot.
        std::reverse(reversed.begin(), reversed.end());
        for (const int at : {0, 13, 31, 32, 39}) {
            QCOMPARE(vectors[at].size(), alone.size());
            QVERIFY2(std::memcmp(vectors[at].constData(), alone.constData(), sizeof(float) * alone.size()) == 0,
                qPrintable(QString::number(at)));
            QVERIFY2(std::memcmp(reversed[at].constData(), alone.constData(), sizeof(float) * alone.size()) == 0,
                qPrintable(QString::number(at)));
        }
    }

    void identity_namesTheFilesAndChangesWithThem()
    {
        // The arithmetic's version and instruction set, then the digest.
        const QString identity = m_model->identity();
        // The identity must be this prefix and the best kernel set's name, then a colon and
        // exactly 64 more characters.
        const QString arithmetic = QStringLiteral("bert-fp32-2-") + QLatin1String(bert_kernels::best().name);
        QVERIFY2(identity.startsWith(arithmetic + QLatin1Char(':')) && identity.size() == arithmetic.size() + 1 + 64,
            qPrintable(identity));
        QCOMPARE(BertModel::load(testing::models_dir() + QStringLiteral("/tiny-bert"))->identity(), identity);
        // Every other kernel set must give a different identity for the same files.
        for (const bert_kernels::Kernels *other : bert_kernels::available())
            if (other != &bert_kernels::best())
                QVERIFY(BertModel::load(testing::models_dir() + QStringLiteral("/tiny-bert"), *other)->identity()
                    != identity);

        QTemporaryDir copy;
        for (const char *name : {"config.json", "vocab.txt", "model.safetensors"})
            QVERIFY(QFile::copy(testing::models_dir() + QStringLiteral("/tiny-bert/") + QLatin1String(name),
                copy.filePath(QLatin1String(name))));
        // A copy in another folder gives the same identity, so the identity follows the file
        // contents and not their location.
        QVERIFY(BertModel::load(copy.path())->identity() == identity);
        QFile config(copy.filePath(QStringLiteral("config.json")));
        QVERIFY(config.open(QIODevice::Append));
        // A single appended newline in config.json must change the identity.
        config.write("\n");
        config.close();
        QVERIFY(BertModel::load(copy.path())->identity() != identity);
    }

    void load_configurationFarLargerThanTheWeights_isRefusedBeforeAllocating()
    {
        // The sizes come from config.json; the weights file must agree with
        // them before any buffer of that size is made.
        QTemporaryDir copy;
        for (const char *name : {"vocab.txt", "model.safetensors"})
            QVERIFY(QFile::copy(testing::models_dir() + QStringLiteral("/tiny-bert/") + QLatin1String(name),
                copy.filePath(QLatin1String(name))));
        QFile original(testing::models_dir() + QStringLiteral("/tiny-bert/config.json"));
        QVERIFY(original.open(QIODevice::ReadOnly));
        QByteArray config = original.readAll();
        // intermediate_size goes from 64 to 2^30. The check that follows confirms the fixture used
        // exactly this spelling, so the file really changed.
        config.replace("\"intermediate_size\": 64", "\"intermediate_size\": 1073741824");
        QVERIFY(config.contains("1073741824"));
        QFile out(copy.filePath(QStringLiteral("config.json")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(config);
        out.close();
        // Loading must throw EmbeddingError, because the weights file does not match the
        // configured sizes.
        QVERIFY_THROWS_EXCEPTION(EmbeddingError, BertModel::load(copy.path()));
    }

    void threadsFor_aShortQueryRunsOnTheCallingThread_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cores");
        QTest::addColumn<int>("threads");
        // Below SMALL_WORK_ROWS the answer is one thread whatever the core count; at the line, all
        // four cores are used; large work uses all cores, even when that is just one.
        QTest::newRow("16-token query, 2 cores") << 16 << 2 << 1;
        QTest::newRow("16-token query, 4 cores") << 16 << 4 << 1;
        QTest::newRow("a few dozen tokens") << 60 << 4 << 1;
        QTest::newRow("just below the line") << BertModel::SMALL_WORK_ROWS - 1 << 4 << 1;
        QTest::newRow("at the line") << BertModel::SMALL_WORK_ROWS << 4 << 4;
        QTest::newRow("a batch of articles, 2 cores") << 32 * 256 << 2 << 2;
        QTest::newRow("one core") << 32 * 256 << 1 << 1;
    }

    void threadsFor_aShortQueryRunsOnTheCallingThread()
    {
        QFETCH(int, rows);
        QFETCH(int, cores);
        QFETCH(int, threads);
        QCOMPARE(BertModel::threads_for(rows, cores), threads);
    }

    void interrupted_passesStopUntilResumed()
    {
        // A termination signal stops every pass at its next layer, also one
        // that several threads share (none is left waiting at a barrier);
        // afterwards the model works as before.
        const QString text = m_cases[3].text;
        const EmbeddingVector before = m_model->encode({text}).first();
        // The interruption applies to every later pass until resume_embedding is called.
        interrupt_embedding();
        QVERIFY_THROWS_EXCEPTION(EmbeddingInterrupted, m_model->encode({text}));
        for (const int threads : {1, 2, 4}) {
            BertModel::set_forced_threads(threads);
            // Each forced thread count must still throw, so a pass shared by threads also stops.
            QVERIFY_THROWS_EXCEPTION(EmbeddingInterrupted, m_model->embed_ids({std::vector<int>(300, 1000)}));
        }
        BertModel::set_forced_threads(0);
        resume_embedding();
        const EmbeddingVector after = m_model->encode({text}).first();
        // After resuming, the same text gives exactly the bits it gave before the interruption.
        QVERIFY(std::memcmp(after.constData(), before.constData(), sizeof(float) * before.size()) == 0);
    }

    void embedIds_rejectsIdsOutsideTheModel()
    {
        // An id this model does not know, a negative id, a sequence of 513 ids and an empty
        // sequence must all be refused with EmbeddingError.
        QVERIFY_THROWS_EXCEPTION(EmbeddingError, m_model->embed_ids({{101, 30522, 102}}));
        QVERIFY_THROWS_EXCEPTION(EmbeddingError, m_model->embed_ids({{101, -1, 102}}));
        QVERIFY_THROWS_EXCEPTION(EmbeddingError, m_model->embed_ids({std::vector<int>(513, 1000)}));
        QVERIFY_THROWS_EXCEPTION(EmbeddingError, m_model->embed_ids({{}}));
    }
};

QTEST_GUILESS_MAIN(TestBertModel)
#include "tst_bert_model.moc"
