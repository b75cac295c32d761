// Desktop end-to-end harness: the real ovrin-console (or ovrin-console-test) in a real X server.
//
// startDesktop() starts, for one program run, a private Xvfb on a free display, a private
// D-Bus session bus (so nothing autolaunches a bus that outlives the test), openbox as the
// window manager, and the program with a temporary HOME and XDG folders. The returned Desktop
// reads the window from outside the way a user's tools would (xwininfo, xprop), types and
// clicks with xdotool, takes screenshots with ImageMagick's import, closes the window through
// the window manager and reports the exit status. stop() ends everything it started.
import { spawn, execFile, type ChildProcess } from 'child_process';
import fs from 'fs';
import os from 'os';
import path from 'path';
import { promisify } from 'util';
import { BUILD, artifact } from '../harness';

const run = promisify(execFile);

export const CONSOLE = path.join(BUILD, 'ovrin-console');
export const CONSOLE_TEST = path.join(BUILD, 'ovrin-console-test');
export const WINDOW_TITLE = 'Ovrin 运维控制台';
export const SCREEN = { width: 1920, height: 1080 };

/** An environment for a child process, built from scratch rather than copied from ours. */
export type Env = Record<string, string | undefined>;

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Exit {
  code: number | null;
  signal: NodeJS.Signals | null;
}

