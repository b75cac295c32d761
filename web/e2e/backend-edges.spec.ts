// The back end as real networks bring it, in Debian's Chromium against the real demo back end
// (nothing routed or stubbed in the browser, so the engine's own redirect handling and its own
// network throttling are what the pages meet): a gateway that answers with a redirect, and a
// big fleet over a slow but working link.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useServeAndBrowser, watchCsp } from './harness';
import { submitDemoSignIn, useDemo, type Demo } from './demo-harness';

const VIEWPORT = { width: 1280, height: 900 };
// The text of a redirect, whose status the engine hides. A 300 is no redirect to fetch: it
// arrives with its status, like any other outside 200-299.
const redirectText = (code: number) => (code === 300 ? '请求失败 (300)' : '请求失败 (3xx)');

const cards = (page: Page) => page.locator('[data-device-card]:visible');
// Every card in the document: cheaper to count than the visible ones when there are 10,000.
const allCards = (page: Page) => page.locator('[data-device-card]');
const poll = <T>(fn: () => T | Promise<T>, timeout = 20_000) => expect.poll(fn, { timeout, interval: 100 });

/**
 * The requests the demo received from these pages since the `from`-th: the demo listens on the
 * port the pages are built for, which other runs' pages on this machine may reach as well.
 */
const ours = (demo: Demo, origin: string, from: number) => demo.records().slice(from).filter((r) => r.origin === origin);

describe('a back end answering with a redirect', () => {
  const suite = useServeAndBrowser();
  const demo = useDemo(() => ({ allowOrigins: [suite.origin] }));

  // Each 3xx points at the demo's gateway sign-in page (HTML under a 200), which a client that
  // follows redirects takes for an empty fleet or an accepted change. Only the pages' own
  // requests count: the demo's port is shared with whatever else runs on this machine.
  it.each([300, 301, 302, 303, 307, 308])('%i: the fleet shows its error card and the panel its error line, each after one request', async (code) => {
    const context = await suite.newContext({ viewport: VIEWPORT });
    const violations = watchCsp(context);
    try {
      const page = await context.newPage();
      await page.goto(`${suite.origin}/login/`);
      await submitDemoSignIn(page);
      await poll(() => cards(page).count()).toBeGreaterThan(0);

      // A read: the device list.
      await demo.setFaults({ status: [{ code, path: '/om/devices' }] });
      const before = demo.records().length;
      await page.getByRole('button', { name: '刷新' }).click();
      const alert = page.locator('main [role="alert"]');
      await poll(async () => ((await alert.count()) > 0 ? alert.first().innerText() : '')).toContain(redirectText(code));
      expect(await page.locator('main').innerText()).not.toContain('暂无设备');
      const read = ours(demo, suite.origin, before);
      expect(read.filter((r) => r.path === '/om/devices' && r.method === 'GET').map((r) => r.status)).toEqual([code]);
      expect(read.filter((r) => r.path === '/sso/login')).toEqual([]);

      // A write: stopping remote access from the panel.
      await demo.setFaults({ status: [{ code, path: '/om/devices/*/remote' }] });
      await page.getByRole('button', { name: '重试' }).click();
      await poll(() => cards(page).count()).toBeGreaterThan(0);
      await cards(page).filter({ has: page.getByRole('heading', { name: '注塑机 PLC-01', exact: true }) }).getByText('最后在线').click();
      const dialog = page.getByRole('dialog', { name: '注塑机 PLC-01' });
      await dialog.waitFor();
      const beforeWrite = demo.records().length;
      await dialog.getByRole('button', { name: '远程停用' }).click();
      await poll(() => dialog.getByRole('alert').filter({ hasText: redirectText(code) }).count()).toBe(1);
      expect(await dialog.isVisible()).toBe(true);
      const write = ours(demo, suite.origin, beforeWrite);
      expect(write.filter((r) => r.method === 'POST').map((r) => [r.path, r.status])).toEqual([['/om/devices/plc-0001/remote', code]]);
      expect(write.filter((r) => r.path === '/sso/login')).toEqual([]);
      expect(violations).toEqual([]);
    } finally {
      await demo.setFaults({});
      await context.close();
    }
  });
});

describe('a big fleet over a slow link', () => {
  const suite = useServeAndBrowser();
  const DEVICES = 10_000;
  // 1 Mbit/s, as Chromium's own throttling (bytes per second).
  const THROUGHPUT = 125_000;
  const demo = useDemo(() => ({ allowOrigins: [suite.origin], args: ['--devices', String(DEVICES)] }));

  it('10,000 devices at 1 Mbit/s arrive in one attempt, past the 15 s the answer gets', async () => {
    const context = await suite.newContext({ viewport: VIEWPORT });
    try {
      const page = await context.newPage();
      await page.goto(`${suite.origin}/login/`);
      await submitDemoSignIn(page);
      await poll(() => allCards(page).count(), 60_000).toBe(DEVICES);

      // The list's transfer as the engine accounts for it: from the request's start to its
      // last byte, and its bytes on the wire.
      const cdp = await context.newCDPSession(page);
      const started = new Map<string, number>();
      const finished: { seconds: number; bytes: number }[] = [];
      cdp.on('Network.requestWillBeSent', (e) => {
        if (e.request.method === 'GET' && new URL(e.request.url).pathname === '/om/devices') started.set(e.requestId, e.timestamp);
      });
      cdp.on('Network.loadingFinished', (e) => {
        const at = started.get(e.requestId);
        if (at !== undefined) finished.push({ seconds: e.timestamp - at, bytes: e.encodedDataLength });
      });
      await cdp.send('Network.enable');
      await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 20, downloadThroughput: THROUGHPUT, uploadThroughput: THROUGHPUT });
      const before = demo.records().length;
      await page.getByRole('button', { name: '刷新' }).click();
      await page.locator('[data-skeleton="card"]').first().waitFor({ state: 'attached' });
      await page.locator('[data-skeleton="card"]').first().waitFor({ state: 'detached', timeout: 150_000 });
      expect(await page.locator('main').innerText()).not.toContain('无法连接服务');
      await poll(() => allCards(page).count()).toBe(DEVICES);

      // Longer than the answer's 15 s bound, so a bound on the whole attempt would have cut it.
      expect(started.size).toBe(1);
      expect(finished).toHaveLength(1);
      expect(finished[0].bytes).toBeGreaterThan(2_000_000);
      expect(finished[0].seconds).toBeGreaterThan(15);
      expect(ours(demo, suite.origin, before).filter((r) => r.path === '/om/devices').map((r) => [r.method, r.status])).toEqual([['GET', 200]]);
      console.log(`10,000 devices (${finished[0].bytes} bytes) at 1 Mbit/s: the list arrived in ${finished[0].seconds.toFixed(1)} s, one attempt`);
    } finally {
      await context.close();
    }
  }, 240_000);
});
