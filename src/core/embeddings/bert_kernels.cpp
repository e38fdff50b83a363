/*
 * Provides the numeric kernels of a BERT encoder: a matrix product with optional scale and bias,
 * GELU, row softmax, and residual-plus-layer-norm. There is a portable version and, on x86-64 with
 * GCC or Clang, AVX2 and AVX-512 versions chosen from the processor's features. Each version is a
 * Kernels table, and best() picks the widest one the processor runs. The right-hand side of a
 * product must first be packed with pack_rows or pack_columns using the same table, because its
 * panel width sets the layout. run_blocks then walks chunks of left-hand rows, panels and row
 * blocks, calling a block kernel instantiated for each row count.
 */
#include "embeddings/bert_kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Set only where the target attributes, immintrin.h and __builtin_cpu_supports used below are
// available; elsewhere only the portable table exists.
#define PELORIN_X86_KERNELS 1
#include <immintrin.h>
#if !defined(__clang__)
// GCC 12 takes the deliberately undefined vectors inside the AVX-512
// intrinsics for uninitialised variables.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif

namespace pelorin::bert_kernels {

namespace {

// The constants shared by every implementation, so that they differ only in
// the width of their vectors and the fusing of multiply and add.
constexpr float LOG2E = 1.44269504088896341f;
// ln 2 is split in two so that n·ln2 is subtracted from x in two steps, keeping the low bits of
// the remainder r.
constexpr float LN2_HI = 0.693359375f;
constexpr float LN2_LO = -2.12194440e-4f;
// Clamping x here keeps n = round(x·log2e) within −126..127, so n + 127 stays within 1..254 and
// the exponent bits built from it form a normal float. For example, −87·1.4427 ≈ −125.5 rounds to
// −126, and 88·1.4427 ≈ 126.96 rounds to 127.
constexpr float EXP_MIN = -87.0f;
constexpr float EXP_MAX = 88.0f;
// Coefficients of P in exp(r) ≈ 1 + r + r²·P(r), highest power first for Horner's rule.
constexpr float EXP_P[]
    = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f, 4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};
// erf(x) = x * P(x^2) / Q(x^2) on [-4, 4], within 5e-7 of the true value.
constexpr float ERF_CLAMP = 4.0f;
// Numerator terms in z², highest power first; the odd factor z is applied after the division.
constexpr float ERF_P[] = {-2.72614225801306e-10f, 2.77068142495902e-08f, -2.10102402082508e-06f,
    -5.69250639462346e-05f, -7.34990630326855e-04f, -2.95459980854025e-03f, -1.60960333262415e-02f};
// Denominator terms in z², also highest power first.
constexpr float ERF_Q[] = {-1.45660718464996e-05f, -2.13374055278905e-04f, -1.68282697438203e-03f,
    -7.37332916720468e-03f, -1.42647390514189e-02f};
constexpr float INV_SQRT2 = 0.70710678118654752440f;

// Rounds up: 100 columns in panels of 16 give 7 panels, and the last one holds 4 columns.
int panels_of(int n, int width)
{
    return (n + width - 1) / width;
}

// Rows split into as few blocks of at most max_rows as possible, of equal
// size but for one row, so that no block is left nearly empty.
struct RowSplit
{
    // With m = 14 and max_rows = 6: blocks = 3, base = 4 and extra = 2, so the blocks take 5, 5
    // and 4 rows rather than 6, 6 and 2. When m = 0 there are no blocks, and the guards avoid
    // dividing by zero.
    RowSplit(int m, int max_rows)
        : blocks((m + max_rows - 1) / max_rows)
        , base(blocks ? m / blocks : 0)
        , extra(blocks ? m % blocks : 0)
    {
    }
    // The first extra blocks each take one row more than base.
    int rows(int block) const { return base + (block < extra ? 1 : 0); }
    int blocks, base, extra;
};

// The left-hand side's bytes that one chunk of rows may take.
constexpr int CHUNK_BYTES = 1 << 20;

// How far ahead, in rows of 32 floats, the vector kernels prefetch a panel.
constexpr int PREFETCH_ROWS = 32;

// A kernel for blocks of R rows against one panel of NR columns.
using BlockKernel = void (*)(
    const float *a, int k, int lda, const float *b, int cols, const float *bias, float alpha, float *c, int ldc);

// Expands 0..MR−1 into Block<1>::run … Block<MR>::run, so entry r−1 is a kernel whose row loops
// are unrolled for exactly r rows.
template<template<int> class Block, int... R>
constexpr std::array<BlockKernel, sizeof...(R)> block_kernels(std::integer_sequence<int, R...>)
{
    return {&Block<R + 1>::run...};
}

// The product in chunks of rows whose left-hand side stays in the
// second-level cache: each panel against the chunk's rows in blocks of at
// most MR, where blocks[r - 1] handles blocks of r rows.
template<int MR, int NR>
void run_blocks(const std::array<BlockKernel, MR> &blocks, const float *a, int m, int k, int lda, const float *packed,
    int n, const float *bias, float alpha, float *c, int ldc)
{
    // Rows per chunk so that chunk·k floats fit in CHUNK_BYTES, rounded down to a multiple of MR
    // but never below MR. With k = 384 and MR = 6: 1048576 / 1536 = 682, rounded down to 678. A
    // very long k still gets MR rows.
    const int chunk = std::max(MR, CHUNK_BYTES / (std::max(k, 1) * static_cast<int>(sizeof(float))) / MR * MR);
    for (int r0 = 0; r0 < m; r0 += chunk) {
        const RowSplit split(std::min(chunk, m - r0), MR);
        // Panels run inside the chunk loop, so the chunk's rows of a stay cached while each panel
        // streams past them once per chunk.
        for (int p = 0; p < panels_of(n, NR); ++p) {
            const int col = p * NR;
            const int cols = std::min(NR, n - col);
            // Each panel occupies k·NR floats, the layout the pack functions write when their
            // table's panel width equals NR.
            const float *b = packed + static_cast<std::size_t>(p) * k * NR;
            // The bias is indexed by output column, so it is offset to the panel's first column.
            const float *pb = bias ? bias + col : nullptr;
            for (int block = 0, r = r0; block < split.blocks; ++block) {
                const int rows = split.rows(block);
                // rows lies between 1 and MR, because RowSplit never makes a block empty or larger
                // than MR.
                blocks[static_cast<std::size_t>(rows - 1)](a + static_cast<std::size_t>(r) * lda, k, lda, b, cols, pb,
                    alpha, c + static_cast<std::size_t>(r) * ldc + col, ldc);
                r += rows;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Portable implementation: plain loops over small blocks.

constexpr int GENERIC_MR = 4;
constexpr int GENERIC_NR = 8;

// Accumulates all GENERIC_NR columns even for a partial panel, whose padding is zero, and writes
// only the first cols of them.
template<int R> struct GenericBlock
{
    static void run(
        const float *a, int k, int lda, const float *b, int cols, const float *bias, float alpha, float *c, int ldc)
    {
        float acc[R][GENERIC_NR] = {};
        for (int kk = 0; kk < k; ++kk) {
            const float *brow = b + static_cast<std::size_t>(kk) * GENERIC_NR;
            for (int r = 0; r < R; ++r) {
                const float av = a[static_cast<std::size_t>(r) * lda + kk];
                for (int j = 0; j < GENERIC_NR; ++j)
                    acc[r][j] += av * brow[j];
            }
        }
        // Scaling comes before the bias, so the result is alpha·(a·b) + bias; the multiply is
        // skipped when alpha is 1.
        for (int r = 0; r < R; ++r)
            for (int j = 0; j < cols; ++j) {
                float v = acc[r][j];
                if (alpha != 1.0f)
                    v *= alpha;
                if (bias)
                    v += bias[j];
                c[static_cast<std::size_t>(r) * ldc + j] = v;
            }
    }
};

void generic_gemm(const float *a, int m, int k, int lda, const float *packed, int n, const float *bias, float alpha,
    float *c, int ldc)
{
    static constexpr auto blocks = block_kernels<GenericBlock>(std::make_integer_sequence<int, GENERIC_MR>());
    run_blocks<GENERIC_MR, GENERIC_NR>(blocks, a, m, k, lda, packed, n, bias, alpha, c, ldc);
}

// Uses the library's erf rather than the clamped rational approximation of the vector versions.
void generic_gelu(float *x, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * INV_SQRT2));
}

// Rows are lds apart, so a row can be a slice of a wider buffer; only the first cols entries are
// touched.
void generic_softmax_rows(float *s, int rows, int cols, int lds)
{
    for (int r = 0; r < rows; ++r) {
        float *row = s + static_cast<std::size_t>(r) * lds;
        // Subtracting the row maximum keeps every exp argument at or below 0, so nothing
        // overflows, and the largest entry becomes 1. Example: [1, 2, 3] becomes 0.135, 0.368 and
        // 1, which sum to 1.503, giving results 0.090, 0.245 and 0.665.
        const float top = *std::max_element(row, row + cols);
        float sum = 0.0f;
        for (int j = 0; j < cols; ++j) {
            row[j] = std::exp(row[j] - top);
            sum += row[j];
        }
        // One reciprocal, then a multiply per entry instead of a division per entry.
        const float inv = 1.0f / sum;
        for (int j = 0; j < cols; ++j)
            row[j] *= inv;
    }
}

// Rows are contiguous with stride width, unlike the softmax. gamma and beta hold width entries
// each, shared by every row.
void generic_add_layer_norm(
    float *x, const float *residual, int rows, int width, const float *gamma, const float *beta, float eps)
{
    for (int r = 0; r < rows; ++r) {
        float *row = x + static_cast<std::size_t>(r) * width;
        // The residual is added into x before the statistics are taken, so x is both input and
        // output and keeps the sum.
        if (residual) {
            const float *res = residual + static_cast<std::size_t>(r) * width;
            for (int i = 0; i < width; ++i)
                row[i] += res[i];
        }
        float sum = 0.0f;
        for (int i = 0; i < width; ++i)
            sum += row[i];
        // The mean comes first, then the squared deviations in a second pass. Example: [1, 2, 3,
        // 4] has mean 2.5 and variance (2.25 + 0.25 + 0.25 + 2.25) / 4 = 1.25, so inv ≈ 0.894 with
        // a tiny eps.
        const float mean = sum / static_cast<float>(width);
        float squares = 0.0f;
        for (int i = 0; i < width; ++i)
            squares += (row[i] - mean) * (row[i] - mean);
        // eps is added before the square root, so a constant row with variance 0 gives 1/sqrt(eps)
        // instead of a division by zero.
        const float inv = 1.0f / std::sqrt(squares / static_cast<float>(width) + eps);
        for (int i = 0; i < width; ++i)
            row[i] = (row[i] - mean) * inv * gamma[i] + beta[i];
    }
}

// available() lists this table first, so every processor has at least it.
const Kernels GENERIC
    = {"generic", GENERIC_NR, generic_gemm, generic_gelu, generic_softmax_rows, generic_add_layer_norm};

#ifdef PELORIN_X86_KERNELS

// ---------------------------------------------------------------------------
// AVX2 with FMA: 6 x 16 blocks in twelve 8-float accumulators.

#define PELORIN_AVX2 __attribute__((target("avx2,fma")))

constexpr int AVX2_MR = 6;
constexpr int AVX2_NR = 16;

// Lane i is all ones when i < count: a count of 3 sets lanes 0–2, a count of 0 or less sets none,
// and 8 or more sets all. The masked loads and stores use it to stay inside a partial tail.
PELORIN_AVX2 inline __m256i avx2_tail_mask(int count)
{
    alignas(32) static const int ramp[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_load_si256(reinterpret_cast<const __m256i *>(ramp)));
}

template<int R> struct Avx2Block
{
    static PELORIN_AVX2 void run(
        const float *a, int k, int lda, const float *b, int cols, const float *bias, float alpha, float *c, int ldc)
    {
        // Two 8-float accumulators per row cover the 16 panel columns.
        __m256 acc[R][2];
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r)
            acc[r][0] = acc[r][1] = _mm256_setzero_ps();
        for (int kk = 0; kk < k; ++kk) {
            // Looks 2 × PREFETCH_ROWS rows ahead because an AVX2 panel row is 16 floats, half an
            // AVX-512 row. Both therefore prefetch the same distance: 64 rows × 64 bytes = 4096
            // bytes.
            _mm_prefetch(reinterpret_cast<const char *>(b + static_cast<std::size_t>(kk + 2 * PREFETCH_ROWS) * AVX2_NR),
                _MM_HINT_T0);
            // Aligned loads: the packed buffer must start on a 32-byte boundary. Each panel row is
            // 64 bytes, so every row then stays aligned.
            const __m256 b0 = _mm256_load_ps(b + static_cast<std::size_t>(kk) * AVX2_NR);
            const __m256 b1 = _mm256_load_ps(b + static_cast<std::size_t>(kk) * AVX2_NR + 8);
#pragma GCC unroll 16
            for (int r = 0; r < R; ++r) {
                // Broadcasts one element of a to all eight lanes; a needs no packing or alignment.
                const __m256 av = _mm256_broadcast_ss(a + static_cast<std::size_t>(r) * lda + kk);
                acc[r][0] = _mm256_fmadd_ps(av, b0, acc[r][0]);
                acc[r][1] = _mm256_fmadd_ps(av, b1, acc[r][1]);
            }
        }
        const __m256 scale = _mm256_set1_ps(alpha);
        const __m256i m0 = avx2_tail_mask(cols);
        // For a panel of 12 columns, m0 covers 8 lanes and m1 covers 4. When cols is 8 or less, m1
        // is empty and the second half is neither loaded nor stored.
        const __m256i m1 = avx2_tail_mask(cols - 8);
        // Masked bias loads keep a partial last panel from reading past the end of the bias.
        const __m256 bias0 = bias ? _mm256_maskload_ps(bias, m0) : _mm256_setzero_ps();
        const __m256 bias1 = bias ? _mm256_maskload_ps(bias + 8, m1) : _mm256_setzero_ps();
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            __m256 v0 = acc[r][0];
            __m256 v1 = acc[r][1];
            if (alpha != 1.0f) {
                v0 = _mm256_mul_ps(v0, scale);
                v1 = _mm256_mul_ps(v1, scale);
            }
            if (bias) {
                v0 = _mm256_add_ps(v0, bias0);
                v1 = _mm256_add_ps(v1, bias1);
            }
            float *cr = c + static_cast<std::size_t>(r) * ldc;
            // A full panel uses unaligned stores, since rows of c need no alignment; only a
            // partial panel needs the masks.
            if (cols == AVX2_NR) {
                _mm256_storeu_ps(cr, v0);
                _mm256_storeu_ps(cr + 8, v1);
            } else {
                _mm256_maskstore_ps(cr, m0, v0);
                _mm256_maskstore_ps(cr + 8, m1, v1);
            }
        }
    }
};

void avx2_gemm(const float *a, int m, int k, int lda, const float *packed, int n, const float *bias, float alpha,
    float *c, int ldc)
{
    static constexpr auto blocks = block_kernels<Avx2Block>(std::make_integer_sequence<int, AVX2_MR>());
    run_blocks<AVX2_MR, AVX2_NR>(blocks, a, m, k, lda, packed, n, bias, alpha, c, ldc);
}

// Folds the 8 lanes to 4, then 2, then 1, adding at each step.
PELORIN_AVX2 inline float avx2_sum(__m256 v)
{
    const __m128 lo = _mm256_castps256_ps128(v);
    const __m128 hi = _mm256_extractf128_ps(v, 1);
    __m128 s = _mm_add_ps(lo, hi);
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}

// Same folding as avx2_sum, taking the maximum instead of the sum.
PELORIN_AVX2 inline float avx2_max(__m256 v)
{
    const __m128 lo = _mm256_castps256_ps128(v);
    const __m128 hi = _mm256_extractf128_ps(v, 1);
    __m128 s = _mm_max_ps(lo, hi);
    s = _mm_max_ps(s, _mm_movehl_ps(s, s));
    s = _mm_max_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}

// Computes exp(x) as 2^n · exp(r) with n = round(x·log2e) and r = x − n·ln2, so the polynomial
// only has to fit small r. Example: x = 1 gives n = 1 and r ≈ 0.3069; exp(r) ≈ 1.3591, and times 2
// that is ≈ 2.718.
PELORIN_AVX2 inline __m256 avx2_exp(__m256 x)
{
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(EXP_MIN)), _mm256_set1_ps(EXP_MAX));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(LOG2E)), _MM_FROUND_TO_NEAREST_INT);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(LN2_HI), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(LN2_LO), r);
    __m256 y = _mm256_set1_ps(EXP_P[0]);
    for (int i = 1; i < 6; ++i)
        y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(EXP_P[i]));
    // exp(r) ≈ 1 + r + r²·P(r), where P was evaluated just above.
    y = _mm256_fmadd_ps(y, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    // Builds 2^n directly as a float by putting n + 127 into the exponent field, bits 23 and up.
    const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(y, _mm256_castsi256_ps(bits));
}

