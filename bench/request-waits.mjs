// The longest waits the engineer meets when a back end stalls, measured in headless Chromium
// with the request client's real timers: from the first request of a view to the text or grid
// the view then shows. Each case stalls every attempt the same way, at one of three places: no
// status at all, the status and the first third of the body and then nothing, or the status
// 10 s late and then the same stalled body. The stalls are sent by a loopback server that the
// pages' requests to the back ends are routed to. An attempt waits 15 s for the status and then
// 15 s for each next byte of the body, so a late status adds its lateness to the attempt.
//
// Not part of `make bench` (the twelve cases take about four minutes of real time, four at once):
// `node bench/request-waits.mjs` after `make build`. WAITS_EXPORT=DIR serves a static export
// from DIR with a plain file server instead of ovrin-serve (to measure another build's pages).
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { BUILD, fmt, launchChromium, settings, startListening } from './lib.mjs';

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'Content-Type, Authorization',
  'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
};
const LATE_HEADERS_MS = 10_000;
const FLEET = [{ uid: 'plc-1', name: '注塑机 1', status: 'online', is_ovrin_own: true, remote_enabled: true }];

// The stalling server: /stall?mode=headers|body|late&body=BASE64. Sockets it holds are ended
// when the run ends.
const sockets = new Set();
const stallServer = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  const mode = url.searchParams.get('mode');
  const body = Buffer.from(url.searchParams.get('body') ?? '', 'base64');
  if (mode === 'headers') return; // never answers
  const send = () => {
    res.writeHead(200, { ...CORS, 'Content-Type': 'application/json', 'Content-Length': String(body.length) });
    res.write(body.subarray(0, Math.floor(body.length / 3)));
  };
  if (mode === 'late') setTimeout(send, LATE_HEADERS_MS);
  else send();
});
stallServer.on('connection', (s) => {
  sockets.add(s);
  s.on('close', () => sockets.delete(s));
});
await new Promise((resolve) => stallServer.listen(0, '127.0.0.1', resolve));
const stallOrigin = `http://127.0.0.1:${stallServer.address().port}`;

/** A plain static file server for an export folder (WAITS_EXPORT). */
async function staticServer(root) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png', '.webmanifest': 'application/manifest+json' };
  const server = http.createServer((req, res) => {
    let rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (rel.endsWith('/')) rel += 'index.html';
    const file = path.join(root, path.normalize(rel));
    if (!file.startsWith(root) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, stop: () => server.close() };
}

const site = process.env.WAITS_EXPORT
  ? await staticServer(path.resolve(process.env.WAITS_EXPORT))
  : await startListening(path.join(BUILD, 'ovrin-serve'), ['--port', '0']);
const browser = await launchChromium();

const answer = (data) => Buffer.from(JSON.stringify({ success: true, data })).toString('base64');

/**
 * A context whose back-end requests to `stalled` (method and path) are sent to the stalling
 * server in the given mode; every other request is answered at once. Notes when the stalled
 * request was first made.
 */
async function contextStalling({ method, pathname, mode, data, signedIn = true }) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  if (signedIn) await context.addInitScript(() => localStorage.setItem('ovrin.om.token', 'waits-token'));
  const seen = { firstAt: 0, attempts: 0 };
  const handle = async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    if (request.method() === method && url.pathname === pathname) {
      seen.attempts += 1;
      if (!seen.firstAt) seen.firstAt = Date.now();
      return route.continue({ url: `${stallOrigin}/stall?mode=${mode}&body=${encodeURIComponent(answer(data))}` });
    }
    const json = (d) => route.fulfill({ status: 200, headers: { ...CORS, 'Content-Type': 'application/json' }, body: JSON.stringify({ success: true, data: d }) });
    if (url.pathname === '/om/devices') return json(FLEET);
    if (url.pathname === '/om/seats') return json({ free: { used: 1, total: 5 } });
    return route.fulfill({ status: 404, headers: CORS, body: '' });
  };
  await context.route(`${settings.vipBaseUrl}/**`, handle);
  if (settings.authBaseUrl !== settings.vipBaseUrl) await context.route(`${settings.authBaseUrl}/**`, handle);
  return { context, seen };
}

/** Seconds from the stalled request's first attempt until `shown` holds in the page. */
async function measure(seen, page, [shown, arg], limitMs) {
  // A function, not a text: the pages' security policy refuses evaluating text as script.
  await page.waitForFunction(shown, arg, { timeout: limitMs, polling: 100 });
  return { seconds: (Date.now() - seen.firstAt) / 1000, attempts: seen.attempts };
}

const mainHas = (text) => [(t) => !!document.querySelector('main')?.innerText.includes(t), text];
const GRID_SHOWN = [() => Array.from(document.querySelectorAll('[data-device-card]')).some((c) => c.getClientRects().length > 0), null];
const PANEL_ERROR = [() => !!document.querySelector('[role="dialog"] [role="alert"]'), null];
const SIGN_IN_ERROR = [() => !!document.querySelector('form p'), null];
const LIMIT = 120_000;

