// One console per user: a second start of the same user's console brings the running one
// forward (restored from the task bar, in front, with its route, open panel and typed text)
// and ends with 0 without a window of its own, with a session bus and without one; a console
// killed outright leaves nothing that blocks the next start; a stopped one makes a second start
// give up within its bound, say so and open nothing; of two starts at once, one opens the
// window and the other hands over to it. And the reason for it all: two windows on
// one profile each keep their own copy of local storage, so a tag written in one is lost to
// the other's next write.
import { execFile } from 'child_process';
import fs from 'fs';
import path from 'path';
import { promisify } from 'util';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_EMAIL, DEMO_PASSWORD, DEMO_START_TIMEOUT, startDemo, type Demo } from '../demo-harness';
import { settings } from '../harness';
import {
  CONSOLE_TEST,
  WINDOW_TITLE,
  launchOn,
  makeHome,
  removeHome,
  startDisplay,
  waitFor,
  type Desktop,
  type Display,
  type Env,
} from './desktop-harness';

const run = promisify(execFile);

// A second start that cannot reach the running console gives up after 10 s (the shell's
// kHandoverBound) and ends with the start-up failure status.
const HANDOVER_BOUND_MS = 10_000;
const STARTUP_FAILURE = 101;

interface PageState {
  path: string;
  signIn: boolean;
  cards: { name: string; at: { x: number; y: number } }[];
  panel: string | null;
  input: { at: { x: number; y: number }; value: string } | null;
  tags: string | null;
}

// Posts what the page shows, four times a second: the route, the sign-in form, the device
// cards drawn (with the centre of each name), the detail panel drawn and its tag field.
const STATE_SCRIPT = `
  (() => {
    const post = (v) => window.webkit.messageHandlers.ovrinTest.postMessage(JSON.stringify(v));
    const centre = (el) => {
      const r = el && el.getBoundingClientRect();
      return r && r.width > 0 && r.height > 0 ? { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) } : null;
    };
    setInterval(() => {
      const dialog = document.querySelector('[role="dialog"]');
      const input = dialog && dialog.querySelector('input');
      post({ state: {
        path: location.pathname,
        signIn: !!centre(document.querySelector('input[type="password"]')),
        cards: [...document.querySelectorAll('[data-device-card] h3')].filter(centre).map((h) => ({ name: h.innerText, at: centre(h) })),
        panel: centre(dialog) ? dialog.getAttribute('aria-label') : null,
        input: centre(input) ? { at: centre(input), value: input.value } : null,
        tags: localStorage.getItem('ovrin.om.tags'),
      } });
    }, 250);
  })();`;

function latest(desktop: Desktop): PageState | undefined {
  for (let i = desktop.messages.length - 1; i >= 0; i--) {
    const m = desktop.messages[i] as { state?: PageState };
    if (m && m.state) return m.state;
  }
  return undefined;
}

function pageShows(desktop: Desktop, what: string, test: (s: PageState) => boolean, timeout = 30_000): Promise<PageState> {
  return waitFor(
    () => {
      const s = latest(desktop);
      return s && test(s) ? s : null;
    },
    { timeout, what: `the page to show ${what} (last seen: ${JSON.stringify(latest(desktop))})` },
  );
}

async function x(display: Display, cmd: string, args: string[]): Promise<string> {
  const { stdout } = await run(cmd, args, { env: { ...process.env, ...display.env } as NodeJS.ProcessEnv });
  return stdout;
}

/** The console windows the window manager manages on the display, minimized ones included. */
async function consoleWindows(display: Display): Promise<number[]> {
  const list = await x(display, 'wmctrl', ['-l']);
  return list
    .split('\n')
    .map((line) => /^(0x[0-9a-f]+)\s+\S+\s+\S+\s+(.*)$/.exec(line))
    .filter((m): m is RegExpExecArray => !!m && m[2] === WINDOW_TITLE)
    .map((m) => Number(m[1]));
}

