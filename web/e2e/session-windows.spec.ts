// Session windows in a browser that blocks popups as a user's Chromium does: a click grants the
// page about 5 s in which it may open a window, so a session whose answer comes later cannot
// open one by itself. Whatever the delay, a session the back end started reaches the engineer:
// as a window straight away, or as a link that the engineer's own next click opens. The window
// never holds a reference back to the console.
import type { BrowserContext, Page, Route } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { artifact, settings, useServeAndBrowser, watchCsp } from './harness';

const VIP: string = settings.vipBaseUrl;
const SESSION_URL = `${VIP}/remote-engine/session/terminal-7`;
const DEVICE = { uid: 'plc-07', name: 'plc-07 注塑机', node: 'edge-sh-01', status: 'online', is_ovrin_own: true, product: 'PLC', remote_enabled: true };

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'Content-Type, Authorization',
  'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
};

const suite = useServeAndBrowser({ popupBlocking: true });

/** The VIP node with one device, answering session requests after `delayMs`; yields their count. */
async function fakeBackend(context: BrowserContext, delayMs: number) {
  const state = { sessionRequests: 0 };
  const json = (route: Route, body: unknown) =>
    route.fulfill({ status: 200, headers: { ...CORS, 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  await context.route(`${VIP}/**`, async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    if (url.pathname === '/om/devices') return json(route, { success: true, data: [DEVICE] });
    if (url.pathname === '/om/seats') return json(route, { success: true, data: null });
    if (url.pathname === '/om/devices/plc-07/session') {
      state.sessionRequests += 1;
      // The back end takes its time to start the session.
      await new Promise((resolve) => setTimeout(resolve, delayMs));
      return json(route, { success: true, data: { url: SESSION_URL } });
    }
    if (url.pathname.startsWith('/remote-engine/')) {
      return route.fulfill({ status: 200, headers: { 'Content-Type': 'text/html' }, body: '<title>session</title><p>remote engine</p>' });
    }
    return route.fulfill({ status: 404, headers: CORS, body: '' });
  });
  return state;
}

async function openFleet(delayMs: number) {
  const context = await suite.newContext({ viewport: { width: 1280, height: 900 } });
  const violations = watchCsp(context);
  await context.addInitScript(() => {
    localStorage.setItem('ovrin.om.token', 'e2e-token');
    localStorage.setItem('ovrin.om.account', JSON.stringify({ email: 'engineer@ovrin.example' }));
  });
  const backend = await fakeBackend(context, delayMs);
  // The page reports the offered link itself. Waiting for it with the locator's polling would not
  // do: Playwright runs its checks in the page as if the user had just acted, which renews the
  // click's activation and lets a late window open after all.
  // It resolves to whether the click's activation was still live when the link showed.
  let offered!: (active: boolean) => void;
  const offerShown = new Promise<boolean>((resolve) => (offered = resolve));
  await context.exposeBinding('__offerShown', (_source, active: boolean) => offered(active));
  await context.addInitScript(() => {
    new MutationObserver((_, observer) => {
      if (Array.from(document.querySelectorAll('a')).some((a) => a.textContent === '打开终端会话')) {
        observer.disconnect();
        (window as unknown as { __offerShown: (active: boolean) => void }).__offerShown(navigator.userActivation.isActive);
      }
    }).observe(document, { childList: true, subtree: true });
  });
  const page = await context.newPage();
  await page.goto(`${suite.origin}/devices/`);
  await page.locator('[data-device-card]').first().waitFor();
  return { context, page, backend, violations, offerShown };
}

/** Starts a terminal session from the panel's button or the card's quick button. */
async function startTerminal(page: Page, from: 'panel' | 'card') {
  const card = page.locator('[data-device-card]').first();
  if (from === 'card') {
    await card.getByTitle('终端').click();
    return;
  }
  await card.getByText('最后在线').click();
  await page.getByRole('dialog', { name: 'plc-07 注塑机' }).getByRole('button', { name: '终端' }).click();
}

/** The session window, once it shows the session's address; with no way back to the console. */
async function sessionWindow(context: BrowserContext, opened: Promise<Page>) {
  const session = await opened;
  await session.waitForURL(SESSION_URL);
  expect(await session.evaluate(() => window.opener)).toBeNull();
  expect(context.pages()).toHaveLength(2);
  return session;
}

describe('a session window in a browser that blocks popups', () => {
  const offer = (page: Page) => page.getByRole('link', { name: '打开终端会话' });

  it.each([
    { from: 'panel' as const, delayMs: 0 },
    { from: 'card' as const, delayMs: 0 },
    { from: 'panel' as const, delayMs: 6_000 },
    { from: 'card' as const, delayMs: 6_000 },
  ])('from the $from with the answer after $delayMs ms, the session reaches the engineer', async ({ from, delayMs }) => {
    const { context, page, backend, violations, offerShown } = await openFleet(delayMs);
    try {
      const opened = context.waitForEvent('page', { timeout: 30_000 });
      opened.catch(() => undefined); // awaited below; a test that fails earlier leaves it waiting
      await startTerminal(page, from);
      if (delayMs === 0) {
        // Within the click's activation: the window opens by itself, and nothing else shows.
        await sessionWindow(context, opened);
        expect(await offer(page).count()).toBe(0);
      } else {
        // Too late to open a window: the page offers the session instead.
        let timer: ReturnType<typeof setTimeout> | undefined;
        const bound = new Promise<never>((_, reject) => {
          timer = setTimeout(() => reject(new Error('no session offered within 30 s')), 30_000);
        });
        expect(await Promise.race([offerShown, bound]).finally(() => clearTimeout(timer))).toBe(false);
        expect(context.pages()).toHaveLength(1);
        expect(await offer(page).getAttribute('href')).toBe(SESSION_URL);
        await page.screenshot({ path: artifact(`session-offer-${from}.png`) });
        await offer(page).click();
        await sessionWindow(context, opened);
        // Used once, the offer is gone.
        await expect.poll(() => offer(page).count()).toBe(0);
      }
      expect(backend.sessionRequests).toBe(1);
      // Neither way is a failure: no error line in the panel, and the card's start never opens it.
      if (from === 'panel') expect(await page.getByRole('dialog').getByRole('alert').count()).toBe(0);
      else expect(await page.getByRole('dialog').count()).toBe(0);
      expect(violations).toEqual([]);
    } finally {
      await context.close();
    }
  });
});
