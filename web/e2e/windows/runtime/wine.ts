// ovrin-console.exe under Wine against the test runtime (build-win/test-runtime/WebView2Loader.dll,
// source shell/tests/win-runtime/). scripts/suites/55-windows.sh has set up everything here is
// started in: the Wine prefix (WINEPREFIX and the rest of Wine's variables), one Xvfb per screen
// size (OVRIN_WINDOWS_SCREENS, "1366x768=:5 1920x1080=:6"), and the folder where the program and
// the test runtime sit together (OVRIN_WINDOWS_RUNTIME).
//
// A run names its scenario in OVRIN_TEST_RUNTIME_SCENARIO and the runtime logs what the host
// calls. The runtime closes the window itself when its scenario is done; "none" is closed from
// outside with Alt+F4 once the first document has loaded. A task dialog the host shows is logged
// by the runtime and dismissed here with Return, as a user would.
import { execFile, spawn, type ChildProcess } from 'child_process';
import fs from 'fs';
import path from 'path';
import { promisify } from 'util';
import { RuntimeLog } from './stub-log';

const run = promisify(execFile);

export const WINE = process.env.OVRIN_WINE ?? '/usr/lib/wine/wine64';
export const RUNTIME = process.env.OVRIN_WINDOWS_RUNTIME ?? '';
export const WINDOWS_BUILD = process.env.OVRIN_WINDOWS_BUILD ?? '';

export function needsTheWindowsSuite(): void {
  if (!RUNTIME || !WINDOWS_BUILD || !process.env.WINEPREFIX || !process.env.OVRIN_WINDOWS_SCREENS) {
    throw new Error(
      'run this through scripts/suites/55-windows.sh (OVRIN_WINDOWS_RUNTIME, OVRIN_WINDOWS_BUILD, OVRIN_WINDOWS_SCREENS, WINEPREFIX)',
    );
  }
}

export type Screen = '1366x768' | '1920x1080';
export const SCREENS: readonly Screen[] = ['1920x1080', '1366x768'];

export function displayOf(screen: Screen): string {
  for (const item of (process.env.OVRIN_WINDOWS_SCREENS ?? '').split(/\s+/)) {
    const [size, display] = item.split('=');
    if (size === screen && display) return display;
  }
  throw new Error(`no display for the ${screen} screen in OVRIN_WINDOWS_SCREENS`);
}

// The condition came true within ms, checked every step ms.
export async function until(condition: () => boolean | Promise<boolean>, ms: number, step = 100): Promise<boolean> {
  const end = Date.now() + ms;
  for (;;) {
    if (await condition()) return true;
    if (Date.now() >= end) return false;
    await new Promise((r) => setTimeout(r, step));
  }
}

// The wineserver keeps the screen it first saw while it runs: a run on the other screen starts
// with a fresh one (the prefix stays). Wine reads the system DPI from the registry when a
// program starts.
let screenNow: Screen | undefined;
let dpiNow: number | undefined;

async function wineserver(flag: string): Promise<void> {
  await run('wineserver', [flag]).catch(() => undefined);
}

export async function useScreen(screen: Screen): Promise<void> {
  if (screen === screenNow) return;
  if (screenNow) await wineserver('-w');
  await wineserver('-k');
  await wineserver('-w');
  screenNow = screen;
}

export async function setDpi(dpi: number): Promise<void> {
  if (dpi === dpiNow) return;
  await run(WINE, ['reg', 'add', 'HKCU\\Control Panel\\Desktop', '/v', 'LogPixels', '/t', 'REG_DWORD', '/d', String(dpi), '/f']);
  dpiNow = dpi;
}

// Sends keys to every window whose title has "Ovrin" on the screen's display.
export async function pressOnWindows(screen: Screen, keys: string): Promise<void> {
  const env = { ...process.env, DISPLAY: displayOf(screen) };
  const found = await run('xdotool', ['search', '--name', 'Ovrin'], { env }).catch(() => ({ stdout: '' }));
  for (const window of found.stdout.split('\n').filter(Boolean)) {
    await run('xdotool', ['key', '--window', window, keys], { env }).catch(() => undefined);
  }
}

