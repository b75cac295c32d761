// The pages under http://ovrin.localhost, the origin the Windows window gives them, in Debian's
// Chromium: ovrin-serve.exe (under Wine) answers for that host through a host-resolver rule,
// as the window's request hook answers for it. Chromium, like WebView2, takes "*.localhost" as a
// secure context, so the service worker installs there. The demo back end is told to accept the
// origin. Run by the Windows suite, which names the command that starts ovrin-serve.exe in
// OVRIN_WINDOWS_SERVE.
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { artifact, launchBrowser, startListening, watchCsp, type Running } from '../harness';
import { DEMO_EMAIL, DEMO_START_TIMEOUT, startDemo, submitDemoSignIn, type Demo } from '../demo-harness';

const command = process.env.OVRIN_WINDOWS_SERVE;
const ORIGIN = 'http://ovrin.localhost';
const OFFLINE_HEADING = '当前处于离线状态';
const POLL = { timeout: 20_000 };

describe('the pages under http://ovrin.localhost', () => {
  let serve: Running;
  let demo: Demo;
  let browser: Browser;

  beforeAll(async () => {
    if (!command) throw new Error('OVRIN_WINDOWS_SERVE names no command: run this through scripts/suites/55-windows.sh');
    serve = await startListening(command, ['--port', '0']);
    demo = await startDemo({ allowOrigins: [ORIGIN] });
    browser = await launchBrowser([`--host-resolver-rules=MAP ovrin.localhost ${new URL(serve.origin).host}`]);
  }, DEMO_START_TIMEOUT);
  afterAll(async () => {
    await browser?.close();
    await demo?.stop();
    await serve?.stop();
  });

  it('signs in, reads the settings, installs the worker and walks offline without a policy violation', async () => {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'zh-CN' });
    const csp = watchCsp(context);
    const page = await context.newPage();
    const first = await page.goto(`${ORIGIN}/`);
    expect(first?.status()).toBe(200);
    expect(first?.headers()['content-security-policy']).toMatch(/script-src 'self'( '[^']+')* 'sha256-/);
    await page.waitForURL(`${ORIGIN}/login/`);
    expect(await page.evaluate(() => [window.location.origin, window.isSecureContext])).toEqual([ORIGIN, true]);

    await submitDemoSignIn(page);
    await expect.poll(() => page.locator('[data-device-card]:not([hidden])').first().isVisible(), POLL).toBe(true);
    expect(demo.records().some((r) => r.origin === ORIGIN && r.status === 200)).toBe(true);
    await page.getByRole('link', { name: '设置' }).click();
    await page.waitForURL(`${ORIGIN}/settings/`);
    await expect.poll(() => page.getByText(DEMO_EMAIL).first().isVisible(), POLL).toBe(true);

    // The worker: registered for the whole origin, and in control of the page.
    const worker = await page.evaluate(async () => {
      const registration = await navigator.serviceWorker.ready;
      if (!navigator.serviceWorker.controller)
        await new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve, { once: true }));
      return { scope: registration.scope, controlled: navigator.serviceWorker.controller !== null };
    });
    expect(worker).toEqual({ scope: `${ORIGIN}/`, controlled: true });

    // Offline: a stored document comes from the worker, an unstored one gives the offline page.
    await context.setOffline(true);
    const devices = await page.goto(`${ORIGIN}/devices/`);
    expect(devices?.fromServiceWorker()).toBe(true);
    expect(await devices?.text()).toContain('"page":"/devices"');
    const sessions = await page.goto(`${ORIGIN}/sessions/`);
    expect(sessions?.fromServiceWorker()).toBe(true);
    await expect.poll(() => page.locator('h1').textContent(), POLL).toBe(OFFLINE_HEADING);
    await page.screenshot({ path: artifact('windows-localhost-offline.png') });
    await context.setOffline(false);

    expect(csp).toEqual([]);
    await context.close();
  });
});
