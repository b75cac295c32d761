// Minifies the exported service worker in place. Next copies public/ into the export as it
// stands, so web/public/sw.js keeps its comments for the next engineer while the copy that
// goes into the catalogue (and to every installed console) drops them: 3.4 kB of source,
// about 1.1 kB compressed, becomes about 0.5 kB.
import fs from 'node:fs';
import { transformSync } from 'esbuild';

const file = new URL('./out/sw.js', import.meta.url);
const source = fs.readFileSync(file, 'utf8');
// Minify only: the source is written for the engines the pages target, so no syntax is lowered.
const { code } = transformSync(source, { minify: true });
fs.writeFileSync(file, code);