PELORIN_AVX2 inline __m256 avx2_gelu8(__m256 x)
{
    // GELU(x) = 0.5·x·(1 + erf(x/√2)), so z is the erf argument.
    __m256 z = _mm256_mul_ps(x, _mm256_set1_ps(INV_SQRT2));
    // Past ±4 the input is held at ±4, where erf is already ±1 to float precision.
    z = _mm256_min_ps(_mm256_max_ps(z, _mm256_set1_ps(-ERF_CLAMP)), _mm256_set1_ps(ERF_CLAMP));
    const __m256 z2 = _mm256_mul_ps(z, z);
    __m256 p = _mm256_set1_ps(ERF_P[0]);
    for (int i = 1; i < 7; ++i)
        p = _mm256_fmadd_ps(p, z2, _mm256_set1_ps(ERF_P[i]));
    __m256 q = _mm256_set1_ps(ERF_Q[0]);
    for (int i = 1; i < 5; ++i)
        q = _mm256_fmadd_ps(q, z2, _mm256_set1_ps(ERF_Q[i]));
    // erf ≈ z·P(z²)/Q(z²).
    const __m256 erf = _mm256_div_ps(_mm256_mul_ps(z, p), q);
    const __m256 half = _mm256_set1_ps(0.5f);
    return _mm256_mul_ps(_mm256_mul_ps(half, x), _mm256_add_ps(_mm256_set1_ps(1.0f), erf));
}

