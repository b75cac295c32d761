// Shared helpers for the benchmarks: statistics, process trees and their memory, an Xvfb
// display with a window manager, and the project's own executables on loopback.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

export const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
export const BUILD = process.env.OVRIN_BUILD_DIR ?? path.join(ROOT, 'build');
const require = createRequire(path.join(ROOT, 'web', 'package.json'));
export const { chromium } = require('playwright-core');
export const settings = require(path.join(ROOT, 'config', 'load-settings.js')).loadSettings();

// The demo back end keeps its token secret under XDG_STATE_HOME. Every program a benchmark
// starts inherits this throwaway one, so a run leaves nothing in the user's own state folder.
const stateHome = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrin-bench-state-'));
process.env.XDG_STATE_HOME = stateHome;
process.on('exit', () => fs.rmSync(stateHome, { recursive: true, force: true }));

/** Whether this machine has a GPU render node; without one the console asks WebKit for its
 *  CPU painter, and the WebKit baselines are given the same painter so that both sides of a
 *  comparison paint the same way. */
export const hasRenderNode = fs.existsSync('/dev/dri') && fs.readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));
export const BASELINE_PAINTER = hasRenderNode ? undefined : '1';

/** Gives a WebKit baseline program the engine set-up the console chooses on this machine:
 *  without a render node, WebKit's CPU painter and no compositing (the console sets the
 *  hardware-acceleration policy "never"; the environment variable is the same switch for a
 *  program that has no settings of its own). An explicit painter in env is left alone. */
export function baselineEngine(env) {
  if (hasRenderNode || env.WEBKIT_SKIA_ENABLE_CPU_RENDERING === '0') return env;
  env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = '1';
  env.WEBKIT_DISABLE_COMPOSITING_MODE = '1';
  return env;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

export function percentile(xs, p) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
}

export const fmt = (x, digits = 1) => (typeof x === 'number' ? x.toFixed(digits) : String(x));

/** Every descendant of pid (and pid itself), from /proc. */
export function processTree(pid) {
  const children = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {
      /* process ended meanwhile */
    }
  }
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return out;
}

/** Total proportional set size of a process tree, in MiB. */
export function pssMiB(pid) {
  let kib = 0;
  for (const p of processTree(pid)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'));
      if (m) kib += Number(m[1]);
      if (m && process.env.BENCH_PSS_DETAIL) console.log(`  pss ${fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim()} ${(Number(m[1]) / 1024).toFixed(1)} MiB`);
    } catch {
      /* gone */
    }
  }
  return kib / 1024;
}

export function tempHome(prefix = 'ovrin-bench-') {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
  };
  return { home, env };
}

/** An Xvfb display with openbox on it, for the window benchmarks. */
export async function startDisplay() {
  for (let n = 90; n < 140; n++) {
    if (fs.existsSync(`/tmp/.X11-unix/X${n}`) || fs.existsSync(`/tmp/.X${n}-lock`)) continue;
    const xvfb = spawn('Xvfb', [`:${n}`, '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    const display = `:${n}`;
    for (let i = 0; i < 100 && !fs.existsSync(`/tmp/.X11-unix/X${n}`); i++) await sleep(50);
    const wm = spawn('openbox', [], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
    await sleep(500);
    return {
      display,
      stop() {
        wm.kill();
        xvfb.kill();
      },
    };
  }
  throw new Error('no free X display');
}

/** Starts a program that prints "http://127.0.0.1:PORT" on stdout; resolves with its origin. */
export function startListening(exe, args, env = process.env) {
  return new Promise((resolve, reject) => {
    const child = spawn(exe, args, { env, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    const timer = setTimeout(() => reject(new Error(`${exe} did not start`)), 15000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /(http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ origin: m[1], child, stop: () => child.kill('SIGTERM') });
      }
    });
    child.on('exit', (c) => reject(new Error(`${exe} exited ${c}: ${out}`)));
  });
}

/** Starts a program through the paint probe (bench-paint-probe) and returns once its window
 *  (found by name) shows the brand mark (#0087ff): ms from exec to that paint, and the pid of
 *  the program, left running. */
export function startUntilPainted(windowName, command, env) {
  try {
    const out = run(path.join(BUILD, 'bench', 'bench-paint-probe'), [windowName, '0087ff', '30000', '--', ...command], { env })
      .trim().split('\n');
    return { ms: Number(out[0]), pid: Number(out[1]) };
  } catch (e) {
    const pid = Number(String(e.stdout ?? '').trim().split('\n')[1]);
    if (pid) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    throw new Error(`${windowName}: no paint (${String(e.stderr ?? e.message).trim()})`);
  }
}

/** Whether a process has ended (a zombie counts: its windows went with its connection). */
function ended(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat[stat.lastIndexOf(')') + 2] === 'Z';
  } catch {
    return true;
  }
}

/** Stops a program and waits (up to 10 s, then kills what is left) until it and every process
 *  it had started have ended: the next run must not meet its window (the floors' windows share
 *  a name), and its home can only be removed once its helper processes stopped writing there. */
export async function stopProgram(pid) {
  const tree = processTree(pid);
  try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ }
  for (let i = 0; i < 200 && !tree.every(ended); i++) await sleep(50);
  for (const p of tree) if (!ended(p)) try { process.kill(p, 'SIGKILL'); } catch { /* gone */ }
}

