/*
 * These tests check every kernel set that bert_kernels::available() lists against double-precision
 * reference loops: the packed matrix product with bias and scaling, GELU, row softmax, and layer
 * normalisation with an optional residual. Data-driven tests get one row per kernel set through
 * add_kernel_rows, and fetch_kernels turns that row's index back into the set. Inputs are seeded
 * normal draws, so every run sees the same numbers. Leading dimensions wider than the rows let the
 * tests check that padding is never written. One test compares the exact bits of rows computed in
 * different groupings.
 */
#include "embeddings/bert_kernels.h"

#include <QTest>

#include <cmath>
#include <cstring>
#include <random>

using namespace pelorin;
using bert_kernels::Buffer;
using bert_kernels::Kernels;

// Every implementation of the encoder's arithmetic that this processor runs,
// against plain double-precision loops, on sizes that leave partial blocks
// and panels, and with each result's bits independent of the rows around it.
class TestBertKernels : public QObject
{
    Q_OBJECT

private:
    // A fixed seed gives the same buffer each run; the callers use distinct seeds so that a, w and
    // bias differ.
    static Buffer random_buffer(std::size_t n, unsigned seed, float spread = 1.0f)
    {
        std::mt19937 rng(seed);
        std::normal_distribution<float> normal(0.0f, spread);
        Buffer b(n);
        for (auto &v : b)
            v = normal(rng);
        return b;
    }

    static void add_kernel_rows()
    {
        // Rows store an index into available() rather than a pointer, so fetch_kernels needs
        // available() to list the sets in the same order on each call.
        QTest::addColumn<int>("kernels");
        const auto all = bert_kernels::available();
        for (std::size_t i = 0; i < all.size(); ++i)
            QTest::newRow(all[i]->name) << static_cast<int>(i);
    }

    static const Kernels &fetch_kernels()
    {
        QFETCH(int, kernels);
        return *bert_kernels::available()[static_cast<std::size_t>(kernels)];
    }

private Q_SLOTS:
    void available_endsWithTheBestAndAlwaysHasThePortableOne()
    {
        const auto all = bert_kernels::available();
        QVERIFY(!all.empty());
        // The portable set comes first and the one best() picks comes last.
        QCOMPARE(QByteArray(all.front()->name), QByteArray("generic"));
        QCOMPARE(all.back(), &bert_kernels::best());
    }