PELORIN_AVX2 void avx2_gelu(float *x, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(x + i, avx2_gelu8(_mm256_loadu_ps(x + i)));
    // Up to seven leftover elements go through one masked load and store, so the array needs no
    // padding.
    if (i < count) {
        const __m256i mask = avx2_tail_mask(static_cast<int>(count - i));
        _mm256_maskstore_ps(x + i, mask, avx2_gelu8(_mm256_maskload_ps(x + i, mask)));
    }
}

PELORIN_AVX2 void avx2_softmax_rows(float *s, int rows, int cols, int lds)
{
    // whole is the largest multiple of 8 not above cols. cols = 20 gives whole = 16 and a 4-lane
    // tail; cols = 16 gives an empty tail and skips the tail branches.
    const int whole = cols / 8 * 8;
    const __m256i tail = avx2_tail_mask(cols - whole);
    for (int r = 0; r < rows; ++r) {
        float *row = s + static_cast<std::size_t>(r) * lds;
        __m256 top = _mm256_set1_ps(-INFINITY);
        for (int j = 0; j < whole; j += 8)
            top = _mm256_max_ps(top, _mm256_loadu_ps(row + j));
        // Lanes outside the tail become −∞ so they cannot raise the maximum; the masked load alone
        // would give them 0.
        if (whole < cols)
            top = _mm256_max_ps(top,
                _mm256_blendv_ps(
                    _mm256_set1_ps(-INFINITY), _mm256_maskload_ps(row + whole, tail), _mm256_castsi256_ps(tail)));
        const __m256 m = _mm256_set1_ps(avx2_max(top));
        __m256 sum = _mm256_setzero_ps();
        for (int j = 0; j < whole; j += 8) {
            const __m256 e = avx2_exp(_mm256_sub_ps(_mm256_loadu_ps(row + j), m));
            _mm256_storeu_ps(row + j, e);
            sum = _mm256_add_ps(sum, e);
        }
        if (whole < cols) {
            // The AND clears lanes outside the tail, which would otherwise hold exp(0 − max) and
            // enter the sum.
            const __m256 e = _mm256_and_ps(
                avx2_exp(_mm256_sub_ps(_mm256_maskload_ps(row + whole, tail), m)), _mm256_castsi256_ps(tail));
            _mm256_maskstore_ps(row + whole, tail, e);
            sum = _mm256_add_ps(sum, e);
        }
        // A third pass rescales the stored exponentials.
        const __m256 inv = _mm256_set1_ps(1.0f / avx2_sum(sum));
        for (int j = 0; j < whole; j += 8)
            _mm256_storeu_ps(row + j, _mm256_mul_ps(_mm256_loadu_ps(row + j), inv));
        if (whole < cols)
            _mm256_maskstore_ps(row + whole, tail, _mm256_mul_ps(_mm256_maskload_ps(row + whole, tail), inv));
    }
}

