// Writes the exported service worker, out/sw.js, from public/sw.js: minified and stamped with
// the identity of the export it ships in.
//
// Minified: Next copies public/ into the export as it stands, so web/public/sw.js keeps its
// comments for the next engineer while the copy that goes into the catalogue (and to every
// installed console) drops them: 3.4 kB of source, about 1.1 kB compressed, becomes about 0.5 kB.
//
// Stamped: a browser installs a new worker only when the bytes of /sw.js change, and the
// worker's own source does not change from one build to the next. Its first line names a hash
// of every other file of the export (path and content), so a build whose documents, scripts or
// stylesheet differ ships a different worker, which installs and refills the shell list, while
// the cache name and the lists inside stay as they are.
//
//   node minify-sw.mjs [out-dir]     (default: the out/ folder beside this file)
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { transformSync } from 'esbuild';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const WORKER = 'sw.js';

/** Every regular file below `dir` except the worker, as sorted '/'-separated relative paths. */
function exportFiles(dir, prefix = '') {
  const files = [];
  for (const entry of fs.readdirSync(path.join(dir, prefix), { withFileTypes: true })) {
    const relative = prefix === '' ? entry.name : `${prefix}/${entry.name}`;
    if (entry.isDirectory()) files.push(...exportFiles(dir, relative));
    else if (relative !== WORKER) files.push(relative);
  }
  return files.sort();
}

/** SHA-256 over the export's files (without the worker): each path with its content's hash. */
export function exportIdentity(outDir) {
  const identity = crypto.createHash('sha256');
  for (const file of exportFiles(outDir)) {
    const content = crypto.createHash('sha256').update(fs.readFileSync(path.join(outDir, file))).digest('hex');
    identity.update(`${file}\0${content}\n`);
  }
  return identity.digest('hex');
}

/** The worker as it ships in `outDir`: the minified source under a line naming the export. */
export function exportedWorker(outDir, source = fs.readFileSync(path.join(HERE, 'public', WORKER), 'utf8')) {
  // Minify only: the source is written for the engines the pages target, so no syntax is lowered.
  const { code } = transformSync(source, { minify: true });
  return `// build ${exportIdentity(outDir)}\n${code}`;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const outDir = path.resolve(process.argv[2] ?? path.join(HERE, 'out'));
  fs.writeFileSync(path.join(outDir, WORKER), exportedWorker(outDir));
}