/** Polls predicate until it returns a truthy value and returns that value. */
export async function waitFor<T>(
  predicate: () => T | undefined | null | false | Promise<T | undefined | null | false>,
  { timeout = 20_000, interval = 200, what = 'condition' }: { timeout?: number; interval?: number; what?: string } = {},
): Promise<T> {
  const deadline = Date.now() + timeout;
  let lastError: unknown;
  for (;;) {
    try {
      const value = await predicate();
      if (value) return value;
    } catch (e) {
      lastError = e;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${lastError ? `: ${String(lastError)}` : ''}`);
    }
    await new Promise((r) => setTimeout(r, interval));
  }
}

/** A fresh temporary home with its XDG folders; pass it to startDesktop({ home }) to reuse a profile. */
export function makeHome(): string {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrin-home-'));
  for (const dir of ['.local/share', '.cache', '.config']) fs.mkdirSync(path.join(home, dir), { recursive: true });
  return home;
}

/** Removes a home made by makeHome, with the profile the console kept in it. */
export function removeHome(home: string): void {
  // OVRIN_KEEP_TMP=1 (scripts/test.sh) keeps it for debugging: the profile, the logs.
  if (process.env.OVRIN_KEEP_TMP === '1') return;
  try {
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch {
    // A helper process still writing its cache leaves a temporary folder behind; no test fault.
  }
}

/** The environment a program in this home sees: XDG folders inside it, nothing else from ours. */
export function homeEnv(home: string): Env {
  return {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    LANG: 'C.UTF-8',
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_RUNTIME_DIR: ensureDir(path.join(home, '.runtime'), 0o700),
    // No accessibility bus: it would start a bus of its own per display and linger.
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
  };
}

function ensureDir(dir: string, mode: number): string {
  fs.mkdirSync(dir, { recursive: true, mode });
  return dir;
}

/** Stops a child: SIGTERM, then SIGKILL after a grace period. */
function stopChild(child: ChildProcess, graceMs = 3_000): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const t = setTimeout(() => child.kill('SIGKILL'), graceMs);
    child.once('exit', () => {
      clearTimeout(t);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

function exitOf(child: ChildProcess): Promise<Exit> {
  if (child.exitCode !== null || child.signalCode !== null)
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode as NodeJS.Signals | null });
  return new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
}

/** An X server with a window manager and a session bus, private to one test. */
export interface Display {
  name: string; // ":N"
  env: Env; // DISPLAY and DBUS_SESSION_BUS_ADDRESS for programs on it
  stop(): Promise<void>;
}

/** Runs a command against the display and returns its stdout. */
async function x(display: Display, cmd: string, args: string[]): Promise<string> {
  const { stdout } = await run(cmd, args, { env: { ...process.env, ...display.env } as NodeJS.ProcessEnv, maxBuffer: 16 << 20 });
  return stdout;
}

export async function startDisplay(): Promise<Display> {
  const children: ChildProcess[] = [];
  const stop = async () => {
    for (const c of children.reverse()) await stopChild(c);
  };
  try {
    // Xvfb picks a free display number itself and writes it to fd 3.
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${SCREEN.width}x${SCREEN.height}x24`, '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    children.push(xvfb);
    const number = await readLine(xvfb, 3, 'Xvfb display number');
    const name = `:${number.trim()}`;

    const bus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    children.push(bus);
    const address = (await readLine(bus, 1, 'D-Bus address')).trim();

    const wmHome = makeHome();
    const display: Display = {
      name,
      env: { DISPLAY: name, DBUS_SESSION_BUS_ADDRESS: address },
      stop: async () => {
        await stop();
        removeHome(wmHome);
      },
    };
    // Openbox's stock configuration without its Alt + mouse bindings (move, resize, ...), which
    // would swallow Alt-clicks before the program sees them.
    const wmConfig = path.join(wmHome, 'openbox-rc.xml');
    const stock = fs.readFileSync('/etc/xdg/openbox/rc.xml', 'utf8');
    fs.writeFileSync(wmConfig, stock.replace(/<mousebind button="A-[^"]*"[^>]*>[\s\S]*?<\/mousebind>/g, ''));
    // On a busy machine openbox has once come up without ever taking the display; a fresh
    // start then does. Up to three tries before the display counts as broken.
    for (let attempt = 1; ; attempt++) {
      const wm = spawn('openbox', ['--sm-disable', '--config-file', wmConfig], {
        env: { ...homeEnv(wmHome), ...display.env } as NodeJS.ProcessEnv,
        stdio: 'ignore',
      });
      children.push(wm);
      try {
        await waitFor(() => x(display, 'wmctrl', ['-m']).then(() => true), {
          what: 'openbox to manage the display',
          timeout: attempt < 3 ? 10_000 : 20_000,
        });
        return display;
      } catch (e) {
        if (attempt >= 3) throw e;
        await stopChild(wm);
        children.splice(children.indexOf(wm), 1);
      }
    }
  } catch (e) {
    await stop();
    throw e;
  }
}

/** The first line a child writes to file descriptor fd. */
function readLine(child: ChildProcess, fd: number, what: string): Promise<string> {
  const stream = child.stdio[fd] as NodeJS.ReadableStream;
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`no ${what} within 10 s`)), 10_000);
    stream.on('data', (d) => {
      text += d;
      const nl = text.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, nl));
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${what}: process exited with ${code} first`));
    });
  });
}

export interface DesktopOptions {
  /** Home folder (with the web view's profile) to use; a fresh one by default. */
  home?: string;
  /** Extra environment for the program. */
  env?: Env;
  /** Run ovrin-console-test with this text as OVRIN_TEST_SCRIPT (see testScript in the shell). */
  testScript?: string;
  /** Run ovrin-console-test with this text as OVRIN_TEST_POPUP_SCRIPT: the same for popup windows. */
  popupTestScript?: string;
  /** Which executable; ovrin-console unless a test script is given. */
  exe?: string;
  /** Wait for the main window (default true). */
  waitForWindow?: boolean;
  /** Command-line arguments for the program (none by default). */
  args?: string[];
}

export interface Desktop {
  display: Display;
  home: string;
  process: ChildProcess;
  /** X window id of the main window (the client window, not the frame). */
  windowId: string;
  stdout(): string;
  stderr(): string;
  /** Messages the page posted to window.webkit.messageHandlers.ovrinTest (test executable only). */
  messages: unknown[];
  /** Waits for a test message that satisfies predicate and returns it. */
  waitForMessage<T = any>(predicate: (m: any) => boolean, timeout?: number): Promise<T>;
  /** The client area of the main window on the screen. */
  geometry(): Promise<Rect>;
  /** Left, right, top and bottom frame widths the window manager put around the window. */
  frameExtents(): Promise<{ left: number; right: number; top: number; bottom: number }>;
  /** Minimum size from the window's WM_NORMAL_HINTS. */
  minSize(): Promise<{ width: number; height: number } | null>;
  title(): Promise<string>;
  /** Asks for a new client size, as a user dragging the border would (the window manager applies the hints). */
  resize(width: number, height: number): Promise<void>;
  /** Maximizes the window through the window manager. */
  maximize(): Promise<void>;
  /** Screenshot of the whole screen into test-artifacts/name; returns the path. */
  screenshot(name: string): Promise<string>;
  /** Number of distinct colours inside rect of a screenshot: 1 for a blank area. */
  colours(png: string, rect: Rect): Promise<number>;
  typeText(text: string): Promise<void>;
  /** Presses keys in xdotool's notation ("ctrl+plus", "Return"). */
  key(...keys: string[]): Promise<void>;
  /** Clicks at window coordinates (relative to the client area) with a button (1 left, 2 middle, 3 right). */
  click(x: number, y: number, button?: number, modifiers?: string[]): Promise<void>;
  /** Closes the window the way a user does (the window manager's close) and waits for the exit. */
  closeWindow(timeout?: number): Promise<Exit>;
  waitForExit(timeout?: number): Promise<Exit>;
  /** Ends the program (if still running) and the display. */
  stop(): Promise<void>;
}

/** Starts the console on a private display and waits for its window. */
export async function startDesktop(options: DesktopOptions = {}): Promise<Desktop> {
  const display = await startDisplay();
  try {
    return await launchOn(display, options, true);
  } catch (e) {
    await display.stop();
    throw e;
  }
}

/** Starts the console on an existing display; stop() then leaves the display running. */
export async function launchOn(display: Display, options: DesktopOptions = {}, ownsDisplay = false): Promise<Desktop> {
  const home = options.home ?? makeHome();
  const env: Env = { ...homeEnv(home), ...display.env, ...options.env };
  let exe = options.exe ?? CONSOLE;
  if (options.testScript !== undefined) {
    const file = path.join(home, 'ovrin-test-script.js');
    fs.writeFileSync(file, options.testScript);
    env.OVRIN_TEST_SCRIPT = file;
    exe = options.exe ?? CONSOLE_TEST;
  }
  if (options.popupTestScript !== undefined) {
    const file = path.join(home, 'ovrin-test-popup-script.js');
    fs.writeFileSync(file, options.popupTestScript);
    env.OVRIN_TEST_POPUP_SCRIPT = file;
    exe = options.exe ?? CONSOLE_TEST;
  }
  for (const k of Object.keys(env)) if (env[k] === undefined) delete env[k];

  const child = spawn(exe, options.args ?? [], { env: env as NodeJS.ProcessEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  const messages: unknown[] = [];
  let partial = '';
  child.stdout!.on('data', (d) => {
    out += d;
    partial += d;
    let nl: number;
    while ((nl = partial.indexOf('\n')) >= 0) {
      const line = partial.slice(0, nl);
      partial = partial.slice(nl + 1);
      const m = /^OVRIN-TEST (.*)$/.exec(line);
      if (m) {
        try {
          messages.push(JSON.parse(m[1]));
        } catch {
          messages.push(m[1]);
        }
      }
    }
  });
  child.stderr!.on('data', (d) => (err += d));
  const exited = exitOf(child);

  const xd = (cmd: string, args: string[]) => x(display, cmd, args);
  let windowId = '';
  if (options.waitForWindow !== false) {
    windowId = await waitFor(
      async () => {
        if (child.exitCode !== null) throw new Error(`console exited with ${child.exitCode}: ${err}`);
        const ids = (await xd('xdotool', ['search', '--onlyvisible', '--name', `^${WINDOW_TITLE}$`])).trim().split('\n');
        return ids.filter(Boolean)[0];
      },
      { timeout: 30_000, what: 'the console window' },
    );
  }

  const focus = () => xd('xdotool', ['windowactivate', '--sync', windowId]);
  const mapCharacters = async (text: string) => {
    const wanted = [...new Set(text)].filter((c) => c.codePointAt(0)! > 0x7e);
    if (!wanted.length) return;
    const table = await xd('xmodmap', ['-pke']);
    const mapped = (c: string) => new RegExp(`\\bU${c.codePointAt(0)!.toString(16).toUpperCase()}\\b`).test(table);
    const spare = table.split('\n').flatMap((l) => /^keycode\s+(\d+) =\s*$/.exec(l)?.[1] ?? []);
    const missing = wanted.filter((c) => !mapped(c));
    if (missing.length > spare.length) throw new Error(`no spare keycodes for ${missing.join('')}`);
    if (!missing.length) return;
    const lines = missing.map((c, i) => `keycode ${spare[i]} = U${c.codePointAt(0)!.toString(16).toUpperCase()}`);
    await xd('xmodmap', lines.flatMap((l) => ['-e', l]));
    // The window reads the new map when its MappingNotify arrives; give it that moment.
    await new Promise((r) => setTimeout(r, 300));
  };
  const desktop: Desktop = {
    display,
    home,
    process: child,
    windowId,
    messages,
    stdout: () => out,
    stderr: () => err,
    waitForMessage: (predicate, timeout = 20_000) =>
      waitFor(() => messages.find(predicate) as any, { timeout, what: 'a test message from the page' }),
    async geometry() {
      const info = await xd('xwininfo', ['-id', windowId]);
      const num = (label: string) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)![1]);
      return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
    },
    async frameExtents() {
      const text = await xd('xprop', ['-id', windowId, '_NET_FRAME_EXTENTS']);
      const m = /=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/.exec(text);
      if (!m) return { left: 0, right: 0, top: 0, bottom: 0 };
      return { left: +m[1], right: +m[2], top: +m[3], bottom: +m[4] };
    },
    async minSize() {
      const text = await xd('xprop', ['-id', windowId, 'WM_NORMAL_HINTS']);
      const m = /minimum size:\s*(\d+) by (\d+)/.exec(text);
      return m ? { width: +m[1], height: +m[2] } : null;
    },
    async title() {
      return (await xd('xdotool', ['getwindowname', windowId])).replace(/\n$/, '');
    },
    async resize(width, height) {
      await xd('xdotool', ['windowsize', windowId, String(width), String(height)]);
    },
    async maximize() {
      await xd('wmctrl', ['-i', '-r', windowId, '-b', 'add,maximized_vert,maximized_horz']);
    },
    async screenshot(name) {
      const file = artifact(name);
      await xd('import', ['-window', 'root', file]);
      return file;
    },
    async colours(png, rect) {
      const crop = `${rect.width}x${rect.height}+${rect.x}+${rect.y}`;
      const { stdout } = await run('convert', [png, '-crop', crop, '+repage', '-format', '%k', 'info:']);
      return Number(stdout.trim());
    },
    // Keys go through XTEST to the focused window, as a keyboard's would: GTK drops the
    // synthetic events that xdotool's --window option sends.
    //
    // A character that the keyboard map lacks (any CJK one) is typed by xdotool through a
    // keycode it remaps for that one key press and maps back at once; a client that reads the
    // new map late (a loaded machine) then sees an empty key, "Unidentified". Such characters
    // get a spare keycode of their own first, kept for the display's life, so the press needs
    // no remapping.
    async typeText(text) {
      await mapCharacters(text);
      await focus();
      await xd('xdotool', ['type', '--delay', '20', text]);
    },
    async key(...keys) {
      await focus();
      await xd('xdotool', ['key', '--delay', '20', ...keys]);
    },
    async click(cx, cy, button = 1, modifiers = []) {
      const g = await desktop.geometry();
      // No --sync: it waits for a motion event, which never comes when the pointer is already there.
      // One xdotool run, so the move, modifiers and click reach the server in order.
      const down = modifiers.flatMap((m) => ['keydown', m]);
      const up = modifiers.slice().reverse().flatMap((m) => ['keyup', m]);
      await xd('xdotool', ['mousemove', String(g.x + cx), String(g.y + cy), 'sleep', '0.1', ...down, 'click', String(button), ...up]);
    },
    async closeWindow(timeout = 15_000) {
      // The window manager's close sends WM_DELETE_WINDOW, as the title bar's close button does.
      // (xdotool windowclose destroys the window under GTK's feet and makes it exit 1.)
      await xd('wmctrl', ['-i', '-c', windowId]);
      return desktop.waitForExit(timeout);
    },
    waitForExit(timeout = 15_000) {
      return Promise.race([
        exited,
        new Promise<Exit>((_, reject) =>
          setTimeout(() => reject(new Error(`console still running after ${timeout} ms`)), timeout).unref(),
        ),
      ]);
    },
    async stop() {
      // WebKit's helper processes outlive the console for a moment; wait for them so nothing
      // writes into the home while it is removed.
      const helpers = child.pid ? await childPids(child.pid) : [];
      await stopChild(child);
      await waitFor(() => helpers.every((pid) => !alive(pid)), { timeout: 5_000, what: 'helper processes' }).catch(() => {});
      if (ownsDisplay) await display.stop();
      if (!options.home) removeHome(home);
    },
  };
  return desktop;
}

async function childPids(pid: number): Promise<number[]> {
  const { stdout } = await run('ps', ['-o', 'pid=', '--ppid', String(pid)]).catch(() => ({ stdout: '' }));
  return stdout.split('\n').map(Number).filter(Boolean);
}

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** Process ids of the console's WebKit web processes (its direct children). */
export async function webProcesses(console: ChildProcess): Promise<number[]> {
  const { stdout } = await run('ps', ['-o', 'pid=,comm=', '--ppid', String(console.pid)]).catch(() => ({ stdout: '' }));
  return stdout
    .split('\n')
    .map((l) => l.trim().split(/\s+/))
    .filter(([, comm]) => comm && comm.startsWith('WebKitWebProces'))
    .map(([pid]) => Number(pid));
}