    void gemm_matchesPlainProductsOnAwkwardSizes_data() { add_kernel_rows(); }
    void gemm_matchesPlainProductsOnAwkwardSizes()
    {
        const Kernels &k = fetch_kernels();
        struct Size
        {
            int m, n, depth;
        };
        // Partial row blocks, partial and single panels, depths of one and of
        // more than one depth block.
        const Size sizes[] = {{1, 1, 1}, {1, 384, 384}, {5, 8, 7}, {13, 33, 32}, {16, 1152, 384}, {37, 100, 257},
            {12, 31, 600}, {25, 17, 1536}};
        for (const Size &s : sizes) {
            for (const bool by_rows : {true, false}) {
                // Three spare floats at the end of each row of a make gemm honour lda instead of
                // assuming tightly packed rows.
                const int lda = s.depth + 3;
                const Buffer a = random_buffer(static_cast<std::size_t>(s.m) * lda, 1);
                // With by_rows, w holds one row of depth weights per output, n rows in all;
                // otherwise it is depth rows of n columns. Either way each row carries five spare
                // floats.
                const int ldw = by_rows ? s.depth + 5 : s.n + 5;
                const Buffer w = random_buffer(static_cast<std::size_t>(by_rows ? s.n : s.depth) * ldw, 2);
                const Buffer bias = random_buffer(static_cast<std::size_t>(s.n), 3);
                // The packed size is asked of the kernel set, since each set may block the weights
                // differently.
                Buffer packed(bert_kernels::packed_size(k, s.n, s.depth));
                if (by_rows)
                    bert_kernels::pack_rows(k, w.data(), s.n, s.depth, ldw, packed.data());
                else
                    bert_kernels::pack_columns(k, w.data(), s.depth, s.n, ldw, packed.data());
                const int ldc = s.n + 2;
                // Pre-filling with -7 catches writes into the gaps. Because the expected value has
                // no -7 term, gemm must also overwrite c rather than add to it.
                Buffer c(static_cast<std::size_t>(s.m) * ldc, -7.0f);
                // The row layout runs with bias and alpha 1, the column layout with no bias and
                // alpha 0.25, so both the bias path and the scaling are exercised.
                const float alpha = by_rows ? 1.0f : 0.25f;
                k.gemm(a.data(), s.m, s.depth, lda, packed.data(), s.n, by_rows ? bias.data() : nullptr, alpha,
                    c.data(), ldc);
                for (int r = 0; r < s.m; ++r) {
                    for (int j = 0; j < s.n; ++j) {
                        double sum = 0.0;
                        for (int i = 0; i < s.depth; ++i) {
                            const float wv = by_rows ? w[static_cast<std::size_t>(j) * ldw + i]
                                                     : w[static_cast<std::size_t>(i) * ldw + j];
                            sum += static_cast<double>(a[static_cast<std::size_t>(r) * lda + i]) * wv;
                        }
                        const double expected = alpha * sum + (by_rows ? bias[static_cast<std::size_t>(j)] : 0.0);
                        const double got = c[static_cast<std::size_t>(r) * ldc + j];
                        // The allowed error grows with the root of the depth; for depth 1536 it is
                        // 1e-5 × (1 + 39.2), about 4e-4.
                        if (std::abs(got - expected) > 1e-5 * (1.0 + std::sqrt(s.depth)))
                            QFAIL(qPrintable(QStringLiteral("%1x%2x%3 at (%4, %5): %6 instead of %7")
                                                 .arg(s.m)
                                                 .arg(s.n)
                                                 .arg(s.depth)
                                                 .arg(r)
                                                 .arg(j)
                                                 .arg(got)
                                                 .arg(expected)));
                    }
                    // The gap between rows is never written.
                    for (int j = s.n; j < ldc; ++j)
                        QCOMPARE(c[static_cast<std::size_t>(r) * ldc + j], -7.0f);
                }
            }
        }
    }

    void gemm_givesEachRowTheSameBitsWhateverRowsSurroundIt_data() { add_kernel_rows(); }
    void gemm_givesEachRowTheSameBitsWhateverRowsSurroundIt()
    {
        const Kernels &k = fetch_kernels();
        const int n = 70, depth = 300;
        const Buffer a = random_buffer(static_cast<std::size_t>(40) * depth, 4);
        const Buffer w = random_buffer(static_cast<std::size_t>(n) * depth, 5);
        Buffer packed(bert_kernels::packed_size(k, n, depth));
        bert_kernels::pack_rows(k, w.data(), n, depth, depth, packed.data());
        Buffer all(static_cast<std::size_t>(40) * n);
        // All 40 rows are computed in one call as the reference for the sub-ranges below.
        k.gemm(a.data(), 40, depth, depth, packed.data(), n, nullptr, 1.0f, all.data(), n);
        // The same rows alone and in blocks of other sizes, at other offsets.
        for (const int first : {0, 1, 11, 23, 39}) {
            for (const int rows : {1, 3, 13}) {
                // The block is clipped at the last row; for example, first 39 with 13 rows gives m
                // = 1.
                const int m = std::min(rows, 40 - first);
                Buffer part(static_cast<std::size_t>(m) * n);
                k.gemm(a.data() + static_cast<std::size_t>(first) * depth, m, depth, depth, packed.data(), n, nullptr,
                    1.0f, part.data(), n);
                // memcmp demands identical bits rather than a tolerance, so a row's result may not
                // depend on which other rows share its block.
                QVERIFY(std::memcmp(
                            part.data(), all.data() + static_cast<std::size_t>(first) * n, sizeof(float) * part.size())
                    == 0);
            }
        }
    }

