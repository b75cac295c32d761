// The application frame, routes and redirects in Debian's Chromium against ovrin-serve, with
// the back ends answered by page.route: sign-in from "/", redirect history, guards, the
// three window widths, sign-out from both places, no policy violation anywhere.
import type { BrowserContext, Page, Route } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { animationsFinished, artifact, nextFrames, settings, useServeAndBrowser, watchCsp } from './harness';

const suite = useServeAndBrowser();

const ACCOUNT = { email: 'ops@ovrin.example', display_name: '运维工程师', role: 'engineer' };
const TAGS = '{"dev-1":["一号线"]}';

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-headers': 'content-type, authorization',
  'access-control-allow-methods': 'GET, POST, OPTIONS',
};

function json(route: Route, status: number, body: unknown) {
  return route.fulfill({ status, headers: { ...CORS, 'content-type': 'application/json' }, body: JSON.stringify(body) });
}

/** Answers the two back ends: sign-in, an empty fleet and seats, one finished session. */
async function fakeBackEnds(context: BrowserContext) {
  const requests: string[] = [];
  const auth = new URL(settings.authBaseUrl);
  const vip = new URL(settings.vipBaseUrl);
  await context.route(
    (url) => url.origin === auth.origin || url.origin === vip.origin,
    async (route) => {
      const request = route.request();
      const url = new URL(request.url());
      if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
      const bearer = (await request.headerValue('authorization')) ? ' (bearer)' : '';
      requests.push(`${request.method()} ${url.pathname}${bearer}`);
      if (url.origin === auth.origin && url.pathname === '/portal/login') {
        return json(route, 200, { success: true, data: { access_token: 'tok-e2e', account: ACCOUNT } });
      }
      switch (url.pathname) {
        case '/om/devices':
          return json(route, 200, { success: true, data: [] });
        case '/om/seats':
          return json(route, 200, { success: true, data: {} });
        case '/om/sessions':
          return json(route, 200, {
            success: true,
            data: [
              { session_uid: 's-2', device_uid: 'dev-7', engineer: '李工', started_at: '2026-12-15 10:05' },
              { session_uid: 's-1', device_name: 'PLC-01', engineer: '王工', started_at: '09:00', ended_at: '10:00', has_recording: true },
            ],
          });
        default:
          return json(route, 404, { message: 'not here' });
      }
    },
  );
  return requests;
}

async function newContext(width = 1280) {
  const context = await suite.newContext({ viewport: { width, height: 800 } });
  const violations = watchCsp(context);
  const requests = await fakeBackEnds(context);
  const page = await context.newPage();
  return { context, page, violations, requests };
}

/** Stores a sign-in (and the device tags) the way the login view would, on the console's origin. */
async function storeSignIn(page: Page, account: object | null = ACCOUNT) {
  await page.goto(`${suite.origin}/login/`);
  await page.evaluate(
    ([account, tags]) => {
      localStorage.setItem('ovrin.om.token', 'tok-e2e');
      if (account) localStorage.setItem('ovrin.om.account', JSON.stringify(account));
      localStorage.setItem('ovrin.om.tags', tags as string);
    },
    [account, TAGS] as const,
  );
}

const stored = (page: Page) =>
  page.evaluate(() => ({
    token: localStorage.getItem('ovrin.om.token'),
    account: localStorage.getItem('ovrin.om.account'),
    tags: localStorage.getItem('ovrin.om.tags'),
  }));