/** Whether the console's name has an owner on the display's session bus. */
async function onBus(display: Display): Promise<boolean> {
  const reply = await x(display, 'dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
    'org.freedesktop.DBus.NameHasOwner', `string:${settings.identifier}`]);
  return /boolean true/.test(reply);
}

async function iconified(display: Display, id: string): Promise<boolean> {
  return /window state: Iconic/.test(await x(display, 'xprop', ['-id', id, 'WM_STATE']));
}

async function activeWindow(display: Display): Promise<number> {
  return Number((await x(display, 'xdotool', ['getactivewindow'])).trim());
}

/** The window the user sees in front, as xdotool's decimal id. */
async function frontWindow(display: Display): Promise<string> {
  return String(await waitFor(() => activeWindow(display).catch(() => 0), { what: 'an active window' }));
}

/**
 * Clicks at a point of a window's client area and types text there, through XTEST as a mouse
 * and keyboard would; enter also presses Return.
 */
async function clickAndType(display: Display, id: string, at: { x: number; y: number }, text?: string, enter = false): Promise<void> {
  await x(display, 'xdotool', ['windowactivate', '--sync', id]);
  const info = await x(display, 'xwininfo', ['-id', id]);
  const num = (label: string) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)![1]);
  await x(display, 'xdotool', ['mousemove', String(num('Absolute upper-left X') + at.x), String(num('Absolute upper-left Y') + at.y), 'sleep', '0.1', 'click', '1']);
  if (text !== undefined) await x(display, 'xdotool', ['type', '--delay', '20', text]);
  if (enter) await x(display, 'xdotool', ['key', 'Return']);
}

async function signIn(desktop: Desktop): Promise<PageState> {
  await pageShows(desktop, 'the sign-in form', (s) => s.signIn);
  await desktop.click(12, 12);
  await desktop.key('Tab');
  await desktop.typeText(DEMO_EMAIL);
  await desktop.key('Tab');
  await desktop.typeText(DEMO_PASSWORD);
  await desktop.key('Return');
  return pageShows(desktop, 'the fleet', (s) => s.path === '/devices/' && s.cards.length >= 2);
}

function runtimeFolder(home: string): string {
  return path.join(home, '.runtime', settings.identifier);
}

