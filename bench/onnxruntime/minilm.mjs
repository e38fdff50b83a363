// An ONNX graph of the all-MiniLM-L6-v2 sentence encoder with random
// weights, laid out the way an export of a Hugging Face BERT model with
// mean pooling and normalisation looks: Gather embeddings, explicit attention
// (MatMul, Div, mask Add, Softmax, MatMul), LayerNormalization, erf GELU
// written out as Div/Erf/Add/Mul/Mul. ONNX Runtime fuses what it recognises
// (at opset 17: the skip-LayerNorms, bias-GELUs and the scale into the score
// MatMul, not the attention itself).

import { FLOAT, GraphBuilder, INT32, INT64 } from './onnx.mjs';

export const SHAPE = Object.freeze({
    hidden: 384,
    layers: 6,
    heads: 12,
    headSize: 32,
    intermediate: 1536,
    vocab: 30522,
    positions: 512,
    typeVocab: 2,
    layerNormEps: 1e-12,
});

export const OPSET = 17; // the first with LayerNormalization
const IR_VERSION = 8; // the IR of opset 17

// A seeded generator (mulberry32) so that every run builds the same model.
export function randomSource(seed) {
    let a = seed >>> 0;
    const uniform = () => {
        a = (a + 0x6d2b79f5) >>> 0;
        let t = a;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    let spare = null;
    const normal = () => {
        if (spare !== null) {
            const s = spare;
            spare = null;
            return s;
        }
        const u = 1 - uniform(); // (0, 1]
        const r = Math.sqrt(-2 * Math.log(u));
        const phi = 2 * Math.PI * uniform();
        spare = r * Math.sin(phi);
        return r * Math.cos(phi);
    };
    return { uniform, normal };
}

// Builds the model; returns { bytes, weights } where weights maps each
// parameter's name to its values for the reference pass.
//
// fusedAttention writes each layer's self-attention as the one Attention
// operator of ONNX Runtime's own domain (Q, K and V weights side by side),
// as its offline transformer optimiser leaves a BERT export; the rest of the
// graph is the same.
export function buildMiniLm({ seed = 42, std = 0.02, fusedAttention = false } = {}) {
    const { hidden, layers, heads, headSize, intermediate, vocab, positions, typeVocab, layerNormEps } = SHAPE;
    const rng = randomSource(seed);
    const g = new GraphBuilder('main_graph');
    const weights = new Map();
    const randomValues = (name, size) => {
        const data = new Float32Array(size);
        for (let i = 0; i < data.length; ++i)
            data[i] = rng.normal() * std;
        weights.set(name, data);
        return data;
    };
    const random = (name, dims) => g.floats(name, dims, randomValues(name, dims.reduce((a, b) => a * b, 1)));
    const constant = (name, dims, data) => {
        weights.set(name, data);
        return g.floats(name, dims, data);
    };
    const layerNorm = (prefix, x, name) => {
        const scale = constant(`${prefix}.weight`, [hidden], new Float32Array(hidden).fill(1));
        const bias = constant(`${prefix}.bias`, [hidden], new Float32Array(hidden));
        return g.node('LayerNormalization', [x, scale, bias], { axis: -1, epsilon: { float: layerNormEps } }, { name });
    };
    // A linear layer as the export writes it: MatMul with the transposed
    // weight ([in, out]) and then Add of the bias.
    const linear = (prefix, x, inSize, outSize, path) => {
        const w = random(`${prefix}.weight_t`, [inSize, outSize]);
        const b = random(`${prefix}.bias`, [outSize]);
        const m = g.node('MatMul', [x, w], {}, { name: `${path}/MatMul` });
        return g.node('Add', [m, b], {}, { name: `${path}/Add` });
    };
    // Self-attention as one Attention node over the 2-D mask.
    let mask32;
    const fusedSelfAttention = (p, x, att) => {
        const parts = ['query', 'key', 'value'];
        const w = new Float32Array(hidden * 3 * hidden);
        const b = new Float32Array(3 * hidden);
        parts.forEach((part, j) => {
            const wj = randomValues(`${p}.attention.self.${part}.weight_t`, hidden * hidden);
            const bj = randomValues(`${p}.attention.self.${part}.bias`, hidden);
            for (let i = 0; i < hidden; ++i)
                w.set(wj.subarray(i * hidden, (i + 1) * hidden), i * 3 * hidden + j * hidden);
            b.set(bj, j * hidden);
        });
        const qkvW = g.floats(`${p}.attention.self.qkv.weight_t`, [hidden, 3 * hidden], w);
        const qkvB = g.floats(`${p}.attention.self.qkv.bias`, [3 * hidden], b);
        return g.node('Attention', [x, qkvW, qkvB, mask32], { num_heads: heads }, {
            name: `${att}/Attention`,
            domain: 'com.microsoft',
        });
    };

    const ids = g.input('input_ids', INT64, ['batch_size', 'sequence_length']);
    const mask = g.input('attention_mask', INT64, ['batch_size', 'sequence_length']);
    const types = g.input('token_type_ids', INT64, ['batch_size', 'sequence_length']);

    // Embeddings: word + token type + position (the position ids sliced from
    // a [1, 512] buffer to the sequence's length), then LayerNorm.
    const wordTable = random('embeddings.word_embeddings.weight', [vocab, hidden]);
    const positionTable = random('embeddings.position_embeddings.weight', [positions, hidden]);
    const typeTable = random('embeddings.token_type_embeddings.weight', [typeVocab, hidden]);
    const positionIds = g.int64s(
        'embeddings.position_ids',
        [1, positions],
        Array.from({ length: positions }, (_, i) => i),
    );
    const zero1 = g.int64s('const_zero_1d', [1], [0]);
    const one1 = g.int64s('const_one_1d', [1], [1]);
    const oneScalar = g.int64s('const_one', [], [1]);
    const idsShape = g.node('Shape', [ids], {}, { name: '/embeddings/Shape' });
    const seqLen = g.node('Gather', [idsShape, oneScalar], { axis: 0 }, { name: '/embeddings/Gather' });
    const seqLen1 = g.node('Unsqueeze', [seqLen, zero1], {}, { name: '/embeddings/Unsqueeze' });
    const positionSlice = g.node('Slice', [positionIds, zero1, seqLen1, one1], {}, { name: '/embeddings/Slice' });
    g.valueInfo(positionSlice, INT64, [1, 'sequence_length']);
    const words = g.node('Gather', [wordTable, ids], {}, { name: '/embeddings/word_embeddings/Gather' });
    const typeEmb = g.node('Gather', [typeTable, types], {}, { name: '/embeddings/token_type_embeddings/Gather' });
    const sum1 = g.node('Add', [words, typeEmb], {}, { name: '/embeddings/Add' });
    const posEmb = g.node('Gather', [positionTable, positionSlice], {}, { name: '/embeddings/position_embeddings/Gather' });
    const sum2 = g.node('Add', [sum1, posEmb], {}, { name: '/embeddings/Add_1' });
    let h = layerNorm('embeddings.LayerNorm', sum2, '/embeddings/LayerNorm/LayerNormalization');

    const axis1 = g.int64s('const_axis_1', [1], [1]);
    const oneF = g.floats('const_one_f', [], [1]);
    const sqrt2 = g.floats('const_sqrt_2', [], [Math.SQRT2]);
    const half = g.floats('const_half', [], [0.5]);
    let extendedMask, headsShape, mergedShape, scale;
    if (fusedAttention) {
        mask32 = g.node('Cast', [mask], { to: INT32 }, { name: '/attention_mask/Cast' });
    } else {
        // The extended attention mask: (1 - mask[:, None, None, :]) * -10000.
        const axis2 = g.int64s('const_axis_2', [1], [2]);
        const mask3 = g.node('Unsqueeze', [mask, axis1], {}, { name: '/Unsqueeze' });
        const mask4 = g.node('Unsqueeze', [mask3, axis2], {}, { name: '/Unsqueeze_1' });
        const maskF = g.node('Cast', [mask4], { to: FLOAT }, { name: '/Cast' });
        const inverted = g.node('Sub', [oneF, maskF], {}, { name: '/Sub' });
        const maskValue = g.floats('const_mask_value', [], [-10000]);
        extendedMask = g.node('Mul', [inverted, maskValue], {}, { name: '/Mul' });
        headsShape = g.int64s('const_heads_shape', [4], [0, 0, heads, headSize]);
        mergedShape = g.int64s('const_merged_shape', [3], [0, 0, hidden]);
        scale = g.floats('const_sqrt_head_size', [], [Math.sqrt(headSize)]);
    }

    for (let l = 0; l < layers; ++l) {
        const p = `encoder.layer.${l}`;
        const path = `/encoder/layer.${l}`;
        const att = `${path}/attention/self`;
        let merged;
        if (fusedAttention) {
            merged = fusedSelfAttention(p, h, att);
        } else {
            const q = linear(`${p}.attention.self.query`, h, hidden, hidden, `${att}/query`);
            const k = linear(`${p}.attention.self.key`, h, hidden, hidden, `${att}/key`);
            const v = linear(`${p}.attention.self.value`, h, hidden, hidden, `${att}/value`);
            const qh = g.node('Transpose', [g.node('Reshape', [q, headsShape], {}, { name: `${att}/Reshape` })], {
                perm: [0, 2, 1, 3],
            }, { name: `${att}/Transpose` });
            const kh = g.node('Transpose', [g.node('Reshape', [k, headsShape], {}, { name: `${att}/Reshape_1` })], {
                perm: [0, 2, 3, 1],
            }, { name: `${att}/Transpose_1` });
            const vh = g.node('Transpose', [g.node('Reshape', [v, headsShape], {}, { name: `${att}/Reshape_2` })], {
                perm: [0, 2, 1, 3],
            }, { name: `${att}/Transpose_2` });
            const scores = g.node('MatMul', [qh, kh], {}, { name: `${att}/MatMul` });
            const scaled = g.node('Div', [scores, scale], {}, { name: `${att}/Div` });
            const masked = g.node('Add', [scaled, extendedMask], {}, { name: `${att}/Add` });
            const probs = g.node('Softmax', [masked], { axis: -1 }, { name: `${att}/Softmax` });
            const context = g.node('MatMul', [probs, vh], {}, { name: `${att}/MatMul_1` });
            const contextT = g.node('Transpose', [context], { perm: [0, 2, 1, 3] }, { name: `${att}/Transpose_3` });
            merged = g.node('Reshape', [contextT, mergedShape], {}, { name: `${att}/Reshape_3` });
        }
        const projected = linear(`${p}.attention.output.dense`, merged, hidden, hidden, `${path}/attention/output/dense`);
        const residual1 = g.node('Add', [projected, h], {}, { name: `${path}/attention/output/Add` });
        const attentionOut = layerNorm(
            `${p}.attention.output.LayerNorm`,
            residual1,
            `${path}/attention/output/LayerNorm/LayerNormalization`,
        );

        const inner = linear(`${p}.intermediate.dense`, attentionOut, hidden, intermediate, `${path}/intermediate/dense`);
        const gelu = `${path}/intermediate/intermediate_act_fn`;
        const erfIn = g.node('Div', [inner, sqrt2], {}, { name: `${gelu}/Div` });
        const erf = g.node('Erf', [erfIn], {}, { name: `${gelu}/Erf` });
        const erfPlus1 = g.node('Add', [erf, oneF], {}, { name: `${gelu}/Add` });
        const xTimes = g.node('Mul', [inner, erfPlus1], {}, { name: `${gelu}/Mul` });
        const activated = g.node('Mul', [xTimes, half], {}, { name: `${gelu}/Mul_1` });
        const out = linear(`${p}.output.dense`, activated, intermediate, hidden, `${path}/output/dense`);
        const residual2 = g.node('Add', [out, attentionOut], {}, { name: `${path}/output/Add` });
        h = layerNorm(`${p}.output.LayerNorm`, residual2, `${path}/output/LayerNorm/LayerNormalization`);
    }

    // Mean pooling over the tokens the mask keeps, then L2 normalisation.
    const axisLast = g.int64s('const_axis_last', [1], [-1]);
    const maskCol = g.node('Cast', [g.node('Unsqueeze', [mask, axisLast], {}, { name: '/pooling/Unsqueeze' })], {
        to: FLOAT,
    }, { name: '/pooling/Cast' });
    const weighted = g.node('Mul', [h, maskCol], {}, { name: '/pooling/Mul' });
    const summed = g.node('ReduceSum', [weighted, axis1], { keepdims: 0 }, { name: '/pooling/ReduceSum' });
    const counted = g.node('ReduceSum', [maskCol, axis1], { keepdims: 0 }, { name: '/pooling/ReduceSum_1' });
    const minCount = g.floats('const_min_count', [], [1e-9]);
    const clampedCount = g.node('Clip', [counted, minCount], {}, { name: '/pooling/Clip' });
    const mean = g.node('Div', [summed, clampedCount], {}, { name: '/pooling/Div' });
    const norm = g.node('ReduceL2', [mean], { axes: [1], keepdims: 1 }, { name: '/normalize/ReduceL2' });
    const minNorm = g.floats('const_min_norm', [], [1e-12]);
    const clampedNorm = g.node('Clip', [norm, minNorm], {}, { name: '/normalize/Clip' });
    g.output('sentence_embedding', FLOAT, ['batch_size', hidden]);
    g.node('Div', [mean, clampedNorm], {}, { name: '/normalize/Div', output: 'sentence_embedding' });

    return {
        bytes: g.toModel({
            irVersion: IR_VERSION,
            opsets: fusedAttention ? { '': OPSET, 'com.microsoft': 1 } : { '': OPSET },
            producer: 'pelorin-bench',
        }),
        weights,
    };
}
