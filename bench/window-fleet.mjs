// Fleet view at 1,000 and 10,000 devices in the desktop window's own engine (WebKitGTK):
//  - render: the real window (`ovrin-console-test`, the test build, under Xvfb with openbox)
//    against `ovrin-demo --devices N`, fresh profile each round, signed in by its stored token;
//    from the device list's answer (its resource-timing responseEnd) to the first frame after
//    every card is in the document, median over ROUNDS window starts;
//  - floor: the very same card markup, captured from the window, set as static HTML under the
//    console's stylesheet in the minimal WebKitGTK program (bench-minimal-webview), to the frame
//    after it, median over ROUNDS program starts, with the painter and compositing the console
//    chooses on this machine (lib.mjs, baselineEngine);
//  - keystrokes: 30 narrowing keystrokes typed into the search box as real key presses (xdotool
//    through the X server), keydown to the frame after it (p50, p95), and clearing the query
//    (Ctrl+A, BackSpace); baseline: the same keys typed into a plain input above the floor
//    markup in the minimal program, whose listener hides the same cards without React.
// Every figure is taken the same way as in fleet.mjs (keydown, or the stamp of the key event when
// it is not ahead of the page clock, as it is in WebKitGTK; or the answer; then
// requestAnimationFrame and a task after it). The console reports through its test hook (the
// OVRIN_TEST_SCRIPT of the test build; the shipped executable has none), the minimal program
// through its window title. Chromium's rows of the same run (fleet.mjs, which run.sh runs just
// before) are read from rows.jsonl for the side-by-side ratios.
//
// Knobs: BENCH_ROUNDS_WINDOW (render rounds per size and side, 3), BENCH_FLEET_SIZES,
// BENCH_WINDOW_ENV ("NAME=value ..." given to both WebKit programs, for experiments such as
// WEBKIT_DISABLE_COMPOSITING_MODE=1), BENCH_WINDOW_CSS (a style sheet added to both pages, for
// experiments such as switching content-visibility off), BENCH_WINDOW_NO_KEYS=1 (render only),
// BENCH_WINDOW_SAVE_FLOOR=DIR (keeps the floor pages there, for profiling them by hand).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import {
  BUILD, ROOT, baselineEngine, demoSignIn, fmt, median, percentile, processTree, record, run, searchTexts, settings, sleep, startDisplay, startListening, tempHome,
} from './lib.mjs';

const SIZES = (process.env.BENCH_FLEET_SIZES ?? '1000,10000').split(',').map(Number);
const ROUNDS = Number(process.env.BENCH_ROUNDS_WINDOW ?? 3);
const KEYS = process.env.BENCH_WINDOW_NO_KEYS ? 0 : 30;
const EXTRA_CSS = process.env.BENCH_WINDOW_CSS ?? '';
const EXTRA_ENV = Object.fromEntries((process.env.BENCH_WINDOW_ENV ?? '').split(/\s+/).filter(Boolean).map((kv) => {
  const i = kv.indexOf('=');
  return [kv.slice(0, i), kv.slice(i + 1)];
}));
const SEARCH_PLACEHOLDER = '搜索设备名 / 节点 / 标签…';
const WINDOW_TITLE = 'Ovrin 运维控制台';
const CONSOLE_TEST = path.join(BUILD, 'ovrin-console-test');
const MINIMAL = path.join(BUILD, 'bench', 'bench-minimal-webview');

// The console's stylesheet, as the catalogue serves it.
const cssDir = path.join(ROOT, 'web', 'out', '_next', 'static', 'css');
const CSS = fs.readdirSync(cssDir).filter((f) => f.endsWith('.css')).map((f) => fs.readFileSync(path.join(cssDir, f), 'utf8')).join('\n');

