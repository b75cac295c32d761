// A whole working session in Debian's Chromium against the real demo back end: the pages come
// from ovrin-serve, every API call goes over loopback to build/ovrin-demo. Nothing is routed or
// stubbed in the browser, so the cross-origin checks, headers and answers are the real ones;
// afterwards the demo's request record shows what arrived on the wire.
import { describe, expect, it } from 'vitest';
import type { BrowserContext, Locator, Page } from 'playwright-core';
import { artifact, settings, useServeAndBrowser, watchCsp, type ServeAndBrowser } from './harness';
import { DEMO_EMAIL, DEMO_PASSWORD, useDemo } from './demo-harness';

const TOKEN_KEY = 'ovrin.om.token';
const VIEWPORT = { width: 1440, height: 900 };
const backendOrigins = new Set([new URL(settings.authBaseUrl).origin, new URL(settings.vipBaseUrl).origin]);

/** What a walk observed in the browser, besides the pages themselves. */
interface Observed {
  /** Every request with all its headers, read while its page was still open. */
  requests: Promise<{ url: string; headers: Record<string, string> }>[];
  consoleMessages: string[];
  csp: string[];
}

async function openContext(suite: ServeAndBrowser): Promise<{ context: BrowserContext; page: Page; seen: Observed }> {
  const context = await suite.newContext({ viewport: VIEWPORT, locale: 'zh-CN' });
  const seen: Observed = { requests: [], consoleMessages: [], csp: watchCsp(context) };
  context.on('request', (r) => seen.requests.push(r.allHeaders().then((headers) => ({ url: r.url(), headers }))));
  const hook = (p: Page) => p.on('console', (m) => seen.consoleMessages.push(m.text()));
  context.on('page', hook);
  const page = await context.newPage();
  return { context, page, seen };
}

async function signIn(page: Page, origin: string, email: string, password: string) {
  await page.goto(`${origin}/`);
  await page.waitForURL(/\/login\/?$/);
  await page.getByLabel('邮箱').fill(email);
  await page.getByLabel('密码').fill(password);
  await page.getByRole('button', { name: '登 录' }).click();
}

function seatCard(page: Page, label: string): Locator {
  return page.locator(`section[aria-label="${label}"]`);
}

async function figures(page: Page, label: string): Promise<string> {
  const card = seatCard(page, label);
  return `${await card.locator('[data-figure="used"]').innerText()}/${await card.locator('[data-figure="total"]').innerText()}`;
}

/** expect.poll with room for a machine that other test runs keep busy. */
const poll = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 20_000, interval: 100 });

// Cards a filter excludes stay in the document; only the ones on screen count.
const cards = (page: Page) => page.locator('[data-device-card]:visible');
const card = (page: Page, name: string) => cards(page).filter({ has: page.getByRole('heading', { name, exact: true }) });
const panel = (page: Page) => page.getByRole('dialog');

/** Waits until the fleet has finished loading (no skeleton) and shows n cards. */
async function expectCards(page: Page, n: number) {
  await page.locator('[data-skeleton="card"]').first().waitFor({ state: 'detached' });
  await poll(() => cards(page).count()).toBe(n);
}

