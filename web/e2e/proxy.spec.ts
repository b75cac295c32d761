// The console as an administrator hosts it: ovrin-serve behind Debian's nginx, set up by the
// shipped site file packaging/nginx/ovrin-console.conf (only its addresses, name and
// certificate paths changed for this machine), TLS with a throwaway self-signed certificate,
// HTTP/2 to Chromium. A whole sign-in → fleet → panel walk over https, with no policy
// violation, the service worker active and the shell in its cache; and the headers
// ovrin-serve sets arrive through the proxy unchanged.
import { execFileSync, spawn, type ChildProcess } from 'child_process';
import fs from 'fs';
import http2 from 'http2';
import net from 'net';
import path from 'path';
import tls from 'tls';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ROOT, freePort, stopProcess, tempDir, useServeAndBrowser, watchCsp } from './harness';
import { DEMO_START_TIMEOUT, startDemo, submitDemoSignIn, type Demo } from './demo-harness';

const SITE = path.join(ROOT, 'packaging', 'nginx', 'ovrin-console.conf');
const SHELL = ['/', '/devices/', '/login/', '/offline.html', '/manifest.webmanifest', '/icon.svg'];

/** One GET over HTTP/2, certificate not checked; the answer's headers (the body is dropped). */
function h2Head(url: string, headers: Record<string, string>): Promise<http2.IncomingHttpHeaders & http2.IncomingHttpStatusHeader> {
  return new Promise((resolve, reject) => {
    const u = new URL(url);
    const client = http2.connect(u.origin, { rejectUnauthorized: false });
    client.once('error', reject);
    const request = client.request({ ':path': u.pathname + u.search, ...headers });
    request.once('response', (h) => {
      request.resume();
      request.once('end', () => {
        client.close();
        resolve(h);
      });
    });
    request.once('error', reject);
    request.end();
  });
}

/**
 * A client looping on one page from its own loopback address (nginx limits per address, so the
 * browser at 127.0.0.1 is a different client): `inFlight` requests at a time over HTTP/2 until
 * `stop()`, or `cap` requests; a new connection whenever nginx ends one (it ends an HTTP/2
 * connection after 1,000 requests). Counts the answers by status.
 */
function flood(origin: string, from: string, inFlight: number, cap: number) {
  const u = new URL(origin);
  const statuses = new Map<number, number>();
  const sessions: http2.ClientHttp2Session[] = [];
  let sent = 0;
  let stopped = false;
  const connect = () => {
    const session = http2.connect(origin, {
      createConnection: () =>
        tls.connect({
          socket: net.connect({ host: '127.0.0.1', port: Number(u.port), localAddress: from }),
          servername: u.hostname,
          ALPNProtocols: ['h2'],
          rejectUnauthorized: false,
        }),
    });
    session.on('error', () => {});
    sessions.push(session);
    return session;
  };
  let client = connect();
  const one = (): Promise<void> =>
    new Promise((resolve) => {
      if (client.closed || client.destroyed) client = connect();
      sent += 1;
      let request: http2.ClientHttp2Stream;
      try {
        request = client.request({ ':path': '/login/' });
      } catch {
        client = connect();
        resolve();
        return;
      }
      request.once('response', (h) => {
        const status = Number(h[':status']);
        statuses.set(status, (statuses.get(status) ?? 0) + 1);
      });
      request.resume();
      request.once('close', resolve);
      request.once('error', () => resolve());
      request.end();
    });
  const lane = async (): Promise<void> => {
    while (!stopped && sent < cap) await one();
  };
  const done = Promise.all(Array.from({ length: inFlight }, lane)).then(() => {
    for (const session of sessions) session.destroy();
    return statuses;
  });
  return {
    stop: () => {
      stopped = true;
      return done;
    },
  };
}

