// The fleet view and its detail panel in Debian's Chromium, served by ovrin-serve, with the
// VIP management node faked by page routes: layout at three widths, opening and closing the
// panel, a tag edit showing before the reload ends, a quick session opening its popup, and
// no content-security-policy violation throughout.
import { describe, expect, it } from 'vitest';
import type { BrowserContext, Page, Route } from 'playwright-core';
import { artifact, settings, useServeAndBrowser, watchCsp } from './harness';

const VIP: string = settings.vipBaseUrl;
const SESSION_URL = `${VIP}/remote-engine/session/terminal-7`;

const FLEET = [
  { uid: 'plc-07', name: 'plc-07 注塑机', machine_id: 'M-0007', node: 'edge-sh-01', virtual_ip: '10.8.0.7', last_online_at: '2026-12-15 08:12', status: 'online', is_ovrin_own: true, product: 'CPU-PLC-200', remote_enabled: true, tags: ['一号线', 'A'] },
  { uid: 'gw-12', name: '网关 12', machine_id: 'M-0012', zone: 'zone-east', virtual_ip: '10.8.0.12', last_online_at: '2026-12-14 21:40', status: 'active', is_ovrin_own: true, product: 'Gateway-4G', remote_enabled: true, tags: ['B'] },
  { uid: 'hmi-3', name: '第三方 HMI 3', node: 'edge-sz-02', status: 'offline', is_ovrin_own: false, remote_enabled: true, tags: ['b', 'C', 'D', 'E', 'F'] },
  { uid: 'plc-08', name: 'plc-08', node: 'edge-sh-01', virtual_ip: '10.8.0.8', status: 'warn', is_ovrin_own: true, product: 'PLC', remote_enabled: false },
  { uid: 'dev-5', name: '', node: 'edge-bj-03', status: 'revoked', category: 'gateway' },
  { name: '无标识设备', status: 'online' },
];
const SEATS = { free: { used: 2, total: 3 }, paid: { used: 1, total: 2 }, devices: { online: 3, total: 6 } };

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'Content-Type, Authorization',
  'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
};

interface Backend {
  /** Answers held back until released, to look at the view while a reload is in flight. */
  holdDevices: boolean;
  /** Device lists answered 503 instead. */
  failDevices: boolean;
  released: Array<() => void>;
  deviceRequests: number;
  sessionRequests: Array<{ uid: string; body: unknown }>;
}

