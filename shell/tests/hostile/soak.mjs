// The soak: ovrin-serve and ovrin-demo for SOAK_SECONDS (default 600) under normal browsers and,
// in turns, the hostile clients of soak-attacks.mjs.
//
//   node soak.mjs [--serve PATH] [--demo PATH] [--seconds N] [--turn N]   (make soak; SOAK_SECONDS=N)
//
// Four normal browsers loop all the time, each as plain HTTP over kept-alive connections (six
// at a time, as a browser opens): the console's first visit on ovrin-serve (the sign-in
// document and every script, style sheet, icon and file the shell caches), then three fleet
// loads on the demo (devices, seats, sessions, with the token of one sign-in at the start).
// Every minute one attack runs for its first three quarters, the last quarter is quiet; at the
// end of each minute a row reports the normal requests' answer time (p50, p99), their errors,
// how many were retried on a new connection (a kept-alive one the server had closed, which a
// browser retries too), and each server's memory (VmRSS) and open descriptors.
//
// Passes when no normal request fails (an error status, a network error, or no answer within
// 10 s), every minute's p99 is under P99_BOUND_MS, and at the end each server's memory is
// within 25 % (plus 4 MiB) and its descriptors within 16 of the first minute's.
// Every address is on loopback; every client, timer and process ends with the run.
import http from 'node:http';
import path from 'node:path';
import { churn, pipelineNoRead, slowloris, trailerFlood, wrongSignIns } from './soak-attacks.mjs';
import { startServer } from './server-process.mjs';

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
const SERVE = opt('--serve', path.join(ROOT, 'build', 'ovrin-serve'));
const DEMO = opt('--demo', path.join(ROOT, 'build', 'ovrin-demo'));
const SECONDS = Number(opt('--seconds', process.env.SOAK_SECONDS ?? 600));
// One turn (an attack, then quiet) per row; a minute unless a short trial asks for less.
const TURN_SECONDS = Number(opt('--turn', 60));
const P99_BOUND_MS = 1000;
const REQUEST_LIMIT_MS = 10_000;
const BROWSERS = 4;
const DEMO_EMAIL = 'demo@ovrin.example';
const DEMO_PASSWORD = 'ovrin-demo';

const MiB = 1024 * 1024;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- servers -------------------------------------------------------------------------------

// ---- normal browsers -----------------------------------------------------------------------

/** One request through `agent`; resolves with {status, ms, body, retried} or {error, ms}. A
 *  kept-alive connection the server closed before answering on it is retried once on a new
 *  one, as browsers do (a server may close an idle connection at any time; the client only
 *  finds out when it sends). The time counts from the first attempt. */
function request(agent, port, method, target, headers = {}, body = null, start = performance.now(), retried = false) {
  return new Promise((resolve) => {
    let answered = false;
    const req = http.request({ host: '127.0.0.1', port, method, path: target, agent, headers, timeout: REQUEST_LIMIT_MS }, (res) => {
      answered = true;
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve({ status: res.statusCode, ms: performance.now() - start, body: Buffer.concat(parts), retried }));
      res.on('error', (e) => resolve({ error: e.message, ms: performance.now() - start }));
    });
    req.on('timeout', () => req.destroy(new Error(`no answer within ${REQUEST_LIMIT_MS} ms`)));
    req.on('error', (e) => {
      if (!answered && !retried && req.reusedSocket && (e.code === 'ECONNRESET' || e.code === 'EPIPE')) {
        resolve(request(agent, port, method, target, headers, body, start, true));
      } else {
        resolve({ error: e.message, ms: performance.now() - start });
      }
    });
    req.end(body ?? undefined);
  });
}