PELORIN_AVX2 void avx2_add_layer_norm(
    float *x, const float *residual, int rows, int width, const float *gamma, const float *beta, float eps)
{
    // Same whole-plus-tail split as the softmax, in lanes of 8.
    const int whole = width / 8 * 8;
    const __m256i tail = avx2_tail_mask(width - whole);
    const __m256 w = _mm256_set1_ps(static_cast<float>(width));
    for (int r = 0; r < rows; ++r) {
        float *row = x + static_cast<std::size_t>(r) * width;
        const float *res = residual ? residual + static_cast<std::size_t>(r) * width : nullptr;
        __m256 sum = _mm256_setzero_ps();
        for (int i = 0; i < whole; i += 8) {
            __m256 v = _mm256_loadu_ps(row + i);
            // The sum is written back only when there is a residual, because the later passes
            // reread x from memory.
            if (res) {
                v = _mm256_add_ps(v, _mm256_loadu_ps(res + i));
                _mm256_storeu_ps(row + i, v);
            }
            sum = _mm256_add_ps(sum, v);
        }
        if (whole < width) {
            __m256 v = _mm256_maskload_ps(row + whole, tail);
            if (res) {
                v = _mm256_add_ps(v, _mm256_maskload_ps(res + whole, tail));
                _mm256_maskstore_ps(row + whole, tail, v);
            }
            sum = _mm256_add_ps(sum, v);
        }
        const __m256 mean = _mm256_div_ps(_mm256_set1_ps(avx2_sum(sum)), w);
        __m256 squares = _mm256_setzero_ps();
        for (int i = 0; i < whole; i += 8) {
            const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(row + i), mean);
            squares = _mm256_fmadd_ps(d, d, squares);
        }
        if (whole < width) {
            // Masked-load lanes hold 0, and 0 − mean is not 0, so the AND keeps them out of the
            // sum of squares.
            const __m256 d
                = _mm256_and_ps(_mm256_sub_ps(_mm256_maskload_ps(row + whole, tail), mean), _mm256_castsi256_ps(tail));
            squares = _mm256_fmadd_ps(d, d, squares);
        }
        // The variance divides by width, not width − 1.
        const float variance = avx2_sum(squares) / static_cast<float>(width);
        const __m256 inv = _mm256_set1_ps(1.0f / std::sqrt(variance + eps));
        for (int i = 0; i < whole; i += 8) {
            const __m256 d = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(row + i), mean), inv);
            _mm256_storeu_ps(row + i, _mm256_fmadd_ps(d, _mm256_loadu_ps(gamma + i), _mm256_loadu_ps(beta + i)));
        }
        if (whole < width) {
            const __m256 d = _mm256_mul_ps(_mm256_sub_ps(_mm256_maskload_ps(row + whole, tail), mean), inv);
            _mm256_maskstore_ps(row + whole, tail,
                _mm256_fmadd_ps(d, _mm256_maskload_ps(gamma + whole, tail), _mm256_maskload_ps(beta + whole, tail)));
        }
    }
}

