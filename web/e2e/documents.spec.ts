// The route documents in Debian's Chromium, served by ovrin-serve with the console's policy:
// what shows before any script runs, installability by Chromium's own check, and a walk over
// every document without a policy violation or a script error.
import fs from 'fs';
import { afterAll, describe, expect, it } from 'vitest';
import { chromium, type Browser, type BrowserContext } from 'playwright-core';
import { artifact, settings, tempDir, useServeAndBrowser, watchCsp } from './harness';

const suite = useServeAndBrowser();
/** Contexts opened outside the shared browser, closed after the last test. */
const contexts: BrowserContext[] = [];
/** Profiles on disk, removed once their contexts are closed. */
const profiles: string[] = [];

afterAll(async () => {
  for (const c of contexts) await c.close().catch(() => undefined);
  for (const p of profiles) fs.rmSync(p, { recursive: true, force: true });
});

function newContext(options: Parameters<Browser['newContext']>[0] = {}): Promise<BrowserContext> {
  return suite.newContext({ viewport: { width: 1280, height: 820 }, ...options });
}

describe('documents before any script runs', () => {
  it('shows the whole sign-in card with its button disabled', async () => {
    const page = await (await newContext({ javaScriptEnabled: false })).newPage();
    await page.goto(`${suite.origin}/login/`);
    const button = page.getByRole('button', { name: '登 录' });
    expect(await button.isVisible()).toBe(true);
    expect(await button.isDisabled()).toBe(true);
    for (const text of ['Ovrin 运维控制台', '远程运维管理端', '邮箱', '密码', '仅授权工程师可登录 · 全程操作审计']) {
      expect(await page.getByText(text, { exact: true }).isVisible(), text).toBe(true);
    }
    expect(await page.getByPlaceholder('登录密码').isVisible()).toBe(true);
    const register = page.getByRole('link', { name: '注册 / 了解产品' });
    expect(await register.getAttribute('href')).toBe(settings.productSiteUrl);
    expect(await page.title()).toBe('登录 — Ovrin 运维控制台');
    await page.screenshot({ path: artifact('login-without-scripts.png') });
  });

  it.each(['/devices/', '/sessions/', '/settings/'])('shows the waiting dot in the middle of the page on %s', async (route) => {
    const page = await (await newContext({ javaScriptEnabled: false })).newPage();
    await page.goto(suite.origin + route);
    const dot = page.locator('#__next span.skeleton');
    const box = await dot.boundingBox();
    expect(box).not.toBeNull();
    expect([box!.width, box!.height]).toEqual([16, 16]);
    // Centred in the 1280 × 820 window, on the pale page colour, as a circle.
    expect(Math.abs(box!.x + box!.width / 2 - 640)).toBeLessThanOrEqual(1);
    expect(Math.abs(box!.y + box!.height / 2 - 410)).toBeLessThanOrEqual(1);
    const look = await dot.evaluate((el) => ({
      page: getComputedStyle(el.parentElement!).backgroundColor,
      radius: getComputedStyle(el).borderTopLeftRadius,
    }));
    expect(look.page).toBe('rgb(248, 250, 252)');
    expect(parseFloat(look.radius)).toBeGreaterThanOrEqual(8);
    expect(await page.title()).toBe('');
  });
});

describe('installable web app', () => {
  it('passes Chromium’s own installability check with the console’s manifest', async () => {
    // Chromium never offers installation in an off-the-record context, so this check needs a
    // profile on disk; the flags are the ones the harness launches Chromium with.
    const profile = tempDir('ovrin-install-');
    profiles.push(profile);
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    contexts.push(context);
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(`${suite.origin}/devices/`);
    await page.waitForLoadState('networkidle');
    const cdp = await context.newCDPSession(page);
    const manifest = (await cdp.send('Page.getAppManifest')) as { url: string; errors: unknown[] };
    expect(manifest.url).toBe(`${suite.origin}/manifest.webmanifest`);
    expect(manifest.errors).toEqual([]);
    const { installabilityErrors } = (await cdp.send('Page.getInstallabilityErrors')) as { installabilityErrors: unknown[] };
    expect(installabilityErrors).toEqual([]);
  });
});

describe('walk over every document', () => {
  it('runs without a policy violation or a script error', async () => {
    const context = await newContext();
    const violations = watchCsp(context);
    const page = await context.newPage();
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(`${page.url()}: ${e.message}`));
    page.on('console', (m) => {
      // The views' requests to the back ends fail here (none runs); those are not the documents'.
      const elsewhere = m.text().startsWith('Failed to load resource') && !m.location().url.startsWith(suite.origin);
      if (m.type() === 'error' && !elsewhere) errors.push(`${page.url()}: ${m.text()}`);
    });
    const failed: string[] = [];
    page.on('requestfailed', (r) => {
      if (r.url().startsWith(suite.origin)) failed.push(r.url());
    });
    for (const route of ['/', '/login/', '/devices/', '/sessions/', '/settings/', '/nodes/', '/activation/', '/offline.html']) {
      const answer = await page.goto(suite.origin + route);
      expect(answer!.status(), route).toBe(200);
      await page.waitForLoadState('networkidle');
    }
    expect(violations).toEqual([]);
    expect(errors).toEqual([]);
    expect(failed).toEqual([]);
  });

  it('shows the not-found document with its own styles; only its style attributes are refused', async () => {
    const context = await newContext();
    const violations = watchCsp(context);
    const page = await context.newPage();
    await page.goto(`${suite.origin}/404/`);
    expect(await page.title()).toBe('404: This page could not be found');
    expect(await page.getByRole('heading', { name: '404' }).isVisible()).toBe(true);
    expect(await page.getByRole('heading', { name: 'This page could not be found.' }).isVisible()).toBe(true);
    // The style element carries the nonce the policy lists, so its rules apply.
    const body = await page.evaluate(() => {
      const s = getComputedStyle(document.body);
      return [s.marginTop, s.backgroundColor, s.color];
    });
    expect(body).toEqual(['0px', 'rgb(255, 255, 255)', 'rgb(0, 0, 0)']);
    expect(violations.filter((v) => !/style-src-attr/.test(v) && !/inline style/i.test(v))).toEqual([]);
  });
});
