// ovrin-console.exe with a real engine behind it: the test runtime in its Chromium mode
// (OVRIN_TEST_RUNTIME_CHROMIUM=<port>, shell/tests/win-runtime/chromium_view.h) makes every web
// view of the Windows host a page of Debian's headless Chromium, started here natively. The
// console's pages, scripts, service worker and security policy then run through the host's own
// request hook, scripts and bridge.
//
// The walk: ovrin-console.exe and ovrin-demo.exe under Wine; web/smoke/windows-smoke.mjs (the
// Windows smoke driver) attached to the same Chromium over the DevTools protocol drives and reads
// the window's page. http://ovrin.localhost is mapped by a host-resolver rule to a listener of
// ours standing for port 80: the walk passes only if it received nothing. The walk's web view
// answers as a runtime without ICoreWebView2_22 (",no22"): the host then keeps the service worker
// off. With _22 the worker would run and its fetches come through the hook, but the fetches of
// its script (the install and every update check, sent with "Service-Worker: script") are the
// browser's own: with Chrome 156, a Fetch.enable on the worker's or the page's target pauses none
// of them and one on the browser's own target only the first, so here they reach port 80. Whether
// the real runtime gives them to the hook is for the smoke run on Windows
// (shell/tests/win-runtime/probe-worker-script.mjs measures it again for another Chromium).
// Halfway through, the demo back end is stopped: the fleet shows the pages' own message and 重试,
// and once the demo runs again, 重试 brings the fleet back. (The offline page cannot come in the
// window: its documents come from the executable, never from the network.)
// A page's window.open comes to the host as NewWindowRequested on its web view: the walk opens a
// console page (600 x 400) and a session in popups and sends a mail address to the system's
// handler, and reads in the runtime's log that each popup loaded nothing before the host's set-up.
// The popups are opened without an opener, as the console does: the driver is a second DevTools
// client, and one that shares its opener's renderer would start as soon as the driver lets it.
// Chromium's local-network checks are off for the walk: a document answered through the
// interception has no address of its own, and Chromium would refuse its calls to the demo back
// end on 127.0.0.1. One run after the walk has them on and shows what the pages say then, and
// starts the console a second time while its window runs.
// The first part of the walk keeps the window's page after each check (the driver's
// --screenshots), as a run on a machine nobody watches uploads.
// Then the faults: a setting that is no port and a port nothing listens on (a clear log line, the
// start-up failure dialog, status 101), and Chromium exiting under a running window (the
// browser-process-exit path, ending in the dialog and 101 as the browser cannot come back).
import { execFile, spawn, type ChildProcess } from 'child_process';
import fs from 'fs';
import os from 'os';
import path from 'path';
import { promisify } from 'util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ARTIFACTS, ROOT, freePort } from '../../harness';
import { BACKEND_PORT } from '../../demo-harness';
import './matchers';
import { RuntimeLog, type Kind, type Pattern } from './stub-log';
import {
  RUNTIME,
  WINDOWS_BUILD,
  WINE,
  displayOf,
  logOf,
  needsTheWindowsSuite,
  pressOnWindows,
  runConsole,
  setDpi,
  startConsole,
  until,
  useScreen,
  userActions,
  waitExit,
  windowsPath,
} from './wine';

const exec = promisify(execFile);
const WEB = path.join(ROOT, 'web');
const ORIGIN = 'http://ovrin.localhost';

