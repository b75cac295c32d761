// Turns the rows the benchmarks recorded into one Markdown table, with the date and machine.
import fs from 'node:fs';
import { fmt, machine } from './lib.mjs';

const rows = fs.existsSync(process.argv[2])
  ? fs.readFileSync(process.argv[2], 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l))
  : [];
console.log(`Run of ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC on ${machine()}\n`);
console.log('| What | This project | Baseline (same run) | Ratio | Target |');
console.log('|---|---|---|---|---|');
for (const r of rows) {
  console.log(`| ${r.what} | ${r.project} | ${r.baseline} | ${r.ratio === undefined ? '—' : fmt(r.ratio, 2)} | ${r.target} |`);
}
