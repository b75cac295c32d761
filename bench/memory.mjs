// Memory after sign-in with the demo fleet: total PSS of the console's process tree (UI,
// web and network processes) against the minimal WebKitGTK program's tree on two floors (the
// bare floor, one static page with no script; the framework floor, the smallest static export
// of the console's Next.js and React, see bench/framework-floor), and against Debian's
// Chromium in --app mode showing the same console from ovrin-serve, itself set against the
// framework floor in the same Chromium. Medians over ROUNDS runs, each on a fresh profile,
// measured after the fleet has settled; the floors after their first paint (the brand mark,
// seen by the paint probe) has settled as long. The redirect floor (the framework floor whose
// "/" forwards on the client to the card's page, as the console's does) is reported against
// the framework floor, in WebKit only: what the route change leaves in memory.
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import {
  BUILD, baselineEngine, chromiumAppArgs, fmt, frameworkFloor, median, pssMiB, record, run, settings, sleep, startDisplay,
  startListening, startNginx, startUntilPainted, stopProgram, tempHome,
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

/** A floor (a page with the brand mark and nothing to sign in to): started through the paint
 *  probe, measured SETTLE_MS after its first paint. */
async function floorRound(display, windowName, command, engine = (env) => env) {
  const { home, env } = tempHome();
  env.DISPLAY = display.display;
  engine(env);
  const { pid } = startUntilPainted(windowName, command(home), env);
  try {
    await sleep(SETTLE_MS);
    return pssMiB(pid);
  } finally {
    await stopProgram(pid);
    fs.rmSync(home, { recursive: true, force: true });
  }
}

// Chromium as a user would run it for an installed web app: its own process tree in --app mode
// on the sign-in page, signed in with the same typed keys as the console.
async function chromiumRound(display, serve, demo) {
  const { home, env } = tempHome();
  env.DISPLAY = display.display;
  const child = spawn('/usr/bin/chromium', chromiumAppArgs(`${serve.origin}/login/`, home), { env, stdio: 'ignore' });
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

const minimal = path.join(BUILD, 'bench', 'bench-minimal-webview');
const floorDir = frameworkFloor();
const redirectDir = frameworkFloor(true);
const display = await startDisplay();
const recordFile = path.join(fs.mkdtempSync('/tmp/ovrin-bench-demo-'), 'requests.jsonl');
let serve;
let demo;
let nginx;
try {
  serve = await startListening(path.join(BUILD, 'ovrin-serve'), ['--port', '0']);
  nginx = await startNginx(floorDir);
  const demoPort = new URL(settings.vipBaseUrl).port;
  const d = await startListening(path.join(BUILD, 'ovrin-demo'), [
    '--port', demoPort, '--record', recordFile, '--allow-origin', serve.origin, '--allow-origin', 'ovrin://localhost',
  ]);
  demo = { ...d, record: recordFile };
  const m = { console: [], bare: [], framework: [], redirect: [], chromium: [], chromiumFramework: [] };
  for (let i = 0; i < ROUNDS; i++) {
    m.console.push(await consoleRound(display, demo));
    // The painter and compositing the console picks on this machine (see lib.mjs).
    m.bare.push(await floorRound(display, 'baseline', () => [minimal], baselineEngine));
    m.framework.push(await floorRound(display, 'baseline', () => [minimal, floorDir], baselineEngine));
    m.redirect.push(await floorRound(display, 'baseline', () => [minimal, redirectDir], baselineEngine));
    m.chromium.push(await chromiumRound(display, serve, demo));
    m.chromiumFramework.push(await floorRound(display, 'baseline',
      (home) => ['/usr/bin/chromium', ...chromiumAppArgs(`${nginx.origin}/`, home)]));
  }
  const c = median(m.console);
  const b = median(m.bare);
  const f = median(m.framework);
  const k = median(m.chromium);
  const kf = median(m.chromiumFramework);
  const FRAMEWORK_FLOOR = 'framework floor: Next.js + React static export in the minimal WebKitGTK window';
  record({
    what: 'Memory after sign-in vs the framework floor, PSS of the process tree (median MiB)',
    project: `${fmt(c)} MiB`, baseline: `${fmt(f)} MiB (${FRAMEWORK_FLOOR})`, ratio: c / f, target: '≤ 1.15',
    samples: { console: m.console, framework: m.framework },
  });
  record({
    what: 'Memory after sign-in, PSS of the process tree (median MiB)',
    project: `${fmt(c)} MiB`, baseline: `${fmt(b)} MiB (minimal WebKitGTK window)`, ratio: c / b, target: '≤ 1.3',
    samples: { console: m.console, baseline: m.bare },
  });
  record({
    what: 'Memory, framework floor vs bare floor, PSS of the process tree (median MiB)',
    project: `${fmt(f)} MiB`, baseline: `${fmt(b)} MiB (bare floor: static page, minimal WebKitGTK window)`, ratio: f / b,
    target: 'report', samples: { framework: m.framework, baseline: m.bare },
  });
  const r = median(m.redirect);
  record({
    what: 'Memory, redirect floor vs framework floor, PSS of the process tree (median MiB)',
    project: `${fmt(r)} MiB`, baseline: `${fmt(f)} MiB (${FRAMEWORK_FLOOR})`, ratio: r / f,
    target: 'report', samples: { redirect: m.redirect, framework: m.framework },
  });
  record({
    what: 'Memory after sign-in vs Chromium --app (median MiB)',
    project: `${fmt(c)} MiB`, baseline: `${fmt(k)} MiB (Debian Chromium --app on ovrin-serve)`, ratio: c / k, target: '≤ 0.5',
    samples: { console: m.console, chromium: m.chromium },
  });
  record({
    what: 'Memory after sign-in in Chromium --app vs the framework floor in Chromium --app (median MiB)',
    project: `${fmt(k)} MiB`, baseline: `${fmt(kf)} MiB (framework floor in Debian Chromium --app, from nginx)`, ratio: k / kf,
    target: '≤ 1.15', samples: { chromium: m.chromium, framework: m.chromiumFramework },
  });
} finally {
  serve?.stop();
  nginx?.stop();
  demo?.stop();
  display.stop();
  fs.rmSync(path.dirname(recordFile), { recursive: true, force: true });
}
