// The window's local scheme under a burst: 500 concurrent fetches of catalogue entries from a
// page, every answer complete and byte-for-byte the exported file (documents aside, whose
// nonces and placeholders differ per answer: those are checked for status and a whole body).
import crypto from 'crypto';
import fs from 'fs';
import path from 'path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ROOT } from '../harness';
import { startDesktop, type Desktop } from './desktop-harness';

const OUT = path.join(ROOT, 'web', 'out');

function exportedFiles(): string[] {
  const files: string[] = [];
  const walk = (dir: string) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      if (e.name.startsWith('.')) continue;
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else files.push('/' + path.relative(OUT, p));
    }
  };
  walk(OUT);
  return files;
}

const sha256 = (b: Buffer) => crypto.createHash('sha256').update(b).digest('hex');

describe('local scheme under a burst of parallel fetches', () => {
  let desktop: Desktop;
  let answers: { target: string; status: number; sha: string; length: number; tail: string }[];
  const files = exportedFiles().filter((f) => !f.endsWith('.html'));
  const documents = exportedFiles().filter((f) => f.endsWith('.html'));
  const targets = Array.from({ length: 500 }, (_, i) => (i % 5 === 4 ? documents[i % documents.length] : files[i % files.length]));

  beforeAll(async () => {
    desktop = await startDesktop({
      testScript: `
        (() => {
          const post = (v) => window.webkit.messageHandlers.ovrinTest.postMessage(JSON.stringify(v));
          if (sessionStorage.getItem('burst')) return;
          document.addEventListener('DOMContentLoaded', async () => {
            sessionStorage.setItem('burst', '1');
            const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');
            try {
              const targets = ${JSON.stringify(targets)};
              const answers = await Promise.all(targets.map(async (target) => {
                const r = await fetch(target, { cache: 'no-store' });
                const body = await r.arrayBuffer();
                const text = new TextDecoder().decode(body.slice(Math.max(0, body.byteLength - 16)));
                return { target, status: r.status, length: body.byteLength,
                         sha: hex(await crypto.subtle.digest('SHA-256', body)), tail: text };
              }));
              post({ done: answers });
            } catch (e) { post({ failed: String(e && e.stack || e) }); }
          });
        })();`,
    });
    const m = await desktop.waitForMessage((m) => 'done' in m || 'failed' in m, 60_000);
    if ('failed' in m) throw new Error(m.failed);
    answers = m.done;
  }, 90_000);

  afterAll(async () => {
    await desktop?.stop();
  });

  it('answers all 500 requests with status 200', () => {
    expect(answers).toHaveLength(500);
    expect(answers.filter((a) => a.status !== 200)).toEqual([]);
  });

  it('answers every static file with exactly its exported bytes', () => {
    const wrong = answers
      .filter((a) => !a.target.endsWith('.html'))
      .filter((a) => a.sha !== sha256(fs.readFileSync(path.join(OUT, a.target))))
      .map((a) => a.target);
    expect(wrong).toEqual([]);
  });

  it('answers every document whole', () => {
    const cut = answers.filter((a) => a.target.endsWith('.html') && !/<\/html>\s*$/.test(a.tail)).map((a) => a.target);
    expect(cut).toEqual([]);
  });
});
