// The login view in Debian's Chromium against ovrin-serve, the auth server answered by
// page.route: the pre-rendered card, the browser's own e-mail check, what is sent, busy
// state, refusals, an unreachable server, the register link, no policy violation.
import type { BrowserContext, Page, Request, Route } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { artifact, nextFrames, settings, useServeAndBrowser, watchCsp } from './harness';

const suite = useServeAndBrowser();

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-headers': 'content-type, authorization',
  'access-control-allow-methods': 'GET, POST, OPTIONS',
};

type Answer = (route: Route) => Promise<void>;

const reply =
  (status: number, body?: unknown): Answer =>
  (route) =>
    route.fulfill({
      status,
      headers: { ...CORS, 'content-type': 'application/json' },
      body: body === undefined ? '' : JSON.stringify(body),
    });

const SIGNED_IN = reply(200, { success: true, data: { access_token: 'tok-1', account: { email: 'ops@ovrin.example' } } });

/**
 * Answers the sign-in request with `answer` and the fleet's reads with empty results;
 * yields the sign-in requests received.
 */
async function fakeAuth(context: BrowserContext, answer: Answer) {
  const logins: Request[] = [];
  const auth = new URL(settings.authBaseUrl);
  const vip = new URL(settings.vipBaseUrl);
  await context.route(
    (url) => url.origin === auth.origin || url.origin === vip.origin,
    async (route) => {
      const request = route.request();
      if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
      const url = new URL(request.url());
      if (url.origin === auth.origin && url.pathname === '/portal/login') {
        logins.push(request);
        return answer(route);
      }
      return reply(200, { data: [] })(route);
    },
  );
  return logins;
}

async function openLogin(answer: Answer = SIGNED_IN, options: { javaScriptEnabled?: boolean } = {}) {
  const context = await suite.newContext({ viewport: { width: 1280, height: 800 }, ...options });
  const violations = watchCsp(context);
  const logins = await fakeAuth(context, answer);
  const page = await context.newPage();
  await page.goto(`${suite.origin}/login/`);
  return { context, page, violations, logins };
}

const email = (page: Page) => page.getByRole('textbox', { name: '邮箱' });
const password = (page: Page) => page.getByLabel('密码');
const submit = (page: Page) => page.getByRole('button', { name: /^(登 录|登录中…)$/ });

