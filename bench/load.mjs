// ovrin-serve as a web host, against nginx from Debian serving the same export as files:
// - requests/s under wrk on loopback for the entry document "/" and the framework script, both
//   sides asked with a browser's Accept-Encoding (nginx serves plain files, as a static host
//   without compression does); any error or non-200 answer is reported (there must be none);
// - bytes on the wire for Chromium's first visit to the sign-in page (its service worker's
//   requests included; Chromium sends "gzip, deflate, br, zstd" to loopback too), against
//   nginx with `gzip on`.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { BUILD, ROOT, fmt, launchChromium, median, record, run, sleep, startListening, startNginx } from './lib.mjs';

const SECONDS = Number(process.env.BENCH_LOAD_SECONDS ?? 30);
const OUT = path.join(ROOT, 'web', 'out');
const BROWSER_ENCODINGS = 'gzip, deflate, br, zstd';

function frameworkScript() {
  const dir = path.join(OUT, '_next', 'static', 'chunks');
  const name = fs.readdirSync(dir).find((n) => /^framework-.*\.js$/.test(n));
  return `/_next/static/chunks/${name}`;
}

function wrk(url, seconds) {
  const out = run('wrk', ['-t2', '-c32', `-d${seconds}s`, '--latency', '-H', `Accept-Encoding: ${BROWSER_ENCODINGS}`, url], {
    maxBuffer: 1 << 20,
  });
  const rps = Number((/Requests\/sec:\s+([\d.]+)/.exec(out) ?? [])[1]);
  const non2xx = Number((/Non-2xx or 3xx responses:\s+(\d+)/.exec(out) ?? [0, 0])[1]);
  const sock = /Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)/.exec(out);
  const errors = sock ? sock.slice(1).reduce((a, b) => a + Number(b), 0) : 0;
  const requests = Number((/(\d+) requests in/.exec(out) ?? [0, 0])[1]);
  return { rps, non2xx, errors, requests };
}

/** A first visit of Chromium (fresh profile) to the sign-in page, through a pass-through proxy
 *  that counts what the server sends (status lines, headers and bodies, the service worker's
 *  installation included): bytes, and the requests seen, each with its answer's bytes and
 *  header block (the answers on one connection come in the order of its requests). */