// The driver's checks this window can answer here, in the three parts of the walk: the back end
// goes away after the first and comes back after the second, before sign-out and the crashes
// that leave the window on the crash page. (The minimize/restore check needs the system's window
// helper; the driver's own port-80 watch is the listener's test below. This host's window goes to
// a remote page itself, so the remote-page check reads the bridge there and the session popup
// has a check of its own.)
const DRIVES = [
  {
    part: 'the back end up',
    only: 'all',
    seconds: 600,
    checks: [
      'every document carries its security policy',
      'sign-in with the demo account',
      'the fleet shows the devices and seats',
      'a device opens its detail panel',
      'a tag added in the detail panel filters the fleet to its device',
      'Ctrl-click on an in-app link stays in the window',
      'the sessions view lists the sessions',
      'settings show the signed-in account',
      'the bridge answers the top frame',
      'no security-policy violation on any page',
      'the bridge refuses a remote page',
      'an iframe gets no bridge answer, and the window leaves its links alone',
      'a console page a script opens shows in a popup whose bridge refuses it',
      'a session opens in a popup the bridge does not serve',
      'a mail address goes to the system handler, not into a window',
      'a renderer crash reloads the page',
    ],
  },
  {
    part: 'the back end away',
    only: 'outage',
    seconds: 120,
    checks: ['with the back end away, the fleet says the service cannot be reached and offers 重试'],
  },
  {
    part: 'the back end back',
    only: 'outage,page,window',
    seconds: 300,
    checks: [
      'once the back end is back, 重试 shows the fleet again',
      'signing out returns to the sign-in page, and the fleet asks for a sign-in again',
      'renderer crashes, three within 30 s, end on the crash page',
    ],
  },
] as const;

interface DriverResult {
  name: string;
  ok: boolean;
  detail: string;
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const pattern = (kind: Kind, source: string): Pattern => [kind, new RegExp(source)];

// Everything started here, stopped at the end: process groups of their own (Chromium and its
// helpers) and single processes.
const groups: ChildProcess[] = [];
const singles: ChildProcess[] = [];
const folders: string[] = [];
const work = () => path.join(RUNTIME, 'chromium-mode');
const shots = (n: number) => path.join(work(), `drive-${n}-screenshots`);

function signalGroup(child: ChildProcess, signal: NodeJS.Signals): void {
  try {
    process.kill(-child.pid!, signal);
  } catch {
    /* the group is gone already */
  }
}

async function stopAll(): Promise<void> {
  for (const g of groups.splice(0)) {
    signalGroup(g, 'SIGTERM');
    await waitExit(g, 5_000);
    signalGroup(g, 'SIGKILL'); // its helpers too
  }
  for (const p of singles.splice(0)) {
    p.kill();
    await waitExit(p, 5_000);
  }
  for (const f of folders.splice(0)) fs.rmSync(f, { recursive: true, force: true });
}

// Debian's Chromium, headless, in a process group of its own, with its DevTools endpoint on a
// free loopback port; undefined when it did not come up. "checks-on" leaves the local-network-
// access checks on, as the engine ships.
async function startChromium(name: string, port80: number, lna?: 'checks-on'): Promise<{ port?: number; chromium: ChildProcess }> {
  const profile = path.join(work(), `${name}-profile`);
  fs.rmSync(profile, { recursive: true, force: true });
  fs.mkdirSync(profile, { recursive: true });
  // Chromium's temporary files, its singleton socket among them, go into a folder of their own
  // directly in the run's temporary folder: a socket's path must stay under 108 bytes, which a
  // folder as deep as the profile's exceeds when make test runs the suite (Chromium then aborts
  // with "Socket path too long").
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'cdp.'));
  folders.push(tmp);
  const out = fs.openSync(path.join(work(), `${name}.out`), 'w');
  const chromium = spawn(
    '/usr/bin/chromium',
    [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
      ...(lna === 'checks-on' ? [] : ['--disable-features=LocalNetworkAccessChecks']),
      '--remote-debugging-address=127.0.0.1', '--remote-debugging-port=0',
      `--host-resolver-rules=MAP ovrin.localhost 127.0.0.1:${port80}`, 'about:blank',
    ],
    { detached: true, stdio: ['ignore', out, out], env: { ...process.env, TMPDIR: tmp } },
  );
  fs.closeSync(out);
  groups.push(chromium);
  const active = path.join(profile, 'DevToolsActivePort');
  let port: number | undefined;
  await until(() => {
    if (fs.existsSync(active)) port = Number(fs.readFileSync(active, 'utf8').split('\n')[0]) || undefined;
    return port !== undefined || chromium.exitCode !== null;
  }, 15_000);
  return { port, chromium };
}