/** The files of a first visit: the sign-in document, what it links, and the shell's files. */
async function firstVisitFiles(port) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const r = await request(agent, port, 'GET', '/login/');
  agent.destroy();
  if (r.status !== 200) throw new Error(`GET /login/ answered ${r.status ?? r.error}`);
  const html = r.body.toString('utf8');
  const linked = [...html.matchAll(/(?:src|href)="(\/[^"#?]+)"/g)].map((m) => m[1]);
  return [...new Set(['/', '/login/', ...linked, '/sw.js', '/manifest.webmanifest', '/icon.svg', '/offline.html', '/devices/'])];
}

function browser(index, serve, demo, files, record, running) {
  const signIn = async (agent) => {
    const body = JSON.stringify({ email: DEMO_EMAIL, password: DEMO_PASSWORD });
    const r = await request(agent, demo.port, 'POST', '/portal/login',
      { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) }, body);
    record(r, 'POST /portal/login');
    return r.status === 200 ? JSON.parse(r.body.toString('utf8')).access_token : null;
  };
  return (async () => {
    let token = null;
    while (running()) {
      // A fresh browser's first visit: new connections, six at a time.
      const agent = new http.Agent({ keepAlive: true, maxSockets: 6 });
      const queue = [...files];
      await Promise.all(Array.from({ length: 6 }, async () => {
        for (let f; running() && (f = queue.shift()) !== undefined;) {
          record(await request(agent, serve.port, 'GET', f, { 'Accept-Encoding': 'gzip, deflate, br' }), `GET ${f}`);
        }
      }));
      agent.destroy();
      const api = new http.Agent({ keepAlive: true, maxSockets: 6 });
      if (!token) token = await signIn(api);
      for (let load = 0; load < 3 && running() && token; load++) {
        await Promise.all(['/om/devices', '/om/seats', '/om/sessions'].map(async (p) =>
          record(await request(api, demo.port, 'GET', p, { Authorization: `Bearer ${token}` }), `GET ${p}`)));
        await sleep(1_000);
      }
      api.destroy();
      await sleep(500 + index * 100);
    }
  })();
}

// ---- the run -------------------------------------------------------------------------------

const percentile = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)] : NaN);

const serve = await startServer('ovrin-serve', SERVE);
const demo = await startServer('ovrin-demo', DEMO);
const files = await firstVisitFiles(serve.port);
// The largest file of the visit, for the clients that pipeline and never read.
const sizes = await Promise.all(files.map(async (f) => {
  const agent = new http.Agent({ keepAlive: false });
  const r = await request(agent, serve.port, 'GET', f, { 'Accept-Encoding': 'br' });
  return [f, r.body?.length ?? 0];
}));
const largest = sizes.sort((a, b) => b[1] - a[1])[0];
console.log(`soak: ${SECONDS} s; first visit ${files.length} files, the largest ${largest[0]} (${largest[1]} bytes)`);

const turns = [
  { name: 'connection churn (530 reopening keep-alive clients each)', run: (s) => Promise.all([churn(serve.port, { seconds: s }), churn(demo.port, { seconds: s, from: '127.0.0.7' })]) },
  { name: `pipelining ${largest[0]} without reading (32 connections)`, run: (s) => pipelineNoRead(serve.port, { seconds: s, path: largest[0] }) },
  { name: 'queued wrong sign-ins on the demo (32 connections)', run: (s) => wrongSignIns(demo.port, { seconds: s }) },
  { name: 'slowloris (300 connections each)', run: (s) => Promise.all([slowloris(serve.port, { seconds: s, connections: 300 }), slowloris(demo.port, { seconds: s, connections: 300, from: '127.0.0.8' })]) },
  { name: 'trailer floods (1,500 fields, 16 connections each)', run: (s) => Promise.all([trailerFlood(serve.port, { seconds: s }), trailerFlood(demo.port, { seconds: s, from: '127.0.0.9', path: '/portal/login' })]) },
];

let times = [];
let errors = [];
let retries = 0;
const allErrors = [];
const record = (r, what) => {
  if (r.error || !(r.status === 200 || r.status === 304)) {
    const e = `${what}: ${r.error ?? r.status}`;
    errors.push(e);
    allErrors.push(e);
  } else {
    times.push(r.ms);
    if (r.retried) retries++;
  }
};
let running = true;
const browsers = Array.from({ length: BROWSERS }, (_, i) => browser(i, serve, demo, files, record, () => running));