// Runs at document start in the console's window (test build only). Same observations as
// the paint hooks of lib.mjs and the key hooks of fleet.mjs, reported as ovrinTest messages.
function consoleHook(params) {
  const P = params;
  const post = (m) => window.webkit.messageHandlers.ovrinTest.postMessage(JSON.stringify(m));
  localStorage.setItem('ovrin.om.token', P.token);
  localStorage.setItem('ovrin.om.account', P.account);
  if (P.css) {
    document.addEventListener('DOMContentLoaded', () => {
      const style = document.createElement('style');
      style.textContent = P.css;
      document.head.appendChild(style);
    });
  }
  let state = 'waiting';
  const observer = new MutationObserver(() => {
    if (state !== 'waiting') return;
    if (document.querySelectorAll('[data-device-card]').length < P.expected) return;
    state = 'pending';
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => {
      state = 'painted';
      const now = performance.now();
      const entries = performance.getEntriesByType('resource').filter((e) => /\/om\/devices$/.test(e.name));
      const answer = entries.length ? entries[entries.length - 1].responseEnd : NaN;
      post({ painted: now - answer, answer });
      if (P.capture) {
        // In pieces: 10,000 cards are about 30 MB of markup, too much for one message line.
        const html = document.querySelector('[data-device-card]').parentElement.outerHTML;
        const size = 1 << 18;
        const parts = Math.ceil(html.length / size);
        for (let i = 0; i < parts; i++) post({ markupPart: i, parts, text: html.slice(i * size, (i + 1) * size) });
      }
      document.querySelector(`input[placeholder="${P.placeholder}"]`).focus();
      post({ ready: true });
    }, 0));
  });
  observer.observe(document, { childList: true, subtree: true });
  let keys = 0;
  let scriptEnd;
  // The end of the page's script for a keystroke: React handles the input event at its root and
  // renders the update (the filter's hidden switches included, in a layout effect) in a
  // microtask queued then; a microtask queued after it, from the window's listener, runs once
  // that is done. What follows until the frame is WebKit's style, layout and paint.
  window.addEventListener('input', () => queueMicrotask(() => { scriptEnd = performance.now(); }));
  const MODIFIERS = ['Control', 'Shift', 'Alt', 'Meta'];
  document.addEventListener('keydown', (e) => {
    if (MODIFIERS.includes(e.key)) return;
    // WebKitGTK stamps key events ahead of the page's clock (by 8-45 ms, measured: the `lag`
    // samples came out negative), so a stamp later than now is replaced by now.
    const t0 = Math.min(e.timeStamp || Infinity, performance.now());
    // How long the key waited before the page saw it (the rest of `ms` is the page's own work).
    const lag = performance.now() - t0;
    const n = ++keys;
    scriptEnd = undefined;
    requestAnimationFrame(() => setTimeout(() => post({
      key: n, ms: performance.now() - t0, lag, script: scriptEnd === undefined ? null : scriptEnd - t0,
    }), 0));
  }, true);
}

// The floor page for the minimal program: the console's stylesheet, optionally a plain input
// with the same filter as fleet.mjs's keystroke baseline, the markup set once the page has
// loaded. Figures go to the title: "floor <ms>", then "key <n> <ms> <script ms or ->" per keydown.
// The markup travels as the raw text of <script type="text/plain"> elements of 256 kB each,
// joined again by the page's script, rather than as a string literal in a script: 10,000 cards
// are 20-30 MB, and a script of that size had not even run after 300 s; in one raw-text element
// WebKit took about 50 s just to parse the page (it grows the text node piece by piece).
function floorPage(markup, texts, withInput) {
  if (/<\/script|<!--/i.test(markup)) throw new Error('the captured markup holds </script> or <!--, which would end or bend raw text');
  const PIECE = 1 << 18;
  let pieces = '';
  for (let i = 0; i < markup.length; i += PIECE) pieces += `<script type="text/plain" class="markup">${markup.slice(i, i + PIECE)}</script>\n`;
  const script = `
const HTML = [...document.querySelectorAll('script.markup')].map((s) => s.textContent).join('');
const TEXTS = ${JSON.stringify(texts ?? []).replace(/<\//g, '<\\/')};
const WITH_INPUT = ${withInput ? 'true' : 'false'};
let keys = 0;
let scriptEnd;
window.addEventListener('input', () => queueMicrotask(() => { scriptEnd = performance.now(); }));
document.addEventListener('keydown', (e) => {
  if (['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) return;
  const t0 = Math.min(e.timeStamp || Infinity, performance.now());  // as in the console's hook
  const n = ++keys;
  scriptEnd = undefined;
  requestAnimationFrame(() => setTimeout(() => {
    const script = scriptEnd === undefined ? '-' : (scriptEnd - t0).toFixed(1);
    document.title = 'key ' + n + ' ' + (performance.now() - t0).toFixed(1) + ' ' + script;
  }, 0));
}, true);
window.addEventListener('load', () => setTimeout(() => {
  const floor = document.getElementById('floor');
  const t0 = performance.now();
  floor.innerHTML = HTML;
  requestAnimationFrame(() => setTimeout(() => {
    const ms = performance.now() - t0;
    if (WITH_INPUT) {
      const input = document.querySelector('input');
      const cards = [...document.querySelectorAll('[data-device-card]')];
      input.addEventListener('input', () => {
        const needle = input.value.trim().toLowerCase();
        for (let i = 0; i < cards.length; i++) {
          const hide = needle !== '' && !TEXTS[i].includes(needle);
          if (cards[i].hidden !== hide) cards[i].hidden = hide;
        }
      });
      input.focus();
    }
    document.title = 'floor ' + ms.toFixed(1);
  }, 0));
}, 300));`;
  return `<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8"><title>floor-loading</title>
<style>${CSS}</style><style>${EXTRA_CSS}</style></head><body>${withInput ? `<input class="input" placeholder="${SEARCH_PLACEHOLDER}">` : ''}<div id="floor" class="shell"></div>
${pieces}<script>${script}</script></body></html>`;
}

