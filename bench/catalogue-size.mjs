// The catalogue's compressed size against the reference build's figure (134 kB of streams
// for 435 kB of files), the only baseline that exists for it.
import path from 'node:path';
import { BUILD, fmt, record, run } from './lib.mjs';

const REFERENCE_COMPRESSED = 134_000;
const REFERENCE_RAW = 435_000;
const s = JSON.parse(run(path.join(BUILD, 'bench', 'bench-catalogue-size'), []));
record({
  what: `Catalogue size (${s.keys} keys, ${s.distinct} distinct streams)`,
  project: `${fmt(s.compressed / 1000)} kB of streams for ${fmt(s.raw / 1000)} kB of files`,
  baseline: `${fmt(REFERENCE_COMPRESSED / 1000)} kB for ${fmt(REFERENCE_RAW / 1000)} kB (reference build)`,
  ratio: s.compressed / REFERENCE_COMPRESSED,
  target: '≤ 1.0 (aim ≤ 120 kB)',
});
