// Fleet view at 1,000 and 10,000 devices, in headless Chromium against ovrin-serve and the
// demo back end (`--devices N`):
//  - render: from the device list's answer (its resource-timing responseEnd) to the first
//    frame after every card is in the document, median over ROUNDS page loads;
//  - floor: the very same card markup, captured from the rendered page, set as static HTML
//    with the same stylesheet in the same browser (no React), to the first frame after it;
//  - keystrokes: 30 narrowing keystrokes in the search box, keydown to the frame after it
//    (p50, p95), and clearing the query back to the whole fleet (median of 3); baseline: the
//    same keys typed into a plain input above the static floor markup, whose listener switches
//    `hidden` on the very cards the console's filter would hide (same search text per device),
//    with no React.
import fs from 'node:fs';
import path from 'node:path';
import { BUILD, fmt, launchChromium, median, percentile, record, searchTexts, settings, signedInFleetPage, sleep, startListening, withDemoFleet } from './lib.mjs';

const SIZES = (process.env.BENCH_FLEET_SIZES ?? '1000,10000').split(',').map(Number);
// A back-end latency like a field engineer's link to the VIP node. On loopback the list's
// answer lands while the page is still painting its frame for the first time, and that
// unrelated work is then counted as render time; with the latency the page is idle when the
// answer arrives. Both are reported.
const LATENCY_MS = Number(process.env.BENCH_FLEET_LATENCY_MS ?? 250);
const ROUNDS = Number(process.env.BENCH_ROUNDS_FLEET ?? 5);
const CARD = '[data-device-card]';
const SEARCH_PLACEHOLDER = '搜索设备名 / 节点 / 标签…';
const SEARCH = `input[placeholder="${SEARCH_PLACEHOLDER}"]`;

// Runs in the page (the console's, and the plain-input floor's): times a keydown, armed by
// `arm` below, to the frame after it.
function keyHooks() {
  const w = window;
  document.addEventListener('keydown', (e) => {
    w.__benchKeys = (w.__benchKeys ?? 0) + 1;
    if (!w.__benchKeyWaiter) return;
    const t0 = e.timeStamp || performance.now();
    const done = w.__benchKeyWaiter;
    w.__benchKeyWaiter = null;
    requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0));
  }, true);
}

async function setLatency(ms) {
  const res = await fetch(`${settings.vipBaseUrl}/__demo/faults`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ delay_ms: ms }),
  });
  if (!res.ok) throw new Error(`demo back end refused the latency: ${res.status}`);
}

async function renderOnce(browser, serve, login, n) {
  const { context, page, painted } = await signedInFleetPage(browser, login, n, keyHooks);
  await page.goto(`${serve.origin}/devices/`);
  await painted(120000);
  const ms = await page.evaluate(() => {
    const entries = performance.getEntriesByType('resource').filter((e) => /\/om\/devices$/.test(e.name));
    const answer = entries[entries.length - 1].responseEnd;
    return window.__bench.paintedAt - answer;
  });
  return { ms, page, context };
}

// A blank page of the same origin holding only the console's stylesheet and `body` (in which
// an element with id "floor" takes the card markup); the caller closes the context.
async function floorPage(browser, serve, cssHref, body) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await page.goto(`${serve.origin}/offline.html`);
  await page.evaluate(async ({ href, body }) => {
    document.documentElement.innerHTML = `<head></head><body>${body}</body>`;
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    document.head.appendChild(link);
    await new Promise((r) => { link.onload = r; link.onerror = r; });
  }, { href: cssHref, body });
  return { page, context };
}

async function floorOnce(browser, serve, markup, cssHref) {
  const { page, context } = await floorPage(browser, serve, cssHref, '<div id="floor" class="shell"></div>');
  const ms = await page.evaluate((html) => {
    const t0 = performance.now();
    document.getElementById('floor').innerHTML = html;
    return new Promise((res) => requestAnimationFrame(() => setTimeout(() => res(performance.now() - t0), 0)));
  }, markup);
  await context.close();
  return ms;
}

// The floor markup under a plain search input: each card's search text is formed as the
// console forms it (lib.mjs, searchTexts), and every input event switches `hidden` on the
// cards that do not contain the query.
async function floorKeysPage(browser, serve, markup, cssHref, list) {
  const floor = await floorPage(browser, serve, cssHref, '<input class="input"><div id="floor" class="shell"></div>');
  await floor.page.evaluate(({ html, searchTexts, placeholder }) => {
    const input = document.querySelector('input');
    input.placeholder = placeholder;
    document.getElementById('floor').innerHTML = html;
    const cards = [...document.querySelectorAll('[data-device-card]')];
    input.addEventListener('input', () => {
      const needle = input.value.trim().toLowerCase();
      for (let i = 0; i < cards.length; i++) {
        const hide = needle !== '' && !searchTexts[i].includes(needle);
        if (cards[i].hidden !== hide) cards[i].hidden = hide;
      }
    });
  }, {
    html: markup,
    placeholder: SEARCH_PLACEHOLDER,
    searchTexts: searchTexts(list),
  });
  await floor.page.evaluate(keyHooks);
  return floor;
}

