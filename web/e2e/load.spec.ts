// ovrin-serve under sustained load on loopback (wrk, bounded to 30 s): no socket error, no
// non-200 answer, answers spot-checked for correct bodies and headers while the load runs,
// and resident memory flat between 10 s and 30 s (each request decompresses into its own
// buffer; nothing may accumulate).
import { execFile } from 'child_process';
import fs from 'fs';
import path from 'path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ROOT, startServe, type Running } from './harness';

const OUT = path.join(ROOT, 'web', 'out');

function rssKiB(pid: number): number {
  const m = /^VmRSS:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m![1]);
}

function wrk(url: string, seconds: number): Promise<string> {
  return new Promise((resolve, reject) =>
    // wrk counts an answer slower than its timeout as a socket error; on a shared two-core
    // machine a busy second can pass its 2 s default, so only an answer that takes over 10 s
    // (a stuck request) counts here.
    execFile('wrk', ['-t2', '-c32', `-d${seconds}s`, '--timeout', '10s', url], { timeout: (seconds + 20) * 1000 }, (err, stdout) =>
      err ? reject(err) : resolve(stdout),
    ),
  );
}

function largestScript(): string {
  let best = { size: -1, rel: '' };
  const walk = (dir: string) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name.endsWith('.js') && fs.statSync(p).size > best.size) {
        best = { size: fs.statSync(p).size, rel: '/' + path.relative(OUT, p) };
      }
    }
  };
  walk(OUT);
  return best.rel;
}

describe('ovrin-serve under load', () => {
  let serve: Running;
  beforeAll(async () => {
    serve = await startServe();
  });
  afterAll(async () => {
    await serve?.stop();
  });

  it('answers every request correctly with flat memory for 30 s', async () => {
    const script = largestScript();
    const scriptBytes = fs.readFileSync(path.join(OUT, script));
    const pid = serve.process.pid!;
    const load = Promise.all([wrk(`${serve.origin}/`, 30), wrk(`${serve.origin}${script}`, 30)]);

    // Spot checks while the load runs: whole, correct bodies and the expected headers.
    const checks: Promise<void>[] = [];
    const samples: Record<string, number> = {};
    const t0 = Date.now();
    while (Date.now() - t0 < 31_000) {
      checks.push(
        (async () => {
          const js = await fetch(`${serve.origin}${script}`);
          expect(js.status).toBe(200);
          expect(js.headers.get('content-type')).toBe('text/javascript');
          expect(js.headers.get('content-security-policy')).toBeNull();
          expect(Buffer.from(await js.arrayBuffer()).equals(scriptBytes)).toBe(true);
          const doc = await fetch(`${serve.origin}/devices/`);
          expect(doc.status).toBe(200);
          expect(doc.headers.get('content-type')).toBe('text/html');
          expect(doc.headers.get('content-security-policy')).toMatch(/script-src 'self'/);
          expect(await doc.text()).toMatch(/<\/html>\s*$/);
        })(),
      );
      const elapsed = Date.now() - t0;
      if (elapsed >= 10_000 && samples.at10 === undefined) samples.at10 = rssKiB(pid);
      if (elapsed >= 29_000 && samples.at29 === undefined) samples.at29 = rssKiB(pid);
      await new Promise((r) => setTimeout(r, 500));
    }
    await Promise.all(checks);
    const outputs = await load;

    for (const out of outputs) {
      expect(out).not.toMatch(/Socket errors/);
      expect(out).not.toMatch(/Non-2xx or 3xx responses/);
      expect(Number(/(\d+) requests in/.exec(out)![1])).toBeGreaterThan(1000);
    }
    // Flat: allocator noise is fine, steady growth is not.
    expect(samples.at29).toBeLessThan(samples.at10 * 1.15 + 2048);
  }, 120_000);
});