/** The framework floor's static export (bench/framework-floor), built first if its pages or the
 *  console's build settings changed: the folder to serve. With `redirect`, the redirect floor's
 *  export: "/" empty, forwarding on the client to the card's page. */
export function frameworkFloor(redirect = false) {
  const args = [path.join(ROOT, 'bench', 'framework-floor', 'build.sh'), ...(redirect ? ['--redirect'] : [])];
  const out = run('bash', args, {
    env: { ...process.env, BUILD_DIR: BUILD }, stdio: ['ignore', 'pipe', 'inherit'],
  });
  return out.trim().split('\n').pop();
}

/** nginx from Debian serving a folder as files on loopback: plain by default; `gzip` turns its
 *  compression on for the text types; `spa` answers an unknown path with the entry document,
 *  as the console's own servers do; `workers` and `connections` size it for load runs. */
export async function startNginx(root, { gzip = false, spa = false, workers = 1, connections = 256 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrin-bench-nginx-'));
  const port = 20000 + Math.floor(Math.random() * 20000);
  fs.writeFileSync(path.join(dir, 'nginx.conf'), `
worker_processes ${workers};
daemon off;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections ${connections}; }
http {
  access_log off;
  client_body_temp_path ${dir}/client_body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  types { text/html html; text/javascript js; text/css css; image/svg+xml svg; application/json json; application/manifest+json webmanifest; }
  default_type ${spa ? 'text/html' : 'application/octet-stream'};
  sendfile on;
  ${gzip ? 'gzip on; gzip_types text/css text/javascript image/svg+xml application/manifest+json;' : ''}
  server {
    listen 127.0.0.1:${port};
    root ${root};
    ${spa ? 'location / { try_files $uri $uri.html $uri/index.html /index.html; }' : ''}
  }
}
`);
  const child = spawn('nginx', ['-p', dir, '-c', path.join(dir, 'nginx.conf'), '-e', path.join(dir, 'error.log')], { stdio: 'ignore' });
  const origin = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      if ((await fetch(`${origin}/`)).ok) break;
    } catch { /* not listening yet */ }
    if (i > 50) throw new Error(`nginx did not start (${dir}/error.log)`);
    await sleep(100);
  }
  return {
    origin,
    stop() {
      child.kill('SIGTERM');
      setTimeout(() => fs.rmSync(dir, { recursive: true, force: true }), 500);
    },
  };
}

/** Arguments for Debian's Chromium as a user runs an installed web app (--app) on a fresh
 *  profile under home. The profile asks for the window manager's title bar: Chromium's own
 *  frame would take a page's theme colour (the console's is the brand blue the paint probe
 *  looks for) and be painted before the page is. */
export function chromiumAppArgs(url, home) {
  const profile = path.join(home, 'chromium');
  fs.mkdirSync(path.join(profile, 'Default'), { recursive: true });
  fs.writeFileSync(path.join(profile, 'Default', 'Preferences'), JSON.stringify({ browser: { custom_chrome_frame: false } }));
  return [
    `--app=${url}`, `--user-data-dir=${profile}`, '--no-sandbox', '--no-first-run',
    '--no-default-browser-check', '--password-store=basic', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-features=Translate', '--window-size=1280,820',
  ];
}

export function launchChromium(extra = [], headless = true) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync', ...extra,
    ],
  });
}

