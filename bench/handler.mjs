// Runs the Google Benchmark pair for every catalogue entry with repetitions, and reports the
// median over entries of (handler median ÷ bare Brotli decode median), for all entries and
// for the documents alone.
import path from 'node:path';
import { BUILD, fmt, median, record, run } from './lib.mjs';

const reps = process.env.BENCH_REPETITIONS ?? '5';
const out = run(path.join(BUILD, 'bench', 'bench-handler'), [
  '--benchmark_format=json', `--benchmark_repetitions=${reps}`, '--benchmark_report_aggregates_only=true',
  '--benchmark_min_time=0.05',
], { maxBuffer: 64 << 20 });
const medians = new Map();
for (const b of JSON.parse(out).benchmarks) {
  if (b.aggregate_name !== 'median') continue;
  medians.set(b.run_name, b.real_time);
}
const ratios = [];
const docRatios = [];
let handlerSum = 0;
let decodeSum = 0;
for (const [name, t] of medians) {
  if (!name.startsWith('handler:')) continue;
  const key = name.slice('handler:'.length);
  const base = medians.get(`decode:${key}`);
  const r = t / base;
  ratios.push(r);
  if (key.endsWith('.html')) docRatios.push(r);
  handlerSum += t;
  decodeSum += base;
  console.log(`  ${key.padEnd(64)} handler ${fmt(t / 1000, 1)} µs  decode ${fmt(base / 1000, 1)} µs  ratio ${fmt(r, 2)}`);
}
record({
  what: `Request handler per catalogue entry (median of ${ratios.length} entries' ratios)`,
  project: `${fmt(handlerSum / 1000, 0)} µs for all entries`,
  baseline: `${fmt(decodeSum / 1000, 0)} µs (bare Brotli decode)`,
  ratio: median(ratios),
  target: '≤ 1.25',
});
record({
  what: `Request handler, documents only (median of ${docRatios.length} documents' ratios)`,
  project: `—`,
  baseline: `bare Brotli decode`,
  ratio: median(docRatios),
  target: '≤ 1.5',
});