export interface Exited {
  status: number | 'timeout';
}

// Waits for a child to end; kills it when it still runs after ms.
export async function waitExit(child: ChildProcess, ms: number, whileRunning?: () => Promise<void>): Promise<Exited> {
  let status: number | null = child.exitCode;
  const exited = new Promise<void>((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve();
    child.once('exit', (code, signal) => {
      status = code ?? (signal ? 128 : null);
      resolve();
    });
  });
  let done = child.exitCode !== null || child.signalCode !== null;
  void exited.then(() => (done = true));
  const ended = await until(async () => {
    if (done) return true;
    if (whileRunning) await whileRunning();
    return done;
  }, ms);
  if (!ended) {
    child.kill('SIGKILL');
    await exited;
    return { status: 'timeout' };
  }
  return { status: status ?? (child.exitCode as number) };
}

export type Ending = 'runtime' | 'user-closes';

export interface ConsoleRun {
  id: string;
  scenario: string;
  screen: Screen;
  dpi: number;
  ending: Ending;
  env?: Record<string, string>; // more of the runtime's variables (OVRIN_TEST_RUNTIME_CHROMIUM=...)
}

export const logOf = (id: string) => path.join(RUNTIME, `${id}.log`);
export const answersOf = (id: string) => path.join(RUNTIME, `answers-${id}`);

// Z:\ is the root of the Linux file system in every Wine prefix.
export const windowsPath = (file: string) => `Z:${file}`;

// Starts ovrin-console.exe beside the test runtime; its log is logOf(id).
export async function startConsole(run: Omit<ConsoleRun, 'ending'>): Promise<ChildProcess> {
  const log = logOf(run.id);
  fs.rmSync(log, { force: true });
  fs.writeFileSync(log, '');
  fs.mkdirSync(answersOf(run.id), { recursive: true }); // each run's replayed answers apart
  await useScreen(run.screen);
  await setDpi(run.dpi);
  const out = fs.openSync(path.join(RUNTIME, `${run.id}.out`), 'w');
  const child = spawn(WINE, ['./ovrin-console.exe'], {
    cwd: RUNTIME,
    stdio: ['ignore', out, out],
    env: {
      ...process.env,
      DISPLAY: displayOf(run.screen),
      OVRIN_TEST_RUNTIME_LOG: windowsPath(log),
      OVRIN_TEST_RUNTIME_SCENARIO: run.scenario,
      OVRIN_TEST_RUNTIME_ANSWERS: windowsPath(answersOf(run.id)),
      ...run.env,
    },
  });
  fs.closeSync(out);
  return child;
}

// While the program runs: once the runtime has logged a task dialog, Return on its windows until
// the program has ended (each dialog the host shows ends the start-up or the program); with
// ending "user-closes", once the first document has loaded, Alt+F4 until it has ended. Keys go
// again at each look: a key the window could not take yet is simply sent once more.
export function userActions(id: string, screen: Screen, ending: Ending): () => Promise<void> {
  return async () => {
    const log = RuntimeLog.read(logOf(id));
    if (log.has(['note', /^dialog /])) await pressOnWindows(screen, 'Return');
    else if (ending === 'user-closes' && log.has(['scenario', /first document loaded/])) await pressOnWindows(screen, 'alt+F4');
  };
}

// Every scenario ends within 10 s when the host does its part.
export const RUN_LIMIT_MS = 20_000;

// Runs the program through one scenario: its exit status ("timeout" when it did not end within
// RUN_LIMIT_MS) and the runtime's log.
export async function runConsole(run: ConsoleRun): Promise<{ status: number | 'timeout'; log: RuntimeLog }> {
  const child = await startConsole(run);
  const { status } = await waitExit(child, RUN_LIMIT_MS, userActions(run.id, run.screen, run.ending));
  return { status, log: RuntimeLog.read(logOf(run.id)) };
}
