#!/usr/bin/env node
// Times ONNX Runtime (onnxruntime-node, CPU) on the all-MiniLM-L6-v2 encoder
// with random weights, at the batches bench_embedding times Pelorin's own
// runtime on: 32 texts of 256 tokens, 32 of 64 and one of 16.
//
//   node bench_onnxruntime.mjs [--threads N] [--fused-attention] [--json] [--ops] [--ort-dir DIR]
//
// --threads          intra-op threads (default 2, this machine's cores)
// --fused-attention  self-attention as ONNX Runtime's Attention operator, as
//                    its offline transformer optimiser writes it (the runtime's
//                    own graph optimisation does not fuse it at opset 17)
// --json             one JSON object on standard output instead of the table
// --ops              also list the operators of the optimised graph and their time
// --ort-dir          folder whose node_modules holds onnxruntime-node (default
//                    $PELORIN_ORT_DIR, else build/onnxruntime-node in the checkout)
//
// ONNX Runtime is only ever loaded here: the program itself never uses it.

import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';

import { buildMiniLm, OPSET, randomSource, SHAPE } from './minilm.mjs';
import { referenceEmbedding } from './reference.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

// (texts, tokens per text, warm-up runs, timed runs)
const SHAPES = [
    [32, 256, 2, 5],
    [32, 64, 2, 7],
    [1, 16, 5, 50],
];

function fail(message) {
    process.stderr.write(`bench_onnxruntime: ${message}\n`);
    process.exit(1);
}

function parseArgs(argv) {
    const options = {
        threads: 2,
        json: false,
        ops: false,
        fusedAttention: false,
        ortDir: process.env.PELORIN_ORT_DIR || path.join(here, '..', '..', 'build', 'onnxruntime-node'),
    };
    for (let i = 0; i < argv.length; ++i) {
        const arg = argv[i];
        const value = () => {
            if (i + 1 >= argv.length)
                fail(`${arg} needs a value`);
            return argv[++i];
        };
        if (arg === '--threads') {
            const text = value();
            options.threads = Number(text);
            if (!/^\d+$/.test(text) || options.threads < 1 || options.threads > 256)
                fail(`--threads takes a whole number from 1 to 256, not "${text}"`);
        } else if (arg === '--json') {
            options.json = true;
        } else if (arg === '--fused-attention') {
            options.fusedAttention = true;
        } else if (arg === '--ops') {
            options.ops = true;
        } else if (arg === '--ort-dir') {
            options.ortDir = value();
        } else if (arg === '--help' || arg === '-h') {
            process.stdout.write(
                'usage: bench_onnxruntime.mjs [--threads N] [--fused-attention] [--json] [--ops] [--ort-dir DIR]\n',
            );
            process.exit(0);
        } else {
            fail(`unknown option "${arg}" (see --help)`);
        }
    }
    return options;
}

function loadOrt(ortDir) {
    const require = createRequire(path.join(path.resolve(ortDir), 'package.json'));
    try {
        return {
            ort: require('onnxruntime-node'),
            version: require('onnxruntime-node/package.json').version,
        };
    } catch (error) {
        fail(`cannot load onnxruntime-node from ${ortDir} (${error.message}); run scripts/bench-onnxruntime to install it`);
    }
}

// Token ids as bench_embedding makes them: [CLS], random word pieces, [SEP].
function tokenIds(tokens, seed) {
    const rng = randomSource(seed);
    const ids = [101];
    for (let i = 0; i < tokens - 2; ++i)
        ids.push(1000 + Math.floor(rng.uniform() * (SHAPE.vocab - 1000)));
    ids.push(102);
    return ids;
}

// Feeds for a batch of sequences; shorter ones are padded and masked.
function feeds(ort, sequences, tokens) {
    const batch = sequences.length;
    const ids = new BigInt64Array(batch * tokens);
    const mask = new BigInt64Array(batch * tokens);
    sequences.forEach((seq, b) => {
        seq.forEach((id, t) => {
            ids[b * tokens + t] = BigInt(id);
            mask[b * tokens + t] = 1n;
        });
    });
    const dims = [batch, tokens];
    return {
        input_ids: new ort.Tensor('int64', ids, dims),
        attention_mask: new ort.Tensor('int64', mask, dims),
        token_type_ids: new ort.Tensor('int64', new BigInt64Array(batch * tokens), dims),
    };
}

// Throws unless the output is [batch, 384], finite and of unit rows.
function checkOutput(output, batch) {
    const expected = [batch, SHAPE.hidden];
    if (output.type !== 'float32' || output.dims.join('x') !== expected.join('x'))
        throw new Error(`output is ${output.type} [${output.dims}], expected float32 [${expected}]`);
    const data = output.data;
    for (let b = 0; b < batch; ++b) {
        let sum = 0;
        for (let i = 0; i < SHAPE.hidden; ++i) {
            const v = data[b * SHAPE.hidden + i];
            if (!Number.isFinite(v))
                throw new Error(`output row ${b} holds ${v}`);
            sum += v * v;
        }
        if (Math.abs(Math.sqrt(sum) - 1) > 1e-3)
            throw new Error(`output row ${b} has norm ${Math.sqrt(sum)}, not 1`);
    }
}