const Kernels AVX2 = {"avx2-fma", AVX2_NR, avx2_gemm, avx2_gelu, avx2_softmax_rows, avx2_add_layer_norm};

// ---------------------------------------------------------------------------
// AVX-512: 12 x 32 blocks in twenty-four 16-float accumulators.

#define PELORIN_AVX512 __attribute__((target("avx512f,avx2,fma")))

constexpr int AVX512_MR = 12;
constexpr int AVX512_NR = 32;

PELORIN_AVX512 inline __mmask16 avx512_tail_mask(int count)
{
    // Sets the lowest count bits: a count of 5 gives 0x1F. Counts of 0 or less and of 16 or more
    // are handled first, so the shift stays below 16.
    return count >= 16 ? __mmask16(0xFFFF) : count <= 0 ? __mmask16(0) : __mmask16((1u << count) - 1u);
}

// One block of R rows against one panel.
template<int R> struct Avx512Block
{
    static PELORIN_AVX512 void run(
        const float *a, int k, int lda, const float *b, int cols, const float *bias, float alpha, float *c, int ldc)
    {
        const __mmask16 m0 = avx512_tail_mask(cols);
        // When cols is 16 or less, m1 is empty and the upper 16 lanes are neither loaded from the
        // bias nor stored. Every store below is masked, full panels included.
        const __mmask16 m1 = avx512_tail_mask(cols - 16);
        __m512 acc[R][2];
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r)
            acc[r][0] = acc[r][1] = _mm512_setzero_ps();
        for (int kk = 0; kk < k; ++kk) {
            // Rows of the panel ahead: with few rows to a block, the panel
            // streams from memory faster than the processor fetches it
            // unasked (prefetches never fault, even past the end).
            const char *ahead
                = reinterpret_cast<const char *>(b + static_cast<std::size_t>(kk + PREFETCH_ROWS) * AVX512_NR);
            _mm_prefetch(ahead, _MM_HINT_T0);
            // An AVX-512 panel row spans two 64-byte cache lines, so both are prefetched.
            _mm_prefetch(ahead + 64, _MM_HINT_T0);
            // Aligned loads: the packed buffer must start on a 64-byte boundary. Each panel row is
            // 128 bytes, so every row stays aligned.
            const __m512 b0 = _mm512_load_ps(b + static_cast<std::size_t>(kk) * AVX512_NR);
            const __m512 b1 = _mm512_load_ps(b + static_cast<std::size_t>(kk) * AVX512_NR + 16);
#pragma GCC unroll 16
            for (int r = 0; r < R; ++r) {
                const __m512 av = _mm512_set1_ps(a[static_cast<std::size_t>(r) * lda + kk]);
                acc[r][0] = _mm512_fmadd_ps(av, b0, acc[r][0]);
                acc[r][1] = _mm512_fmadd_ps(av, b1, acc[r][1]);
            }
        }
        const __m512 scale = _mm512_set1_ps(alpha);
        const __m512 bias0 = bias ? _mm512_maskz_loadu_ps(m0, bias) : _mm512_setzero_ps();
        const __m512 bias1 = bias ? _mm512_maskz_loadu_ps(m1, bias + 16) : _mm512_setzero_ps();
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            __m512 v0 = acc[r][0];
            __m512 v1 = acc[r][1];
            if (alpha != 1.0f) {
                v0 = _mm512_mul_ps(v0, scale);
                v1 = _mm512_mul_ps(v1, scale);
            }
            if (bias) {
                v0 = _mm512_add_ps(v0, bias0);
                v1 = _mm512_add_ps(v1, bias1);
            }
            float *cr = c + static_cast<std::size_t>(r) * ldc;
            _mm512_mask_storeu_ps(cr, m0, v0);
            _mm512_mask_storeu_ps(cr + 16, m1, v1);
        }
    }
};