describe('browser walk against the demo back end', () => {
  const suite = useServeAndBrowser();
  const demo = useDemo(() => ({ allowOrigins: [suite.origin] }));

  it('signs in, works the fleet, the panel, sessions and settings, and signs out; the token stays in its header', async () => {
    const { context, page, seen } = await openContext(suite);
    const texts: string[] = [];
    const grabText = async (p: Page) => texts.push(await p.evaluate(() => document.body.innerText));

    // A wrong password: the back end's own message, the form stays usable.
    await signIn(page, suite.origin, DEMO_EMAIL, 'not-the-password');
    await poll(() => page.getByText('邮箱或密码错误', { exact: true }).count()).toBe(1);
    expect(page.url()).toMatch(/\/login\/?$/);

    // The e-mail with spaces around it: the console trims it, the back end accepts it.
    await page.getByLabel('邮箱').fill(`  ${DEMO_EMAIL} `);
    await page.getByLabel('密码').fill(DEMO_PASSWORD);
    await page.getByRole('button', { name: '登 录' }).click();
    await page.waitForURL(/\/devices\/?$/);
    const token = await page.evaluate((key) => localStorage.getItem(key), TOKEN_KEY);
    expect(token).toMatch(/^\d+\.[0-9a-f]{32}\.[0-9a-f]{64}$/);

    // The fleet with its figures, straight from the seats answer.
    await expectCards(page, 11);
    expect(await figures(page, '免费绑定')).toBe('5/7');
    expect(await figures(page, '付费席位')).toBe('2/4');
    expect(await figures(page, '在线设备')).toBe('5/11');
    await poll(() => card(page, 'tp-0010').count()).toBe(1); // no name: the uid stands in
    await poll(() => card(page, '未命名设备').count()).toBe(0);
    await poll(() => card(page, '未登记网关 (无 uid)').count()).toBe(1);
    await grabText(page);
    await page.screenshot({ path: artifact('walk-fleet.png'), fullPage: true });

    // Search, then a tag chip, then the chip again to show everything.
    const search = page.getByPlaceholder('搜索设备名 / 节点 / 标签…');
    await search.fill('  PLC ');
    await expectCards(page, 4); // the four uids holding plc
    await search.fill('');
    await expectCards(page, 11);
    const lineOne = page.getByRole('button', { name: '# 一号线', exact: true });
    await lineOne.click();
    await expectCards(page, 3);
    await page.screenshot({ path: artifact('walk-fleet-tag.png') });
    await lineOne.click();
    await expectCards(page, 11);

    // The panel: add a tag and see it in the fleet, then take it away again.
    await card(page, '注塑机 PLC-01').click();
    await poll(() => panel(page).isVisible()).toBe(true);
    await panel(page).getByPlaceholder('加标签 (如 注塑车间 / 一号线)').fill('  巡检 ');
    await panel(page).getByRole('button', { name: '添加', exact: true }).click();
    await poll(() => panel(page).getByRole('button', { name: '移除标签 巡检' }).count()).toBe(1);
    await poll(() => page.getByRole('button', { name: '# 巡检', exact: true }).count()).toBe(1);
    await page.screenshot({ path: artifact('walk-panel.png') });
    await panel(page).getByRole('button', { name: '移除标签 巡检' }).click();
    await poll(() => panel(page).getByRole('button', { name: '移除标签 巡检' }).count()).toBe(0);
    await poll(() => page.getByRole('button', { name: '# 巡检', exact: true }).count()).toBe(0);

    // A remote desktop session opens the demo's session page in a popup.
    const popupOpened = context.waitForEvent('page');
    await panel(page).getByRole('button', { name: '远程桌面' }).click();
    const popup = await popupOpened;
    // The window opens empty and is sent to the session's address once cut off from the console.
    await popup.waitForURL((url) => url.origin === new URL(settings.vipBaseUrl).origin);
    await popup.waitForLoadState();
    expect(await popup.locator('#device-name').innerText()).toBe('注塑机 PLC-01');
    expect(await popup.locator('#session-kind').innerText()).toContain('远程桌面');
    await popup.screenshot({ path: artifact('walk-session-popup.png') });
    await grabText(popup);
    await popup.close();

    // An offline device refuses a session: the panel shows the back end's message.
    await panel(page).getByRole('button', { name: '关闭' }).click();
    await card(page, '冷库温控 PLC').click();
    await panel(page).getByRole('button', { name: '文件' }).click();
    await poll(() => panel(page).getByRole('alert').innerText()).toBe('设备不在线，无法发起远程会话');
    await panel(page).getByRole('button', { name: '关闭' }).click();

    // Stop remote access on a PLC: it gives its free binding back; re-enable takes it again.
    await card(page, '注塑机 PLC-01').click();
    await panel(page).getByRole('button', { name: '远程停用' }).click();
    await poll(() => panel(page).count()).toBe(0);
    await expectCards(page, 11);
    await poll(() => figures(page, '免费绑定')).toBe('4/7');
    expect(await figures(page, '付费席位')).toBe('2/4');
    await card(page, '注塑机 PLC-01').click();
    await panel(page).getByRole('button', { name: '解除停用' }).click();
    await poll(() => panel(page).count()).toBe(0);
    await expectCards(page, 11);
    await poll(() => figures(page, '免费绑定')).toBe('5/7');

    // Sessions: two live, three finished.
    await page.getByRole('link', { name: '远程会话' }).click();
    await page.waitForURL(/\/sessions\/?$/);
    await poll(() => page.getByText('进行中 (2)').count()).toBe(1);
    expect(await page.getByText('历史 (3)').count()).toBe(1);
    expect(await page.getByRole('button', { name: '查看录像' }).count()).toBe(2);
    await grabText(page);
    await page.screenshot({ path: artifact('walk-sessions.png'), fullPage: true });

    // Settings: the account as the back end answered it and the configured back ends.
    await page.getByRole('link', { name: '设置' }).click();
    await page.waitForURL(/\/settings\/?$/);
    for (const text of [DEMO_EMAIL, '演示工程师', 'engineer', settings.authBaseUrl, settings.vipBaseUrl]) {
      await poll(() => page.getByText(text, { exact: true }).count()).toBeGreaterThan(0);
    }
    await grabText(page);
    await page.screenshot({ path: artifact('walk-settings.png') });

    // The service worker's cache holds the page shell only: no back-end answer, no token.
    const cached = await page.evaluate(async () => {
      const out: { url: string; body: string }[] = [];
      for (const name of await caches.keys()) {
        const cache = await caches.open(name);
        for (const request of await cache.keys()) {
          const response = await cache.match(request);
          out.push({ url: request.url, body: response ? await response.text() : '' });
        }
      }
      return out;
    });
    expect(cached.length, 'the worker cached the shell').toBeGreaterThan(0);
    for (const entry of cached) {
      expect(new URL(entry.url).origin, 'only same-origin files are cached').toBe(suite.origin);
      expect(entry.url).not.toContain(token!);
      expect(entry.body, `token in cached ${entry.url}`).not.toContain(token!);
    }

    // Sign out: back to the login form with nothing stored.
    await page.getByRole('main').getByRole('button', { name: '退出登录' }).click();
    await page.waitForURL(/\/login\/?$/);
    expect(await page.evaluate((key) => localStorage.getItem(key), TOKEN_KEY)).toBeNull();

    // What arrived at the back end.
    const records = demo.records();
    const login = records.filter((r) => r.method === 'POST' && r.path === '/portal/login');
    expect(login.map((r) => r.status)).toEqual([401, 200]);
    expect(JSON.parse(login[1].body)).toEqual({ email: DEMO_EMAIL, password: '[redacted]' });
    expect(login.every((r) => r.origin === suite.origin && r.authorization === null)).toBe(true);

    const api = records.filter((r) => r.path.startsWith('/om/'));
    expect(api.length).toBeGreaterThan(10);
    for (const r of api) {
      expect(r.origin, `${r.method} ${r.target}`).toBe(suite.origin);
      if (r.method === 'OPTIONS') {
        expect(r.authorization).toBeNull();
        expect(r.status).toBe(204);
      } else {
        expect(r.authorization, `${r.method} ${r.target}`).toBe(`Bearer ${token}`);
      }
    }
    expect(api.some((r) => r.method === 'OPTIONS')).toBe(true); // the cross-origin check really ran
    expect(api.filter((r) => r.method === 'POST' && r.path === '/om/devices/plc-0001/remote').map((r) => JSON.parse(r.body))).toEqual([
      { enabled: false },
      { enabled: true },
    ]);
    for (const r of records) expect(r.target, 'no token in an address').not.toContain(token!);

    // What the browser sent and showed.
    const sent = await Promise.all(seen.requests);
    expect(sent.length).toBeGreaterThan(20);
    for (const r of sent) {
      expect(r.url, 'no token in an address').not.toContain(token!);
      const auth = r.headers['authorization'];
      if (auth !== undefined) {
        expect(backendOrigins.has(new URL(r.url).origin), `token sent to ${r.url}`).toBe(true);
        expect(auth).toBe(`Bearer ${token}`);
      }
    }
    for (const text of texts) expect(text).not.toContain(token!);
    for (const message of seen.consoleMessages) expect(message).not.toContain(token!);
    expect(seen.csp).toEqual([]);
    await context.close();
  });
});