// Runs one full and one padded sequence and compares both embeddings with
// the reference pass; returns the largest difference.
async function checkAgainstReference(ort, session, weights) {
    const tokens = 16;
    const full = tokenIds(tokens, 1001);
    const padded = tokenIds(10, 1002);
    const result = await session.run(feeds(ort, [full, padded], tokens));
    const output = result.sentence_embedding;
    checkOutput(output, 2);
    let worst = 0;
    [full, padded].forEach((seq, b) => {
        const expected = referenceEmbedding(weights, seq, new Array(seq.length).fill(0));
        for (let i = 0; i < SHAPE.hidden; ++i)
            worst = Math.max(worst, Math.abs(output.data[b * SHAPE.hidden + i] - expected[i]));
    });
    if (!(worst < 1e-4))
        throw new Error(`ONNX Runtime's embedding differs from the reference pass by ${worst}`);
    return worst;
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function timeShape(ort, session, [batch, tokens, warmups, runs]) {
    const sequences = Array.from({ length: batch }, (_, b) => tokenIds(tokens, b));
    const input = feeds(ort, sequences, tokens);
    for (let i = 0; i < warmups; ++i)
        checkOutput((await session.run(input)).sentence_embedding, batch);
    const times = [];
    for (let i = 0; i < runs; ++i) {
        const start = performance.now();
        const result = await session.run(input);
        times.push(performance.now() - start);
        checkOutput(result.sentence_embedding, batch);
    }
    const medianMs = median(times);
    return {
        batch,
        tokens,
        runs,
        median_ms: medianMs,
        min_ms: Math.min(...times),
        texts_per_s: batch / (medianMs / 1000),
    };
}

function sessionOptions(threads, extra = {}) {
    return {
        executionProviders: ['cpu'],
        graphOptimizationLevel: 'all',
        intraOpNumThreads: threads,
        interOpNumThreads: 1,
        executionMode: 'sequential',
        ...extra,
    };
}

// The operators the optimised graph runs for one 32 x 64 batch, with their
// summed time, from ONNX Runtime's own profile.
async function operatorProfile(ort, bytes, threads) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-ort-profile-'));
    try {
        const session = await ort.InferenceSession.create(
            bytes,
            sessionOptions(threads, { enableProfiling: true, profileFilePrefix: path.join(dir, 'profile') }),
        );
        const input = feeds(ort, Array.from({ length: 32 }, (_, b) => tokenIds(64, b)), 64);
        await session.run(input);
        await session.run(input);
        session.endProfiling();
        await session.release();
        const file = fs.readdirSync(dir).find((name) => name.endsWith('.json'));
        if (!file)
            throw new Error('ONNX Runtime wrote no profile');
        const events = JSON.parse(fs.readFileSync(path.join(dir, file), 'utf8'));
        const ops = new Map();
        // Node events of the last run only (the first is the session's warm-up).
        const runs = events.filter((e) => e.cat === 'Session' && e.name === 'model_run');
        const lastRun = runs[runs.length - 1];
        for (const e of events) {
            if (e.cat !== 'Node' || !e.name.endsWith('_kernel_time') || e.ts < lastRun.ts)
                continue;
            const op = e.args.op_name;
            const entry = ops.get(op) ?? { op, nodes: 0, ms: 0 };
            entry.nodes += 1;
            entry.ms += e.dur / 1000;
            ops.set(op, entry);
        }
        return [...ops.values()].sort((a, b) => b.ms - a.ms);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

async function main() {
    const options = parseArgs(process.argv.slice(2));
    const { ort, version } = loadOrt(options.ortDir);
    ort.env.logLevel = 'error';

    let start = performance.now();
    const { bytes, weights } = buildMiniLm({ fusedAttention: options.fusedAttention });
    const buildMs = performance.now() - start;
    start = performance.now();
    const session = await ort.InferenceSession.create(bytes, sessionOptions(options.threads));
    const sessionMs = performance.now() - start;

    const referenceDiff = await checkAgainstReference(ort, session, weights);
    const results = [];
    for (const shape of SHAPES)
        results.push(await timeShape(ort, session, shape));
    await session.release();
    const ops = options.ops ? await operatorProfile(ort, bytes, options.threads) : undefined;

    const report = {
        ort_version: version,
        intra_op_threads: options.threads,
        inter_op_threads: 1,
        graph_optimization: 'all',
        attention: options.fusedAttention ? 'fused' : 'as exported',
        opset: OPSET,
        model_mb: bytes.length / (1024 * 1024),
        reference_max_abs_diff: referenceDiff,
        results,
        ...(ops ? { ops } : {}),
    };
    if (options.json) {
        process.stdout.write(`${JSON.stringify(report, null, 2)}\n`);
        return;
    }
    const lines = [
        `ONNX Runtime ${version} (onnxruntime-node), CPU, graph optimisation 'all', ` +
            `intra-op threads ${options.threads}, inter-op 1, sequential`,
        `model: MiniLM-L6 shape, opset ${OPSET}, fp32, attention ${report.attention}, ` +
            `${report.model_mb.toFixed(1)} MB, ` +
            `built in ${(buildMs / 1000).toFixed(1)} s, session created in ${(sessionMs / 1000).toFixed(1)} s`,
        `check: matches the reference forward pass (largest difference ${referenceDiff.toExponential(1)})`,
        '',
        'shape     runs  median ms     min ms    texts/s',
    ];
    for (const r of results)
        lines.push(
            `${`${r.batch}x${r.tokens}`.padEnd(8)} ${String(r.runs).padStart(5)} ${r.median_ms.toFixed(2).padStart(10)} ` +
                `${r.min_ms.toFixed(2).padStart(10)} ${r.texts_per_s.toFixed(1).padStart(10)}`,
        );
    if (ops) {
        lines.push('', 'operators of the optimised graph (one 32x64 batch):', 'operator                 nodes      ms');
        for (const o of ops)
            lines.push(`${o.op.padEnd(24)} ${String(o.nodes).padStart(5)} ${o.ms.toFixed(2).padStart(8)}`);
    }
    process.stdout.write(`${lines.join('\n')}\n`);
}

main().catch((error) => fail(error.stack ?? String(error)));