const rows = [];
const turnSeconds = Math.min(TURN_SECONDS, SECONDS);
const minutes = Math.max(1, Math.round(SECONDS / turnSeconds));
for (let minute = 0; minute < minutes; minute++) {
  const turn = turns[minute % turns.length];
  const started = Date.now();
  await turn.run(Math.round(turnSeconds * 0.75));
  await sleep(Math.max(0, started + turnSeconds * 1000 - Date.now()));
  const sorted = times.sort((a, b) => a - b);
  const row = {
    minute: minute + 1,
    attack: turn.name,
    requests: sorted.length + errors.length,
    p50: percentile(sorted, 50),
    p99: percentile(sorted, 99),
    errors: errors.length,
    retries,
    serveRss: serve.rssMiB(),
    serveFds: serve.fds(),
    demoRss: demo.rssMiB(),
    demoFds: demo.fds(),
    firstError: errors[0],
  };
  rows.push(row);
  times = [];
  errors = [];
  retries = 0;
  console.log(`soak: minute ${row.minute} (${row.attack}): ${row.requests} normal requests, p50 ${row.p50.toFixed(1)} ms, ` +
    `p99 ${row.p99.toFixed(1)} ms, ${row.errors} errors${row.firstError ? ` (first: ${row.firstError})` : ''}, ` +
    `${row.retries} retried on a new connection; ` +
    `ovrin-serve ${row.serveRss.toFixed(1)} MiB ${row.serveFds} fds; ovrin-demo ${row.demoRss.toFixed(1)} MiB ${row.demoFds} fds`);
}
running = false;
await Promise.all(browsers);
const serveExit = await serve.stop();
const demoExit = await demo.stop();

const problems = [];
if (allErrors.length) problems.push(`${allErrors.length} normal requests failed (first: ${allErrors[0]})`);
for (const r of rows) if (!(r.p99 < P99_BOUND_MS)) problems.push(`minute ${r.minute}: p99 ${r.p99.toFixed(0)} ms, not under ${P99_BOUND_MS} ms`);
const first = rows[0];
const last = rows[rows.length - 1];
for (const [name, rss, fds] of [['ovrin-serve', 'serveRss', 'serveFds'], ['ovrin-demo', 'demoRss', 'demoFds']]) {
  if (!(last[rss] <= first[rss] * 1.25 + 4)) problems.push(`${name}: memory ${last[rss].toFixed(1)} MiB at the end, ${first[rss].toFixed(1)} MiB after the first minute`);
  if (!(last[fds] <= first[fds] + 16)) problems.push(`${name}: ${last[fds]} descriptors at the end, ${first[fds]} after the first minute`);
}
if (serveExit !== 0) problems.push(`ovrin-serve exit status ${serveExit} after SIGTERM`);
if (demoExit !== 0) problems.push(`ovrin-demo exit status ${demoExit} after SIGTERM`);

const f = (x) => (Number.isFinite(x) ? x.toFixed(1) : '—');
console.log(`\n| minute | attack | normal requests | p50 ms | p99 ms | errors | retried | ovrin-serve RSS MiB | ovrin-serve fds | ovrin-demo RSS MiB | ovrin-demo fds |`);
console.log('|---|---|---|---|---|---|---|---|---|---|---|');
for (const r of rows) {
  console.log(`| ${r.minute} | ${r.attack} | ${r.requests} | ${f(r.p50)} | ${f(r.p99)} | ${r.errors} | ${r.retries} | ${f(r.serveRss)} | ${r.serveFds} | ${f(r.demoRss)} | ${r.demoFds} |`);
}
console.log(`\nexit after SIGTERM: ovrin-serve ${serveExit}, ovrin-demo ${demoExit}`);
console.log(problems.length ? `soak FAILED:\n  ${problems.join('\n  ')}` : `soak passed (p99 bound ${P99_BOUND_MS} ms)`);
process.exit(problems.length ? 1 : 0);
