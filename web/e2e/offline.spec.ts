// The service worker in Debian's Chromium, against ovrin-serve: installation, activation, the
// navigation fallbacks without network and the static cache. Requests reach ovrin-serve through
// a small loopback proxy in this file, which can answer chosen paths itself (a 500, a 404, a
// failing shell file, a file whose content changes on every request) and records what arrived,
// so "from the cache" and "from the network" can be told apart. page.route does not see a
// service worker's own requests, which is why the proxy is a real server.
import { execFileSync } from 'child_process';
import fs from 'fs';
import http from 'http';
import type { AddressInfo } from 'net';
import path from 'path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { artifact, ROOT, tempDir, useServeAndBrowser, watchCsp } from './harness';

const CACHE = 'ovrin-om-v1';
const SHELL = ['/', '/devices/', '/login/', '/offline.html', '/manifest.webmanifest', '/icon.svg'];
const OFFLINE_HEADING = '当前处于离线状态';

type Answer = (req: http.IncomingMessage, res: http.ServerResponse) => void;

interface Proxy {
  origin: string;
  /** Every request that reached the proxy, as "METHOD /path?query". */
  seen: string[];
  /** Every forwarded request with the status ovrin-serve answered, as "METHOD /path?query STATUS". */
  answered: string[];
  /** Answers of the proxy's own for chosen paths (query included); everything else is forwarded. */
  answers: Map<string, Answer>;
  close(): Promise<void>;
}