describe('browser walk with failing back-end reads', () => {
  const suite = useServeAndBrowser();
  const demo = useDemo(() => ({ allowOrigins: [suite.origin], args: ['--fail', 'seats', '--status', '503', '/om/devices'] }));

  it('shows the error card, retries once the failure is lifted, and counts seats itself while they fail', async () => {
    const { context, page, seen } = await openContext(suite);
    await signIn(page, suite.origin, DEMO_EMAIL, DEMO_PASSWORD);
    await page.waitForURL(/\/devices\/?$/);

    // Three attempts at the device list, then the error card with the status text.
    // (Next's route announcer is an alert too; the error card is the one with the hint.)
    const error = page.getByRole('alert').filter({ hasText: '接口：VIP 管理节点 /om/devices' });
    await poll(() => error.count()).toBe(1);
    expect(await error.innerText()).toContain('请求失败 (503)');
    expect(await error.innerText()).toContain('接口：VIP 管理节点 /om/devices');
    expect(await figures(page, '免费绑定')).toBe('0/0');
    await page.screenshot({ path: artifact('walk-error-card.png') });
    const deviceReads = demo.records().filter((r) => r.method === 'GET' && r.path === '/om/devices');
    expect(deviceReads.map((r) => r.status)).toEqual([503, 503, 503]);

    // Lift the device failure only: "重试" brings the fleet; the seats still fail, so the cards
    // count for themselves and there is no paid total to count from.
    await demo.setFaults({ fail: ['seats'] });
    await error.getByRole('button', { name: '重试' }).click();
    await expectCards(page, 11);
    expect(await figures(page, '免费绑定')).toBe('5/7');
    expect(await figures(page, '付费席位')).toBe('2/0');
    expect(await seatCard(page, '付费席位').innerText()).toContain('订阅 VIP 获取付费席位');
    expect(await figures(page, '在线设备')).toBe('5/11');
    await page.screenshot({ path: artifact('walk-seats-fallback.png') });

    // Lift everything: the seats answer's paid total is back.
    await demo.setFaults({});
    await page.getByRole('button', { name: '刷新' }).click();
    await expectCards(page, 11);
    await poll(() => figures(page, '付费席位')).toBe('2/4');
    expect(await seatCard(page, '付费席位').innerText()).not.toContain('订阅 VIP 获取付费席位');

    const seatsReads = demo.records().filter((r) => r.method === 'GET' && r.path === '/om/seats');
    expect(seatsReads.some((r) => r.status === 500)).toBe(true);
    expect(seatsReads.at(-1)!.status).toBe(200);
    expect(seen.csp).toEqual([]);
    await context.close();
  });
});
