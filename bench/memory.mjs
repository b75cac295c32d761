// Memory after sign-in with the demo fleet: total PSS of the console's process tree (UI,
// web and network processes) against the minimal WebKitGTK program's tree, and against
// Debian's Chromium in --app mode showing the same console from ovrin-serve.
// Medians over ROUNDS runs, each on a fresh profile, measured after the fleet has settled.
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import {
  BUILD, fmt, launchChromium, median, pssMiB, record, run, settings, sleep, startDisplay, startListening, tempHome,
} from './lib.mjs';

const ROUNDS = Number(process.env.BENCH_ROUNDS_MEMORY ?? 3);
const SETTLE_MS = 6000;
const EMAIL = 'demo@ovrin.example';
const PASSWORD = 'ovrin-demo';

function xdo(env, ...args) {
  return run('xdotool', args, { env }).trim();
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

async function consoleRound(display, demo) {
  const { home, env } = tempHome();
  env.DISPLAY = display.display;
  const child = spawn(path.join(BUILD, 'ovrin-console'), [], { env, stdio: 'ignore' });
  try {
    const win = await waitForWindow(env, 'Ovrin 运维控制台');
    await sleep(3000); // the sign-in card is up well before this
    xdo(env, 'windowactivate', '--sync', win);
    xdo(env, 'key', 'Tab');
    xdo(env, 'type', '--delay', '20', EMAIL);
    xdo(env, 'key', 'Tab');
    xdo(env, 'type', '--delay', '20', PASSWORD);
    xdo(env, 'key', 'Return');
    const before = fs.statSync(demo.record).size;
    await sleep(SETTLE_MS);
    const lines = fs.readFileSync(demo.record, 'utf8').slice(before);
    if (!/\/om\/devices/.test(lines)) throw new Error('the console did not load the fleet after sign-in');
    return pssMiB(child.pid);
  } finally {
    child.kill('SIGTERM');
    await sleep(500);
    fs.rmSync(home, { recursive: true, force: true });
  }
}

async function baselineRound(display) {
  const { home, env } = tempHome();
  env.DISPLAY = display.display;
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

async function chromiumRound(display, serve) {
  const { home, env } = tempHome();
  process.env.DISPLAY = display.display;
  const browser = await launchChromium([`--app=${serve.origin}/login/`, `--user-data-dir=${home}/chromium`], false);
  try {
    let page;
    for (let i = 0; i < 100 && !page; i++) {
      page = browser.contexts().flatMap((c) => c.pages())[0];
      if (!page) await sleep(100);
    }
    if (!page) throw new Error('chromium app window did not open');
    await page.waitForSelector('input[type=email]');
    await page.fill('input[type=email]', EMAIL);
    await page.fill('input[type=password]', PASSWORD);
    await page.press('input[type=password]', 'Enter');
    await page.waitForURL(/\/devices\/?$/, { timeout: 20000 });
    await sleep(SETTLE_MS);
    return pssMiB(browser.process().pid);
  } finally {
    await browser.close();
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
    chromiumMiB.push(await chromiumRound(display, serve));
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
}
