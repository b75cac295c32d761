// A sign-in typed into the real desktop window (build/ovrin-console under Xvfb) against the
// real demo back end on its configured port, read back from the demo's request record; then a
// restart in the same home, which must come back signed in.
import { execFile } from 'child_process';
import fs from 'fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, DEMO_PASSWORD, DEMO_START_TIMEOUT, startDemo, type Demo, type RecordedRequest } from '../demo-harness';
import { makeHome, removeHome, startDesktop, waitFor, type Desktop } from './desktop-harness';

const DESKTOP_ORIGIN = 'ovrin://localhost';

/** Waits until the window shows a drawn page rather than a blank or half-drawn one. */
async function waitForPaint(desktop: Desktop, name: string): Promise<string> {
  return waitFor(
    async () => {
      const shot = await desktop.screenshot(name);
      const g = await desktop.geometry();
      return (await desktop.colours(shot, g)) > 50 ? shot : null;
    },
    { timeout: 30_000, interval: 500, what: 'the page to be drawn' },
  );
}

/** Number of pixels that differ between two screenshots (ImageMagick's compare). */
function pixelsChanged(a: string, b: string): Promise<number> {
  return new Promise((resolve, reject) =>
    // compare exits 1 when the pictures differ; the count is on stderr either way.
    execFile('compare', ['-metric', 'AE', a, b, 'null:'], (err, _out, stderr) => {
      const n = Number.parseFloat(stderr);
      if (Number.isNaN(n)) reject(err ?? new Error(`compare said: ${stderr}`));
      else resolve(n);
    }),
  );
}

/** Waits until the window no longer shows the picture `from` and has stopped changing. */
async function waitForNewPicture(desktop: Desktop, from: string, name: string): Promise<string> {
  let last = from;
  let step = 0;
  const probes = new Set<string>();
  try {
    return await waitFor(
      async () => {
        const shot = await desktop.screenshot(`${name}-probe-${step++ % 2}.png`);
        probes.add(shot);
        const settled = (await pixelsChanged(shot, from)) > 10_000 && (await pixelsChanged(shot, last)) === 0;
        last = shot;
        return settled ? desktop.screenshot(`${name}.png`) : null;
      },
      { timeout: 30_000, interval: 700, what: 'the window to show the next view' },
    );
  } finally {
    for (const probe of probes) fs.rmSync(probe, { force: true });
  }
}

describe('desktop walk against the demo back end', () => {
  let demo: Demo;
  let home: string;
  let desktop: Desktop | undefined;

  beforeAll(async () => {
    demo = await startDemo();
    home = makeHome();
  }, DEMO_START_TIMEOUT);
  afterAll(async () => {
    await desktop?.stop();
    await demo?.stop();
    if (home) removeHome(home);
  });

  it('signs in from the keyboard, shows the fleet, and comes back signed in after a restart', async () => {
    desktop = await startDesktop({ home });
    const loginShot = await waitForPaint(desktop, 'desktop-walk-login.png');

    // Give the web view the keyboard, then Tab to the e-mail field: it is the first focusable
    // element of the login card.
    await desktop.click(12, 12);
    await desktop.key('Tab');
    await desktop.typeText(`  ${DEMO_EMAIL} `);
    await desktop.key('Tab');
    await desktop.typeText(DEMO_PASSWORD);
    await desktop.key('Return');

    const reads = (records: RecordedRequest[], path: string) =>
      records.filter((r) => r.method === 'GET' && r.path === path && r.status === 200);
    const login = await waitFor(
      () => demo.records().find((r) => r.method === 'POST' && r.path === '/portal/login'),
      { what: 'the sign-in request' },
    );
    expect(login.status).toBe(200);
    expect(login.origin).toBe(DESKTOP_ORIGIN);
    expect(login.authorization).toBeNull();
    expect(JSON.parse(login.body).email).toBe(DEMO_EMAIL);

    await waitFor(() => reads(demo.records(), '/om/devices').length > 0 && reads(demo.records(), '/om/seats').length > 0, {
      what: 'the device and seats reads',
    });
    const first = demo.records();
    const token = reads(first, '/om/devices')[0].authorization;
    expect(token).toMatch(/^Bearer \d+\.[0-9a-f]{32}\.[0-9a-f]{64}$/);
    for (const r of first.filter((r) => r.path.startsWith('/om/'))) {
      expect(r.origin, `${r.method} ${r.target}`).toBe(DESKTOP_ORIGIN);
      if (r.method !== 'OPTIONS') expect(r.authorization, `${r.method} ${r.target}`).toBe(token);
      expect(r.target).not.toContain(token!.slice('Bearer '.length));
    }

    // Keep a picture of the fleet once the window has moved on from the login form.
    await waitForNewPicture(desktop, loginShot, 'desktop-walk-fleet');
    expect(await desktop.closeWindow()).toEqual({ code: 0, signal: null });
    await desktop.stop();

    // The same home again: the stored token is still there, so the first reads already carry it
    // and no sign-in is sent.
    const before = demo.records().length;
    desktop = await startDesktop({ home });
    await waitFor(() => reads(demo.records().slice(before), '/om/devices').length > 0, {
      what: 'the device read after the restart',
    });
    const again = demo.records().slice(before).filter((r) => r.method !== 'OPTIONS');
    expect(again.some((r) => r.path === '/portal/login')).toBe(false);
    expect(again[0].path).toMatch(/^\/om\//);
    for (const r of again.filter((r) => r.path.startsWith('/om/'))) expect(r.authorization).toBe(token);
    await waitForPaint(desktop, 'desktop-walk-restart.png');
    expect(await desktop.closeWindow()).toEqual({ code: 0, signal: null });
  });
});
