// The fleet view and its detail panel in Debian's Chromium, served by ovrin-serve, with the
// VIP management node faked by page routes: layout at three widths, opening and closing the
// panel, a tag edit showing before the reload ends, a quick session opening its popup, and
// no content-security-policy violation throughout. Then what keyboard users and high-contrast
// users meet: the panel's first keys, keys with modifiers on a card, focus given back without
// pulling the page, answers whose body breaks off, and the cards under forced colours.
import http from 'http';
import type { AddressInfo } from 'net';
import { PNG } from 'pngjs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Locator, Page, Route } from 'playwright-core';
import { animationsFinished, artifact, nextFrames, settings, useServeAndBrowser, watchCsp } from './harness';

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

/** An answer whose connection breaks after the first half of its body. */
interface CutAnswer {
  status: number;
  body: unknown;
}

// A loopback server that sends a cut answer: the status line, the headers with the full
// Content-Length, half of the body, and then the connection breaks. Page routes cannot send
// such an answer themselves, so they hand the request on to this server.
let cutServer: http.Server;
let cutOrigin = '';
beforeAll(async () => {
  cutServer = http.createServer((req, res) => {
    const url = new URL(req.url!, 'http://x');
    const body = Buffer.from(url.searchParams.get('body')!, 'base64');
    res.writeHead(Number(url.searchParams.get('status')), { ...CORS, 'Content-Type': 'application/json', 'Content-Length': String(body.length) });
    res.write(body.subarray(0, body.length >> 1), () => setTimeout(() => res.socket?.destroy(), 50));
  });
  await new Promise<void>((resolve) => cutServer.listen(0, '127.0.0.1', resolve));
  cutOrigin = `http://127.0.0.1:${(cutServer.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((resolve) => cutServer.close(() => resolve())));

const sendCut = (route: Route, { status, body }: CutAnswer) =>
  route.continue({ url: `${cutOrigin}/cut?status=${status}&body=${encodeURIComponent(Buffer.from(JSON.stringify(body)).toString('base64'))}` });

interface Backend {
  /** The device list the back end sends. */
  fleet: unknown[];
  /** Answers held back until released, to look at the view while a reload is in flight. */
  holdDevices: boolean;
  /** Device lists answered 503 instead. */
  failDevices: boolean;
  /** The next device list answers, each cut off mid-body; taken one per request. */
  cutDevices: CutAnswer[];
  /** How remote access requests are answered: with the whole body, or cut off. */
  remote: 'whole' | 'cut';
  released: Array<() => void>;
  deviceRequests: number;
  remoteRequests: number;
  sessionRequests: Array<{ uid: string; body: unknown }>;
}

async function fakeBackend(context: BrowserContext): Promise<Backend> {
  const state: Backend = {
    fleet: FLEET,
    holdDevices: false,
    failDevices: false,
    cutDevices: [],
    remote: 'whole',
    released: [],
    deviceRequests: 0,
    remoteRequests: 0,
    sessionRequests: [],
  };
  const json = (route: Route, body: unknown) =>
    route.fulfill({ status: 200, headers: { ...CORS, 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  await context.route(`${VIP}/**`, async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    if (url.pathname === '/om/devices') {
      state.deviceRequests += 1;
      if (state.holdDevices) await new Promise<void>((resolve) => state.released.push(resolve));
      const cut = state.cutDevices.shift();
      if (cut) return sendCut(route, cut);
      if (state.failDevices) {
        return route.fulfill({ status: 503, headers: { ...CORS, 'Content-Type': 'application/json' }, body: JSON.stringify({ success: false, message: '维护中' }) });
      }
      return json(route, { success: true, data: state.fleet });
    }
    if (url.pathname === '/om/seats') return json(route, { success: true, data: SEATS });
    const session = /^\/om\/devices\/([^/]+)\/session$/.exec(url.pathname);
    if (session) {
      state.sessionRequests.push({ uid: decodeURIComponent(session[1]), body: request.postDataJSON() });
      return json(route, { success: true, data: { url: SESSION_URL } });
    }
    if (/^\/om\/devices\/[^/]+\/remote$/.test(url.pathname)) {
      state.remoteRequests += 1;
      const answer = { success: true, message: '已更新' };
      return state.remote === 'cut' ? sendCut(route, { status: 200, body: answer }) : json(route, answer);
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

async function openFleet(width: number, options: { nativeHost?: boolean; fleet?: unknown[] } = {}): Promise<Opened> {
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
  if (options.fleet) backend.fleet = options.fleet;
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
        await animationsFinished(page);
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
      // The reload is still held: its skeleton shows behind the open panel. (The chip comes with
      // the tag itself, so the reload's request may reach the back end a moment after it.)
      await expect.poll(() => backend.released.length).toBe(1);
      await expect.poll(() => page.locator('[data-skeleton="card"]').count()).toBe(6);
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
      // The window opens empty and is sent to the session's address once cut off from the console.
      await session.waitForURL(SESSION_URL);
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

/** What has focus: a device card's name, "dialog" for the panel itself, or a control's name. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return 'body';
    if (el.hasAttribute('data-device-card')) return `card ${el.getAttribute('aria-label')}`;
    if (el instanceof HTMLInputElement) return `input ${el.placeholder}`;
    if (el.getAttribute('role') === 'dialog') return 'dialog';
    return el.getAttribute('aria-label') ?? el.textContent?.trim() ?? el.tagName;
  });

describe('the panel’s first keys', () => {
  it('takes focus itself: Space and Enter after opening close nothing, a held Enter on a card opens it once', async () => {
    const { context, page, backend, violations } = await openFleet(1280);
    try {
      const dialog = page.getByRole('dialog', { name: 'plc-07 注塑机' });
      // Opened with the mouse: Space (to scroll the panel) and Enter change nothing.
      await card(page, 'plc-07 注塑机').getByText('最后在线').click();
      await dialog.waitFor();
      expect(await focused(page)).toBe('dialog');
      await page.keyboard.press('Space');
      await page.keyboard.press('Enter');
      await nextFrames(page);
      expect(await dialog.isVisible()).toBe(true);
      expect(backend.remoteRequests + backend.sessionRequests.length).toBe(0);
      // Tab goes on to "×" first, Shift+Tab from there stays in the panel.
      await page.keyboard.press('Tab');
      expect(await focused(page)).toBe('关闭');
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'detached' });
      expect(await focused(page)).toBe('card plc-07 注塑机');

      // Enter held down on the card: the key repeats, the panel opens once and stays.
      await page.keyboard.down('Enter');
      for (let i = 0; i < 5; i++) await page.keyboard.down('Enter');
      await page.keyboard.up('Enter');
      await nextFrames(page);
      expect(await dialog.isVisible()).toBe(true);
      expect(await focused(page)).toBe('dialog');
      expect(violations).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it.each(['Control+Enter', 'Alt+Enter', 'Meta+Enter', 'Shift+Enter', 'Control+Space', 'Shift+Space'])(
    '%s on a card leaves the panel closed; the plain key opens it',
    async (keys) => {
      const { context, page } = await openFleet(1280);
      try {
        const target = card(page, 'plc-07 注塑机');
        await target.focus();
        await page.keyboard.press(keys);
        await nextFrames(page);
        expect(await page.getByRole('dialog').count()).toBe(0);
        await target.focus();
        await page.keyboard.press(keys.split('+')[1]);
        await page.getByRole('dialog').waitFor();
      } finally {
        await context.close();
      }
    },
  );
});

describe('giving focus back', () => {
  it('does not scroll the page back to the card', async () => {
    const { context, page } = await openFleet(500);
    try {
      const last = card(page, '无标识设备');
      await last.focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog');
      await dialog.waitFor();
      await page.evaluate(() => window.scrollTo(0, 0));
      await dialog.getByRole('button', { name: '关闭' }).click();
      await dialog.waitFor({ state: 'detached' });
      await expect.poll(() => focused(page)).toBe('card 无标识设备');
      await nextFrames(page);
      expect(await page.evaluate(() => window.scrollY)).toBe(0);
    } finally {
      await context.close();
    }
  });

  // The panel closes itself after a remote access change while the fleet reloads without its
  // grid; focus goes back to the card once the grid returns, unless the user moved on meanwhile.
  it.each<{ what: string; act: (page: Page) => Promise<unknown>; expected: string }>([
    { what: 'nothing', act: async () => undefined, expected: 'card plc-07 注塑机' },
    { what: 'turning the wheel', act: (page) => page.mouse.wheel(0, 300), expected: 'body' },
    { what: 'a click on the page', act: (page) => page.getByRole('heading', { name: '设备机群', level: 1 }).click(), expected: 'body' },
    { what: 'a key press', act: (page) => page.keyboard.press('ArrowDown'), expected: 'body' },
  ])('after $what while the fleet reloads, focus ends on $expected', async ({ act, expected }) => {
    const { context, page, backend } = await openFleet(1280);
    try {
      const target = card(page, 'plc-07 注塑机');
      await target.focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog');
      await dialog.waitFor();
      backend.holdDevices = true;
      await dialog.getByRole('button', { name: '远程停用' }).click();
      await dialog.waitFor({ state: 'detached' });
      await expect.poll(() => backend.released.length).toBe(1);
      expect(await focused(page)).toBe('body');
      // The reload ends after the page has seen what the user did (a wheel turn reaches the
      // page a moment after the call that sends it returns): counted where it arrives.
      await page.evaluate(() => {
        const w = window as unknown as { inputs: number };
        w.inputs = 0;
        for (const type of ['wheel', 'pointerdown', 'keydown']) window.addEventListener(type, () => w.inputs++, { capture: true });
      });
      await act(page);
      if (expected === 'body') await expect.poll(() => page.evaluate(() => (window as unknown as { inputs: number }).inputs)).toBeGreaterThan(0);
      backend.holdDevices = false;
      backend.released.forEach((release) => release());
      await expect.poll(() => page.locator('[data-device-card]:visible').count()).toBe(FLEET.length);
      // Focus is given back, or not, as the grid is drawn: settled once its entrance has ended.
      await animationsFinished(page);
      expect(await focused(page)).toBe(expected);
    } finally {
      await context.close();
    }
  });
});

describe('focus when the fleet changes under the open panel', () => {
  const HMI = FLEET[2];
  const ADDED = { uid: 'new-1', name: '新设备 1', status: 'online' };
  const SEARCH = 'input 搜索设备名 / 节点 / 标签…';

  // The panel of 第三方 HMI 3 is open while a tag edit reloads the fleet, which the back end
  // meanwhile changed; "×" then gives focus back to the card, or to the search box when the
  // device is gone.
  it.each<{ change: string; fleet: unknown[]; expected: string }>([
    { change: 'a device added before it', fleet: [ADDED, ...FLEET], expected: 'card 第三方 HMI 3' },
    { change: 'a device before it removed', fleet: FLEET.slice(1), expected: 'card 第三方 HMI 3' },
    { change: 'the list reversed', fleet: [...FLEET].reverse(), expected: 'card 第三方 HMI 3' },
    { change: 'the device itself removed', fleet: FLEET.filter((d) => d !== HMI), expected: SEARCH },
  ])('$change: closing the panel gives focus to $expected', async ({ fleet, expected }) => {
    const { context, page, backend } = await openFleet(1280);
    try {
      await card(page, '第三方 HMI 3').focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name: '第三方 HMI 3' });
      await dialog.waitFor();
      backend.fleet = fleet;
      const before = backend.deviceRequests;
      await dialog.getByPlaceholder('加标签 (如 注塑车间 / 一号线)').fill('巡检');
      await dialog.getByPlaceholder('加标签 (如 注塑车间 / 一号线)').press('Enter');
      await expect.poll(() => backend.deviceRequests).toBe(before + 1);
      await expect.poll(() => page.locator('[data-device-card]:visible').count()).toBe(fleet.length);
      await dialog.getByRole('button', { name: '关闭' }).click();
      await dialog.waitFor({ state: 'detached' });
      await expect.poll(() => focused(page)).toBe(expected);
    } finally {
      await context.close();
    }
  });

  it('a panel that closes itself on a remote access change gives focus to the search box when the reload drops its device', async () => {
    const { context, page, backend } = await openFleet(1280);
    try {
      await card(page, 'plc-07 注塑机').focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name: 'plc-07 注塑机' });
      await dialog.waitFor();
      backend.fleet = FLEET.slice(1);
      await dialog.getByRole('button', { name: '远程停用' }).click();
      await dialog.waitFor({ state: 'detached' });
      await expect.poll(() => page.locator('[data-device-card]:visible').count()).toBe(FLEET.length - 1);
      await expect.poll(() => focused(page)).toBe(SEARCH);
    } finally {
      await context.close();
    }
  });
});

describe('answers whose body breaks off', () => {
  it('the fleet: a read tries again after a cut list, and a cut 401 still says the sign-in expired', async () => {
    const { context, page, backend, violations } = await openFleet(1280);
    try {
      const list = { success: true, data: FLEET };
      backend.cutDevices = [
        { status: 200, body: list },
        { status: 200, body: list },
      ];
      const before = backend.deviceRequests;
      await page.getByRole('button', { name: '刷新' }).click();
      // Two cut answers, then the whole list: the grid, never the connection error.
      await expect.poll(() => backend.deviceRequests, { timeout: 10_000 }).toBe(before + 3);
      await expect.poll(() => page.locator('[data-device-card]:visible').count()).toBe(FLEET.length);
      expect(await page.locator('main').innerText()).not.toContain('无法连接服务');

      backend.cutDevices = [{ status: 401, body: { success: false, message: '令牌无效' } }];
      await page.getByRole('button', { name: '刷新' }).click();
      await page.getByRole('alert').filter({ hasText: '登录已过期，请重新登录' }).waitFor();
      expect(await page.locator('main').innerText()).not.toContain('无法连接服务');
      expect(violations).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it('the panel: an accepted remote access change whose body breaks off closes the panel and reloads', async () => {
    const { context, page, backend, violations } = await openFleet(1280);
    try {
      await card(page, 'plc-07 注塑机').getByText('最后在线').click();
      const dialog = page.getByRole('dialog', { name: 'plc-07 注塑机' });
      await dialog.waitFor();
      backend.remote = 'cut';
      const before = backend.deviceRequests;
      await dialog.getByRole('button', { name: '远程停用' }).click();
      await dialog.waitFor({ state: 'detached' });
      expect(backend.remoteRequests).toBe(1);
      await expect.poll(() => backend.deviceRequests).toBe(before + 1);
      expect(await page.getByText('无法连接服务，请稍后重试').count()).toBe(0);
      expect(violations).toEqual([]);
    } finally {
      await context.close();
    }
  });
});

/** The pixels of a screenshot, with a reader of one pixel's colour. */
function pixels(png: Buffer) {
  const image = PNG.sync.read(png);
  return {
    width: image.width,
    height: image.height,
    at(x: number, y: number): [number, number, number] {
      const i = (image.width * Math.round(y) + Math.round(x)) * 4;
      return [image.data[i], image.data[i + 1], image.data[i + 2]];
    },
  };
}
const distance = (a: number[], b: number[]) => Math.max(...a.map((v, i) => Math.abs(v - b[i])));

async function boxOf(l: Locator) {
  const box = await l.boundingBox();
  if (!box) throw new Error('no box');
  return box;
}

describe('forced colours (Windows high contrast)', () => {
  // What marks the current route and the active tag chip: the system's selection colours, at
  // rest, under the pointer and with focus, in the side bar (1280 px) and the top bar (500 px).
  it.each([1280, 500])('at %i px the active navigation entry and tag chip keep the selection colours in every state', async (width) => {
    const { context, page } = await openFleet(width);
    try {
      await page.emulateMedia({ forcedColors: 'active', colorScheme: 'light' });
      const selection = await page.evaluate(() => {
        const probe = document.createElement('span');
        probe.style.cssText = 'forced-color-adjust: none; color: HighlightText; background-color: Highlight';
        document.body.append(probe);
        const s = getComputedStyle(probe);
        const colours = { color: s.color, background: s.backgroundColor };
        probe.remove();
        return colours;
      });
      const targets = { 'navigation entry': page.locator('[aria-current="page"]:visible'), 'tag chip': page.getByRole('button', { name: '全部' }) };
      for (const [name, target] of Object.entries(targets)) {
        for (const state of ['rest', 'pointer', 'focus']) {
          await page.mouse.move(0, 0);
          await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
          if (state === 'pointer') await target.hover();
          if (state === 'focus') await target.focus();
          const colours = () => target.evaluate((el) => ({ color: getComputedStyle(el).color, background: getComputedStyle(el).backgroundColor }));
          // Polled: the entries ease their colours in over a short transition.
          await expect.poll(colours, { message: `${name}, ${state}` }).toEqual(selection);
        }
      }
    } finally {
      await context.close();
    }
  });

  it.each(['light', 'dark'] as const)('keeps the quick buttons’ icons, the online dot and the seat bars visible (%s)', async (scheme) => {
    const { context, page } = await openFleet(1280);
    try {
      await page.emulateMedia({ forcedColors: 'active', colorScheme: scheme });
      await page.mouse.move(0, 0);
      await animationsFinished(page);
      const shot = pixels(await page.screenshot());
      await page.screenshot({ path: artifact(`devices-forced-colours-${scheme}.png`) });
      const online = card(page, 'plc-07 注塑机');
      const background = (x: number, y: number) => shot.at(x, y);

      // Each quick button: the 16 px square in its middle holds the icon's strokes, drawn in a
      // colour well away from the button's own background.
      for (const label of ['远程桌面', '文件', '终端']) {
        const b = await boxOf(online.getByRole('button', { name: label }));
        const ground = background(b.x + 4, b.y + 4);
        let ink = 0;
        for (let y = b.y + 8; y < b.y + 24; y++) for (let x = b.x + 8; x < b.x + 24; x++) if (distance(shot.at(x, y), ground) > 100) ink++;
        expect(ink, `${label}: pixels of its icon`).toBeGreaterThan(15);
      }
      // The status dot, against the card beside it.
      const dot = await boxOf(online.getByRole('img', { name: '在线' }));
      const dotColour = shot.at(dot.x + dot.width / 2, dot.y + dot.height / 2);
      expect(distance(dotColour, background(dot.x - 4, dot.y + dot.height / 2)), 'the online dot').toBeGreaterThan(100);
      const offline = await boxOf(card(page, 'plc-08').getByRole('img', { name: '告警' }));
      expect(distance(shot.at(offline.x + 5, offline.y + 5), background(offline.x - 4, offline.y + 5)), 'a dot not online').toBeGreaterThan(40);
      // The free seats' bar (2 of 3): its fill against the card above it.
      const fill = await boxOf(page.getByRole('region', { name: '免费绑定' }).locator('[data-bar-fill]'));
      expect(distance(shot.at(fill.x + fill.width / 2, fill.y + fill.height / 2), background(fill.x + fill.width / 2, fill.y - 6)), 'the seat bar').toBeGreaterThan(100);
      // The active tag chip "全部" stands out from the chip beside it, whose background is the page's.
      const active = await boxOf(page.getByRole('button', { name: '全部' }));
      const other = await boxOf(page.getByRole('button', { name: '# A', exact: true }));
      expect(distance(shot.at(active.x + 3, active.y + active.height / 2), shot.at(other.x + 3, other.y + other.height / 2)), 'the active chip').toBeGreaterThan(100);
    } finally {
      await context.close();
    }
  });
});

/** Resolves once every finite animation of the page (the panel's entrance, say) has finished. */
describe('focus when the tag filter hides the panel’s card', () => {
  const SEARCH = 'input 搜索设备名 / 节点 / 标签…';

  // The filter "# 巡检" shows plc-07 and 网关 12; the panel of plc-07 removes its 巡检, so the
  // filter hides its card. Closing the panel counts the card as gone: focus goes to the search
  // box, and Tab goes on from there to the chips.
  it.each([
    { when: 'after the reload', hold: false },
    { when: 'during the reload', hold: true },
  ])('closing the panel $when gives focus to the search box', async ({ hold }) => {
    const { context, page, backend } = await openFleet(1280);
    try {
      await page.evaluate(() => localStorage.setItem('ovrin.om.tags', JSON.stringify({ 'plc-07': ['巡检'], 'gw-12': ['巡检'] })));
      await page.getByRole('button', { name: '刷新' }).click();
      await page.getByRole('button', { name: '# 巡检', exact: true }).click();
      await expect.poll(() => page.locator('[data-device-card]:visible').count()).toBe(2);
      await card(page, 'plc-07 注塑机').focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name: 'plc-07 注塑机' });
      await dialog.waitFor();
      backend.holdDevices = hold;
      const before = backend.deviceRequests;
      await dialog.getByRole('button', { name: '移除标签 巡检' }).click();
      await expect.poll(() => backend.deviceRequests).toBe(before + 1);
      if (!hold) await expect.poll(() => page.locator('[data-device-card]:visible').count()).toBe(1);
      await dialog.getByRole('button', { name: '关闭' }).click();
      await dialog.waitFor({ state: 'detached' });
      await expect.poll(() => focused(page)).toBe(SEARCH);
      backend.holdDevices = false;
      backend.released.forEach((release) => release());
      await expect.poll(() => page.locator('[data-device-card]:visible').count()).toBe(1);
      expect(await focused(page)).toBe(SEARCH);
      await page.keyboard.press('Tab');
      expect(await focused(page)).toBe('全部');
    } finally {
      await context.close();
    }
  });
});