// The listener standing for port 80 of http://ovrin.localhost (scripts/lib/port80-listener.py):
// what reaches it is written to file. Its port.
async function startPort80(file: string): Promise<number> {
  fs.writeFileSync(file, '');
  const listener = spawn('python3', [path.join(ROOT, 'scripts/lib/port80-listener.py'), file], { stdio: ['ignore', 'pipe', 'inherit'] });
  singles.push(listener);
  let port = 0;
  listener.stdout!.on('data', (d) => (port ||= Number(String(d).trim())));
  if (!(await until(() => port > 0 || listener.exitCode !== null, 5_000)) || !port) throw new Error('the port-80 listener did not start');
  return port;
}

function stopGroup(child: ChildProcess): Promise<unknown> {
  signalGroup(child, 'SIGTERM');
  return waitExit(child, 10_000);
}

// ovrin-demo.exe on the port the pages call; another suite's demo may hold it a moment longer.
async function startWindowsDemo(): Promise<ChildProcess | undefined> {
  const said = path.join(work(), 'demo.out');
  for (let attempt = 0; attempt < 60; attempt++) {
    const out = fs.openSync(said, 'w');
    const demo = spawn(WINE, [path.join(WINDOWS_BUILD, 'ovrin-demo.exe'), '--port', String(BACKEND_PORT), '--allow-origin', ORIGIN], {
      stdio: ['ignore', out, out],
    });
    fs.closeSync(out);
    singles.push(demo);
    await until(() => /listening on/.test(fs.readFileSync(said, 'utf8')) || demo.exitCode !== null, 30_000);
    if (demo.exitCode === null && /listening on/.test(fs.readFileSync(said, 'utf8'))) return demo;
    await waitExit(demo, 5_000);
    await new Promise((r) => setTimeout(r, 1_000)); // the port's holder is another suite's process: give it time
  }
  return undefined;
}

const tailOf = (file: string) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim().split('\n').slice(-2).join(' ') : '');

function keepLogs(): void {
  const kept = path.join(ARTIFACTS, 'windows-runtime');
  fs.mkdirSync(kept, { recursive: true });
  for (const f of fs.readdirSync(work())) {
    if (/\.(log|out)$/.test(f)) fs.copyFileSync(path.join(work(), f), path.join(kept, f));
  }
  for (const id of ['walk', 'gone', 'lna']) {
    if (fs.existsSync(logOf(id))) fs.copyFileSync(logOf(id), path.join(kept, `${id}.log`));
  }
}