// Arms the keydown hook before the key is sent (so the key cannot overtake it), then reads
// the time from that keydown to the frame after it.
function arm(page) {
  return page.evaluate(() => {
    window.__benchKeyResult = new Promise((res) => { window.__benchKeyWaiter = res; });
  });
}
async function settled(page) {
  const r = await Promise.race([page.evaluate(() => window.__benchKeyResult), new Promise((res) => setTimeout(() => res('timeout'), 5000))]);
  if (r === 'timeout') throw new Error(`no frame after key: ${JSON.stringify(await page.evaluate(() => [window.__benchKeys, typeof window.__benchKeyWaiter, document.activeElement?.outerHTML.slice(0, 120)]))}`);
  return r;
}

async function keystrokes(page, names) {
  // Pages opened since (the floor runs) left this one in the background, where frames stop.
  await page.bringToFront();
  const input = page.locator(SEARCH);
  await input.click();
  const narrowing = [];
  const clearing = [];
  let k = 0;
  while (narrowing.length < 30) {
    const q = names[k++ % names.length].toLowerCase().slice(0, 10);
    for (const ch of q) {
      if (narrowing.length >= 30) break;
      await arm(page);
      await page.keyboard.type(ch);
      narrowing.push(await settled(page));
    }
    await page.keyboard.press('Control+A');
    await arm(page);
    await page.keyboard.press('Backspace');
    clearing.push(await settled(page));
    await sleep(200);
  }
  return { narrowing, clearing };
}

const serve = await startListening(path.join(BUILD, 'ovrin-serve'), ['--port', '0']);
const browser = await launchChromium();
try {
  for (const n of SIZES) {
    await withDemoFleet(serve, n, async (login) => {
      const devices = await (await fetch(`${settings.vipBaseUrl}/om/devices`, { headers: { Authorization: `Bearer ${login.access_token}` } })).json();
      const list = Array.isArray(devices) ? devices : devices.data;
      // Queries typed key by key: the uids (ASCII), since text that needs an input method sends
      // no keydown and so cannot be timed from one.
      const names = [list[Math.floor(n / 2)], list[n - 7], list[3]].map((d) => String(d.uid ?? d.name));

      const slowRenders = [];
      await setLatency(LATENCY_MS);
      for (let i = 0; i < ROUNDS; i++) {
        const r = await renderOnce(browser, serve, login, n);
        slowRenders.push(r.ms);
        await r.context.close();
      }
      await setLatency(0);
      const renders = [];
      let last;
      for (let i = 0; i < ROUNDS; i++) {
        if (last) await last.context.close();
        last = await renderOnce(browser, serve, login, n);
        renders.push(last.ms);
      }
      const markup = await last.page.evaluate((sel) => document.querySelector(sel).parentElement.outerHTML, CARD);
      const cssHref = await last.page.evaluate(() => document.querySelector('link[rel=stylesheet]').href);
      const { narrowing, clearing } = await keystrokes(last.page, names);
      await last.context.close();
      const floors = [];
      for (let i = 0; i < ROUNDS; i++) floors.push(await floorOnce(browser, serve, markup, cssHref));
      const floorKeys = await floorKeysPage(browser, serve, markup, cssHref, list);
      const floorTyped = await keystrokes(floorKeys.page, names);
      await floorKeys.context.close();

      // The render's targets: within 2x of the floor at 1,000 cards (where the page's own
      // start-up still overlaps a loopback answer), 1.5x at 10,000.
      const renderTarget = n <= 1000 ? '≤ 2.0' : '≤ 1.5';
      const r = median(renders);
      const f = median(floors);
      record({ what: `Fleet ${n}: answer to grid painted, loopback back end (median ms)`, project: `${fmt(r, 0)} ms`, baseline: `${fmt(f, 0)} ms (static HTML floor)`, ratio: r / f, target: renderTarget, samples: { renders, floors } });
      const s = median(slowRenders);
      record({ what: `Fleet ${n}: answer to grid painted, back end ${LATENCY_MS} ms away (median ms)`, project: `${fmt(s, 0)} ms`, baseline: `${fmt(f, 0)} ms (static HTML floor)`, ratio: s / f, target: renderTarget, samples: { slowRenders, floors } });
      const p50 = percentile(narrowing, 50);
      const p95 = percentile(narrowing, 95);
      const f50 = percentile(floorTyped.narrowing, 50);
      const f95 = percentile(floorTyped.narrowing, 95);
      record({
        what: `Fleet ${n}: narrowing keystroke to paint (p50 / p95 ms; ratio of the p95s)`,
        project: `${fmt(p50, 0)} / ${fmt(p95, 0)} ms`,
        baseline: `${fmt(f50, 0)} / ${fmt(f95, 0)} ms (plain input over the static floor)`,
        ratio: p95 / f95,
        target: n <= 1000 ? '≤ 1.0; p95 ≤ 50 ms' : '≤ 1.0; p95 ≤ 100 ms',
        samples: { narrowing, floor: floorTyped.narrowing },
      });
      const c = median(clearing);
      record({ what: `Fleet ${n}: clearing the query to paint (median ms)`, project: `${fmt(c, 0)} ms`, baseline: `${fmt(f, 0)} ms (static HTML floor)`, ratio: c / f, target: '≤ 1.0', samples: clearing });
    });
  }
} finally {
  await browser.close();
  serve.stop();
}
