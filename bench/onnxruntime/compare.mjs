#!/usr/bin/env node
// Prints Pelorin's and ONNX Runtime's times side by side.
//
//   node compare.mjs PELORIN_JSON ORT_JSON
//
// PELORIN_JSON is bench_embedding's --benchmark_out (JSON format) of the
// BM_EncodeBatch runs; ORT_JSON is bench_onnxruntime.mjs --json. Ratio is
// Pelorin's time over ONNX Runtime's: 1.0 or less means Pelorin is at least
// as fast.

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

function main() {
    const [pelorinFile, ortFile] = process.argv.slice(2);
    if (!pelorinFile || !ortFile)
        fail('usage: compare.mjs PELORIN_JSON ORT_JSON');
    const pelorin = pelorinTimes(readJson(pelorinFile));
    const ort = readJson(ortFile);
    if (!Array.isArray(ort.results))
        fail(`${ortFile} holds no ONNX Runtime results`);

    const header = ['shape', 'Pelorin ms', 'ORT ms', 'ratio', 'Pelorin texts/s', 'ORT texts/s'];
    const rows = [];
    for (const r of ort.results) {
        const shape = `${r.batch}x${r.tokens}`;
        const p = pelorin.get(shape);
        if (!p)
            fail(`bench_embedding reported no BM_EncodeBatch/${r.batch}/${r.tokens}`);
        rows.push([
            shape,
            p.ms.toFixed(2),
            r.median_ms.toFixed(2),
            (p.ms / r.median_ms).toFixed(2),
            p.texts_per_s.toFixed(1),
            r.texts_per_s.toFixed(1),
        ]);
    }
    const widths = header.map((h, i) => Math.max(h.length, ...rows.map((row) => row[i].length)));
    const line = (cells) => cells.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join('  ');
    process.stdout.write(
        [
            `ONNX Runtime ${ort.ort_version}, ${ort.intra_op_threads} intra-op thread(s), attention ${ort.attention}`,
            'ratio = Pelorin ms / ORT ms (1.0 or less: Pelorin at least as fast)',
            '',
            line(header),
            ...rows.map(line),
            '',
        ].join('\n'),
    );
}

main();