export function machine() {
  const cpu = (fs.readFileSync('/proc/cpuinfo', 'utf8').match(/model name\s*:\s*(.*)/) ?? [])[1] ?? 'unknown cpu';
  return `${os.cpus().length} cores (${cpu.trim()}), ${(os.totalmem() / 2 ** 30).toFixed(0)} GiB`;
}

/** Appends one result row to bench/results/latest.json-lines and prints it. */
export function record(row) {
  const dir = path.join(ROOT, 'bench', 'results');
  fs.mkdirSync(dir, { recursive: true });
  fs.appendFileSync(path.join(dir, 'rows.jsonl'), JSON.stringify(row) + '\n');
  const ratio = row.ratio === undefined ? '' : `  ratio ${fmt(row.ratio, 2)}`;
  console.log(`${row.what}: ${row.project} vs ${row.baseline}${ratio}  (target ${row.target})`);
}

export function run(cmd, args, opts = {}) {
  return execFileSync(cmd, args, { encoding: 'utf8', ...opts });
}

/** Each device's search text as the console forms it (name, uid, machine_id, zone, node, then
 *  the back-end tags, lower-cased): what the keystroke baselines' plain filter looks in. */
export function searchTexts(list) {
  return list.map((d) => [d.name, d.uid, d.machine_id, d.zone, d.node]
    .map((v) => (typeof v === 'string' ? v : ''))
    .concat([(Array.isArray(d.tags) ? d.tags.filter((t) => typeof t === 'string') : []).join(' ')])
    .join(' ').toLowerCase());
}

/** Signs in to the demo back end with the demo account; answers the login's data (tokens). */
export async function demoSignIn() {
  const res = await fetch(`${settings.authBaseUrl}/portal/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: 'demo@ovrin.example', password: 'ovrin-demo' }),
  });
  const body = await res.json();
  const data = body.data ?? body;
  if (!data.access_token) throw new Error(`demo sign-in failed: ${JSON.stringify(body).slice(0, 200)}`);
  return data;
}

/** The demo back end with a fleet of `n` devices, allowed for `serve`'s origin, for the time
 *  `work(login)` takes; `login` is a fresh sign-in. */
export async function withDemoFleet(serve, n, work) {
  const demoPort = new URL(settings.vipBaseUrl).port;
  const demo = await startListening(path.join(BUILD, 'ovrin-demo'), ['--port', demoPort, '--devices', String(n), '--allow-origin', serve.origin]);
  try {
    return await work(await demoSignIn());
  } finally {
    demo.stop();
    await sleep(300);
  }
}

// Runs in the page before its scripts: when `expected` cards are first in the document, notes
// the time of the frame after it (`__bench.paintedAt`, and the mark "bench-painted" in a trace)
// and says so through the binding `__benchPainted`, so that no polling of the harness runs in
// the page (and is timed) while it renders.
function paintHooks(expected) {
  const w = window;
  w.__bench = { expected, paintedAt: 0 };
  const check = () => {
    const b = w.__bench;
    if (b.paintedAt || !b.expected || document.querySelectorAll('[data-device-card]').length < b.expected) return;
    b.paintedAt = -1;
    requestAnimationFrame(() => setTimeout(() => {
      b.paintedAt = performance.now();
      performance.mark('bench-painted');
      w.__benchPainted?.();
    }, 0));
  };
  new MutationObserver(check).observe(document, { childList: true, subtree: true });
}

/** A fresh context signed in with `login` whose page reports the frame after `n` cards:
 *  `painted(ms)` settles then, or fails after `ms`. `initScripts` run in the page too. The
 *  page is not loaded yet. */
export async function signedInFleetPage(browser, login, n, ...initScripts) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addInitScript(([token, account]) => {
    localStorage.setItem('ovrin.om.token', token);
    localStorage.setItem('ovrin.om.account', account);
  }, [login.access_token, JSON.stringify(login.account ?? {})]);
  await context.addInitScript(paintHooks, n);
  for (const script of initScripts) await context.addInitScript(script);
  const reported = new Promise((resolve) => { context.exposeBinding('__benchPainted', () => resolve()); });
  const painted = (ms) => {
    let timer;
    return Promise.race([
      reported.finally(() => clearTimeout(timer)),
      new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`no frame with all ${n} cards within ${ms} ms`)), ms); }),
    ]);
  };
  return { context, page: await context.newPage(), painted };
}
