// A plain forward pass of the same encoder for one sequence, in double
// precision, from the weights the model was built with. It shows that the
// graph ONNX Runtime times computes the sentence embedding (attention over
// heads, GELU, pooling) rather than something cheaper.

import { SHAPE } from './minilm.mjs';

// erf from the complementary error function's Chebyshev fit (Numerical
// Recipes' erfcc): fractional error below 1.2e-7 everywhere.
const ERFC_COEFFICIENTS = [
    -1.26551223, 1.00002368, 0.37409196, 0.09678418, -0.18628806, 0.27886807, -1.13520398, 1.48851587, -0.82215223,
    0.17087277,
];

export function erf(x) {
    const z = Math.abs(x);
    const t = 1 / (1 + 0.5 * z);
    let poly = 0;
    for (let i = ERFC_COEFFICIENTS.length - 1; i >= 0; --i)
        poly = ERFC_COEFFICIENTS[i] + t * poly;
    const erfc = t * Math.exp(-z * z + poly);
    return x >= 0 ? 1 - erfc : erfc - 1;
}

// rows x inSize times [inSize, outSize] plus bias.
function linear(x, rows, inSize, w, b, outSize) {
    const y = new Float64Array(rows * outSize);
    for (let r = 0; r < rows; ++r) {
        const out = y.subarray(r * outSize, (r + 1) * outSize);
        out.set(b);
        for (let i = 0; i < inSize; ++i) {
            const xi = x[r * inSize + i];
            const wRow = i * outSize;
            for (let o = 0; o < outSize; ++o)
                out[o] += xi * w[wRow + o];
        }
    }
    return y;
}

function layerNorm(x, rows, size, gamma, beta, eps) {
    for (let r = 0; r < rows; ++r) {
        const v = x.subarray(r * size, (r + 1) * size);
        let mean = 0;
        for (const a of v)
            mean += a;
        mean /= size;
        let variance = 0;
        for (const a of v)
            variance += (a - mean) * (a - mean);
        variance /= size;
        const inv = 1 / Math.sqrt(variance + eps);
        for (let i = 0; i < size; ++i)
            v[i] = (v[i] - mean) * inv * gamma[i] + beta[i];
    }
    return x;
}

// The normalised embedding of one sequence (no padding) of token ids.
export function referenceEmbedding(weights, ids, typeIds) {
    const { hidden, layers, heads, headSize, intermediate, layerNormEps } = SHAPE;
    const w = (name) => weights.get(name);
    const n = ids.length;

    let x = new Float64Array(n * hidden);
    const words = w('embeddings.word_embeddings.weight');
    const positions = w('embeddings.position_embeddings.weight');
    const types = w('embeddings.token_type_embeddings.weight');
    for (let t = 0; t < n; ++t)
        for (let i = 0; i < hidden; ++i)
            x[t * hidden + i] =
                words[ids[t] * hidden + i] + types[typeIds[t] * hidden + i] + positions[t * hidden + i];
    const ln = (v, prefix) => layerNorm(v, n, hidden, w(`${prefix}.weight`), w(`${prefix}.bias`), layerNormEps);
    x = ln(x, 'embeddings.LayerNorm');

    for (let l = 0; l < layers; ++l) {
        const p = `encoder.layer.${l}`;
        const lin = (v, name, inSize, outSize) =>
            linear(v, n, inSize, w(`${p}.${name}.weight_t`), w(`${p}.${name}.bias`), outSize);
        const q = lin(x, 'attention.self.query', hidden, hidden);
        const k = lin(x, 'attention.self.key', hidden, hidden);
        const v = lin(x, 'attention.self.value', hidden, hidden);
        const context = new Float64Array(n * hidden);
        const scores = new Float64Array(n);
        for (let head = 0; head < heads; ++head) {
            const off = head * headSize;
            for (let i = 0; i < n; ++i) {
                let max = -Infinity;
                for (let j = 0; j < n; ++j) {
                    let s = 0;
                    for (let d = 0; d < headSize; ++d)
                        s += q[i * hidden + off + d] * k[j * hidden + off + d];
                    scores[j] = s / Math.sqrt(headSize);
                    max = Math.max(max, scores[j]);
                }
                let total = 0;
                for (let j = 0; j < n; ++j) {
                    scores[j] = Math.exp(scores[j] - max);
                    total += scores[j];
                }
                for (let j = 0; j < n; ++j)
                    for (let d = 0; d < headSize; ++d)
                        context[i * hidden + off + d] += (scores[j] / total) * v[j * hidden + off + d];
            }
        }
        const attended = lin(context, 'attention.output.dense', hidden, hidden);
        for (let i = 0; i < attended.length; ++i)
            attended[i] += x[i];
        const attentionOut = ln(attended, `${p}.attention.output.LayerNorm`);
        const inner = lin(attentionOut, 'intermediate.dense', hidden, intermediate);
        for (let i = 0; i < inner.length; ++i)
            inner[i] = 0.5 * inner[i] * (1 + erf(inner[i] / Math.SQRT2));
        const out = lin(inner, 'output.dense', intermediate, hidden);
        for (let i = 0; i < out.length; ++i)
            out[i] += attentionOut[i];
        x = ln(out, `${p}.output.LayerNorm`);
    }

    const mean = new Float64Array(hidden);
    for (let t = 0; t < n; ++t)
        for (let i = 0; i < hidden; ++i)
            mean[i] += x[t * hidden + i] / n;
    const norm = Math.max(Math.hypot(...mean), 1e-12);
    return mean.map((a) => a / norm);
}