function xdo(env, ...args) {
  return run('xdotool', args, { env, stdio: ['ignore', 'pipe', 'pipe'] }).trim();
}

async function waitFor(what, predicate, timeoutMs) {
  const t0 = Date.now();
  for (;;) {
    let v;
    try { v = await predicate(); } catch { v = undefined; }
    if (v) return v;
    if (Date.now() - t0 > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

async function findWindow(env, namePattern, timeoutMs = 60000) {
  return waitFor(`window ${namePattern}`, () => xdo(env, 'search', '--onlyvisible', '--name', namePattern).split('\n')[0], timeoutMs);
}

// Stops a program and its WebKit helpers, then removes its home.
async function stopProgram(child, home) {
  const tree = processTree(child.pid);
  child.kill('SIGTERM');
  await sleep(300);
  for (const p of tree) try { process.kill(p, 'SIGKILL'); } catch { /* gone */ }
  await sleep(200);
  fs.rmSync(home, { recursive: true, force: true });
}

function programEnv(display) {
  const { home, env } = tempHome('ovrin-bench-window-');
  return { home, env: { ...env, DISPLAY: display.display, NO_AT_BRIDGE: '1', ...EXTRA_ENV } };
}

// Types each character as a real key press, waiting for the page's report of it before the
// next; then Ctrl+A and BackSpace to clear. Returns the narrowing and clearing figures.
async function typeQueries(env, win, names, nextKey) {
  xdo(env, 'windowactivate', '--sync', win);
  await sleep(300);
  const narrowing = [];
  const clearing = [];
  const script = [];
  let k = 0;
  while (narrowing.length < KEYS) {
    const q = names[k++ % names.length].toLowerCase().slice(0, 10);
    for (const ch of q) {
      if (narrowing.length >= KEYS) break;
      const wait = nextKey();
      xdo(env, 'type', '--delay', '0', ch);
      const r = await wait;
      narrowing.push(r.ms);
      script.push(r.script);
    }
    let wait = nextKey();
    xdo(env, 'key', 'ctrl+a');
    await wait;
    wait = nextKey();
    xdo(env, 'key', 'BackSpace');
    clearing.push((await wait).ms);
    await sleep(200);
  }
  return { narrowing, clearing, script };
}

async function consoleRound(display, params, { keys, names }) {
  const { home, env } = programEnv(display);
  const hook = path.join(home, 'hook.js');
  fs.writeFileSync(hook, `(${consoleHook.toString()})(${JSON.stringify(params)});`);
  env.OVRIN_TEST_SCRIPT = hook;
  const child = spawn(CONSOLE_TEST, [], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const messages = [];
  let partial = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => {
    // Only the new text is searched for line ends: a long line arrives in many pieces.
    const lines = d.split('\n');
    lines[0] = partial + lines[0];
    partial = lines.pop();
    for (const line of lines) if (line.startsWith('OVRIN-TEST ')) messages.push(JSON.parse(line.slice(11)));
  });
  try {
    const painted = await waitFor('the grid painted in the window', () => messages.find((m) => m.painted !== undefined), 300000);
    const out = { render: painted.painted };
    if (params.capture) {
      const parts = await waitFor('the markup', () => {
        const got = messages.filter((m) => m.markupPart !== undefined);
        return got.length > 0 && got.length === got[0].parts && got;
      }, 300000);
      out.markup = parts.sort((a, b) => a.markupPart - b.markupPart).map((m) => m.text).join('');
    }
    if (keys) {
      await waitFor('the search box', () => messages.find((m) => m.ready), 60000);
      const win = await findWindow(env, `^${WINDOW_TITLE}$`);
      let seen = 0;
      const nextKey = () => {
        const want = ++seen;
        return waitFor(`key ${want} in the window`, () => messages.find((m) => m.key === want), 60000);
      };
      Object.assign(out, await typeQueries(env, win, names, nextKey));
      out.lag = messages.filter((m) => m.key !== undefined).map((m) => m.lag);
    }
    return out;
  } finally {
    await stopProgram(child, home);
  }
}

async function floorRound(display, file, { keys, names }) {
  const { home, env } = programEnv(display);
  baselineEngine(env);
  const child = spawn(MINIMAL, [file], { env, stdio: 'ignore' });
  try {
    const win = await findWindow(env, '^floor');
    const title = () => xdo(env, 'getwindowname', win);
    const done = await waitFor('the floor painted', () => /^floor [\d.]+$/.test(title()) && title(), 300000);
    const out = { render: Number(done.split(' ')[1]) };
    if (keys) {
      let seen = 0;
      const nextKey = () => {
        const want = ++seen;
        let last = '';
        // As an object: a frame that came within WebKit's 1 ms timer grain reads "0.0", and a
        // bare 0 would look like no answer yet.
        return waitFor(`key ${want} in the floor`, () => {
          last = title();
          const m = /^key (\d+) (-?[\d.]+) (-?[\d.]+|-)$/.exec(last);
          return m && Number(m[1]) === want && { ms: Number(m[2]), script: m[3] === '-' ? null : Number(m[3]) };
        }, 60000).catch((e) => { throw new Error(`${e.message} (title: ${last})`); });
      };
      Object.assign(out, await typeQueries(env, win, names, nextKey));
    }
    return out;
  } finally {
    await stopProgram(child, home);
  }
}

// Chromium's rows of this run, by size, when fleet.mjs ran before in the same run.
function chromiumRows() {
  const file = path.join(ROOT, 'bench', 'results', 'rows.jsonl');
  if (!fs.existsSync(file)) return {};
  const rows = fs.readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
  const out = {};
  for (const r of rows) {
    const m = /^Fleet (\d+): (answer to grid painted, loopback|narrowing keystroke|clearing the query)/.exec(r.what);
    if (!m || /WebKitGTK/.test(r.what) || !r.samples) continue;
    const n = Number(m[1]);
    out[n] ??= {};
    if (m[2].startsWith('answer')) out[n].render = { value: median(r.samples.renders), floor: median(r.samples.floors) };
    else if (m[2].startsWith('narrowing')) out[n].keys = { p95: percentile(r.samples.narrowing, 95), floorP95: percentile(r.samples.floor, 95) };
    else out[n].clear = { value: median(r.samples) };
  }
  return out;
}

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrin-bench-window-'));
const display = await startDisplay();
try {
  const chromium = chromiumRows();
  for (const n of SIZES) {
    const demoPort = new URL(settings.vipBaseUrl).port;
    const demo = await startListening(path.join(BUILD, 'ovrin-demo'), ['--port', demoPort, '--devices', String(n), '--allow-origin', 'ovrin://localhost']);
    try {
      const login = await demoSignIn();
      const devices = await (await fetch(`${settings.vipBaseUrl}/om/devices`, { headers: { Authorization: `Bearer ${login.access_token}` } })).json();
      const list = Array.isArray(devices) ? devices : devices.data;
      const names = [list[Math.floor(n / 2)], list[n - 7], list[3]].map((d) => String(d.uid ?? d.name));
      const params = {
        token: login.access_token, account: JSON.stringify(login.account ?? {}), expected: n,
        placeholder: SEARCH_PLACEHOLDER, css: EXTRA_CSS, capture: false,
      };

      const renders = [];
      let markup;
      let typed;
      for (let i = 0; i < ROUNDS; i++) {
        const last = i === ROUNDS - 1;
        const r = await consoleRound(display, { ...params, capture: last }, { keys: last && KEYS > 0, names });
        renders.push(r.render);
        if (last) {
          markup = r.markup;
          typed = r;
        }
        console.log(`  window ${n}: render ${fmt(r.render, 0)} ms${r.narrowing ? `, keys p95 ${fmt(percentile(r.narrowing, 95), 0)} ms, clear ${fmt(median(r.clearing), 0)} ms` : ''}`);
      }
      const floorFile = path.join(tmp, `floor-${n}.html`);
      fs.writeFileSync(floorFile, floorPage(markup, null, false));
      if (process.env.BENCH_WINDOW_SAVE_FLOOR) fs.copyFileSync(floorFile, path.join(process.env.BENCH_WINDOW_SAVE_FLOOR, `floor-${n}.html`));
      const floors = [];
      for (let i = 0; i < ROUNDS; i++) floors.push((await floorRound(display, floorFile, { keys: false })).render);
      console.log(`  floor ${n}: ${floors.map((x) => fmt(x, 0)).join(', ')} ms`);
      let floorTyped;
      if (KEYS) {
        const keysFile = path.join(tmp, `floor-keys-${n}.html`);
        fs.writeFileSync(keysFile, floorPage(markup, searchTexts(list), true));
        if (process.env.BENCH_WINDOW_SAVE_FLOOR) fs.copyFileSync(keysFile, path.join(process.env.BENCH_WINDOW_SAVE_FLOOR, `floor-keys-${n}.html`));
        floorTyped = await floorRound(display, keysFile, { keys: true, names });
      }

      const r = median(renders);
      const f = median(floors);
      const c = chromium[n];
      record({
        what: `Fleet ${n} in the window (WebKitGTK): answer to grid painted (median ms)`,
        project: `${fmt(r, 0)} ms`, baseline: `${fmt(f, 0)} ms (static HTML floor, minimal WebKitGTK program)`,
        ratio: r / f, target: n >= 10000 ? '≤ 1.5' : '≤ 2.0', samples: { renders, floors },
      });
      if (c?.render) {
        record({
          what: `Fleet ${n}: answer to grid painted, WebKitGTK window vs Chromium (median ms)`,
          project: `${fmt(r, 0)} ms`, baseline: `${fmt(c.render.value, 0)} ms (Chromium, same pages)`, ratio: r / c.render.value, target: '≤ 2.0',
        });
        record({
          what: `Fleet ${n}: static HTML floor, WebKitGTK vs Chromium (the engines alone)`,
          project: `${fmt(f, 0)} ms`, baseline: `${fmt(c.render.floor, 0)} ms (Chromium)`, ratio: f / c.render.floor, target: 'report',
        });
      }
      if (typed?.narrowing) {
        const p50 = percentile(typed.narrowing, 50);
        const p95 = percentile(typed.narrowing, 95);
        const f50 = percentile(floorTyped.narrowing, 50);
        const f95 = percentile(floorTyped.narrowing, 95);
        // The script's part of the keystrokes (keydown to the end of the page's script), the rest
        // being WebKit's style, layout and paint.
        const scriptPart = (xs) => {
          const got = xs.filter((x) => typeof x === 'number');
          return got.length ? `; script ${fmt(percentile(got, 50), 0)} / ${fmt(percentile(got, 95), 0)} ms` : '';
        };
        record({
          what: `Fleet ${n} in the window (WebKitGTK): narrowing keystroke to paint (p50 / p95 ms; ratio of the p95s)`,
          project: `${fmt(p50, 0)} / ${fmt(p95, 0)} ms${scriptPart(typed.script)}`,
          baseline: `${fmt(f50, 0)} / ${fmt(f95, 0)} ms${scriptPart(floorTyped.script)} (plain input over the floor, minimal WebKitGTK program)`,
          ratio: p95 / f95, target: n >= 10000 ? '≤ 1.0' : 'report',
          samples: { narrowing: typed.narrowing, floor: floorTyped.narrowing, lag: typed.lag, script: typed.script, floorScript: floorTyped.script },
        });
        const cl = median(typed.clearing);
        record({
          what: `Fleet ${n} in the window (WebKitGTK): clearing the query to paint (median ms)`,
          project: `${fmt(cl, 0)} ms`, baseline: `${fmt(median(floorTyped.clearing), 0)} ms (plain input over the floor, minimal WebKitGTK program)`,
          ratio: cl / median(floorTyped.clearing), target: 'report', samples: { clearing: typed.clearing, floor: floorTyped.clearing },
        });
        if (c?.keys) {
          record({
            what: `Fleet ${n}: narrowing keystroke p95, WebKitGTK window vs Chromium`,
            project: `${fmt(p95, 0)} ms`, baseline: `${fmt(c.keys.p95, 0)} ms (Chromium, same pages)`, ratio: p95 / c.keys.p95, target: '≤ 2.0',
          });
        }
        if (c?.clear) {
          record({
            what: `Fleet ${n}: clearing the query, WebKitGTK window vs Chromium`,
            project: `${fmt(cl, 0)} ms`, baseline: `${fmt(c.clear.value, 0)} ms (Chromium, same pages)`, ratio: cl / c.clear.value, target: '≤ 2.0',
          });
        }
      }
    } finally {
      demo.stop();
      await sleep(300);
    }
  }
} finally {
  display.stop();
  fs.rmSync(tmp, { recursive: true, force: true });
}