async function firstVisit(origin) {
  const target = new URL(origin);
  const requests = [];
  const answers = [];
  let bytes = 0;
  const proxy = net.createServer((client) => {
    const upstream = net.connect(Number(target.port), target.hostname);
    let head = '';
    const waiting = [];
    let current = null;
    client.on('data', (d) => {
      head += d.toString('latin1');
      for (let m; (m = /^(GET|HEAD) (\S+) HTTP\/1\.1\r\n[\s\S]*?\r\n\r\n/.exec(head)); head = head.slice(m[0].length)) {
        requests.push(m[2]);
        const answer = { path: m[2], bytes: 0, head: '' };
        answers.push(answer);
        waiting.push(answer);
      }
      upstream.write(d);
    });
    upstream.on('data', (d) => {
      bytes += d.length;
      const text = d.toString('latin1');
      if (text.startsWith('HTTP/1.1 ') || !current) current = waiting.shift() ?? current;
      if (current) {
        current.bytes += d.length;
        if (!current.head.includes('\r\n\r\n')) current.head += text.slice(0, 8192);
      }
      client.write(d);
    });
    client.on('close', () => upstream.destroy());
    upstream.on('close', () => client.destroy());
    client.on('error', () => upstream.destroy());
    upstream.on('error', () => client.destroy());
  });
  await new Promise((r) => proxy.listen(0, '127.0.0.1', r));
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${proxy.address().port}/login/`, { waitUntil: 'networkidle' });
    // The worker stores the shell in the background: wait until its cache holds all of it.
    await page.waitForFunction(
      async () => (await navigator.serviceWorker.ready) && (await (await caches.open('ovrin-om-v1')).keys()).length >= 6,
      null,
      { timeout: 20000 },
    );
    await sleep(500);
  } finally {
    await browser.close();
    proxy.close();
  }
  for (const a of answers) a.head = a.head.slice(0, a.head.indexOf('\r\n\r\n') + 4);
  return { bytes, requests, answers };
}

/** BENCH_LOAD_DETAIL=1: one visit's answers, each with its bytes, header bytes and status line,
 *  and with BENCH_LOAD_DETAIL=headers every header line with its length. */
function printVisit(label, visit) {
  console.log(`${label}: ${visit.bytes} bytes in ${visit.answers.length} answers`);
  for (const a of visit.answers) {
    const lines = a.head.split('\r\n').filter(Boolean);
    console.log(`  ${String(a.bytes).padStart(6)} (headers ${String(a.head.length).padStart(4)})  ${lines[0]?.slice(9) ?? '-'}  ${a.path}`);
    if (process.env.BENCH_LOAD_DETAIL === 'headers') for (const l of lines.slice(1)) console.log(`           ${String(l.length + 2).padStart(5)}  ${l.slice(0, 100)}`);
  }
}

const ROUNDS = 5;
const script = frameworkScript();
const serve = await startListening(path.join(BUILD, 'ovrin-serve'), ['--port', '0']);
const nginx = await startNginx(OUT, { spa: true, workers: 2, connections: 1024 });
const nginxGzip = await startNginx(OUT, { gzip: true, spa: true, workers: 2, connections: 1024 });
try {
  // The machine is shared: the two sides run alternately in rounds, and the row gives the
  // median of the rounds' ratios.
  for (const [label, p] of [['entry document /', '/'], [`framework script (${path.basename(script)})`, script]]) {
    const rounds = [];
    for (let i = 0; i < ROUNDS; i++) rounds.push({ ours: wrk(serve.origin + p, SECONDS / ROUNDS), theirs: wrk(nginx.origin + p, SECONDS / ROUNDS) });
    const sum = (side, key) => rounds.reduce((a, r) => a + r[side][key], 0);
    const ours = { rps: median(rounds.map((r) => r.ours.rps)), requests: sum('ours', 'requests'), errors: sum('ours', 'errors'), non2xx: sum('ours', 'non2xx') };
    record({
      what: `ovrin-serve under load, ${label} (requests/s, ${ROUNDS} alternating rounds of ${SECONDS / ROUNDS} s, 32 connections, browser Accept-Encoding)`,
      project: `${fmt(ours.rps, 0)} req/s (median; ${ours.requests} requests, ${ours.errors} errors, ${ours.non2xx} non-200)`,
      baseline: `${fmt(median(rounds.map((r) => r.theirs.rps)), 0)} req/s (nginx, plain files)`,
      ratio: median(rounds.map((r) => r.ours.rps / r.theirs.rps)),
      target: '≥ 1.0; no error, no non-200',
    });
    if (ours.errors || ours.non2xx) process.exitCode = 1;
  }

  // Three visits each, alternating; the median of each side.
  const ours = [];
  const theirs = [];
  let requests = [];
  for (let i = 0; i < 3; i++) {
    const visit = await firstVisit(serve.origin);
    ours.push(visit.bytes);
    requests = visit.requests;
    const theirVisit = await firstVisit(nginxGzip.origin);
    theirs.push(theirVisit.bytes);
    if (process.env.BENCH_LOAD_DETAIL && i === 0) {
      printVisit('ovrin-serve', visit);
      printVisit('nginx, gzip on', theirVisit);
    }
  }
  record({
    what: `Bytes on the wire, Chromium's first visit to the sign-in page (${requests.length} requests, the worker's included; Accept-Encoding: ${BROWSER_ENCODINGS})`,
    project: `${fmt(median(ours) / 1000, 1)} kB (ovrin-serve)`,
    baseline: `${fmt(median(theirs) / 1000, 1)} kB (nginx, gzip on)`,
    ratio: median(ours) / median(theirs),
    target: '≤ 0.8',
  });
} finally {
  serve.stop();
  nginx.stop();
  nginxGzip.stop();
}