void avx512_gemm(const float *a, int m, int k, int lda, const float *packed, int n, const float *bias, float alpha,
    float *c, int ldc)
{
    static constexpr auto blocks = block_kernels<Avx512Block>(std::make_integer_sequence<int, AVX512_MR>());
    run_blocks<AVX512_MR, AVX512_NR>(blocks, a, m, k, lda, packed, n, bias, alpha, c, ldc);
}

// Same range reduction, polynomial and exponent construction as avx2_exp, on 16 lanes.
PELORIN_AVX512 inline __m512 avx512_exp(__m512 x)
{
    x = _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(EXP_MIN)), _mm512_set1_ps(EXP_MAX));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(LOG2E)), _MM_FROUND_TO_NEAREST_INT);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(LN2_HI), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(LN2_LO), r);
    __m512 y = _mm512_set1_ps(EXP_P[0]);
    for (int i = 1; i < 6; ++i)
        y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(EXP_P[i]));
    y = _mm512_fmadd_ps(y, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    const __m512i bits = _mm512_slli_epi32(_mm512_add_epi32(_mm512_cvtps_epi32(n), _mm512_set1_epi32(127)), 23);
    return _mm512_mul_ps(y, _mm512_castsi512_ps(bits));
}

// Same clamped rational erf as avx2_gelu8, on 16 lanes.
PELORIN_AVX512 inline __m512 avx512_gelu16(__m512 x)
{
    __m512 z = _mm512_mul_ps(x, _mm512_set1_ps(INV_SQRT2));
    z = _mm512_min_ps(_mm512_max_ps(z, _mm512_set1_ps(-ERF_CLAMP)), _mm512_set1_ps(ERF_CLAMP));
    const __m512 z2 = _mm512_mul_ps(z, z);
    __m512 p = _mm512_set1_ps(ERF_P[0]);
    for (int i = 1; i < 7; ++i)
        p = _mm512_fmadd_ps(p, z2, _mm512_set1_ps(ERF_P[i]));
    __m512 q = _mm512_set1_ps(ERF_Q[0]);
    for (int i = 1; i < 5; ++i)
        q = _mm512_fmadd_ps(q, z2, _mm512_set1_ps(ERF_Q[i]));
    const __m512 erf = _mm512_div_ps(_mm512_mul_ps(z, p), q);
    const __m512 half = _mm512_set1_ps(0.5f);
    return _mm512_mul_ps(_mm512_mul_ps(half, x), _mm512_add_ps(_mm512_set1_ps(1.0f), erf));
}

