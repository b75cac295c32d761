// Reading the real static export (web/out) for the document tests. These tests look at what is
// actually shipped, so they need a finished web build; without one they are skipped with a note.
import fs from 'fs';
import path from 'path';
import vm from 'vm';

// jsdom ships no type declarations; this is the one constructor these tests use.
// eslint-disable-next-line @typescript-eslint/no-var-requires
const { JSDOM } = require('jsdom') as {
  JSDOM: new (text: string, options?: { contentType?: string }) => { window: { document: Document } };
};

export const OUT = path.resolve(__dirname, '..', '..', 'out');

export const outMissing = !fs.existsSync(path.join(OUT, 'index.html'));
if (outMissing) {
  console.warn(`${OUT} is missing: build the pages first (cd web && npx next build); the document tests are skipped.`);
}

/** The bytes of a file of the export, by its absolute URL path ("/login/index.html"). */
export function readOut(urlPath: string): Buffer {
  return fs.readFileSync(path.join(OUT, ...urlPath.split('/').filter(Boolean)));
}

/** A file of the export parsed by a real HTML (or, given its content type, XML) parser. No script of it runs. */
export function parseOut(urlPath: string, contentType = 'text/html'): Document {
  return new JSDOM(readOut(urlPath).toString('utf8'), { contentType }).window.document;
}

/** The route manifest the client router reads: route -> script files relative to "/_next/". */
export function buildManifest(): { buildId: string; routes: Record<string, string[]> } {
  const staticDir = path.join(OUT, '_next', 'static');
  const ids = fs.readdirSync(staticDir).filter((d) => fs.existsSync(path.join(staticDir, d, '_buildManifest.js')));
  if (ids.length !== 1) throw new Error(`expected one build id under ${staticDir}, found ${ids.join(', ') || 'none'}`);
  const sandbox: { self: { __BUILD_MANIFEST?: Record<string, unknown> } } = { self: {} };
  vm.runInNewContext(fs.readFileSync(path.join(staticDir, ids[0], '_buildManifest.js'), 'utf8'), sandbox);
  const routes: Record<string, string[]> = {};
  for (const [key, value] of Object.entries(sandbox.self.__BUILD_MANIFEST ?? {})) {
    if (key.startsWith('/') && Array.isArray(value)) routes[key] = value as string[];
  }
  return { buildId: ids[0], routes };
}

/** An element as [tag, [attribute, value] pairs in source order], for order-sensitive comparisons. */
export function describeElement(el: Element): [string, [string, string][]] {
  return [el.localName, Array.from(el.attributes).map((a) => [a.name, a.value] as [string, string])];
}