/** The shipped site with this machine's addresses; every change must find its line. */
function siteFor(upstream: string, httpsPort: number, httpPort: number, dir: string): string {
  const changes: [RegExp, string][] = [
    [/server 127\.0\.0\.1:47810;/, `server ${upstream};`],
    [/listen 443 ssl http2;/, `listen 127.0.0.1:${httpsPort} ssl http2;`],
    [/\n\s*listen \[::\]:443 ssl http2;/, ''],
    [/listen 80;/, `listen 127.0.0.1:${httpPort};`],
    [/\n\s*listen \[::\]:80;/, ''],
    [/server_name console\.example\.com;/g, 'server_name localhost;'],
    [/\/etc\/ssl\/certs\/console\.example\.com\.pem/, path.join(dir, 'cert.pem')],
    [/\/etc\/ssl\/private\/console\.example\.com\.key/, path.join(dir, 'key.pem')],
    [/\/etc\/nginx\/ffdhe2048\.pem/g, path.join(dir, 'dh.pem')],
  ];
  let site = fs.readFileSync(SITE, 'utf8');
  for (const [pattern, replacement] of changes) {
    if (!pattern.test(site)) throw new Error(`${SITE} no longer has ${pattern}`);
    site = site.replace(pattern, replacement);
  }
  return site;
}