describe('the engineer’s place in a big fleet', () => {
  const BIG = Array.from({ length: 1000 }, (_, i) => ({
    uid: `dev-${i}`,
    name: `设备 ${i}`,
    node: 'edge-sh-01',
    virtual_ip: `10.9.${i >> 8}.${i & 255}`,
    last_online_at: '2026-12-15 08:12',
    status: i % 3 === 0 ? 'offline' : 'online',
    is_ovrin_own: true,
    product: 'PLC',
    remote_enabled: true,
    tags: i % 2 === 0 ? ['一号线'] : [],
  }));

  // A change in the panel reloads the fleet, whose skeleton stands in for the grid meanwhile;
  // the page keeps its scroll position through it, and the card the panel came from is in view.
  it.each<{ change: string; act: (dialog: Locator) => Promise<void> }>([
    {
      change: 'a tag edit',
      act: async (dialog) => {
        await dialog.getByPlaceholder('加标签 (如 注塑车间 / 一号线)').fill('巡检');
        await dialog.getByPlaceholder('加标签 (如 注塑车间 / 一号线)').press('Enter');
      },
    },
    { change: 'a remote access change', act: (dialog) => dialog.getByRole('button', { name: '远程停用' }).click() },
  ])('$change keeps the scroll position', async ({ change, act }) => {
    const { context, page, backend } = await openFleet(1280, { fleet: BIG });
    try {
      await expect.poll(() => page.locator('[data-device-card]:visible').count()).toBe(BIG.length);
      await page.evaluate(() => window.scrollTo(0, 27_000));
      // The cards that came on screen are laid out and painted (off screen they only have a
      // size estimate, and the page may shift as they get their own), then the card in the
      // middle of the window is the one.
      await animationsFinished(page);
      const name = await page.evaluate(() => {
        const hit = document.elementFromPoint(innerWidth / 2 + 120, innerHeight / 2)?.closest('[data-device-card]');
        return hit?.getAttribute('aria-label') ?? null;
      });
      expect(name).not.toBeNull();
      const target = card(page, name!);
      await target.getByText('最后在线').click();
      const dialog = page.getByRole('dialog', { name: name! });
      await dialog.waitFor();
      await animationsFinished(page);
      const before = await page.evaluate(() => window.scrollY);
      const boxBefore = await boxOf(target);
      backend.holdDevices = true;
      await act(dialog);
      await expect.poll(() => backend.released.length).toBe(1);
      await expect.poll(() => page.locator('[data-skeleton="card"]:visible').count()).toBe(6);
      const during = await page.evaluate(() => window.scrollY);
      backend.holdDevices = false;
      backend.released.forEach((release) => release());
      await expect.poll(() => page.locator('[data-device-card]:visible').count()).toBe(BIG.length);
      if (await dialog.count()) await dialog.getByRole('button', { name: '关闭' }).click();
      await dialog.waitFor({ state: 'detached' });
      await expect.poll(() => focused(page)).toBe(`card ${name}`);
      await animationsFinished(page);
      const after = await page.evaluate(() => window.scrollY);
      console.log(`${change}: scroll ${before} before, ${during} during the reload, ${after} after`);
      expect(during).toBe(before);
      expect(after).toBe(before);
      // The card the panel came from is where the engineer left it on the screen.
      const box = await boxOf(target);
      expect(Math.abs(box.y - boxBefore.y)).toBeLessThanOrEqual(1);
    } finally {
      await context.close();
    }
  });
});