describe('login view', () => {
  it('shows the whole card with a disabled button before any script runs', async () => {
    const { context, page } = await openLogin(SIGNED_IN, { javaScriptEnabled: false });
    expect(await submit(page).isVisible()).toBe(true);
    expect(await submit(page).isDisabled()).toBe(true);
    expect(await email(page).inputValue()).toBe('');
    expect(await page.getByRole('link', { name: '注册 / 了解产品' }).isVisible()).toBe(true);
    expect(await page.getByText('仅授权工程师可登录 · 全程操作审计').isVisible()).toBe(true);
    await context.close();
  });

  it('has its own title and viewport', async () => {
    const { context, page, violations } = await openLogin();
    await submit(page).waitFor();
    expect(await page.title()).toBe('登录 — Ovrin 运维控制台');
    const viewports = await page.locator('meta[name="viewport"]').evaluateAll((m) => m.map((e) => e.getAttribute('content')));
    expect(viewports).toEqual(['width=device-width, initial-scale=1']);
    await page.screenshot({ path: artifact('login-1280.png') });
    expect(violations).toEqual([]);
    await context.close();
  });

  it('lets the browser reject a malformed e-mail before anything is sent', async () => {
    const { context, page, violations, logins } = await openLogin();
    await email(page).fill('not-an-email');
    await password(page).fill('pw');
    await submit(page).click();
    // The browser refuses the form within the click's own task; a sign-in the page sent would
    // have left by the next frames.
    await nextFrames(page);
    expect(logins).toHaveLength(0);
    expect(await email(page).evaluate((e: HTMLInputElement) => e.validity.typeMismatch)).toBe(true);
    expect(page.url()).toBe(`${suite.origin}/login/`);
    expect(violations).toEqual([]);
    await context.close();
  });

  it('submits with Enter, sends the e-mail trimmed and the password as typed, and moves to the fleet', async () => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const { context, page, violations, logins } = await openLogin(async (route) => {
      await held;
      await SIGNED_IN(route);
    });
    await email(page).fill('  ops@ovrin.example ');
    await password(page).fill(' pass word ');
    await password(page).press('Enter');
    await expect.poll(() => logins.length).toBe(1);
    // Busy while the answer is held back.
    expect(await submit(page).textContent()).toBe('登录中…');
    expect(await submit(page).isDisabled()).toBe(true);
    expect(await email(page).isDisabled()).toBe(true);
    expect(await password(page).isDisabled()).toBe(true);
    expect(logins[0].postData()).toBe('{"email":"ops@ovrin.example","password":" pass word "}');
    release();
    await page.waitForURL(`${suite.origin}/devices/`);
    expect(await page.evaluate(() => localStorage.getItem('ovrin.om.token'))).toBe('tok-1');
    expect(violations).toEqual([]);
    await context.close();
  });

  it.each<[string, string, Answer]>([
    ['a 401 without a message', '登录已过期，请重新登录', reply(401)],
    ['a refusal with a message', '账号已停用', reply(403, { success: false, message: '账号已停用' })],
    ['a 502 without a message', '请求失败 (502)', reply(502)],
    ['an unreachable server', '无法连接服务，请稍后重试', (route) => route.abort('connectionrefused')],
    ['a success without payload', '登录失败，请稍后重试', reply(200)],
    ['a success without access_token', '登录失败，请稍后重试', reply(200, { data: { account: {} } })],
  ])('after %s shows %j after one attempt and keeps the form usable', async (_name, text, answer) => {
    const { context, page, violations, logins } = await openLogin(answer);
    await email(page).fill('ops@ovrin.example');
    await password(page).fill('pw');
    await submit(page).click();
    await page.getByText(text, { exact: true }).waitFor();
    expect(logins).toHaveLength(1);
    expect(await submit(page).isEnabled()).toBe(true);
    expect(await password(page).inputValue()).toBe('pw');
    expect(page.url()).toBe(`${suite.origin}/login/`);
    expect(await page.evaluate(() => localStorage.getItem('ovrin.om.token'))).toBeNull();
    expect(violations).toEqual([]);
    await context.close();
  });

  // The fields are disabled while the request runs, which takes focus from them in Chromium;
  // after the refusal focus is back where the engineer was, and the next key lands there.
  it.each<{ from: string; start: (page: Page) => Promise<void>; focused: string; next: (page: Page) => Promise<unknown>; after: (page: Page) => Promise<unknown> }>([
    {
      from: 'Enter in the e-mail field',
      start: (page) => email(page).press('Enter'),
      focused: 'email',
      next: (page) => page.keyboard.type('x'),
      after: (page) => email(page).inputValue().then((v) => v === 'ops@ovrin.examplex'),
    },
    {
      from: 'Enter in the password field',
      start: (page) => password(page).press('Enter'),
      focused: 'password',
      next: (page) => page.keyboard.type('2'),
      after: (page) => password(page).inputValue().then((v) => v === 'pw2'),
    },
    {
      from: 'a click on the button',
      start: (page) => submit(page).click(),
      focused: 'BUTTON',
      next: (page) => page.keyboard.press('Shift+Tab'),
      after: (page) => page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.name === 'password'),
    },
  ])('after a refusal started by $from, focus is back on $focused', async ({ start, focused, next, after }) => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const { context, page, logins } = await openLogin(async (route) => {
      await held;
      await reply(401)(route);
    });
    try {
      await email(page).fill('ops@ovrin.example');
      await password(page).fill('pw');
      await start(page);
      await expect.poll(() => logins.length).toBe(1);
      // While busy the disabled fields hold no focus.
      await expect.poll(() => email(page).isDisabled()).toBe(true);
      await expect.poll(() => page.evaluate(() => document.activeElement === document.body)).toBe(true);
      release();
      await page.getByText('登录已过期，请重新登录', { exact: true }).waitFor();
      await expect
        .poll(() => page.evaluate(() => { const el = document.activeElement as HTMLInputElement | null; return el?.name || el?.tagName; }))
        .toBe(focused);
      await next(page);
      expect(await after(page)).toBe(true);
    } finally {
      await context.close();
    }
  });

  it('forwards to the fleet at once when already signed in', async () => {
    const { context, page, violations } = await openLogin();
    await page.evaluate(() => localStorage.setItem('ovrin.om.token', 'tok-1'));
    await page.goto(`${suite.origin}/login/`);
    await page.waitForURL(`${suite.origin}/devices/`);
    expect(violations).toEqual([]);
    await context.close();
  });

  it('opens the register link in a new window without a referrer and stays on the login view', async () => {
    const { context, page, violations } = await openLogin();
    let referer: string | undefined = 'unset';
    await context.route(`${settings.productSiteUrl}**`, (route) => {
      referer = route.request().headers()['referer'];
      return route.fulfill({ status: 200, contentType: 'text/html', body: '<title>product</title>' });
    });
    const [popup] = await Promise.all([
      context.waitForEvent('page'),
      page.getByRole('link', { name: '注册 / 了解产品' }).click(),
    ]);
    await popup.waitForLoadState();
    expect(popup.url()).toBe(settings.productSiteUrl);
    expect(referer).toBeUndefined();
    expect(await popup.evaluate(() => window.opener)).toBeNull();
    expect(page.url()).toBe(`${suite.origin}/login/`);
    expect(violations).toEqual([]);
    await context.close();
  });
});
