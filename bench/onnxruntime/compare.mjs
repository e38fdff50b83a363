#!/usr/bin/env node
// Prints Pelorin's and ONNX Runtime's times side by side.
//
//   node compare.mjs --pelorin PELORIN_JSON --ort ORT_JSON [--pelorin ... --ort ...]
//
// PELORIN_JSON is bench_embedding's --benchmark_out (JSON format) of the
// BM_EncodeBatch runs; ORT_JSON is bench_onnxruntime.mjs --json. Given
// several rounds of each, every figure is the best round's (other load on the
// machine only ever adds time). Ratio is Pelorin's time over ONNX Runtime's:
// 1.0 or less means Pelorin is at least as fast.

import fs from 'node:fs';

function fail(message) {
    process.stderr.write(`compare: ${message}\n`);
    process.exit(1);
}

function readJson(file) {
    try {
        return JSON.parse(fs.readFileSync(file, 'utf8'));
    } catch (error) {
        fail(`cannot read ${file}: ${error.message}`);
    }
}

const MS_PER_UNIT = { ns: 1e-6, us: 1e-3, ms: 1, s: 1000 };

// "32x256" -> { ms, texts_per_s } from Google Benchmark's per-iteration
// real time of BM_EncodeBatch/<texts>/<tokens>/...
function pelorinTimes(report) {
    const times = new Map();
    for (const b of report.benchmarks ?? []) {
        const match = /^BM_EncodeBatch\/(\d+)\/(\d+)(\/|$)/.exec(b.name);
        if (!match || (b.run_type && b.run_type !== 'iteration'))
            continue;
        if (b.error_occurred)
            fail(`${b.name} failed: ${b.error_message}`);
        const scale = MS_PER_UNIT[b.time_unit ?? 'ns'];
        if (scale === undefined)
            fail(`${b.name} has an unknown time unit "${b.time_unit}"`);
        const ms = b.real_time * scale;
        times.set(`${match[1]}x${match[2]}`, { ms, texts_per_s: Number(match[1]) / (ms / 1000) });
    }
    return times;
}

function parseArgs(argv) {
    const files = { pelorin: [], ort: [] };
    for (let i = 0; i < argv.length; i += 2) {
        const kind = { '--pelorin': 'pelorin', '--ort': 'ort' }[argv[i]];
        if (!kind || i + 1 >= argv.length)
            fail('usage: compare.mjs --pelorin PELORIN_JSON --ort ORT_JSON [--pelorin ... --ort ...]');
        files[kind].push(argv[i + 1]);
    }
    if (files.pelorin.length === 0 || files.ort.length === 0)
        fail('needs at least one --pelorin and one --ort file');
    return files;
}

// The fastest of several rounds, shape by shape.
function best(rounds) {
    const result = new Map();
    for (const round of rounds)
        for (const [shape, t] of round)
            if (!result.has(shape) || t.ms < result.get(shape).ms)
                result.set(shape, t);
    return result;
}

function main() {
    const files = parseArgs(process.argv.slice(2));
    const pelorin = best(files.pelorin.map((f) => pelorinTimes(readJson(f))));
    const ortReports = files.ort.map(readJson);
    for (const [i, r] of ortReports.entries())
        if (!Array.isArray(r.results))
            fail(`${files.ort[i]} holds no ONNX Runtime results`);
    const ortTimes = best(
        ortReports.map(
            (r) => new Map(r.results.map((x) => [`${x.batch}x${x.tokens}`, { ms: x.median_ms, texts_per_s: x.texts_per_s }])),
        ),
    );
    const ort = ortReports[0];

    const header = ['shape', 'Pelorin ms', 'ORT ms', 'ratio', 'Pelorin texts/s', 'ORT texts/s'];
    const rows = [];
    for (const [shape, o] of ortTimes) {
        const p = pelorin.get(shape);
        if (!p)
            fail(`bench_embedding reported no BM_EncodeBatch/${shape.replace('x', '/')}`);
        rows.push([
            shape,
            p.ms.toFixed(2),
            o.ms.toFixed(2),
            (p.ms / o.ms).toFixed(2),
            p.texts_per_s.toFixed(1),
            o.texts_per_s.toFixed(1),
        ]);
    }
    const widths = header.map((h, i) => Math.max(h.length, ...rows.map((row) => row[i].length)));
    const line = (cells) => cells.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join('  ');
    const rounds = Math.min(files.pelorin.length, files.ort.length);
    process.stdout.write(
        [
            `ONNX Runtime ${ort.ort_version}, ${ort.intra_op_threads} intra-op thread(s), attention ${ort.attention}`,
            `${rounds > 1 ? `best of ${rounds} rounds; ` : ''}` +
                'ratio = Pelorin ms / ORT ms (1.0 or less: Pelorin at least as fast)',
            '',
            line(header),
            ...rows.map(line),
            '',
        ].join('\n'),
    );
}

main();
