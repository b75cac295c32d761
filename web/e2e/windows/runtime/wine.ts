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
import os from 'os';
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

// How a run ends besides the runtime's own scenario ("runtime") or Alt+F4 once the first document
// has loaded ("user-closes"), and what is around it (see prepareEnding):
//   second-start       once the first logs "ready for a second start", a second ovrin-console.exe
//   second-unanswered  (with "--help") starts with its own log, secondLogOf(ID); a dialog it shows
//                      is dismissed with Return. For second-unanswered the first's UI thread is
//                      released (OVRIN_TEST_RUNTIME_RELEASE) once the second has ended.
//   held:VERSION:OPTIONS  before the run, the test runtime's HoldUserDataFolder (under rundll32)
//                      holds the console's user-data folder as a browser process of runtime
//                      VERSION with OPTIONS would; it is ended after the run.
//   profile-denied     the console's user-data folder is a folder nobody may write in (/sys/kernel)
export type Ending = 'runtime' | 'user-closes' | 'second-start' | 'second-unanswered' | 'profile-denied' | `held:${string}:${string}`;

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

// The console's user-data folder: %LOCALAPPDATA%\\<identifier> of the prefix's user, the
// identifier as the Windows build has it.
export function profileFolder(): { unix: string; windows: string } {
  const settings = fs.readFileSync(path.join(WINDOWS_BUILD, 'generated/ovrin/settings.h'), 'utf8');
  const identifier = /kIdentifier\[\] = "(.*)";/.exec(settings)?.[1];
  if (!identifier) throw new Error('no kIdentifier in the Windows build\'s settings.h');
  const user = os.userInfo().username;
  return {
    unix: path.join(process.env.WINEPREFIX ?? '', 'drive_c/users', user, 'AppData/Local', identifier),
    windows: `C:\\users\\${user}\\AppData\\Local\\${identifier}`,
  };
}

export const secondLogOf = (id: string) => path.join(RUNTIME, `${id}-second.log`);
const releaseFile = () => path.join(RUNTIME, 'release');

// What a run's ending does before, while and after the program runs.
interface Prepared {
  env: Record<string, string>;
  during: () => Promise<void>;
  after: () => Promise<void>;
  second: () => number | 'timeout' | undefined; // the second start's exit status, once ended
}

async function prepareEnding(run: ConsoleRun): Promise<Prepared> {
  fs.rmSync(releaseFile(), { force: true });
  fs.rmSync(secondLogOf(run.id), { force: true });
  const env = { OVRIN_TEST_RUNTIME_RELEASE: windowsPath(releaseFile()) };
  const release = () => fs.writeFileSync(releaseFile(), '');
  const nothing = async () => undefined;
  const { ending } = run;

  if (ending.startsWith('held:')) {
    const [, version, options] = /^held:([^:]*):(.*)$/.exec(ending)!;
    const log = path.join(RUNTIME, `${run.id}-holder.log`);
    fs.writeFileSync(log, '');
    const out = fs.openSync(path.join(RUNTIME, `${run.id}-holder.out`), 'w');
    const loader = `Z:${path.join(RUNTIME, 'WebView2Loader.dll').replace(/\//g, '\\')}`;
    const holder = spawn(WINE, ['rundll32.exe', `${loader},HoldUserDataFolder`, `${profileFolder().windows}|${version}|${options}`], {
      cwd: RUNTIME,
      stdio: ['ignore', out, out],
      env: { ...process.env, OVRIN_TEST_RUNTIME_LOG: windowsPath(log) },
    });
    fs.closeSync(out);
    const claimed = await until(() => RuntimeLog.read(log).has(['note', /^holder claimed/]) || holder.exitCode !== null, 20_000);
    if (!claimed || holder.exitCode !== null) {
      holder.kill();
      throw new Error(`the user-data folder's holder did not claim it: ${RuntimeLog.read(log).tail(3)}`);
    }
    return {
      env, during: nothing, second: () => undefined,
      after: async () => {
        holder.kill();
        await waitExit(holder, 10_000);
        release();
      },
    };
  }

  if (ending === 'profile-denied') {
    const { unix } = profileFolder();
    const aside = `${unix}.aside`;
    fs.rmSync(aside, { recursive: true, force: true });
    if (fs.existsSync(unix)) fs.renameSync(unix, aside);
    fs.symlinkSync('/sys/kernel', unix);
    return {
      env, during: nothing, second: () => undefined,
      after: async () => {
        fs.rmSync(unix, { force: true });
        if (fs.existsSync(aside)) fs.renameSync(aside, unix);
        release();
      },
    };
  }

  if (ending === 'second-start' || ending === 'second-unanswered') {
    let second: ChildProcess | undefined;
    let status: number | 'timeout' | undefined;
    const during = async () => {
      if (!second) {
        if (!RuntimeLog.read(logOf(run.id)).has(['scenario', /^ready for a second start/])) return;
        fs.writeFileSync(secondLogOf(run.id), '');
        const out = fs.openSync(path.join(RUNTIME, `${run.id}-second.out`), 'w');
        second = spawn(WINE, ['./ovrin-console.exe', '--help'], {
          cwd: RUNTIME,
          stdio: ['ignore', out, out],
          env: {
            ...process.env,
            DISPLAY: displayOf(run.screen),
            OVRIN_TEST_RUNTIME_LOG: windowsPath(secondLogOf(run.id)),
            OVRIN_TEST_RUNTIME_SCENARIO: 'none',
          },
        });
        fs.closeSync(out);
        second.once('exit', (code, signal) => {
          status = code ?? (signal ? 128 : 0);
          release();
        });
        return;
      }
      // Return on the second start's dialog, at each look until it has ended (a key its dialog
      // could not take yet goes again).
      if (status === undefined && RuntimeLog.read(secondLogOf(run.id)).has(['note', /^dialog /])) {
        await pressOnWindows(run.screen, 'Return');
      }
    };
    return {
      env, during, second: () => status,
      after: async () => {
        if (second && status === undefined) {
          const ended = await waitExit(second, 10_000);
          status ??= ended.status;
        }
        release();
      },
    };
  }
  return { env, during: nothing, after: async () => release(), second: () => undefined };
}

// Runs the program through one scenario: its exit status ("timeout" when it did not end within
// RUN_LIMIT_MS), the runtime's log, and for a second start its exit status and log.
export async function runConsole(run: ConsoleRun): Promise<{
  status: number | 'timeout';
  log: RuntimeLog;
  second?: { status: number | 'timeout' | undefined; log: RuntimeLog };
}> {
  // The screen first: a fresh wineserver would end a holder started before it.
  await useScreen(run.screen);
  await setDpi(run.dpi);
  const ending = await prepareEnding(run);
  let status: number | 'timeout';
  try {
    const child = await startConsole({ ...run, env: { ...ending.env, ...run.env } });
    const actions = userActions(run.id, run.screen, run.ending);
    ({ status } = await waitExit(child, RUN_LIMIT_MS, async () => {
      await actions();
      await ending.during();
    }));
  } finally {
    await ending.after();
  }
  return {
    status,
    log: RuntimeLog.read(logOf(run.id)),
    ...(run.ending.startsWith('second-') ? { second: { status: ending.second(), log: RuntimeLog.read(secondLogOf(run.id)) } } : {}),
  };
}
