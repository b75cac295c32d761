// ovrin-serve.exe, the Windows build, run under Wine and serving the pages to Debian's
// Chromium: the entry document loads without a content-security-policy violation, and a
// sign-in against the real demo back end reaches the fleet. Run by the Windows suite, which
// names the command that starts the executable under Wine in OVRIN_WINDOWS_SERVE.
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { artifact, launchBrowser, startListening, watchCsp, type Running } from '../harness';
import { DEMO_EMAIL, DEMO_PASSWORD, DEMO_START_TIMEOUT, startDemo, type Demo } from '../demo-harness';

const command = process.env.OVRIN_WINDOWS_SERVE;

describe('ovrin-serve.exe under Wine', () => {
  let serve: Running;
  let demo: Demo;
  let browser: Browser;

  beforeAll(async () => {
    if (!command) throw new Error('OVRIN_WINDOWS_SERVE names no command: run this through scripts/suites/55-windows.sh');
    serve = await startListening(command, ['--port', '0']);
    demo = await startDemo({ allowOrigins: [serve.origin] });
    browser = await launchBrowser();
  }, DEMO_START_TIMEOUT);
  afterAll(async () => {
    await browser?.close();
    await demo?.stop();
    await serve?.stop();
  });

  it('serves the entry document with its completed policy and no violation', async () => {
    const context = await browser.newContext();
    const csp = watchCsp(context);
    const page = await context.newPage();
    const response = await page.goto(`${serve.origin}/`);
    expect(response?.status()).toBe(200);
    const policy = response?.headers()['content-security-policy'] ?? '';
    expect(policy).toMatch(/script-src 'self'( '[^']+')* 'sha256-/);
    await page.waitForURL(/\/login\/?$/);
    await expect.poll(() => page.getByRole('button', { name: '登 录' }).isVisible(), { timeout: 20_000 }).toBe(true);
    expect(csp).toEqual([]);
    await context.close();
  });

  it('signs in against ovrin-demo and shows the fleet', async () => {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'zh-CN' });
    const csp = watchCsp(context);
    const page = await context.newPage();
    await page.goto(`${serve.origin}/`);
    await page.waitForURL(/\/login\/?$/);
    await page.getByLabel('邮箱').fill(DEMO_EMAIL);
    await page.getByLabel('密码').fill(DEMO_PASSWORD);
    await page.getByRole('button', { name: '登 录' }).click();
    await page.waitForURL(/\/devices\/?$/, { timeout: 20_000 });
    const cards = page.locator('[data-device-card]:not([hidden])');
    await expect.poll(() => cards.count(), { timeout: 20_000 }).toBeGreaterThan(0);
    await expect.poll(() => cards.first().isVisible(), { timeout: 20_000 }).toBe(true);
    await page.screenshot({ path: artifact('windows-serve-fleet.png') });
    expect(csp).toEqual([]);
    await context.close();
  });
});
