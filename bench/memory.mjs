// Memory after sign-in with the demo fleet: total PSS of the console's process tree (UI,
// web and network processes) against the minimal WebKitGTK program's tree, and against
// Debian's Chromium in --app mode showing the same console from ovrin-serve.
// Medians over ROUNDS runs, each on a fresh profile, measured after the fleet has settled.
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import {
  BUILD, baselineEngine, fmt, median, pssMiB, record, run, settings, sleep, startDisplay, startListening, tempHome,
} from './lib.mjs';

const ROUNDS = Number(process.env.BENCH_ROUNDS_MEMORY ?? 3);
const SETTLE_MS = 6000;
const EMAIL = 'demo@ovrin.example';
const PASSWORD = 'ovrin-demo';

// xdotool's stderr is kept (it reaches the error when a call fails) rather than printed: a
// search that meets a window closing under it reports a harmless BadWindow there.
function xdo(env, ...args) {
  return run('xdotool', args, { env, stdio: ['ignore', 'pipe', 'pipe'] }).trim();
}

async function waitForWindow(env, name, timeoutMs = 20000) {
  const t0 = Date.now();
  while (Date.now() - t0 < timeoutMs) {
    try {
      const id = xdo(env, 'search', '--name', `^${name}$`).split('\n')[0];
      if (id) return id;
    } catch { /* not yet */ }
    await sleep(100);
  }
  throw new Error(`window ${name} did not appear`);
}

/** Types the demo account into the sign-in card, waits for the fleet to settle, and returns
 *  the PSS of the program's process tree. */
async function signInAndMeasure(env, win, pid, demo) {
  xdo(env, 'windowactivate', '--sync', win);
  xdo(env, 'key', 'Tab');
  xdo(env, 'type', '--delay', '20', EMAIL);
  xdo(env, 'key', 'Tab');
  xdo(env, 'type', '--delay', '20', PASSWORD);
  const before = fs.statSync(demo.record).size;
  xdo(env, 'key', 'Return');
  await sleep(SETTLE_MS);
  const lines = fs.readFileSync(demo.record, 'utf8').slice(before);
  if (!/\/om\/devices/.test(lines)) throw new Error(`window ${win} did not load the fleet after sign-in`);
  return pssMiB(pid);
}

async function consoleRound(display, demo) {
  const { home, env } = tempHome();
  env.DISPLAY = display.display;
  const child = spawn(path.join(BUILD, 'ovrin-console'), [], { env, stdio: 'ignore' });
  try {
    const win = await waitForWindow(env, 'Ovrin 运维控制台');
    await sleep(3000); // the sign-in card is up well before this
    return await signInAndMeasure(env, win, child.pid, demo);
  } finally {
    child.kill('SIGTERM');
    await sleep(500);
    fs.rmSync(home, { recursive: true, force: true });
  }
}

async function baselineRound(display) {
  const { home, env } = tempHome();
  env.DISPLAY = display.display;
  // The painter and compositing the console picks on this machine (see lib.mjs).
  baselineEngine(env);
  const child = spawn(path.join(BUILD, 'bench', 'bench-minimal-webview'), [], { env, stdio: 'ignore' });
  try {
    await waitForWindow(env, 'baseline');
    await sleep(SETTLE_MS);
    return pssMiB(child.pid);
  } finally {
    child.kill('SIGTERM');
    await sleep(500);
    fs.rmSync(home, { recursive: true, force: true });
  }
}

// Chromium as a user would run it for an installed web app: its own process tree in --app mode
// on the sign-in page, signed in with the same typed keys as the console.
async function chromiumRound(display, serve, demo) {
  const { home, env } = tempHome();
  env.DISPLAY = display.display;
  const child = spawn('/usr/bin/chromium', [
    `--app=${serve.origin}/login/`, `--user-data-dir=${home}/chromium`, '--no-sandbox', '--no-first-run',
    '--no-default-browser-check', '--password-store=basic', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--window-size=1280,820',
  ], { env, stdio: 'ignore' });
  try {
    const win = await waitForWindow(env, '登录 — Ovrin 运维控制台', 30000);
    await sleep(3000);
    return await signInAndMeasure(env, win, child.pid, demo);
  } finally {
    child.kill('SIGTERM');
    await sleep(1000);
    fs.rmSync(home, { recursive: true, force: true });
  }
}

const display = await startDisplay();
const recordFile = path.join(fs.mkdtempSync('/tmp/ovrin-bench-demo-'), 'requests.jsonl');
let serve;
let demo;
try {
  serve = await startListening(path.join(BUILD, 'ovrin-serve'), ['--port', '0']);
  const demoPort = new URL(settings.vipBaseUrl).port;
  const d = await startListening(path.join(BUILD, 'ovrin-demo'), [
    '--port', demoPort, '--record', recordFile, '--allow-origin', serve.origin, '--allow-origin', 'ovrin://localhost',
  ]);
  demo = { ...d, record: recordFile };
  const consoleMiB = [];
  const baselineMiB = [];
  const chromiumMiB = [];
  for (let i = 0; i < ROUNDS; i++) {
    consoleMiB.push(await consoleRound(display, demo));
    baselineMiB.push(await baselineRound(display));
    chromiumMiB.push(await chromiumRound(display, serve, demo));
  }
  const c = median(consoleMiB);
  const b = median(baselineMiB);
  const k = median(chromiumMiB);
  record({
    what: 'Memory after sign-in, PSS of the process tree (median MiB)',
    project: `${fmt(c)} MiB`, baseline: `${fmt(b)} MiB (minimal WebKitGTK window)`, ratio: c / b, target: '≤ 1.2',
    samples: { console: consoleMiB, baseline: baselineMiB },
  });
  record({
    what: 'Memory after sign-in vs Chromium --app (median MiB)',
    project: `${fmt(c)} MiB`, baseline: `${fmt(k)} MiB (Debian Chromium --app on ovrin-serve)`, ratio: c / k, target: '≤ 0.5',
    samples: { console: consoleMiB, chromium: chromiumMiB },
  });
} finally {
  serve?.stop();
  demo?.stop();
  display.stop();
  fs.rmSync(path.dirname(recordFile), { recursive: true, force: true });
}