// The longest wait the request client allows for each stall: per attempt 15 s for the status,
// or the status's lateness and 15 s of a silent body after it; a read has three attempts and
// 1.2 s of pauses. The seats hold the grid 15 s after the device list, whatever they do.
const attemptBound = { headers: 15, body: 15, late: LATE_HEADERS_MS / 1000 + 15 };
const readBound = (mode) => `${fmt(3 * attemptBound[mode] + 1.2)} s`;
const writeBound = (mode) => `${attemptBound[mode]} s`;

const cases = [];
for (const mode of ['headers', 'body', 'late']) {
  cases.push({
    what: 'read: device list, fleet view until its connection error',
    bound: readBound(mode),
    mode,
    run: async () => {
      const { context, seen } = await contextStalling({ method: 'GET', pathname: '/om/devices', mode, data: FLEET });
      const page = await context.newPage();
      await page.goto(`${site.origin}/devices/`, { waitUntil: 'domcontentloaded', timeout: 60_000 });
      try {
        return await measure(seen, page, mainHas('无法连接服务，请稍后重试'), LIMIT);
      } finally {
        await context.close();
      }
    },
  });
  cases.push({
    what: 'read: seats, fleet view until its grid (the seats hold it at most one attempt)',
    bound: '15 s',
    mode,
    run: async () => {
      const { context, seen } = await contextStalling({ method: 'GET', pathname: '/om/seats', mode, data: { free: { used: 1, total: 5 } } });
      const page = await context.newPage();
      await page.goto(`${site.origin}/devices/`, { waitUntil: 'domcontentloaded', timeout: 60_000 });
      try {
        return await measure(seen, page, GRID_SHOWN, LIMIT);
      } finally {
        await context.close();
      }
    },
  });
  cases.push({
    what: 'write: session start from the detail panel until its error line',
    bound: writeBound(mode),
    mode,
    run: async () => {
      const { context, seen } = await contextStalling({ method: 'POST', pathname: '/om/devices/plc-1/session', mode, data: { url: 'https://remote.example/s/1' } });
      const page = await context.newPage();
      await page.goto(`${site.origin}/devices/`, { waitUntil: 'domcontentloaded', timeout: 60_000 });
      try {
        await page.getByRole('heading', { name: '注塑机 1' }).click({ timeout: 60_000 });
        await page.getByRole('dialog').getByRole('button', { name: '远程桌面' }).click();
        return await measure(seen, page, PANEL_ERROR, LIMIT);
      } finally {
        await context.close();
      }
    },
  });
  cases.push({
    what: 'write: sign-in until its error line',
    bound: writeBound(mode),
    mode,
    run: async () => {
      const { context, seen } = await contextStalling({ method: 'POST', pathname: '/portal/login', mode, data: { access_token: 't', account: {} }, signedIn: false });
      const page = await context.newPage();
      await page.goto(`${site.origin}/login/`, { waitUntil: 'domcontentloaded', timeout: 60_000 });
      try {
        await page.getByRole('textbox', { name: '邮箱' }).fill('ops@ovrin.example');
        await page.getByLabel('密码').fill('pw');
        await page.getByRole('button', { name: '登 录' }).click();
        const result = await measure(seen, page, SIGN_IN_ERROR, LIMIT);
        return { ...result, text: await page.locator('form p').innerText() };
      } finally {
        await context.close();
      }
    },
  });
}

// WAITS_ONLY=TEXT runs only the cases whose description holds TEXT.
if (process.env.WAITS_ONLY) cases.splice(0, cases.length, ...cases.filter((c) => c.what.includes(process.env.WAITS_ONLY)));

const STALLS = { headers: 'no status', body: 'body stops after its first third', late: `status ${LATE_HEADERS_MS / 1000} s late, then the body stops` };
try {
  // Four cases at a time: the machine is small, and a page that starts slowly only delays the
  // first request, from which every figure is taken.
  const results = [];
  for (let i = 0; i < cases.length; i += 4) {
    results.push(...(await Promise.all(cases.slice(i, i + 4).map(async (c) => ({ ...c, result: await c.run().catch((e) => ({ error: String(e.message ?? e).split('\n')[0].slice(0, 200) })) })))));
  }
  console.log(`| Case | Stall | Measured | Attempts | Longest wait in the request table |`);
  console.log(`|---|---|---|---|---|`);
  for (const { what, bound, mode, result } of results) {
    const measured = 'error' in result ? `not within ${LIMIT / 1000} s (${result.error})` : `${fmt(result.seconds)} s${result.text ? ` ("${result.text}")` : ''}`;
    console.log(`| ${what} | ${STALLS[mode]} | ${measured} | ${result.attempts ?? '—'} | ${bound} |`);
  }
} finally {
  await browser.close();
  for (const s of sockets) s.destroy();
  stallServer.close();
  site.stop();
}