async function fakeBackend(context: BrowserContext): Promise<Backend> {
  const state: Backend = { holdDevices: false, failDevices: false, released: [], deviceRequests: 0, sessionRequests: [] };
  const json = (route: Route, body: unknown) =>
    route.fulfill({ status: 200, headers: { ...CORS, 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  await context.route(`${VIP}/**`, async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    if (url.pathname === '/om/devices') {
      state.deviceRequests += 1;
      if (state.holdDevices) await new Promise<void>((resolve) => state.released.push(resolve));
      if (state.failDevices) {
        return route.fulfill({ status: 503, headers: { ...CORS, 'Content-Type': 'application/json' }, body: JSON.stringify({ success: false, message: '维护中' }) });
      }
      return json(route, { success: true, data: FLEET });
    }
    if (url.pathname === '/om/seats') return json(route, { success: true, data: SEATS });
    const session = /^\/om\/devices\/([^/]+)\/session$/.exec(url.pathname);
    if (session) {
      state.sessionRequests.push({ uid: decodeURIComponent(session[1]), body: request.postDataJSON() });
      return json(route, { success: true, data: { url: SESSION_URL } });
    }
    if (url.pathname.startsWith('/remote-engine/')) {
      return route.fulfill({ status: 200, headers: { 'Content-Type': 'text/html' }, body: '<title>session</title><p>remote engine</p>' });
    }
    return route.fulfill({ status: 404, headers: CORS, body: '' });
  });
  return state;
}

const suite = useServeAndBrowser();

interface Opened {
  context: BrowserContext;
  page: Page;
  backend: Backend;
  violations: string[];
}

async function openFleet(width: number, options: { nativeHost?: boolean } = {}): Promise<Opened> {
  const context = await suite.newContext({ viewport: { width, height: 900 } });
  const violations = watchCsp(context);
  await context.addInitScript(() => {
    localStorage.setItem('ovrin.om.token', 'e2e-token');
    localStorage.setItem('ovrin.om.account', JSON.stringify({ email: 'engineer@ovrin.example' }));
  });
  if (options.nativeHost) {
    await context.addInitScript(() => {
      (window as unknown as { __OVRIN_INTERNALS__: object }).__OVRIN_INTERNALS__ = {};
    });
  }
  const backend = await fakeBackend(context);
  const page = await context.newPage();
  await page.goto(`${suite.origin}/devices/`);
  await page.locator('[data-device-card]').first().waitFor();
  return { context, page, backend, violations };
}

const gridColumns = (page: Page) =>
  page
    .locator('[data-device-card]')
    .first()
    .evaluate((card) => getComputedStyle(card.parentElement!).gridTemplateColumns.split(' ').length);

const card = (page: Page, name: string) => page.locator('[data-device-card]').filter({ has: page.getByRole('heading', { name, exact: true }) });

/** What the device area puts on screen: cards, skeleton cards and the error card that have a box. */
async function deviceArea(page: Page) {
  return {
    cards: await page.locator('[data-device-card]:visible').count(),
    skeletons: await page.locator('[data-skeleton="card"]:visible').count(),
    errors: await page.getByRole('alert').filter({ hasText: '接口：VIP 管理节点 /om/devices' }).locator('visible=true').count(),
  };
}

describe('fleet view in the browser', () => {
  it.each([
    [500, 1],
    [800, 2],
    [1280, 3],
  ])('lays the grid out at %d px in %d column(s)', async (width, columns) => {
    const { context, page, violations } = await openFleet(width);
    try {
      await expect.poll(() => page.locator('[data-device-card]').count()).toBe(FLEET.length);
      expect(await gridColumns(page)).toBe(columns);
      const summaryColumns = await page
        .getByRole('region', { name: '免费绑定' })
        .evaluate((el) => getComputedStyle(el.parentElement!).gridTemplateColumns.split(' ').length);
      expect(summaryColumns).toBe(width >= 640 ? 3 : 1);
      expect(await page.getByRole('button', { name: '全部' }).getAttribute('aria-pressed')).toBe('true');
      expect(await page.getByRole('group', { name: '标签筛选' }).getByRole('button').allTextContents()).toEqual([
        '全部', '# A', '# B', '# C', '# D', '# E', '# F', '# b', '# 一号线',
      ]);
      await page.screenshot({ path: artifact(`devices-${width}.png`), fullPage: true });
      expect(violations).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it('narrows the grid by search and tag and brings every card back', async () => {
    const { context, page, violations } = await openFleet(1280);
    try {
      const visible = () => page.locator('[data-device-card]:visible').count();
      const search = page.getByPlaceholder('搜索设备名 / 节点 / 标签…');
      await search.fill('  PLC-0 ');
      await expect.poll(visible).toBe(2);
      await page.getByRole('button', { name: '# A', exact: true }).click();
      await expect.poll(visible).toBe(1);
      await search.fill('zzz');
      await page.getByText('暂无设备').waitFor();
      expect(await visible()).toBe(0);
      await search.fill('');
      await page.getByRole('button', { name: '全部' }).click();
      await expect.poll(visible).toBe(FLEET.length);
      expect(violations).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it('shows only the skeleton during a held reload, and only the error card after a failed one', async () => {
    const { context, page, backend, violations } = await openFleet(1280);
    try {
      await expect.poll(() => deviceArea(page)).toEqual({ cards: FLEET.length, skeletons: 0, errors: 0 });
      const main = page.locator('main');
      backend.holdDevices = true;
      await page.getByRole('button', { name: '刷新' }).click();
      await expect.poll(() => backend.released.length).toBe(1);
      expect(await deviceArea(page)).toEqual({ cards: 0, skeletons: 6, errors: 0 });
      expect(await main.innerText()).not.toContain('plc-07 注塑机');
      await page.screenshot({ path: artifact('devices-reload-held.png') });

      // The held answer and the two retries fail: the error card takes the area, alone.
      backend.holdDevices = false;
      backend.failDevices = true;
      backend.released.forEach((release) => release());
      // Three attempts with 1.2 s of pauses between them.
      await expect.poll(() => deviceArea(page), { timeout: 15_000 }).toEqual({ cards: 0, skeletons: 0, errors: 1 });
      const text = await main.innerText();
      expect(text).toContain('维护中');
      expect(text).not.toContain('plc-07 注塑机');
      // Just below the error card, where the old cards would be, there is nothing to click.
      const box = (await page.getByRole('alert').filter({ hasText: '维护中' }).boundingBox())!;
      const below = [box.x + 40, box.y + box.height + 40] as const;
      expect(await page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.closest('[data-device-card]') ?? null, below)).toBeNull();
      await page.screenshot({ path: artifact('devices-reload-failed.png') });
      expect(violations).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it('opens the panel for plc, owned and third-party devices and closes it by × and by the backdrop', async () => {
    const { context, page, violations } = await openFleet(1280, { nativeHost: true });
    try {
      for (const [name, shot] of [
        ['plc-07 注塑机', 'plc'],
        ['网关 12', 'owned'],
        ['第三方 HMI 3', 'third'],
      ]) {
        await card(page, name).getByText('最后在线').click();
        const dialog = page.getByRole('dialog', { name });
        await dialog.waitFor();
        await page.waitForTimeout(300); // let the fade-up entrance finish before the picture
        await page.screenshot({ path: artifact(`devices-panel-${shot}.png`) });
        if (shot === 'plc') {
          await dialog.getByRole('button', { name: '关闭' }).click();
        } else {
          // The backdrop: any point left of the 448 px panel.
          await page.mouse.click(100, 450);
        }
        await dialog.waitFor({ state: 'detached' });
      }
      expect(violations).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it('shows an added tag in the chip row before the reload ends', async () => {
    const { context, page, backend, violations } = await openFleet(1280);
    try {
      await card(page, 'plc-08').getByText('最后在线').click();
      const dialog = page.getByRole('dialog', { name: 'plc-08' });
      backend.holdDevices = true;
      await dialog.getByPlaceholder('加标签 (如 注塑车间 / 一号线)').fill('  注塑车间 二号线 ');
      await dialog.getByPlaceholder('加标签 (如 注塑车间 / 一号线)').press('Enter');
      const chips = page.getByRole('group', { name: '标签筛选' });
      await chips.getByRole('button', { name: '# 注塑车间 二号线', exact: true }).waitFor();
      // The reload is still held: its skeleton shows behind the open panel.
      expect(backend.released.length).toBe(1);
      expect(await page.locator('[data-skeleton="card"]').count()).toBe(6);
      expect(await dialog.getByText('# 注塑车间 二号线').count()).toBe(1);
      backend.holdDevices = false;
      backend.released.forEach((release) => release());
      await dialog.getByRole('button', { name: '关闭' }).click();
      await expect.poll(() => card(page, 'plc-08').getByText('# 注塑车间 二号线').count()).toBe(1);
      const stored = await page.evaluate(() => localStorage.getItem('ovrin.om.tags'));
      expect(JSON.parse(stored!)).toEqual({ 'plc-08': ['注塑车间 二号线'] });
      expect(violations).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it('opens the faked session address in a popup from a quick button, without opening the panel', async () => {
    const { context, page, backend, violations } = await openFleet(1280);
    try {
      const popup = context.waitForEvent('page');
      await card(page, 'plc-07 注塑机').getByTitle('终端').click();
      const session = await popup;
      await session.waitForLoadState('domcontentloaded');
      expect(session.url()).toBe(SESSION_URL);
      // "noopener": the session window holds no reference back to the console.
      expect(await session.evaluate(() => window.opener)).toBeNull();
      expect(backend.sessionRequests).toEqual([{ uid: 'plc-07', body: { kind: 'terminal' } }]);
      expect(await page.getByRole('dialog').count()).toBe(0);
      expect(violations).toEqual([]);
    } finally {
      await context.close();
    }
  });
});