PELORIN_AVX512 void avx512_gelu(float *x, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16)
        _mm512_storeu_ps(x + i, avx512_gelu16(_mm512_loadu_ps(x + i)));
    if (i < count) {
        const __mmask16 mask = avx512_tail_mask(static_cast<int>(count - i));
        _mm512_mask_storeu_ps(x + i, mask, avx512_gelu16(_mm512_maskz_loadu_ps(mask, x + i)));
    }
}

PELORIN_AVX512 void avx512_softmax_rows(float *s, int rows, int cols, int lds)
{
    // Same split as the AVX2 version in lanes of 16; tail is nonzero only when cols is not a
    // multiple of 16.
    const int whole = cols / 16 * 16;
    const __mmask16 tail = avx512_tail_mask(cols - whole);
    for (int r = 0; r < rows; ++r) {
        float *row = s + static_cast<std::size_t>(r) * lds;
        __m512 top = _mm512_set1_ps(-INFINITY);
        for (int j = 0; j < whole; j += 16)
            top = _mm512_max_ps(top, _mm512_loadu_ps(row + j));
        if (tail)
            top = _mm512_mask_max_ps(top, tail, top, _mm512_maskz_loadu_ps(tail, row + whole));
        const __m512 m = _mm512_set1_ps(_mm512_reduce_max_ps(top));
        __m512 sum = _mm512_setzero_ps();
        for (int j = 0; j < whole; j += 16) {
            const __m512 e = avx512_exp(_mm512_sub_ps(_mm512_loadu_ps(row + j), m));
            _mm512_storeu_ps(row + j, e);
            sum = _mm512_add_ps(sum, e);
        }
        if (tail) {
            // maskz_mov zeroes the lanes outside the tail before they reach the sum.
            const __m512 e
                = _mm512_maskz_mov_ps(tail, avx512_exp(_mm512_sub_ps(_mm512_maskz_loadu_ps(tail, row + whole), m)));
            _mm512_mask_storeu_ps(row + whole, tail, e);
            sum = _mm512_add_ps(sum, e);
        }
        const __m512 inv = _mm512_set1_ps(1.0f / _mm512_reduce_add_ps(sum));
        for (int j = 0; j < whole; j += 16)
            _mm512_storeu_ps(row + j, _mm512_mul_ps(_mm512_loadu_ps(row + j), inv));
        if (tail)
            _mm512_mask_storeu_ps(row + whole, tail, _mm512_mul_ps(_mm512_maskz_loadu_ps(tail, row + whole), inv));
    }
}

