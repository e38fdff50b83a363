#pragma once

#include <cstddef>
#include <new>
#include <vector>

// The arithmetic of the encoder's forward pass: a matrix product against a
// right-hand side packed into column panels once, and the row-wise
// activations around it. Each instruction set has its own implementation,
// chosen at run time from what the processor offers; the build itself
// assumes no more than the baseline x86-64 (or whatever the compiler
// targets elsewhere).
//
// Every output element is computed by the same sequence of operations
// whatever the number of rows, the row's position among them and the
// panels around it, so a sequence's result never depends on its
// companions.
namespace pelorin::bert_kernels {

// Float buffers aligned to a cache line.
template<typename T> struct AlignedAllocator
{
    using value_type = T;
    static constexpr std::size_t ALIGNMENT = 64;
    AlignedAllocator() = default;
    template<typename U> AlignedAllocator(const AlignedAllocator<U> &) noexcept { }
    T *allocate(std::size_t n) { return static_cast<T *>(::operator new(n * sizeof(T), std::align_val_t(ALIGNMENT))); }
    void deallocate(T *p, std::size_t) noexcept { ::operator delete(p, std::align_val_t(ALIGNMENT)); }
    bool operator==(const AlignedAllocator &) const noexcept { return true; }
};
using Buffer = std::vector<float, AlignedAllocator<float>>;

// One implementation of the kernels.
struct Kernels
{
    // Names the implementation; part of the identity of stored vectors,
    // since another implementation may round differently.
    const char *name;
    // Columns per packed panel.
    int panel_width;

    // c[m, n] = alpha * (a[m, k] * B[k, n]) + bias[n], where B was packed by
    // pack_rows or pack_columns for this implementation; bias may be null.
    void (*gemm)(const float *a, int m, int k, int lda, const float *packed, int n, const float *bias, float alpha,
        float *c, int ldc);
    // x = x * Phi(x) in place, with the error function.
    void (*gelu)(float *x, std::size_t count);
    // Each row of s[rows, cols] (rows ldc apart) becomes its softmax.
    void (*softmax_rows)(float *s, int rows, int cols, int lds);
    // x = LayerNorm(x + residual) row by row; residual may be null.
    void (*add_layer_norm)(
        float *x, const float *residual, int rows, int width, const float *gamma, const float *beta, float eps);
};

// The fastest implementation this processor runs.
const Kernels &best();
// Every implementation this processor runs, slowest first.
std::vector<const Kernels *> available();

// Floats that a packed n-column right-hand side of depth k takes.
std::size_t packed_size(const Kernels &kernels, int n, int k);

// Packs B[k, n] = w[n, k]^T, where row j of w starts at w + j * ldw (the
// layout of a linear layer's weights, and of keys against queries).
void pack_rows(const Kernels &kernels, const float *w, int n, int k, int ldw, float *packed);
// Packs B[k, n] = v[k, n], where row i of v starts at v + i * ldv.
void pack_columns(const Kernels &kernels, const float *v, int k, int n, int ldv, float *packed);

} // namespace pelorin::bert_kernels