function listen(server: http.Server): Promise<string> {
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${(server.address() as AddressInfo).port}`)),
  );
}

function closeServer(server: http.Server): Promise<void> {
  server.closeAllConnections();
  return new Promise((resolve) => server.close(() => resolve()));
}

async function startProxy(target: string): Promise<Proxy> {
  const upstream = new URL(target);
  const seen: string[] = [];
  const answered: string[] = [];
  const answers = new Map<string, Answer>();
  const server = http.createServer((req, res) => {
    seen.push(`${req.method} ${req.url}`);
    const own = answers.get(req.url ?? '');
    if (own) return own(req, res);
    const forward = http.request(
      { host: upstream.hostname, port: upstream.port, path: req.url, method: req.method, headers: { ...req.headers, host: upstream.host } },
      (answer) => {
        answered.push(`${req.method} ${req.url} ${answer.statusCode}`);
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(res);
      },
    );
    forward.on('error', () => res.destroy());
    req.pipe(forward);
  });
  const origin = await listen(server);
  return { origin, seen, answered, answers, close: () => closeServer(server) };
}

const status =
  (code: number, body: string, type = 'text/plain'): Answer =>
  (_req, res) => {
    res.writeHead(code, { 'Content-Type': type });
    res.end(body);
  };

/** A file of an export folder, as a server with the given extra headers would send it. */
const fileOf =
  (file: string, type: string, headers: Record<string, string> = {}): Answer =>
  (_req, res) => {
    res.writeHead(200, { 'Content-Type': type, ...headers });
    res.end(fs.readFileSync(file));
  };

/** A file whose body is "v1", "v2", … on successive requests. */
function versioned(): Answer {
  let n = 0;
  return (_req, res) => {
    n += 1;
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    res.end(`v${n}`);
  };
}

const suite = useServeAndBrowser();
let proxy: Proxy;
let backEnd: { origin: string; seen: string[]; server: http.Server };

beforeAll(async () => {
  proxy = await startProxy(suite.origin);
  // Another origin standing in for the back ends: it allows the pages' origin like they do.
  const seen: string[] = [];
  const server = http.createServer((req, res) => {
    seen.push(`${req.method} ${req.url}`);
    res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
    res.end(JSON.stringify({ success: true, message: '', data: seen.length }));
  });
  backEnd = { origin: await listen(server), seen, server };
});

afterAll(async () => {
  if (backEnd) await closeServer(backEnd.server);
  await proxy?.close();
});

async function newPage(): Promise<{ context: BrowserContext; page: Page; csp: string[] }> {
  const context = await suite.newContext();
  const csp = watchCsp(context);
  return { context, page: await context.newPage(), csp };
}

/** Waits until a worker is active and controls the page (the worker claims open pages). */
async function waitForControl(page: Page): Promise<void> {
  const controlled = await page.evaluate(async () => {
    const control = (async () => {
      await navigator.serviceWorker.ready;
      if (!navigator.serviceWorker.controller) {
        await new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve, { once: true }));
      }
      return true;
    })();
    // A worker whose installation fails never becomes ready: report that instead of hanging.
    return Promise.race([control, new Promise<boolean>((resolve) => setTimeout(() => resolve(false), 15_000))]);
  });
  expect(controlled, 'a service worker controls the page within 15 s').toBe(true);
}

/** Opens a document of the console and waits until the worker it registers controls the page. */
async function installed(path = '/login/'): Promise<{ context: BrowserContext; page: Page; csp: string[] }> {
  const opened = await newPage();
  await opened.page.goto(proxy.origin + path);
  await waitForControl(opened.page);
  return opened;
}

/** Cache names of the origin, and the keys of the worker's cache as path + query. */
function cacheState(page: Page): Promise<{ names: string[]; keys: string[] }> {
  return page.evaluate(async (name) => {
    const names = await caches.keys();
    const keys = names.includes(name)
      ? (await (await caches.open(name)).keys()).map((r) => {
          const u = new URL(r.url);
          return u.pathname + u.search;
        })
      : [];
    return { names, keys };
  }, CACHE);
}

// The worker stores in the background, and this machine is shared: give stores time to land.
const POLL = { timeout: 10_000 };

/** Waits until the worker's cache holds the expected body for a path (null: no entry). */
async function storedBody(page: Page, path: string, expected: unknown): Promise<void> {
  const body = () =>
    page.evaluate(
      async ([name, p]) => {
        const hit = await (await caches.open(name)).match(p);
        return hit ? hit.text() : null;
      },
      [CACHE, path] as const,
    );
  await expect.poll(body, POLL).toEqual(expected);
}

function pageText(page: Page, path: string): Promise<{ ok: boolean; status: number; text: string } | { failed: string }> {
  return page.evaluate(async (p) => {
    try {
      const r = await fetch(p);
      return { ok: r.ok, status: r.status, text: await r.text() };
    } catch (e) {
      return { failed: String(e) };
    }
  }, path);
}

describe('service worker', () => {
  it('is registered by the page, stores the shell list without a failing file, and takes control', async () => {
    proxy.answers.set('/manifest.webmanifest', status(503, 'unavailable'));
    try {
      const { page, csp } = await installed('/login/');
      const scope = await page.evaluate(async () => (await navigator.serviceWorker.getRegistration())?.scope);
      expect(scope).toBe(`${proxy.origin}/`);
      const { names, keys } = await cacheState(page);
      expect(names).toEqual([CACHE]);
      expect([...keys].sort()).toEqual(SHELL.filter((p) => p !== '/manifest.webmanifest').sort());
      expect(csp).toEqual([]);
    } finally {
      proxy.answers.delete('/manifest.webmanifest');
    }
  });

  it('installs each new build over an open page, which it controls without a reload, refilling the shell from the server', async () => {
    // Two builds: the real export, and the same with its three shell documents changed. Each
    // gets its worker from the build's own step, as scripts/build-web.sh runs it.
    const OUT = path.join(ROOT, 'web', 'out');
    const DOCUMENTS: [string, string][] = [
      ['/', 'index.html'],
      ['/devices/', 'devices/index.html'],
      ['/login/', 'login/index.html'],
    ];
    const builds = [tempDir('ovrin-sw-v1-'), tempDir('ovrin-sw-v2-')];
    try {
      for (const dir of builds) fs.cpSync(OUT, dir, { recursive: true });
      for (const [, file] of DOCUMENTS) fs.appendFileSync(path.join(builds[1], file), '<!-- the next build -->');
      for (const dir of builds) execFileSync(process.execPath, [path.join(ROOT, 'web', 'minify-sw.mjs'), dir]);
      const [v1, v2] = builds.map((dir) => fs.readFileSync(path.join(dir, 'sw.js'), 'utf8'));
      // The served worker is the one its export's build step writes; the next build's differs,
      // in its first line only: the cache name and the lists stay.
      expect(await (await fetch(`${suite.origin}/sw.js`)).text()).toBe(v1);
      expect(v2).not.toBe(v1);
      expect(v2.split('\n').slice(1)).toEqual(v1.split('\n').slice(1));

      // A server that lets browsers keep documents for an hour, which must not keep the old
      // shell in a new installation.
      const deploy = (dir: string) => {
        proxy.answers.set('/sw.js', fileOf(path.join(dir, 'sw.js'), 'text/javascript'));
        for (const [url, file] of DOCUMENTS) {
          proxy.answers.set(url, fileOf(path.join(dir, file), 'text/html', { 'Cache-Control': 'max-age=3600' }));
        }
      };
      /** Waits until the worker's cache holds this build's shell documents. */
      const shellOf = (page: Page, dir: string) =>
        Promise.all(DOCUMENTS.map(([url, file]) => storedBody(page, url, fs.readFileSync(path.join(dir, file), 'utf8'))));

      deploy(builds[0]);
      const { page } = await installed('/login/');
      await shellOf(page, builds[0]);
      await page.evaluate(() => ((window as { sameDocument?: boolean }).sameDocument = true));

      deploy(builds[1]);
      // What a browser does on its next navigation, done from the open page.
      const update = await page.evaluate(async () => {
        const before = navigator.serviceWorker.controller;
        const changed = new Promise<boolean>((resolve) => {
          navigator.serviceWorker.addEventListener('controllerchange', () => resolve(true), { once: true });
          setTimeout(() => resolve(false), 15_000);
        });
        await (await navigator.serviceWorker.getRegistration())!.update();
        return {
          controllerChanged: await changed,
          newController: navigator.serviceWorker.controller !== null && navigator.serviceWorker.controller !== before,
          sameDocument: (window as { sameDocument?: boolean }).sameDocument === true,
        };
      });
      expect(update).toEqual({ controllerChanged: true, newController: true, sameDocument: true });
      await shellOf(page, builds[1]);
      expect((await cacheState(page)).names).toEqual([CACHE]);
    } finally {
      proxy.answers.delete('/sw.js');
      for (const [url] of DOCUMENTS) proxy.answers.delete(url);
      for (const dir of builds) fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('revalidates the shell files the visit has already loaded instead of downloading them again', async () => {
    const from = proxy.answered.length;
    const { page } = await installed('/login/');
    await expect.poll(async () => (await cacheState(page)).keys.length, POLL).toBe(SHELL.length);
    // The visit's own sign-in document, then the worker's copy of it: a 304, the body kept
    // from the first answer.
    expect(proxy.answered.slice(from).filter((a) => a.startsWith('GET /login/ '))).toEqual(['GET /login/ 200', 'GET /login/ 304']);
    await storedBody(page, '/login/', await (await fetch(`${suite.origin}/login/`)).text());
  });

  it('deletes every cache of another name when it activates', async () => {
    // Keep the page's own registration from succeeding until the old caches are in place.
    proxy.answers.set('/sw.js', status(404, 'not here'));
    const { page } = await newPage();
    try {
      await page.goto(`${proxy.origin}/login/`);
      await page.evaluate(async () => {
        await (await caches.open('ovrin-om-v0')).put('/devices/', new Response('old shell'));
        await (await caches.open('scratch')).put('/x', new Response('x'));
      });
      expect((await cacheState(page)).names.sort()).toEqual(['ovrin-om-v0', 'scratch']);
    } finally {
      proxy.answers.delete('/sw.js');
    }
    await page.evaluate(() => navigator.serviceWorker.register('/sw.js'));
    await waitForControl(page);
    expect((await cacheState(page)).names).toEqual([CACHE]);
  });

  it('offline, answers navigations from the stored documents, else with the offline page', async () => {
    const { context, page, csp } = await installed('/login/');
    // A controlled visit online lets the worker store the document's scripts and stylesheet.
    await page.goto(`${proxy.origin}/devices/`);
    await page.waitForLoadState('networkidle');
    const stylesheet = await page.evaluate(() => new URL(document.querySelector<HTMLLinkElement>('link[rel=stylesheet]')!.href).pathname);
    await expect.poll(async () => (await cacheState(page)).keys, POLL).toContain(stylesheet);

    await context.setOffline(true);
    const failed: string[] = [];
    page.on('requestfailed', (r) => {
      if (r.url().startsWith(proxy.origin)) failed.push(r.url());
    });

    const devices = await page.goto(`${proxy.origin}/devices/`);
    expect(devices!.fromServiceWorker()).toBe(true);
    expect(await devices!.text()).toContain('"page":"/devices"');
    await page.waitForLoadState('networkidle');
    expect(failed, 'every file of the stored document came from the cache').toEqual([]);
    expect(await page.evaluate((href) => Array.from(document.styleSheets).some((s) => s.href?.endsWith(href) && s.cssRules.length > 0), stylesheet)).toBe(
      true,
    );

    // Navigations are stored only at installation: "/sessions/" never was.
    const sessions = await page.goto(`${proxy.origin}/sessions/`);
    expect(sessions!.fromServiceWorker()).toBe(true);
    await expect.poll(() => page.locator('h1').textContent(), POLL).toBe(OFFLINE_HEADING);
    expect(page.url()).toBe(`${proxy.origin}/sessions/`);
    await page.screenshot({ path: artifact('offline-page.png') });

    // The shell list holds the slash forms only.
    await page.goto(`${proxy.origin}/login`);
    expect(await page.locator('h1').textContent()).toBe(OFFLINE_HEADING);
    const login = await page.goto(`${proxy.origin}/login/`);
    expect(await login!.text()).toContain('"page":"/login"');
    expect(await page.getByRole('heading', { name: OFFLINE_HEADING }).count()).toBe(0);

    await context.setOffline(false);
    expect(csp).toEqual([]);
  });

  it('retries the failed address when the offline page’s reconnect is followed', async () => {
    const { context, page } = await installed('/login/');
    await context.setOffline(true);
    const address = `${proxy.origin}/sessions/?tab=1`;
    await page.goto(address);
    expect(await page.locator('h1').textContent()).toBe(OFFLINE_HEADING);
    const entries = await page.evaluate(() => history.length);

    // Still offline: the retry is a real navigation, answered by the worker with the same page.
    const [again] = await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: '重新连接' }).click()]);
    expect(again!.fromServiceWorker()).toBe(true);
    expect([page.url(), await page.locator('h1').textContent()]).toEqual([address, OFFLINE_HEADING]);

    await context.setOffline(false);
    const arrived = proxy.seen.length;
    const [answer] = await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: '重新连接' }).click()]);
    expect(await answer!.text()).toContain('"page":"/sessions"');
    expect(proxy.seen.slice(arrived)).toContain('GET /sessions/?tab=1');
    // Like a reload, the retry replaces the entry instead of adding one.
    expect(await page.evaluate(() => history.length)).toBe(entries);
  });

  it('online, shows whatever a navigation answers, a 500 included, even for a stored document', async () => {
    const { page } = await installed('/login/');
    proxy.answers.set('/devices/', status(500, 'upstream broke', 'text/html'));
    try {
      const answer = await page.goto(`${proxy.origin}/devices/`);
      expect(answer!.status()).toBe(500);
      expect(await page.textContent('body')).toBe('upstream broke');
    } finally {
      proxy.answers.delete('/devices/');
    }
    // The stored document is left as installed, and a navigation answered online is not stored.
    await storedBody(page, '/devices/', expect.stringContaining('"page":"/devices"'));
    await page.goto(`${proxy.origin}/sessions/`);
    expect((await cacheState(page)).keys).not.toContain('/sessions/');
  });

  it('answers a static file from the cache once fetched, and refreshes it from the network every time', async () => {
    const { context, page } = await installed('/login/');
    proxy.answers.set('/probe.txt', versioned());
    try {
      expect(await pageText(page, '/probe.txt')).toMatchObject({ status: 200, text: 'v1' });
      await storedBody(page, '/probe.txt', 'v1');
      // Served from the cache at once, while the network's v2 replaces the stored copy.
      expect(await pageText(page, '/probe.txt')).toMatchObject({ text: 'v1' });
      await storedBody(page, '/probe.txt', 'v2');
      expect(await pageText(page, '/probe.txt')).toMatchObject({ text: 'v2' });
      // The third answer came from the cache; its background fetch lands as v3. Only once it
      // is stored has the network surely seen all three requests.
      await storedBody(page, '/probe.txt', 'v3');
      expect(proxy.seen.filter((s) => s === 'GET /probe.txt')).toHaveLength(3);

      // Offline the stored copy still answers; a file never fetched fails as a network error.
      await context.setOffline(true);
      expect(await pageText(page, '/probe.txt')).toMatchObject({ text: 'v3' });
      expect(await pageText(page, '/never-fetched.txt')).toHaveProperty('failed');
      // Cache keys carry the query: another query is another entry, absent here.
      expect(await pageText(page, '/probe.txt?x=1')).toHaveProperty('failed');
      await context.setOffline(false);
    } finally {
      proxy.answers.delete('/probe.txt');
    }
  });

  it('passes a same-origin 404 on without storing it', async () => {
    const { page } = await installed('/login/');
    proxy.answers.set('/missing.txt', status(404, 'no such file'));
    try {
      expect(await pageText(page, '/missing.txt')).toMatchObject({ ok: false, status: 404, text: 'no such file' });
      // A later request that is stored proves the worker has finished with the earlier one.
      proxy.answers.set('/after.txt', status(200, 'after'));
      await pageText(page, '/after.txt');
      await storedBody(page, '/after.txt', 'after');
      expect((await cacheState(page)).keys).not.toContain('/missing.txt');
    } finally {
      proxy.answers.delete('/missing.txt');
      proxy.answers.delete('/after.txt');
    }
  });

  it('leaves back-end requests, every POST and every signed-in request to the network, online and offline', async () => {
    const { context, page } = await installed('/login/');
    // The console's policy admits only the configured back ends; this stand-in lives on a port of
    // its own, so the requests are made from a same-origin page that carries no policy.
    proxy.answers.set('/bare.html', status(200, '<!DOCTYPE html><title>bare</title>', 'text/html'));
    await page.goto(`${proxy.origin}/bare.html`);
    proxy.answers.delete('/bare.html');
    proxy.answers.set('/signed.txt', versioned());
    proxy.answers.set('/plain.txt', status(200, 'plain'));
    // Whether the worker answered each request (respondWith) or left it to the browser.
    const answered: string[] = [];
    page.on('response', (r) => answered.push(`${r.request().method()} ${r.url()} ${r.fromServiceWorker() ? 'worker' : 'network'}`));
    const calls = await page.evaluate(async (backEndOrigin) => {
      const read = async (r: Response) => (await r.json()).data as number;
      const signed = (token: string) => fetch('/signed.txt', { headers: { Authorization: `Bearer ${token}` } }).then((r) => r.text());
      return [
        await read(await fetch(`${backEndOrigin}/om/devices`)),
        await read(await fetch(`${backEndOrigin}/om/devices`)),
        (await fetch('/post-probe', { method: 'POST', body: 'x' })).status,
        await signed('token-a'),
        await signed('token-b'),
        await fetch('/plain.txt').then((r) => r.text()),
      ];
    }, backEnd.origin);
    // Each back-end read was answered afresh by the back end itself.
    expect(calls.slice(0, 2)).toEqual([backEnd.seen.length - 1, backEnd.seen.length]);
    expect(calls[2]).toBe(405); // ovrin-serve's own answer to a POST: it went to the network
    expect(proxy.seen).toContain('POST /post-probe');
    // A same-origin read carrying a token is the server's answer for that token, each time.
    expect(calls.slice(3)).toEqual(['v1', 'v2', 'plain']);
    await expect.poll(() => answered.length).toBe(6);
    expect(answered).toEqual([
      `GET ${backEnd.origin}/om/devices network`,
      `GET ${backEnd.origin}/om/devices network`,
      `POST ${proxy.origin}/post-probe network`,
      `GET ${proxy.origin}/signed.txt network`,
      `GET ${proxy.origin}/signed.txt network`,
      // The one request the worker may take, to show it is seen when it does.
      `GET ${proxy.origin}/plain.txt worker`,
    ]);
    await storedBody(page, '/plain.txt', 'plain');
    proxy.answers.delete('/signed.txt');
    proxy.answers.delete('/plain.txt');

    const { keys } = await cacheState(page);
    expect(keys.filter((k) => k.startsWith('/om/') || k === '/post-probe' || k === '/signed.txt')).toEqual([]);
    const storedUrls = await page.evaluate(async (name) => (await (await caches.open(name)).keys()).map((r) => r.url), CACHE);
    expect(storedUrls.filter((u) => !u.startsWith(`${proxy.origin}/`))).toEqual([]);

    await context.setOffline(true);
    expect(await pageText(page, `${backEnd.origin}/om/devices`)).toHaveProperty('failed');
    const post = await page.evaluate(() => fetch('/post-probe', { method: 'POST' }).then(() => 'answered', () => 'failed'));
    expect(post).toBe('failed');
    const signed = await page.evaluate(() =>
      fetch('/signed.txt', { headers: { Authorization: 'Bearer token-a' } }).then(() => 'answered', () => 'failed'),
    );
    expect(signed).toBe('failed');
    await context.setOffline(false);
  });
});