    void activations_matchPlainFormulas_data() { add_kernel_rows(); }
    void activations_matchPlainFormulas()
    {
        const Kernels &k = fetch_kernels();

        // GELU over the whole range the error function bends in, and beyond.
        Buffer x(2001 + 5);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = -10.0f + 0.01f * static_cast<float>(i);
        Buffer g = x;
        k.gelu(g.data(), g.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double v = x[i];
            const double expected = 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)));
            // The bound widens with |v|; at v = 10 it is 2.2e-5.
            QVERIFY2(std::abs(g[i] - expected) <= 2e-6 * (1.0 + std::abs(v)), qPrintable(QString::number(v)));
        }

        // Softmax rows of every width up to two vectors and more, with large
        // and very negative scores.
        for (const int cols : {1, 7, 16, 17, 33, 256, 257}) {
            // Four padding floats per row must come through unchanged. A spread of 20 gives scores
            // whose exponentials differ by many orders of magnitude.
            const int lds = cols + 4;
            Buffer s = random_buffer(static_cast<std::size_t>(3) * lds, 6, 20.0f);
            const Buffer before = s;
            k.softmax_rows(s.data(), 3, cols, lds);
            for (int r = 0; r < 3; ++r) {
                const float *in = before.data() + static_cast<std::size_t>(r) * lds;
                // The reference subtracts the row maximum before exponentiating, which gives the
                // same ratios without overflow.
                double top = in[0];
                for (int j = 1; j < cols; ++j)
                    top = std::max(top, static_cast<double>(in[j]));
                double sum = 0.0;
                for (int j = 0; j < cols; ++j)
                    sum += std::exp(in[j] - top);
                for (int j = 0; j < cols; ++j) {
                    const double expected = std::exp(in[j] - top) / sum;
                    QVERIFY(std::abs(s[static_cast<std::size_t>(r) * lds + j] - expected) <= 1e-6);
                }
                for (int j = cols; j < lds; ++j)
                    QCOMPARE(s[static_cast<std::size_t>(r) * lds + j], before[static_cast<std::size_t>(r) * lds + j]);
            }
        }

        // LayerNorm with and without a residual, on widths with tails.
        for (const int width : {5, 32, 384, 390}) {
            Buffer rows = random_buffer(static_cast<std::size_t>(4) * width, 7, 3.0f);
            const Buffer residual = random_buffer(rows.size(), 8);
            const Buffer gamma = random_buffer(static_cast<std::size_t>(width), 9);
            const Buffer beta = random_buffer(static_cast<std::size_t>(width), 10);
            for (const bool with_residual : {false, true}) {
                // Each residual case starts from an untouched copy, because add_layer_norm
                // overwrites its rows in place.
                Buffer out = rows;
                k.add_layer_norm(
                    out.data(), with_residual ? residual.data() : nullptr, 4, width, gamma.data(), beta.data(), 1e-12f);
                for (int r = 0; r < 4; ++r) {
                    std::vector<double> v(static_cast<std::size_t>(width));
                    double mean = 0.0;
                    for (int i = 0; i < width; ++i) {
                        const std::size_t at = static_cast<std::size_t>(r) * width + i;
                        v[static_cast<std::size_t>(i)] = rows[at] + (with_residual ? residual[at] : 0.0f);
                        mean += v[static_cast<std::size_t>(i)];
                    }
                    mean /= width;
                    double variance = 0.0;
                    for (const double e : v)
                        variance += (e - mean) * (e - mean);
                    // This is the population variance, divided by width rather than width - 1.
                    variance /= width;
                    for (int i = 0; i < width; ++i) {
                        const double expected = (v[static_cast<std::size_t>(i)] - mean) / std::sqrt(variance + 1e-12)
                                * gamma[static_cast<std::size_t>(i)]
                            + beta[static_cast<std::size_t>(i)];
                        QVERIFY(std::abs(out[static_cast<std::size_t>(r) * width + i] - expected)
                            <= 1e-5 * (1.0 + std::abs(expected)));
                    }
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestBertKernels)
#include "tst_bert_kernels.moc"
