// A sign-in outlives a restart of the demo back end, and the demo still refuses what it did not
// sign or what has expired. The console keeps its token in local storage, so this is what a
// user meets on the second `make run`.
//
// The demo signs its tokens with a secret kept in its state folder (XDG_STATE_HOME/ovrin-demo);
// the test gives it a folder of its own, and reads the secret from there to make tokens the demo
// would have issued at another time, so the 12 hours need not pass.
import crypto from 'crypto';
import fs from 'fs';
import path from 'path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { tempDir, useServeAndBrowser } from './harness';
import { DEMO_START_TIMEOUT, startDemo, submitDemoSignIn, type Demo } from './demo-harness';

const TOKEN_KEY = 'ovrin.om.token';
const NOT_SIGNED_IN = '未登录或登录已失效，请重新登录';
const TWELVE_HOURS = 12 * 60 * 60;

const poll = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 20_000, interval: 100 });

/** A token as the demo signs it: "<expiry>.<nonce>.<HMAC-SHA256 of the two>", under `secret`. */
function signToken(secret: Buffer, expiry: number, nonce = crypto.randomBytes(16).toString('hex')): string {
  const signed = `${expiry}.${nonce}`;
  return `${signed}.${crypto.createHmac('sha256', secret).update(signed).digest('hex')}`;
}

describe('demo sign-ins across restarts', () => {
  const suite = useServeAndBrowser();
  let demo: Demo | undefined;
  const state = tempDir('ovrin-demo-state-');
  const secretFile = path.join(state, 'ovrin-demo', 'token-secret');

  const restartDemo = async (stateDir = state) => {
    await demo?.stop();
    demo = await startDemo({ allowOrigins: [suite.origin], stateDir });
    return demo;
  };

  beforeAll(async () => {
    await restartDemo();
  }, DEMO_START_TIMEOUT);
  afterAll(async () => {
    await demo?.stop();
    fs.rmSync(state, { recursive: true, force: true });
  });

  /** GET /om/devices with a token, as a page of the serve origin would send it. */
  const devicesWith = (token: string) =>
    fetch(`${demo!.origin}/om/devices`, { headers: { Authorization: `Bearer ${token}`, Origin: suite.origin } }).then((r) => r.status);

  const cards = (page: Page) => page.locator('[data-device-card]:visible');
  const fleetLoaded = async (page: Page) => {
    await page.locator('[data-skeleton="card"]').first().waitFor({ state: 'detached' });
    await poll(() => cards(page).count()).toBeGreaterThan(0);
  };

  it('keeps a console signed in across a restart; an expired or altered token is refused', async () => {
    const context = await suite.newContext({ viewport: { width: 1280, height: 900 } });
    try {
      const page = await context.newPage();
      await page.goto(`${suite.origin}/login/`);
      await submitDemoSignIn(page);
      await fleetLoaded(page);
      const token = (await page.evaluate((key) => localStorage.getItem(key), TOKEN_KEY))!;

      // The secret was made on first start, for its owner's eyes only.
      expect(fs.statSync(secretFile).mode & 0o777).toBe(0o600);
      expect(fs.statSync(path.dirname(secretFile)).mode & 0o777).toBe(0o700);
      const secret = Buffer.from(fs.readFileSync(secretFile, 'utf8').trim(), 'hex');
      expect(secret.length).toBe(32);

      // A new demo process: the page reloads the fleet with the token it kept.
      const second = await restartDemo();
      expect(fs.readFileSync(secretFile, 'utf8').trim()).toBe(secret.toString('hex'));
      await page.reload();
      await fleetLoaded(page);
      expect(await page.getByText(NOT_SIGNED_IN).count()).toBe(0);
      const reads = second.records().filter((r) => r.path === '/om/devices' && r.method === 'GET');
      expect(reads.map((r) => [r.authorization, r.status])).toContainEqual([`Bearer ${token}`, 200]);

      // What the demo accepts and refuses, the expiry included, without waiting 12 hours.
      const now = Math.floor(Date.now() / 1000);
      const [expiry, nonce, mac] = token.split('.');
      const flip = (hex: string) => hex.slice(0, -1) + (hex.endsWith('0') ? '1' : '0');
      const cases: Array<[string, string, number]> = [
        ['the token the console kept', token, 200],
        ['signed now, expiring in 12 h', signToken(secret, now + TWELVE_HOURS), 200],
        ['signed 12 h and 1 s ago: expired a second ago', signToken(secret, now - 1), 401],
        ['long expired', signToken(secret, now - 30 * 24 * 3600), 401],
        ['expiry moved later, signature kept', `${Number(expiry) + 3600}.${nonce}.${mac}`, 401],
        ['signature altered', `${expiry}.${nonce}.${flip(mac)}`, 401],
        ['nonce altered', `${expiry}.${flip(nonce)}.${mac}`, 401],
        ['signed with another secret', signToken(crypto.randomBytes(32), now + TWELVE_HOURS), 401],
        ['no signature at all', crypto.randomBytes(32).toString('hex'), 401],
      ];
      const statuses: number[] = [];
      for (const [, t] of cases) statuses.push(await devicesWith(t));
      expect(cases.map(([what], i) => `${what}: ${statuses[i]}`)).toEqual(cases.map(([what, , status]) => `${what}: ${status}`));

      // An expired token in the console: the fleet says so, and signing out and in again (what
      // the README tells) brings the fleet back.
      await page.evaluate(([key, t]) => localStorage.setItem(key, t), [TOKEN_KEY, signToken(secret, now - 1)]);
      await page.reload();
      await poll(() => page.getByText(NOT_SIGNED_IN).count()).toBe(1);
      await page.getByRole('button', { name: '退出登录' }).click();
      await page.waitForURL(/\/login\/?$/);
      await submitDemoSignIn(page);
      await fleetLoaded(page);
      const renewed = (await page.evaluate((key) => localStorage.getItem(key), TOKEN_KEY))!;
      expect(renewed).not.toBe(token);
      expect(await devicesWith(renewed)).toBe(200);

      // A demo with another state folder has another secret: every earlier sign-in ends.
      const other = tempDir('ovrin-demo-state-');
      try {
        await restartDemo(other);
        expect(await devicesWith(renewed)).toBe(401);
      } finally {
        await restartDemo();
        fs.rmSync(other, { recursive: true, force: true });
      }
    } finally {
      await context.close();
    }
  });
});