describe('a second start of the same user', () => {
  let demo: Demo;
  let display: Display;
  const started: Desktop[] = [];
  const homes: string[] = [];

  beforeAll(async () => {
    demo = await startDemo();
    display = await startDisplay();
  }, DEMO_START_TIMEOUT);
  afterEach(async () => {
    for (const d of started.splice(0)) {
      if (d.process.pid && d.process.signalCode === null && d.process.exitCode === null) {
        try {
          process.kill(d.process.pid, 'SIGCONT');
        } catch {
          // ended already
        }
      }
      await d.stop();
    }
    for (const h of homes.splice(0)) removeHome(h);
  });
  afterAll(async () => {
    await display?.stop();
    await demo?.stop();
  });

  const launch = async (home: string, env: Env, more: { args?: string[]; waitForWindow?: boolean } = {}) => {
    const d = await launchOn(display, { home, env, testScript: STATE_SCRIPT, ...more });
    started.push(d);
    return d;
  };
  const freshHome = () => {
    const h = makeHome();
    homes.push(h);
    return h;
  };
  // Without a session bus: an address where none listens, so that GLib finds no bus and
  // starts none of its own.
  const noBus = (home: string): Env => ({ DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(home, 'no-bus')}` });

  it.each([
    ['with a session bus', false, [] as string[]],
    ['without a session bus, given --help', true, ['--help']],
  ])('%s: ends with 0 and brings the running console forward as it was', async (_, withoutBus, args) => {
    const home = freshHome();
    const env = withoutBus ? noBus(home) : {};
    const first = await launch(home, env);
    const fleet = await signIn(first);

    // Open the first device's panel and type into its tag field, without adding the tag.
    await clickAndType(display, first.windowId, fleet.cards[0].at);
    const panel = await pageShows(first, 'the detail panel', (s) => s.panel !== null && s.input !== null);
    await clickAndType(display, first.windowId, panel.input!.at, 'handover-draft');
    await pageShows(first, 'the typed text', (s) => s.input?.value === 'handover-draft');

    await x(display, 'xdotool', ['windowminimize', '--sync', first.windowId]);
    await waitFor(() => iconified(display, first.windowId), { what: 'the window to be minimized' });
    // One way to reach the console at a time: with a bus, the console's name there and no
    // socket (taken away); without, the socket only.
    expect(await onBus(display)).toBe(!withoutBus);
    const socket = path.join(runtimeFolder(home), 'console.socket');
    expect(fs.existsSync(socket)).toBe(true);
    if (!withoutBus) fs.rmSync(socket);
    const before = first.messages.length;

    const second = await launch(home, env, { args, waitForWindow: false });
    expect(await second.waitForExit(HANDOVER_BOUND_MS + 10_000)).toEqual({ code: 0, signal: null });
    expect(second.stderr()).toBe('');

    await waitFor(async () => !(await iconified(display, first.windowId)), { what: 'the window to be restored' });
    await waitFor(async () => (await activeWindow(display)) === Number(first.windowId), { what: 'the window in front' });
    expect(await consoleWindows(display)).toEqual([Number(first.windowId)]);
    expect(first.process.exitCode).toBeNull();
    // What the page shows after it came back: the same route, panel and draft.
    await waitFor(() => first.messages.length > before, { what: 'a report after the hand-over' });
    expect(latest(first)).toMatchObject({ path: '/devices/', panel: panel.panel, input: { value: 'handover-draft' } });
    expect(await first.closeWindow()).toEqual({ code: 0, signal: null });
  });

  it.each([
    ['with a session bus', false],
    ['without a session bus', true],
  ])('%s: starts after a console that was killed outright', async (_, withoutBus) => {
    const home = freshHome();
    const env = withoutBus ? noBus(home) : {};
    const killed = await launch(home, env);
    await pageShows(killed, 'the sign-in form', (s) => s.signIn);
    killed.process.kill('SIGKILL');
    await killed.waitForExit();
    // What it held stays on disk; the lock in it is the kernel's, and went with the process.
    expect(fs.existsSync(path.join(runtimeFolder(home), 'console.lock'))).toBe(true);

    const next = await launch(home, env);
    await pageShows(next, 'the sign-in form', (s) => s.signIn);
    expect(await consoleWindows(display)).toEqual([Number(next.windowId)]);
    expect(await next.closeWindow()).toEqual({ code: 0, signal: null });
  });

  it.each([
    ['with a session bus', false],
    ['without a session bus', true],
  ])('%s: gives up on a stopped console within its bound, says so and opens nothing', async (_, withoutBus) => {
    const home = freshHome();
    const env = withoutBus ? noBus(home) : {};
    const stopped = await launch(home, env);
    await pageShows(stopped, 'the sign-in form', (s) => s.signIn);
    stopped.process.kill('SIGSTOP');

    const second = await launch(home, env, { waitForWindow: false });
    expect(await second.waitForExit(HANDOVER_BOUND_MS + 10_000)).toEqual({ code: STARTUP_FAILURE, signal: null });
    expect(second.stderr()).toMatch(/^启动 Ovrin 运维控制台失败: .*already running.*did not answer within 10 s/);
    expect(await consoleWindows(display)).toEqual([Number(stopped.windowId)]);

    stopped.process.kill('SIGCONT');
    expect(await stopped.closeWindow()).toEqual({ code: 0, signal: null });
  });

  it('lets one of two starts at once open the window; the other ends with 0', async () => {
    const home = freshHome();
    const both = await Promise.all([launch(home, {}, { waitForWindow: false }), launch(home, {}, { waitForWindow: false })]);
    // The one that did not get the lock hands over, waiting if need be for the other's window.
    const ended = await Promise.any(both.map((d) => d.waitForExit(HANDOVER_BOUND_MS + 10_000).then((exit) => ({ d, exit })))).catch(
      () => {
        throw new Error('neither start ended');
      },
    );
    expect(ended.exit).toEqual({ code: 0, signal: null });
    const stays = both.find((d) => d !== ended.d)!;
    const windows = await waitFor(async () => {
      const w = await consoleWindows(display);
      return w.length ? w : null;
    }, { what: 'the console window' });
    expect(windows).toHaveLength(1);
    expect(stays.process.exitCode).toBeNull();
    await x(display, 'wmctrl', ['-i', '-c', String(windows[0])]);
    expect(await stays.waitForExit()).toEqual({ code: 0, signal: null });
  });

  it('keeps every tag typed after a second start: the profile has one writer', async () => {
    const home = freshHome();
    const signedIn = await launch(home, {});
    await signIn(signedIn);
    expect(await signedIn.closeWindow()).toEqual({ code: 0, signal: null });

    // The console runs with the fleet shown; the user starts it again and works on in the
    // window in front: a tag on the second device. Then a tag on the first device in the
    // window that was there first.
    const first = await launch(home, {});
    const fleet = await pageShows(first, 'the fleet', (s) => s.path === '/devices/' && s.cards.length >= 2);
    const second = await launch(home, {}, { waitForWindow: false });
    // Either it ends (handed over) or its window comes: whichever happens first.
    const bound = HANDOVER_BOUND_MS + 10_000;
    const secondExit = await Promise.race([
      second.waitForExit(bound).catch(() => null),
      waitFor(async () => ((await consoleWindows(display)).length > 1 ? 'a second window' : null), {
        timeout: bound,
        what: 'a second window',
      }).catch(() => null),
    ]);

    const front = await frontWindow(display);
    const inFront = front === first.windowId ? first : second;
    const state = await pageShows(inFront, 'the fleet', (s) => s.path === '/devices/' && s.cards.length >= 2);
    await clickAndType(display, front, state.cards[1].at);
    const panel = await pageShows(inFront, 'the second device\'s panel', (s) => s.panel !== null && s.input !== null);
    await clickAndType(display, front, panel.input!.at, 'tag-in-front', true);
    await pageShows(inFront, 'the stored tag', (s) => (s.tags ?? '').includes('tag-in-front'));
    if (inFront !== first) {
      await x(display, 'wmctrl', ['-i', '-c', front]);
      expect(await inFront.waitForExit()).toEqual({ code: 0, signal: null });
    }

    const again = await pageShows(first, 'the fleet', (s) => s.path === '/devices/' && s.cards.length >= 2);
    // The panel closes by a click on the dimmed page beside it.
    if (again.panel) {
      await clickAndType(display, first.windowId, { x: 40, y: 400 });
      await pageShows(first, 'the panel closed', (s) => s.panel === null);
    }
    await clickAndType(display, first.windowId, fleet.cards[0].at);
    const firstPanel = await pageShows(first, 'the first device\'s panel', (s) => s.panel === fleet.cards[0].name && s.input !== null);
    await clickAndType(display, first.windowId, firstPanel.input!.at, 'tag-in-first', true);
    await pageShows(first, 'the stored tag', (s) => (s.tags ?? '').includes('tag-in-first'));
    expect(await first.closeWindow()).toEqual({ code: 0, signal: null });

    // Both tags are in the profile, read by the next start.
    const next = await launch(home, {});
    const stored = await pageShows(next, 'the fleet', (s) => s.path === '/devices/');
    const tags = Object.values(JSON.parse(stored.tags ?? '{}')).flat();
    expect(tags).toEqual(expect.arrayContaining(['tag-in-front', 'tag-in-first']));
    // And the second start was the one that handed over: no window of its own, status 0.
    expect(secondExit).toEqual({ code: 0, signal: null });
    expect(inFront).toBe(first);
  });
});
