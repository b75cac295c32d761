// The desktop console as a user meets it: one window with the product's title, centred at its
// configured size, showing the entry document, ending the process with status 0 when closed;
// status 101 and the start-up message without a display; the page back after its web process dies.
import { spawn } from 'child_process';
import fs from 'fs';
import os from 'os';
import path from 'path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  CONSOLE,
  SCREEN,
  WINDOW_TITLE,
  homeEnv,
  makeHome,
  startDesktop,
  waitFor,
  webProcesses,
  type Desktop,
  type Exit,
} from './desktop-harness';

describe('main window', () => {
  let desktop: Desktop;
  let hookDir: string | undefined;
  beforeAll(async () => {
    // The product reads no environment variable of its own: the test executable's script
    // variable is set here and must change nothing.
    hookDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrin-hook-'));
    const script = path.join(hookDir, 'hook.js');
    fs.writeFileSync(
      script,
      `document.addEventListener('DOMContentLoaded', () => window.webkit.messageHandlers.ovrinTest.postMessage('{"hooked":true}'));`,
    );
    desktop = await startDesktop({ env: { OVRIN_TEST_SCRIPT: script } });
  });
  afterAll(async () => {
    await desktop?.stop();
    if (hookDir) fs.rmSync(hookDir, { recursive: true, force: true });
  });

  it('carries the product name as its title', async () => {
    expect(await desktop.title()).toBe(WINDOW_TITLE);
  });

  it('opens at 1280 x 820 with its frame centred on the screen', async () => {
    const g = await desktop.geometry();
    expect({ width: g.width, height: g.height }).toEqual({ width: 1280, height: 820 });
    // GTK centres the window by its own size and asks for that position with north-west
    // gravity, so the window manager puts the frame's corner there.
    const f = await desktop.frameExtents();
    expect({ x: g.x - f.left, y: g.y - f.top }).toEqual({
      x: (SCREEN.width - 1280) / 2,
      y: (SCREEN.height - 820) / 2,
    });
  });

  it('asks the window manager for a minimum of 980 x 640', async () => {
    expect(await desktop.minSize()).toEqual({ width: 980, height: 640 });
  });

  it('shows the rendered entry document', async () => {
    const g = await desktop.geometry();
    // A blank web view is one flat colour; a rendered page has text and shapes.
    const colours = await waitFor(
      async () => {
        const n = await desktop.colours(await desktop.screenshot('desktop-smoke.png'), g);
        return n > 2 ? n : false;
      },
      { timeout: 30_000, interval: 500, what: 'the page to render' },
    );
    expect(colours).toBeGreaterThan(2);
  });

  it.each([
    ['stops at the minimum when made smaller', { width: 600, height: 400 }, { width: 980, height: 640 }],
    ['grows past its configured size: there is no maximum', { width: 1700, height: 1000 }, { width: 1700, height: 1000 }],
  ])('%s', async (_, asked, expected) => {
    await desktop.resize(asked.width, asked.height);
    const sizeOf = async () => {
      const g = await desktop.geometry();
      return { width: g.width, height: g.height };
    };
    await waitFor(async () => JSON.stringify(await sizeOf()) === JSON.stringify(expected), { what: 'the new size' });
    expect(await sizeOf()).toEqual(expected);
  });

  it('fills the screen when maximized', async () => {
    await desktop.maximize();
    const fills = async () => {
      const [g, f] = await Promise.all([desktop.geometry(), desktop.frameExtents()]);
      return g.width === SCREEN.width - f.left - f.right && g.height === SCREEN.height - f.top - f.bottom;
    };
    expect(await waitFor(fills, { what: 'the maximized size' })).toBe(true);
  });

  it('has no test hook: the page ran no test script', () => {
    expect(desktop.stdout()).toBe('');
  });

  it('ends the process with status 0 when the user closes the window', async () => {
    expect(await desktop.closeWindow()).toEqual({ code: 0, signal: null });
  });
});

