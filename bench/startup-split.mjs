// Where the start-up of a page opened on "/" goes, in headless Chromium: the console's "/" from
// ovrin-serve, whose empty index view forwards on the client to the sign-in page, against the
// redirect floor (bench/framework-floor built with --redirect) from nginx, which does the same
// with nothing but the framework. Fresh browser context per load, the two alternating; medians
// over BENCH_ROUNDS loads (5) of each point, in ms from the navigation's start:
//
//  - the document and the framework's scripts received (Resource Timing);
//  - DOMContentLoaded (the deferred scripts have run);
//  - Next starts hydrating "/" and has hydrated it (its own "beforeRender" and "afterHydrate"
//    marks), the index view's effect starts the route change ("routeChange" mark);
//  - the target page's chunk requested and received;
//  - the target page rendered into the document ("afterRender" mark);
//  - the card painted: first contentful paint and largest contentful paint (nothing is painted
//    before it, the index view's body is empty).
//
// Not part of `make bench`: `node bench/startup-split.mjs`. Prints a Markdown table.
import path from 'node:path';
import { BUILD, fmt, frameworkFloor, launchChromium, median, startListening, startNginx } from './lib.mjs';

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 5);

// Runs in the page before its scripts: keeps every mark, resource and paint entry as it is
// made (Next clears its marks right after measuring them).
function collect() {
  const w = window;
  w.__entries = [];
  const keep = (list) => {
    for (const e of list.getEntries()) {
      w.__entries.push({
        type: e.entryType, name: e.name, start: e.startTime, end: e.responseEnd ?? e.startTime,
        render: e.renderTime || e.loadTime || e.startTime,
      });
    }
  };
  for (const type of ['mark', 'resource', 'paint', 'largest-contentful-paint']) {
    try { new PerformanceObserver(keep).observe({ type, buffered: true }); } catch { /* not offered */ }
  }
}

const POINTS = [
  ['document received', (x) => x.nav.responseEnd],
  ['framework script received', (x) => res(x, /\/chunks\/framework-/)?.end],
  ['page runtime (main) received', (x) => res(x, /\/chunks\/main-/)?.end],
  ['Next starts hydrating "/"', (x) => marks(x, 'beforeRender')[0]],
  ['"/" hydrated', (x) => marks(x, 'afterHydrate')[0]],
  ['route change started (router.replace)', (x) => marks(x, 'routeChange')[0]],
  ['target page chunk requested', (x) => res(x, /\/chunks\/pages\/login-/)?.start],
  ['target page chunk received', (x) => res(x, /\/chunks\/pages\/login-/)?.end],
  ['target page rendered into the document', (x) => marks(x, 'afterRender')[0]],
  ['first contentful paint (the card)', (x) => paint(x, 'first-contentful-paint')],
  ['largest contentful paint', (x) => x.entries.filter((e) => e.type === 'largest-contentful-paint').pop()?.render],
  // Off the sequence above (no step): hydration runs inside the deferred scripts, and the first
  // paint of the empty page comes long before the card's.
  ['DOMContentLoaded (deferred scripts run)', (x) => x.nav.domContentLoadedEventStart, true],
  ['first paint (any pixel: the empty page)', (x) => paint(x, 'first-paint'), true],
];
function res(x, re) { return x.entries.find((e) => e.type === 'resource' && re.test(e.name)); }
function marks(x, name) { return x.entries.filter((e) => e.type === 'mark' && e.name === name).map((e) => e.start); }
function paint(x, name) { return x.entries.find((e) => e.type === 'paint' && e.name === name)?.start; }

async function loadOnce(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  try {
    const page = await context.newPage();
    await page.addInitScript(collect);
    await page.goto(url, { waitUntil: 'load' });
    await page.waitForURL(/\/login\/$/, { timeout: 15000 });
    await page.waitForFunction(() => window.__entries.some((e) => e.type === 'paint' && e.name === 'first-contentful-paint'),
      null, { timeout: 15000 });
    await page.waitForTimeout(300);
    return await page.evaluate(() => ({ entries: window.__entries, nav: performance.getEntriesByType('navigation')[0].toJSON() }));
  } finally {
    await context.close();
  }
}

const serve = await startListening(path.join(BUILD, 'ovrin-serve'), ['--port', '0']);
const nginx = await startNginx(frameworkFloor(true));
const browser = await launchChromium();
try {
  const sides = { console: `${serve.origin}/`, redirect: `${nginx.origin}/` };
  const loads = { console: [], redirect: [] };
  await loadOnce(browser, sides.console); // warms the browser process, not measured
  for (let i = 0; i < ROUNDS; i++) {
    for (const side of i % 2 ? ['redirect', 'console'] : ['console', 'redirect']) loads[side].push(await loadOnce(browser, sides[side]));
  }
  const med = (xs) => { const ys = xs.filter((v) => typeof v === 'number' && !Number.isNaN(v)); return ys.length ? fmt(median(ys), 0) : '—'; };
  // Each point's median, and the median of each load's step from the point above it (the
  // medians of the points alone need not add up).
  const cell = (side, k) => {
    const at = med(loads[side].map(POINTS[k][1]));
    if (k === 0 || POINTS[k][2]) return at;
    return `${at} (+${med(loads[side].map((x) => POINTS[k][1](x) - POINTS[k - 1][1](x)))})`;
  };
  console.log(`Start-up split in headless Chromium (median of ${ROUNDS} loads, ms from navigation start; in brackets the median step from the row above)\n`);
  console.log('| Point | Console "/" (ovrin-serve) | Redirect floor "/" (nginx) |');
  console.log('|---|---|---|');
  POINTS.forEach(([name], k) => console.log(`| ${name} | ${cell('console', k)} | ${cell('redirect', k)} |`));
} finally {
  await browser.close();
  serve.stop();
  nginx.stop();
}