describe('engine walk', () => {
  let port80Log = '';
  let demo: ChildProcess | undefined;
  let walk: { port?: number; chromium: ChildProcess };
  let console_: ChildProcess;
  const log = () => RuntimeLog.read(logOf('walk'));

  beforeAll(async () => {
    needsTheWindowsSuite();
    fs.mkdirSync(work(), { recursive: true });
    // The listener for port 80.
    port80Log = path.join(work(), 'port80.log');
    const port80 = await startPort80(port80Log);
    // The window's screen first: a fresh wineserver for it would take the demo's socket along.
    await useScreen('1920x1080');
    await setDpi(96);
    demo = await startWindowsDemo();
    walk = await startChromium('walk', port80);
    if (!walk.port) throw new Error(`Chromium did not open its DevTools endpoint (${tailOf(path.join(work(), 'walk.out'))})`);
    console_ = await startConsole({
      id: 'walk',
      scenario: 'none,no22',
      screen: '1920x1080',
      dpi: 96,
      env: { OVRIN_TEST_RUNTIME_CHROMIUM: String(walk.port) },
    });
    singles.push(console_);
    await until(() => console_.exitCode !== null || log().has(['event', /^SourceChanged same-document uri=http:\/\/ovrin\.localhost\/login\//]), 60_000);
  }, 240_000);
  afterAll(async () => {
    await stopAll();
    if (fs.existsSync(work())) keepLogs();
  }, 60_000);

  it(`ovrin-demo.exe listens on port ${BACKEND_PORT}`, () => {
    expect(demo, `ovrin-demo.exe did not start: ${tailOf(path.join(work(), 'demo.out'))}`).toBeDefined();
  });
  it('the runtime attached to Chromium', () => {
    expect(log()).toHaveEntry(['note', /^cdp connected port=/]);
  });
  it("the first document came through the host's request hook", () => {
    expect(log()).toHaveEntry(['event', /^WebResourceRequested uri=http:\/\/ovrin\.localhost\/index\.html context=1 /]);
    expect(log()).toHaveEntry(['note', /^cdp document http:\/\/ovrin\.localhost\/index\.html status=200/]);
  });
  it('the console shows its sign-in page', () => {
    expect(log()).toHaveEntry(/same-document uri=http:\/\/ovrin\.localhost\/login\//);
  });
  it('without ICoreWebView2_22 the host took its fallback filter', () => {
    expect(log()).toHaveEntry(['call', /^ICoreWebView2\.AddWebResourceRequestedFilter http:\/\/ovrin\.localhost\//]);
  });

  DRIVES.forEach((drive, n) => {
    describe(`the smoke driver, ${drive.part}`, () => {
      let results: DriverResult[] = [];
      beforeAll(async () => {
        if (drive.part === 'the back end away' && demo) {
          await stopProcessOf(demo);
          demo = undefined;
        }
        if (drive.part === 'the back end back') demo = await startWindowsDemo();
        const file = path.join(work(), `drive-${n}-results.json`);
        fs.rmSync(shots(n), { recursive: true, force: true });
        const said = await exec(
          'timeout',
          [String(drive.seconds), 'node', 'smoke/windows-smoke.mjs', '--cdp', `http://127.0.0.1:${walk.port}`, '--origin', ORIGIN,
            '--watch-port', '0', '--only', drive.only, '--grep', `^(${drive.checks.map(escape).join('|')})$`, '--results', file,
            ...(n === 0 ? ['--screenshots', shots(n)] : [])],
          { cwd: WEB, maxBuffer: 1 << 24 },
        ).then(
          (r) => r.stdout + r.stderr,
          (e: { stdout?: string; stderr?: string }) => `${e.stdout ?? ''}${e.stderr ?? ''}`,
        );
        fs.writeFileSync(path.join(work(), `drive-${n}-driver.out`), said);
        process.stdout.write(said.replace(/^/gm, '    '));
        if (!fs.existsSync(file) || fs.statSync(file).size === 0) throw new Error(`the smoke driver wrote no results:\n${said}`);
        results = JSON.parse(fs.readFileSync(file, 'utf8')) as DriverResult[];
      }, (drive.seconds + 120) * 1000);

      if (drive.part === 'the back end back') {
        it('ovrin-demo.exe starts again', () => {
          expect(demo, `ovrin-demo.exe did not start again: ${tailOf(path.join(work(), 'demo.out'))}`).toBeDefined();
        });
      }
      if (n === 0) {
        // One picture per check, "NN-<check>.png" (the crash check may leave no page to take),
        // each an image with a size.
        it("the driver keeps the window's page after each check (--screenshots)", async () => {
          const taken = fs.existsSync(shots(n)) ? fs.readdirSync(shots(n)).filter((f) => /^[0-9][0-9]-.*\.png$/.test(f)) : [];
          expect(taken.length, `${taken.length} screenshots for ${results.length} checks`).toBeGreaterThanOrEqual(results.length - 1);
          expect(taken.length, `${taken.length} screenshots for ${results.length} checks`).toBeLessThanOrEqual(results.length);
          const pngs = fs.existsSync(shots(n)) ? fs.readdirSync(shots(n)).filter((f) => f.endsWith('.png')) : [];
          const notImages: string[] = [];
          for (const f of pngs) {
            const { stdout } = await exec('file', ['-b', path.join(shots(n), f)]);
            if (!/^PNG image data, [1-9]/.test(stdout)) notImages.push(`${f}: ${stdout.trim()}`);
          }
          expect(notImages, 'screenshots that are no images').toEqual([]);
        });
      }
      for (const name of drive.checks) {
        it(name, () => {
          const result = results.find((r) => r.name === name);
          expect(result, `the driver has no result for "${name}"`).toBeDefined();
          expect(result!.ok, result!.detail.replace(/\s+/g, ' ')).toBe(true);
        });
      }
    });
  });

  // The popups the driver opened, as the runtime saw them: each a page target of its own,
  // raised as NewWindowRequested and paused until the host's deferral completed. The console's
  // page came through the hook the host added after put_NewWindow; the mail address never loaded.
  it("a console page a script opened came in the host's popup, through the hook it set after put_NewWindow", () => {
    const opened = 'http://ovrin\\.localhost/devices/[?]opened-by=script';
    expect(log()).toHaveEntriesInOrder([
      pattern('note', `^cdp popup target=.* uri=${opened} size=600x400$`),
      pattern('event', `^NewWindowRequested uri=${opened} `),
      pattern('call', '^ICoreWebView2NewWindowRequestedEventArgs\\.put_NewWindow'),
      pattern('call', '^ICoreWebView2\\.add_WebResourceRequested'),
      pattern('call', '^ICoreWebView2Deferral\\.Complete \\(NewWindowRequested\\)'),
      pattern('note', `^new-window into-host-view uri=${opened} hook=yes bridge=yes`),
      pattern('note', "^cdp popup target=.* is the host.s web view"),
      pattern('event', `^WebResourceRequested uri=${opened} context=1 `),
      pattern('note', `^cdp document ${opened} status=200`),
    ]);
  });
  it("the session's popup is the host's own web view, its session page loaded in it", () => {
    const session = 'http://127\\.0\\.0\\.1:[0-9]+/remote-session[?]';
    expect(log()).toHaveEntriesInOrder([
      pattern('note', `^cdp popup target=.* uri=${session}`),
      pattern('event', `^NewWindowRequested uri=${session}`),
      pattern('call', '^ICoreWebView2NewWindowRequestedEventArgs\\.put_NewWindow'),
      pattern('note', `^new-window into-host-view uri=${session}.* hook=yes`),
      pattern('note', '^cdp popup target=.* is the host.s web view'),
      pattern('event', `^NavigationStarting uri=${session}`),
      pattern('note', `^cdp document ${session}`),
    ]);
  });
  it("a mail address went to the system's handler; its popup target was closed unloaded", () => {
    expect(log()).toHaveEntriesInOrder([
      pattern('note', '^cdp popup target=.* uri=mailto:ops@example\\.com'),
      pattern('event', '^NewWindowRequested uri=mailto:ops@example\\.com'),
      pattern('call', '^ICoreWebView2NewWindowRequestedEventArgs\\.put_Handled TRUE'),
      pattern('note', '^new-window handled uri=mailto:ops@example\\.com'),
      pattern('note', '^cdp popup target=.* closed \\(handled by the host\\)'),
    ]);
    expect(log()).not.toHaveEntry(/cdp document mailto:/);
  });
  it('the listener for http://ovrin.localhost:80 received nothing', () => {
    expect(fs.readFileSync(port80Log, 'utf8').split('\n').filter(Boolean).slice(0, 5)).toEqual([]);
  });
  it('the renderer crash reached the host as ProcessFailed', () => {
    expect(log()).toHaveEntry(['event', /^ProcessFailed kind=1 /]);
  });
  it('closing the window ends the program with status 0', async () => {
    const { status } = await waitExit(console_, 30_000, () => pressOnWindows('1920x1080', 'alt+F4'));
    expect(status).toBe(0);
  }, 60_000);
});

async function stopProcessOf(child: ChildProcess): Promise<void> {
  child.kill();
  await waitExit(child, 10_000);
}

// The local-network-access check on, as Chromium and WebView2 ship it. The pages' documents come
// through the request hook and have no address of their own, so the engine counts them as public
// and refuses their calls to the demo back end on 127.0.0.1 (a loopback address; an on-premises
// node on a private address alike; a public HTTPS back end is not concerned). The pages can only
// say that the service cannot be reached; the smoke driver names the cause. Then, in the same
// window, a second start of the console.
describe('local network access checked', () => {
  let lna: { port?: number; chromium: ChildProcess };
  let console_: ChildProcess;
  const log = () => RuntimeLog.read(logOf('lna'));
  // What a user sees of the window's page (web/smoke/page-state.mjs): {"pages":N,"url":..,"email":..}
  const state = (...more: string[]) =>
    exec('timeout', ['60', 'node', 'smoke/page-state.mjs', '--cdp', `http://127.0.0.1:${lna.port}`, '--origin', ORIGIN, ...more], { cwd: WEB })
      .then((r) => r.stdout.trim(), (e: { stdout?: string; stderr?: string }) => `${e.stdout ?? ''}${e.stderr ?? ''}`.trim());

  beforeAll(async () => {
    needsTheWindowsSuite();
    fs.mkdirSync(work(), { recursive: true });
    await useScreen('1920x1080');
    await setDpi(96);
    // The demo back end the sign-in calls, on 127.0.0.1: what the check refuses.
    expect(await startWindowsDemo(), `ovrin-demo.exe did not start: ${tailOf(path.join(work(), 'demo.out'))}`).toBeDefined();
    lna = await startChromium('lna', await startPort80(path.join(work(), 'port80-lna.log')), 'checks-on');
    if (!lna.port) throw new Error(`Chromium did not open its DevTools endpoint (${tailOf(path.join(work(), 'lna.out'))})`);
    console_ = await startConsole({
      id: 'lna', scenario: 'none,no22', screen: '1920x1080', dpi: 96, env: { OVRIN_TEST_RUNTIME_CHROMIUM: String(lna.port) },
    });
    singles.push(console_);
    await until(() => console_.exitCode !== null || log().has(['event', /^SourceChanged same-document uri=http:\/\/ovrin\.localhost\/login\//]), 60_000);
  }, 120_000);
  afterAll(async () => {
    await stopAll();
    if (fs.existsSync(work())) keepLogs();
  }, 60_000);

  it('local network access checked: the sign-in says "无法连接服务，请稍后重试" and the smoke driver names the block', async () => {
    await exec('timeout', ['60', 'node', 'smoke/page-state.mjs', '--cdp', `http://127.0.0.1:${lna.port}`, '--origin', ORIGIN,
      '--deny-local-network', 'yes'], { cwd: WEB }).catch((e: { stdout?: string; stderr?: string }) => {
      throw new Error(`the permission could not be set: ${`${e.stdout ?? ''}${e.stderr ?? ''}`.trim().split('\n').pop()}`);
    });
    const file = path.join(work(), 'lna-results.json');
    const said = await exec('timeout', ['120', 'node', 'smoke/windows-smoke.mjs', '--cdp', `http://127.0.0.1:${lna.port}`, '--origin', ORIGIN,
      '--watch-port', '0', '--only', 'page', '--grep', '^sign-in with', '--results', file], { cwd: WEB, maxBuffer: 1 << 24 })
      .then((r) => r.stdout + r.stderr, (e: { stdout?: string; stderr?: string }) => `${e.stdout ?? ''}${e.stderr ?? ''}`);
    fs.writeFileSync(path.join(work(), 'lna-driver.out'), said);
    const [result] = fs.existsSync(file) && fs.statSync(file).size > 0 ? (JSON.parse(fs.readFileSync(file, 'utf8')) as DriverResult[]) : [];
    const detail = result && !result.ok ? result.detail : '';
    expect(detail, `the driver's sign-in result is "${detail || 'a pass, or none'}"`).toMatch(
      /^local network access blocked: the sign-in says "无法连接服务，请稍后重试"/,
    );
  }, 240_000);

  // A second start while this console runs: the page as the user left it (its address and what
  // was typed), one page of the origin, and the second start ends with 0 without an environment
  // of its own.
  it('engine: a second start ends with 0 and opens nothing; the running window keeps its page and typed text', async () => {
    const before = await state('--type', 'second-start@ovrin.example');
    const secondLog = path.join(work(), 'lna-second.log');
    fs.writeFileSync(secondLog, '');
    const out = fs.openSync(`${secondLog}.out`, 'w');
    const second = spawn(WINE, ['./ovrin-console.exe', '--help'], {
      cwd: RUNTIME,
      stdio: ['ignore', out, out],
      env: { ...process.env, DISPLAY: displayOf('1920x1080'), OVRIN_TEST_RUNTIME_LOG: windowsPath(secondLog), OVRIN_TEST_RUNTIME_CHROMIUM: String(lna.port) },
    });
    fs.closeSync(out);
    singles.push(second);
    const { status } = await waitExit(second, 30_000);
    const after = await state();
    expect(status, 'the second start\'s exit status').toBe(0);
    expect(RuntimeLog.read(secondLog)).not.toHaveEntry(['call', /^CreateCoreWebView2Environment/]);
    expect(before, 'the page before the second start').toMatch(/"pages":1,.*"email":"second-start@ovrin\.example"/);
    expect(after, 'the page after the second start').toBe(before);
  }, 120_000);

  it('local network access checked: closing the window ends the program with status 0', async () => {
    const { status } = await waitExit(console_, 30_000, () => pressOnWindows('1920x1080', 'alt+F4'));
    expect(status).toBe(0);
  }, 60_000);
});

describe('Chromium mode refused', () => {
  beforeAll(() => needsTheWindowsSuite());

  const cases = [
    { what: 'a setting that is no port', value: async () => 'not-a-port', line: (v: string) => `cdp refused: OVRIN_TEST_RUNTIME_CHROMIUM="${v}" is not a port` },
    {
      what: 'a port nothing listens on',
      value: async () => String(await freePort()),
      line: (v: string) => `cdp refused: cannot reach a Chromium DevTools endpoint on 127.0.0.1:${v}`,
    },
  ];
  for (const c of cases) {
    it(`Chromium mode with OVRIN_TEST_RUNTIME_CHROMIUM set to ${c.what}: a log line says so, the start-up dialog, status 101`, async () => {
      const value = await c.value();
      const id = `cdp-bad-port-${value.replace(/[^a-z0-9]/g, '-')}`;
      const { status, log } = await runConsole({
        id, scenario: 'none', screen: '1920x1080', dpi: 96, ending: 'runtime', env: { OVRIN_TEST_RUNTIME_CHROMIUM: value },
      });
      expect(log).toHaveEntry(['note', new RegExp(`^${escape(c.line(value))}`)]);
      expect(log).toHaveEntry(['note', /^dialog /]);
      expect(status).toBe(101);
    }, 60_000);
  }
});

describe('Chromium exits under a running window', () => {
  it('the browser-process-exit path: a new environment tried, the dialog, status 101', async () => {
    needsTheWindowsSuite();
    fs.mkdirSync(work(), { recursive: true });
    try {
      const gone = await startChromium('gone', await startPort80(path.join(work(), 'port80-gone.log')));
      expect(gone.port, 'Chromium for the exit run did not open its DevTools endpoint').toBeDefined();
      const child = await startConsole({ id: 'gone', scenario: 'none', screen: '1920x1080', dpi: 96, env: { OVRIN_TEST_RUNTIME_CHROMIUM: String(gone.port) } });
      singles.push(child);
      const log = () => RuntimeLog.read(logOf('gone'));
      await until(() => child.exitCode !== null || log().has(/same-document uri=http:\/\/ovrin\.localhost\/login\//), 60_000);
      await stopGroup(gone.chromium);
      const { status } = await waitExit(child, 40_000, userActions('gone', '1920x1080', 'runtime'));
      expect(log()).toHaveEntry(['note', /^cdp connection closed/]);
      expect(log()).toHaveEntry(['event', /^ProcessFailed kind=0 /]);
      expect(log()).toHaveEntry(/CreateCoreWebView2EnvironmentWithOptions #2/);
      expect(log()).toHaveEntry(['note', /^dialog /]);
      expect(status).toBe(101);
    } finally {
      await stopAll();
      if (fs.existsSync(work())) keepLogs();
    }
  }, 180_000);
});