describe('start-up failure', () => {
  it('ends with status 101 and the start-up message when there is no display', async () => {
    // Our own environment may hold a display; the program gets none.
    const env = homeEnv(makeHome());
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const child = spawn(CONSOLE, [], { env: env as NodeJS.ProcessEnv, stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr!.on('data', (d) => (stderr += d));
    const exit = await new Promise<Exit>((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    expect(exit).toEqual({ code: 101, signal: null });
    expect(stderr.startsWith('启动 Ovrin 运维控制台失败: ')).toBe(true);
    expect(stderr.split('\n').filter(Boolean)).toHaveLength(1);
  });
});

describe('painter choice', () => {
  const noGpu = !(fs.existsSync('/dev/dri') && fs.readdirSync('/dev/dri').some((n) => n.startsWith('renderD')));
  const environOf = (pid: number) =>
    new Map(
      fs
        .readFileSync(`/proc/${pid}/environ`, 'latin1')
        .split('\0')
        .filter(Boolean)
        .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)] as const),
    );

  // Without a GPU render node WebKit's GL path is Mesa's software rasteriser; the web processes
  // are to paint with WebKit's CPU painter instead. A choice in the environment stays as made.
  it.each([
    ['nothing set', undefined, noGpu ? '1' : undefined],
    ['the GL path asked for', '0', '0'],
    ['the CPU painter asked for', '1', '1'],
  ])('web processes get the right painter with %s', async (_, given, expected) => {
    const desktop = await startDesktop({ env: { WEBKIT_SKIA_ENABLE_CPU_RENDERING: given } });
    try {
      const pids = await waitFor(() => webProcesses(desktop.process).then((p) => (p.length ? p : false)), {
        what: 'a web process',
      });
      for (const pid of pids) expect(environOf(pid).get('WEBKIT_SKIA_ENABLE_CPU_RENDERING')).toBe(expected);
    } finally {
      await desktop.stop();
    }
  });
});

describe('crash recovery', () => {
  let desktop: Desktop;
  afterAll(async () => {
    await desktop?.stop();
  });

  it('loads the page again after its web process is killed', async () => {
    desktop = await startDesktop({
      testScript: `
        document.addEventListener('DOMContentLoaded', () =>
          window.webkit.messageHandlers.ovrinTest.postMessage(JSON.stringify({ loaded: location.href })));`,
    });
    await desktop.waitForMessage((m) => m.loaded);
    const before = await waitFor(() => webProcesses(desktop.process).then((p) => (p.length ? p : false)), {
      what: 'a web process',
    });
    const loadsBefore = desktop.messages.length;
    for (const pid of before) process.kill(pid, 'SIGKILL');

    await waitFor(() => desktop.messages.length > loadsBefore, { timeout: 30_000, what: 'the page to load again' });
    const reloaded = desktop.messages[desktop.messages.length - 1] as { loaded: string };
    expect(reloaded.loaded.startsWith('ovrin://localhost/')).toBe(true);
    const after = await webProcesses(desktop.process);
    expect(after.some((pid) => !before.includes(pid))).toBe(true);
    // The window stayed, and the program is still running.
    expect(await desktop.title()).toBe(WINDOW_TITLE);
    expect(desktop.process.exitCode).toBeNull();
  });
});

describe('crash loop', () => {
  let desktop: Desktop;
  afterAll(async () => {
    await desktop?.stop();
  });

  // Every console page takes its own web process down as soon as it has loaded. The window
  // reloads twice, then shows its crash page and stays there.
  it('stops reloading after three quick crashes and shows the crash page', async () => {
    desktop = await startDesktop({
      testScript: `
        document.addEventListener('DOMContentLoaded', () => {
          const post = (m) => window.webkit.messageHandlers.ovrinTest.postMessage(JSON.stringify(m));
          if (location.protocol === 'ovrin:') {
            post({ loaded: location.href });
            setTimeout(() => window.webkit.messageHandlers.ovrinTestCrash.postMessage('crash'), 100);
          } else {
            post({ shown: location.href, text: document.body.innerText, title: document.title,
                   bridge: typeof window.__OVRIN_INTERNALS__ });
          }
        });`,
    });
    const shown = await desktop.waitForMessage((m) => m.shown, 60_000);
    expect(shown.title).toBe(WINDOW_TITLE);
    expect(shown.text).toContain('页面进程反复崩溃');
    expect(shown.text).toContain('请关闭并重新启动 Ovrin 运维控制台');
    expect(shown.shown.startsWith('ovrin:')).toBe(false);
    // The page on screen is the crash page: text on it, not a blank view.
    const g = await desktop.geometry();
    const colours = await waitFor(
      async () => {
        const n = await desktop.colours(await desktop.screenshot('desktop-crash-page.png'), g);
        return n > 2 ? n : false;
      },
      { timeout: 15_000, interval: 500, what: 'the crash page to render' },
    );
    expect(colours).toBeGreaterThan(2);

    // No more loads: the window and the program stay as they are.
    await new Promise((r) => setTimeout(r, 5_000));
    const loads = desktop.messages.filter((m: any) => m.loaded);
    expect(loads).toHaveLength(3);
    expect(desktop.messages.filter((m: any) => m.shown)).toHaveLength(1);
    expect(await desktop.title()).toBe(WINDOW_TITLE);
    expect(desktop.process.exitCode).toBeNull();
  });
});

describe('crash loop in a session window', () => {
  let desktop: Desktop;
  afterAll(async () => {
    await desktop?.stop();
  });

  // The console opens one popup, as it does for a remote session's address, and the popup's
  // page takes the web processes down as soon as it has loaded. After three quick crashes the
  // popup shows the crash page in the words of a session window.
  it('shows the session window’s crash page, which speaks of the session window', async () => {
    desktop = await startDesktop({
      testScript: `
        document.addEventListener('DOMContentLoaded', () => {
          if (location.protocol !== 'ovrin:' || localStorage.getItem('ovrin.e2e.session-opened')) return;
          localStorage.setItem('ovrin.e2e.session-opened', '1');
          window.open('/login/?session', '_blank', 'noopener');
        });`,
      popupTestScript: `
        document.addEventListener('DOMContentLoaded', () => {
          const post = (m) => window.webkit.messageHandlers.ovrinTest.postMessage(JSON.stringify(m));
          if (location.protocol === 'ovrin:') {
            post({ popupLoaded: location.href });
            setTimeout(() => window.webkit.messageHandlers.ovrinTestCrash.postMessage('crash'), 100);
          } else {
            post({ popupShown: location.href, text: document.body.innerText, title: document.title });
          }
        });`,
    });
    const shown = await desktop.waitForMessage((m) => m.popupShown, 60_000);
    expect(desktop.messages.filter((m: any) => m.popupLoaded)).toHaveLength(3);
    expect(shown.title).toBe('远程会话窗口');
    expect(shown.text).toContain('会话窗口的页面进程反复崩溃');
    expect(shown.text).toContain('请关闭此窗口，再从控制台重新发起会话');
    expect(shown.text).not.toContain('控制台的页面');
    expect(shown.text).not.toContain('重新启动 Ovrin 运维控制台');
    // The program goes on running.
    expect(desktop.process.exitCode).toBeNull();
  });
});