PELORIN_AVX512 void avx512_add_layer_norm(
    float *x, const float *residual, int rows, int width, const float *gamma, const float *beta, float eps)
{
    const int whole = width / 16 * 16;
    const __mmask16 tail = avx512_tail_mask(width - whole);
    const __m512 w = _mm512_set1_ps(static_cast<float>(width));
    for (int r = 0; r < rows; ++r) {
        float *row = x + static_cast<std::size_t>(r) * width;
        const float *res = residual ? residual + static_cast<std::size_t>(r) * width : nullptr;
        __m512 sum = _mm512_setzero_ps();
        for (int i = 0; i < whole; i += 16) {
            __m512 v = _mm512_loadu_ps(row + i);
            if (res) {
                v = _mm512_add_ps(v, _mm512_loadu_ps(res + i));
                _mm512_storeu_ps(row + i, v);
            }
            sum = _mm512_add_ps(sum, v);
        }
        if (tail) {
            __m512 v = _mm512_maskz_loadu_ps(tail, row + whole);
            if (res) {
                v = _mm512_add_ps(v, _mm512_maskz_loadu_ps(tail, res + whole));
                _mm512_mask_storeu_ps(row + whole, tail, v);
            }
            sum = _mm512_add_ps(sum, v);
        }
        const __m512 mean = _mm512_div_ps(_mm512_set1_ps(_mm512_reduce_add_ps(sum)), w);
        __m512 squares = _mm512_setzero_ps();
        for (int i = 0; i < whole; i += 16) {
            const __m512 d = _mm512_sub_ps(_mm512_loadu_ps(row + i), mean);
            squares = _mm512_fmadd_ps(d, d, squares);
        }
        if (tail) {
            // maskz_sub leaves 0 in lanes outside the tail, keeping them out of the sum of
            // squares.
            const __m512 d = _mm512_maskz_sub_ps(tail, _mm512_maskz_loadu_ps(tail, row + whole), mean);
            squares = _mm512_fmadd_ps(d, d, squares);
        }
        const float variance = _mm512_reduce_add_ps(squares) / static_cast<float>(width);
        const __m512 inv = _mm512_set1_ps(1.0f / std::sqrt(variance + eps));
        for (int i = 0; i < whole; i += 16) {
            const __m512 d = _mm512_mul_ps(_mm512_sub_ps(_mm512_loadu_ps(row + i), mean), inv);
            _mm512_storeu_ps(row + i, _mm512_fmadd_ps(d, _mm512_loadu_ps(gamma + i), _mm512_loadu_ps(beta + i)));
        }
        if (tail) {
            const __m512 d = _mm512_mul_ps(_mm512_sub_ps(_mm512_maskz_loadu_ps(tail, row + whole), mean), inv);
            _mm512_mask_storeu_ps(row + whole, tail,
                _mm512_fmadd_ps(
                    d, _mm512_maskz_loadu_ps(tail, gamma + whole), _mm512_maskz_loadu_ps(tail, beta + whole)));
        }
    }
}

const Kernels AVX512 = {"avx512", AVX512_NR, avx512_gemm, avx512_gelu, avx512_softmax_rows, avx512_add_layer_norm};

bool runs_avx2()
{
    // Fills in the processor data that __builtin_cpu_supports reads, so the checks hold even
    // during static initialisation.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

bool runs_avx512()
{
    // Also requires the AVX2 checks, because the AVX-512 code is compiled for avx2 and fma as
    // well.
    return runs_avx2() && __builtin_cpu_supports("avx512f");
}

#endif

} // namespace

// Ordered from narrowest to widest: the generic table always comes first, then AVX2 and AVX-512
// when the processor runs them.
std::vector<const Kernels *> available()
{
    std::vector<const Kernels *> all {&GENERIC};
#ifdef PELORIN_X86_KERNELS
    if (runs_avx2())
        all.push_back(&AVX2);
    if (runs_avx512())
        all.push_back(&AVX512);
#endif
    return all;
}

const Kernels &best()
{
    // Chosen on the first call and kept, so every later call returns the same table and buffers
    // packed for it stay usable.
    static const Kernels *const chosen = available().back();
    return *chosen;
}

// The count is in floats, not bytes: columns rounded up to whole panels, times k. Example: n =
// 100, k = 384 and width 16 give 7 · 16 · 384 = 43008.
std::size_t packed_size(const Kernels &kernels, int n, int k)
{
    return static_cast<std::size_t>(panels_of(n, kernels.panel_width)) * static_cast<std::size_t>(kernels.panel_width)
        * static_cast<std::size_t>(k);
}

// w holds one output column per row (n × k, row stride ldw), so the product computes a·wᵀ. Row kk
// of panel p holds w[p·width + j][kk] for j < cols.
void pack_rows(const Kernels &kernels, const float *w, int n, int k, int ldw, float *packed)
{
    const int width = kernels.panel_width;
    for (int p = 0; p < panels_of(n, width); ++p) {
        float *panel = packed + static_cast<std::size_t>(p) * k * width;
        const int cols = std::min(width, n - p * width);
        for (int kk = 0; kk < k; ++kk) {
            float *out = panel + static_cast<std::size_t>(kk) * width;
            for (int j = 0; j < cols; ++j)
                out[j] = w[static_cast<std::size_t>(p * width + j) * ldw + kk];
            // Padding columns hold zeros rather than stale memory; the kernels compute them but
            // never store them.
            std::fill(out + cols, out + width, 0.0f);
        }
    }
}

// v is k × n stored by rows with stride ldv, for the plain product a·v. Each panel row is a
// contiguous copy of up to width columns.
void pack_columns(const Kernels &kernels, const float *v, int k, int n, int ldv, float *packed)
{
    const int width = kernels.panel_width;
    for (int p = 0; p < panels_of(n, width); ++p) {
        float *panel = packed + static_cast<std::size_t>(p) * k * width;
        const int cols = std::min(width, n - p * width);
        for (int kk = 0; kk < k; ++kk) {
            float *out = panel + static_cast<std::size_t>(kk) * width;
            std::memcpy(out, v + static_cast<std::size_t>(kk) * ldv + p * width, sizeof(float) * cols);
            std::fill(out + cols, out + width, 0.0f);
        }
    }
}

} // namespace pelorin::bert_kernels
