// ovrin-serve under load: wrk on loopback for the entry document and for the largest script,
// against nginx from Debian serving the same export as plain files. Reports requests/s of
// each, their ratio, and any error or non-200 answer (there must be none).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { BUILD, ROOT, fmt, record, run, sleep, startListening } from './lib.mjs';

const SECONDS = Number(process.env.BENCH_LOAD_SECONDS ?? 30);
const OUT = path.join(ROOT, 'web', 'out');

function largestScript() {
  let best = { size: -1, rel: '' };
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name.endsWith('.js')) {
        const size = fs.statSync(p).size;
        if (size > best.size) best = { size, rel: '/' + path.relative(OUT, p) };
      }
    }
  };
  walk(OUT);
  return best.rel;
}

function wrk(url) {
  const out = run('wrk', ['-t2', '-c32', `-d${SECONDS}s`, '--latency', url], { maxBuffer: 1 << 20 });
  const rps = Number((/Requests\/sec:\s+([\d.]+)/.exec(out) ?? [])[1]);
  const non2xx = Number((/Non-2xx or 3xx responses:\s+(\d+)/.exec(out) ?? [0, 0])[1]);
  const sock = /Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)/.exec(out);
  const errors = sock ? sock.slice(1).reduce((a, b) => a + Number(b), 0) : 0;
  const requests = Number((/(\d+) requests in/.exec(out) ?? [0, 0])[1]);
  return { rps, non2xx, errors, requests };
}

async function startNginx() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrin-bench-nginx-'));
  const port = 20000 + Math.floor(Math.random() * 20000);
  fs.writeFileSync(path.join(dir, 'nginx.conf'), `
worker_processes 2;
daemon off;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  types { text/html html; text/javascript js; text/css css; image/svg+xml svg; }
  default_type text/html;
  sendfile on;
  server {
    listen 127.0.0.1:${port};
    root ${OUT};
    location / { try_files $uri $uri.html $uri/index.html /index.html; }
  }
}
`);
  const child = spawn('nginx', ['-c', path.join(dir, 'nginx.conf'), '-p', dir], { stdio: 'ignore' });
  await sleep(500);
  return { origin: `http://127.0.0.1:${port}`, stop: () => child.kill('SIGTERM') };
}

const script = largestScript();
const serve = await startListening(path.join(BUILD, 'ovrin-serve'), ['--port', '0']);
const nginx = await startNginx();
try {
  for (const [label, p] of [['entry document /', '/'], [`largest script ${script}`, script]]) {
    const ours = wrk(serve.origin + p);
    const theirs = wrk(nginx.origin + p);
    record({
      what: `ovrin-serve under load, ${label} (requests/s, ${SECONDS} s, 32 connections)`,
      project: `${fmt(ours.rps, 0)} req/s (${ours.requests} requests, ${ours.errors} errors, ${ours.non2xx} non-200)`,
      baseline: `${fmt(theirs.rps, 0)} req/s (nginx, plain files)`,
      ratio: ours.rps / theirs.rps,
      target: 'report; no error, no non-200',
    });
    if (ours.errors || ours.non2xx) process.exitCode = 1;
  }
} finally {
  serve.stop();
  nginx.stop();
}