describe('a long tag without break opportunities', () => {
  // A pasted fingerprint: 67 characters with no place to break a line.
  const LONG = '9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08e3c';
  const fleet = [{ ...FLEET[3], tags: [LONG, '一号线'] }, ...FLEET.filter((d) => d !== FLEET[3])];

  it.each([980, 1920])('at %i px stays inside the panel, with its ×, and inside its card', async (width) => {
    expect(LONG).toHaveLength(67);
    const { context, page } = await openFleet(width, { fleet });
    try {
      const owner = card(page, 'plc-08');
      await owner.waitFor();
      await animationsFinished(page);
      // Nothing inside the card crosses its edges.
      const crossing = await owner.evaluate((el) => {
        const edge = el.getBoundingClientRect();
        return Array.from(el.querySelectorAll('*'))
          .map((child) => ({ child, r: child.getBoundingClientRect() }))
          .filter(({ r }) => r.width > 0 && (r.left < edge.left - 0.5 || r.right > edge.right + 0.5))
          .map(({ child, r }) => `${child.tagName} ${child.textContent?.slice(0, 20)} ${r.left}..${r.right} outside ${edge.left}..${edge.right}`);
      });
      expect(crossing).toEqual([]);
      // The card keeps the width of its column.
      const widths = await page.locator('[data-device-card]:visible').evaluateAll((cards) => cards.map((c) => Math.round(c.getBoundingClientRect().width)));
      expect(new Set(widths).size).toBe(1);
      await page.screenshot({ path: artifact(`devices-long-tag-${width}.png`) });

      await owner.getByText('最后在线').click();
      const dialog = page.getByRole('dialog', { name: 'plc-08' });
      await dialog.waitFor();
      await animationsFinished(page);
      const panel = await dialog.evaluate((el) => ({ scrollWidth: el.scrollWidth, clientWidth: el.clientWidth, left: el.getBoundingClientRect().left }));
      expect(panel.scrollWidth).toBeLessThanOrEqual(panel.clientWidth);
      const remove = await boxOf(dialog.getByRole('button', { name: `移除标签 ${LONG}` }));
      expect(remove.x).toBeGreaterThanOrEqual(panel.left);
      expect(remove.x + remove.width).toBeLessThanOrEqual(panel.left + panel.clientWidth);
      await page.screenshot({ path: artifact(`devices-long-tag-panel-${width}.png`) });
      // And it is reachable: a click on it removes the tag.
      await dialog.getByRole('button', { name: `移除标签 ${LONG}` }).click();
      await expect.poll(() => dialog.getByText(`# ${LONG}`).count()).toBe(0);
    } finally {
      await context.close();
    }
  });
});