async function waitForPort(port: number, nginx: ChildProcess, log: string): Promise<void> {
  const deadline = Date.now() + 15_000;
  for (;;) {
    if (nginx.exitCode !== null) throw new Error(`nginx exited with ${nginx.exitCode}: ${fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : ''}`);
    const open = await new Promise<boolean>((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => {
        socket.destroy();
        resolve(true);
      });
      socket.once('error', () => resolve(false));
    });
    if (open) return;
    if (Date.now() > deadline) throw new Error(`nginx did not listen on ${port} in 15 s`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

describe('behind nginx with TLS and HTTP/2', () => {
  let dir: string;
  // The certificate is trusted by nothing: accepted for this test only, also for the service
  // worker's script, which Chromium otherwise refuses over a certificate error.
  const suite = useServeAndBrowser({ browserArgs: ['--ignore-certificate-errors'] });
  let nginx: ChildProcess;
  let demo: Demo;
  let origin: string;

  beforeAll(async () => {
    dir = tempDir('ovrin-proxy-');
    execFileSync('openssl', [
      'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1',
      '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1',
      '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem'),
    ], { stdio: 'ignore' });
    // The DHE group file the site names, made as its comment says.
    execFileSync('openssl', ['genpkey', '-genparam', '-algorithm', 'DH', '-pkeyopt', 'group:ffdhe2048', '-out', path.join(dir, 'dh.pem')], { stdio: 'ignore' });

    const httpsPort = await freePort();
    const httpPort = await freePort();
    fs.writeFileSync(path.join(dir, 'site.conf'), siteFor(new URL(suite.origin).host, httpsPort, httpPort, dir));
    // The frame Debian's /etc/nginx/nginx.conf gives a site, with every path in the temporary folder.
    fs.writeFileSync(path.join(dir, 'nginx.conf'), `
daemon off;
worker_processes 1;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 256; }
http {
  default_type application/octet-stream;
  access_log ${dir}/access.log;
  client_body_temp_path ${dir}/client_body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  include ${dir}/site.conf;
}
`);
    nginx = spawn('nginx', ['-p', dir, '-c', path.join(dir, 'nginx.conf'), '-e', path.join(dir, 'error.log')], { stdio: 'ignore' });
    await waitForPort(httpsPort, nginx, path.join(dir, 'error.log'));
    origin = `https://localhost:${httpsPort}`;

    demo = await startDemo({ allowOrigins: [origin] });
  }, DEMO_START_TIMEOUT);

  afterAll(async () => {
    await demo?.stop();
    if (nginx) await stopProcess(nginx);
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  it('signs in, shows the fleet and a panel over https, with the worker active and the shell cached', async () => {
    const context = await suite.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1440, height: 900 }, locale: 'zh-CN' });
    const csp = watchCsp(context);
    const page = await context.newPage();
    const documents: { url: string; headers: Record<string, string> }[] = [];
    page.on('response', (r) => {
      if (r.request().resourceType() === 'document') documents.push({ url: r.url(), headers: r.headers() });
    });

    await page.goto(`${origin}/`);
    await page.waitForURL(/\/login\/?$/);
    expect(await page.evaluate(() => (performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming).nextHopProtocol)).toBe('h2');
    await submitDemoSignIn(page);

    const cards = page.locator('[data-device-card]:visible');
    await cards.first().waitFor({ state: 'visible', timeout: 20_000 });
    expect(await cards.count()).toBeGreaterThan(0);
    const name = await cards.first().getByRole('heading').first().innerText();
    await cards.first().click();
    const panel = page.getByRole('dialog');
    await expect.poll(() => panel.isVisible(), { timeout: 10_000 }).toBe(true);
    expect(await panel.innerText()).toContain(name);

    // The worker the pages register is active and controls the page; the shell is stored.
    const worker = await page.evaluate(async () => {
      const registration = await navigator.serviceWorker.ready;
      return { state: registration.active?.state, scope: registration.scope };
    });
    expect(worker).toEqual({ state: 'activated', scope: `${origin}/` });
    await expect
      .poll(
        () =>
          page.evaluate(async () => {
            const cache = await caches.open('ovrin-om-v1');
            return (await cache.keys()).map((r) => new URL(r.url).pathname).sort();
          }),
        { timeout: 15_000 },
      )
      .toEqual(expect.arrayContaining(SHELL));

    // Each document came with its own policy and caching through the proxy: the signed-in
    // views' documents are never stored, the others are revalidated on every use.
    expect(documents.length).toBeGreaterThan(0);
    for (const d of documents) {
      expect(d.headers['content-security-policy'], d.url).toContain("script-src 'self'");
      expect(d.headers['cache-control'], d.url).toBe(/\/(devices|sessions|settings)\/$/.test(new URL(d.url).pathname) ? 'no-store' : 'no-cache');
      expect(d.headers['x-content-type-options'], d.url).toBe('nosniff');
    }
    expect(csp).toEqual([]);
    await context.close();
  });

  it('answers a client flooding from one address with 429 while a browser from another signs in and sees the fleet', async () => {
    // 64 at a time is below the connection limit (100), so what stops this client is the rate.
    const attack = flood(origin, '127.0.0.2', 64, 5_000);
    const context = await suite.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1440, height: 900 }, locale: 'zh-CN' });
    const page = await context.newPage();
    const failed: string[] = [];
    let statuses = new Map<number, number>();
    page.on('response', (r) => {
      if (r.status() >= 400) failed.push(`${r.status()} ${r.url()}`);
    });
    try {
      await page.goto(`${origin}/`);
      await page.waitForURL(/\/login\/?$/);
      await submitDemoSignIn(page);
      const cards = page.locator('[data-device-card]:visible');
      await cards.first().waitFor({ state: 'visible', timeout: 20_000 });
      expect(await cards.count()).toBeGreaterThan(0);
    } finally {
      statuses = await attack.stop();
      await context.close();
    }
    expect(failed).toEqual([]);
    // The burst (200) went through, then the rest was refused; nothing else was answered.
    const ok = statuses.get(200) ?? 0;
    const limited = statuses.get(429) ?? 0;
    expect(ok).toBeGreaterThanOrEqual(200);
    expect(limited).toBeGreaterThan(ok);
    expect([...statuses.keys()].sort()).toEqual([200, 429]);
  });

  it('passes ovrin-serve\'s encoding, validators and caching through unchanged', async () => {
    const page = await (await suite.newContext({ ignoreHTTPSErrors: true })).newPage();
    await page.goto(`${origin}/login/`);
    const script = await page.evaluate(() => (document.querySelector('script[src*="/framework-"]') as HTMLScriptElement).getAttribute('src'));
    expect(script).toBeTruthy();
    // Over HTTP/2 from Node: the headers exactly as nginx sent them.
    const first = await h2Head(`${origin}${script}`, { 'accept-encoding': 'gzip, deflate, br' });
    expect(first[':status']).toBe(200);
    expect(first['content-encoding']).toBe('br');
    expect(first['cache-control']).toBe('max-age=31536000, immutable');
    expect(first['vary']).toBe('Accept-Encoding');
    expect(first['x-content-type-options']).toBe('nosniff');
    const etag = first['etag'] as string;
    expect(etag).toMatch(/^"[A-Za-z0-9_-]{16}\.br"$/);
    const again = await h2Head(`${origin}${script}`, { 'accept-encoding': 'br', 'if-none-match': etag });
    expect(again[':status']).toBe(304);
    expect(again['etag']).toBe(etag);
    await page.context().close();
  });
});