describe('routes and redirects', () => {
  it('signs in from "/" to the fleet, and the back button does not return to "/"', async () => {
    const { context, page, violations, requests } = await newContext();
    await page.goto(`${suite.origin}/`);
    await page.waitForURL(`${suite.origin}/login/`);
    await page.getByRole('textbox', { name: '邮箱' }).fill('ops@ovrin.example');
    await page.getByLabel('密码').fill('secret');
    await page.getByRole('button', { name: '登 录' }).click();
    await page.waitForURL(`${suite.origin}/devices/`);
    await expect.poll(() => page.getByRole('banner').getByText('ops@ovrin.example').isVisible()).toBe(true);
    expect(await page.title()).toBe('设备机群 — Ovrin 运维控制台');
    expect((await stored(page)).token).toBe('tok-e2e');
    expect(requests).toContain('POST /portal/login');
    await expect.poll(() => requests).toContain('GET /om/devices (bearer)');

    await page.goBack();
    expect(page.url()).not.toBe(`${suite.origin}/`);
    expect(page.url()).not.toBe(`${suite.origin}/login/`);
    expect(violations).toEqual([]);
    await context.close();
  });

  it('"/" with a token forwards to the fleet and leaves no history entry behind', async () => {
    const { context, page, violations } = await newContext();
    await storeSignIn(page);
    await page.goto(`${suite.origin}/sessions/`);
    await page.getByRole('heading', { name: '历史 (1)' }).waitFor();
    await page.goto(`${suite.origin}/`);
    await page.waitForURL(`${suite.origin}/devices/`);
    await page.goBack();
    await page.waitForURL(`${suite.origin}/sessions/`);
    expect(violations).toEqual([]);
    await context.close();
  });

  it.each([
    ['/nodes', true, '/devices/'],
    ['/activation', true, '/devices/'],
    ['/nodes/', false, '/login/'],
    ['/activation/', false, '/login/'],
    ['/devices/', false, '/login/'],
    ['/settings', false, '/login/'],
    // The server answers an unknown path with the entry document, which forwards as "/" does.
    ['/no/such/place', false, '/login/'],
    ['/no/such/place', true, '/devices/'],
  ])('%s with a token %s ends on %s', async (path, signedIn, end) => {
    const { context, page, violations, requests } = await newContext();
    if (signedIn) await storeSignIn(page);
    await page.goto(`${suite.origin}${path}`);
    await page.waitForURL(`${suite.origin}${end}`);
    if (end === '/devices/') await page.getByRole('banner').waitFor();
    else await page.getByRole('button', { name: '登 录' }).waitFor();
    if (path === '/devices/') {
      // The fleet's first load starts with the frame's check, so it goes out without a token.
      await expect.poll(() => requests).toContain('GET /om/devices');
    }
    expect(violations).toEqual([]);
    await context.close();
  });

  it('navigation links add a history entry and mark the entry; the search box does nothing', async () => {
    const { context, page, violations, requests } = await newContext();
    await storeSignIn(page);
    await page.goto(`${suite.origin}/devices/`);
    const side = page.getByRole('complementary');
    await side.getByRole('link', { name: '远程会话' }).click();
    await page.waitForURL(`${suite.origin}/sessions/`);
    await page.getByRole('heading', { name: '历史 (1)' }).waitFor();
    expect(await side.getByRole('link', { name: '远程会话' }).getAttribute('class')).toContain('nav-item-active');
    expect(await side.getByRole('link', { name: '设备机群' }).getAttribute('class')).not.toContain('nav-item-active');
    expect(await page.title()).toBe('远程会话 — Ovrin 运维控制台');

    const before = requests.length;
    const box = page.getByPlaceholder('搜索设备 / 激活码 / 会话…');
    await box.fill('PLC-01');
    await box.press('Enter');
    await nextFrames(page);
    expect(page.url()).toBe(`${suite.origin}/sessions/`);
    expect(requests.length).toBe(before);
    await expect.poll(() => page.getByText('PLC-01').isVisible()).toBe(true);
    expect(await page.getByRole('heading', { name: '进行中 (1)' }).isVisible()).toBe(true);
    await page.screenshot({ path: artifact('sessions-1280.png'), fullPage: true });

    await page.goBack();
    await page.waitForURL(`${suite.origin}/devices/`);
    expect(violations).toEqual([]);
    await context.close();
  });

  it('shows "—" and "U" for a token without an account, and the settings title', async () => {
    const { context, page, violations } = await newContext();
    await storeSignIn(page, null);
    await page.goto(`${suite.origin}/settings/`);
    const banner = page.getByRole('banner');
    await banner.waitFor();
    expect(await banner.getByText('—', { exact: true }).isVisible()).toBe(true);
    expect(await banner.getByText('U', { exact: true }).isVisible()).toBe(true);
    expect(await page.title()).toBe('设置 — Ovrin 运维控制台');
    await animationsFinished(page);
    await page.screenshot({ path: artifact('settings-1280.png'), fullPage: true });
    expect(violations).toEqual([]);
    await context.close();
  });
});

describe('window widths', () => {
  it.each([
    // width, side bar, icon navigation, search box, e-mail
    [500, false, true, false, false],
    [800, false, true, true, true],
    [1280, true, false, true, true],
  ])('at %i px: side bar %s, icon row %s, search box %s, e-mail %s', async (width, side, icons, search, email) => {
    const { context, page, violations } = await newContext(width);
    await storeSignIn(page);
    await page.goto(`${suite.origin}/devices/`);
    const banner = page.getByRole('banner');
    await banner.waitFor();
    // The main area's entry animation ends before measuring and taking the picture.
    await animationsFinished(page);

    expect(await page.getByRole('complementary').isVisible()).toBe(side);
    for (const label of ['设备机群', '远程会话', '设置']) {
      expect(await banner.getByRole('link', { name: label }).isVisible()).toBe(icons);
    }
    expect(await banner.getByPlaceholder('搜索设备 / 激活码 / 会话…').isVisible()).toBe(search);
    expect(await banner.getByText('ops@ovrin.example').isVisible()).toBe(email);
    const initial = banner.getByText('O', { exact: true });
    expect(await initial.isVisible()).toBe(true);

    // The sizes the layout fixes, measured in the real page.
    const bar = await banner.boundingBox();
    expect(bar?.height).toBe(64);
    expect(bar?.y).toBe(0);
    const circle = await initial.boundingBox();
    expect([circle?.width, circle?.height]).toEqual([36, 36]);
    // The initial circle sits 20 px from the right edge (the bar's padding).
    expect(Math.round((circle?.x ?? 0) + 36)).toBe(width - 20);
    if (side) {
      const aside = await page.getByRole('complementary').boundingBox();
      expect(aside?.width).toBe(240);
      expect(bar?.x).toBe(240);
    }
    if (search) {
      const box = await banner.getByPlaceholder('搜索设备 / 激活码 / 会话…').boundingBox();
      expect(box!.width).toBeLessThanOrEqual(448);
    }
    const styles = await page.evaluate(() => {
      const header = document.querySelector('header')!;
      const s = getComputedStyle(header);
      return { position: s.position, z: s.zIndex, background: s.backgroundColor, blur: s.backdropFilter };
    });
    expect(styles).toEqual({ position: 'sticky', z: '10', background: 'rgba(255, 255, 255, 0.8)', blur: 'blur(8px)' });
    // Nothing sideways at any width.
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBe(width);

    await page.screenshot({ path: artifact(`frame-${width}.png`), fullPage: true });
    expect(violations).toEqual([]);
    await context.close();
  });
});

describe('sign-out', () => {
  it.each([
    ['the side bar', async (page: Page) => page.getByRole('complementary').getByRole('button', { name: '退出登录' }).click()],
    [
      'the settings view',
      async (page: Page) => page.getByRole('main').getByRole('button', { name: '退出登录' }).click(),
    ],
  ])('from %s loads "/login" with the token and account gone and the tags kept', async (_where, click) => {
    const { context, page, violations } = await newContext();
    await storeSignIn(page);
    await page.goto(`${suite.origin}/settings/`);
    await page.getByRole('heading', { name: '账号' }).waitFor();
    await click(page);
    await page.waitForURL(`${suite.origin}/login`);
    await page.getByRole('button', { name: '登 录' }).waitFor();
    expect(await stored(page)).toEqual({ token: null, account: null, tags: TAGS });
    expect(violations).toEqual([]);
    await context.close();
  });
});
