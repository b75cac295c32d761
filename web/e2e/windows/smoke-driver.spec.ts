// The browser half of the Windows smoke run (smoke/windows-smoke.mjs) as far as this machine can
// run it: its page checks, through connectOverCDP as on Windows, against Debian's Chromium
// showing the pages from ovrin-serve.exe with ovrin-demo.exe behind them, both under Wine. The
// window checks (bridge, Ctrl-click, focus, crash) need the WebView2 window and run only on a
// real Windows machine. Run by the Windows suite, which names the commands that start the two
// executables under Wine in OVRIN_WINDOWS_SERVE and OVRIN_WINDOWS_DEMO.
import { spawn, type ChildProcess } from 'child_process';
import fs from 'fs';
import http from 'http';
import path from 'path';
import { chromium as playwright } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startListening, stopProcess, tempDir, type Running } from '../harness';
import { BACKEND_PORT, DEMO_START_TIMEOUT } from '../demo-harness';
import { CHECKS } from '../../smoke/windows-smoke.mjs';

const serveCommand = process.env.OVRIN_WINDOWS_SERVE;
const demoCommand = process.env.OVRIN_WINDOWS_DEMO;
const driver = path.resolve(__dirname, '../../smoke/windows-smoke.mjs');

interface Result {
  name: string;
  kind: string;
  ok: boolean;
  detail: string;
}

/** Starts the demo on the port the pages were built for, waiting while another run holds it. */
async function startDemoExe(allowOrigin: string): Promise<Running> {
  const deadline = Date.now() + 120_000;
  for (;;) {
    try {
      return await startListening(demoCommand!, ['--port', String(BACKEND_PORT), '--allow-origin', allowOrigin]);
    } catch (e) {
      if (!/cannot listen/.test(String(e)) || Date.now() > deadline) throw e;
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
}

/** Debian's Chromium with the DevTools protocol on a free loopback port, showing url. */
async function startChromiumWithDebugging(url: string): Promise<{ cdp: string; child: ChildProcess; profile: string }> {
  const profile = tempDir('ovrin-smoke-chromium-');
  const child = spawn(
    '/usr/bin/chromium',
    [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--user-data-dir=${profile}`,
      '--remote-debugging-address=127.0.0.1',
      '--remote-debugging-port=0',
      url,
    ],
    // Its temporary files go with the profile folder, which the suite removes. A process group
    // of its own, so that the teardown can end its helper processes too.
    { stdio: 'ignore', env: { ...process.env, TMPDIR: profile }, detached: true },
  );
  const portFile = path.join(profile, 'DevToolsActivePort');
  for (let i = 0; i < 150 && !fs.existsSync(portFile); i++) await new Promise((r) => setTimeout(r, 100));
  const port = fs.readFileSync(portFile, 'utf8').split('\n')[0];
  return { cdp: `http://127.0.0.1:${port}`, child, profile };
}

/** Ends a process group started with `detached: true` and waits until none of it is left. */
async function stopGroup(child: ChildProcess): Promise<void> {
  const alive = () => {
    try {
      process.kill(-child.pid!, 0);
      return true;
    } catch {
      return false;
    }
  };
  const signal = (name: NodeJS.Signals) => {
    try {
      process.kill(-child.pid!, name);
    } catch {
      // already gone
    }
  };
  signal('SIGTERM');
  for (let i = 0; i < 50 && alive(); i++) await new Promise((r) => setTimeout(r, 100));
  signal('SIGKILL');
  for (let i = 0; i < 50 && alive(); i++) await new Promise((r) => setTimeout(r, 100));
  await stopProcess(child);
}

/** Runs the driver; its exit status, its printed lines and the results it wrote. */
function runDriver(args: string[]): Promise<{ status: number | null; output: string; results: Result[] }> {
  const resultsFile = path.join(tempDir('ovrin-smoke-results-'), 'results.json');
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [driver, ...args, '--results', resultsFile], { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    child.on('exit', (status) => {
      const results = fs.existsSync(resultsFile) ? (JSON.parse(fs.readFileSync(resultsFile, 'utf8')) as Result[]) : [];
      fs.rmSync(path.dirname(resultsFile), { recursive: true, force: true });
      resolve({ status, output, results });
    });
  });
}

describe('the Windows smoke driver, its page checks against ovrin-serve.exe and ovrin-demo.exe', () => {
  let serve: Running;
  let demo: Running;
  let chromium: { cdp: string; child: ChildProcess; profile: string };

  beforeAll(async () => {
    if (!serveCommand || !demoCommand) throw new Error('run this through scripts/suites/55-windows.sh (OVRIN_WINDOWS_SERVE, OVRIN_WINDOWS_DEMO)');
    serve = await startListening(serveCommand, ['--port', '0']);
    demo = await startDemoExe(serve.origin);
    chromium = await startChromiumWithDebugging(`${serve.origin}/`);
  }, DEMO_START_TIMEOUT);
  afterAll(async () => {
    // The demo first: it holds the back-end port the next suite's demo needs.
    await demo?.stop();
    await serve?.stop();
    if (chromium) {
      // The browser's helper processes can go on writing into the profile after the browser
      // itself has exited, so the whole group is ended, and waited for, before the removal.
      await stopGroup(chromium.child);
      fs.rmSync(chromium.profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    }
  }, 60_000);

  // A document the browser already holds is revalidated, and the 304 repeats only the validators
  // (as ovrin-serve answers): the check must read the policy the document runs under, not the
  // raw 304. A server of the test answers that way, with no service worker in between.
  it('the policy check reads a revalidated document\'s policy, not the bare 304', async () => {
    const policy =
      "default-src 'none'; connect-src 'self'; img-src 'self'; style-src 'self'; " +
      "script-src 'self' 'sha256-AAAA'; font-src 'self'; frame-src 'none'";
    const revalidated: string[] = [];
    const server = http.createServer((req, res) => {
      const tag = `"${req.url}"`;
      if (req.headers['if-none-match'] === tag) {
        revalidated.push(req.url ?? '');
        res.writeHead(304, { ETag: tag, 'Cache-Control': 'no-cache' }).end();
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/html', 'Content-Security-Policy': policy, ETag: tag, 'Cache-Control': 'no-cache' });
      res.end('<!doctype html><title>held</title><p>held</p>');
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
    const origin = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
    const browser = await playwright.connectOverCDP(chromium.cdp);
    const page = await browser.contexts()[0].newPage();
    try {
      await page.goto(`${origin}/login/`);
      const run = await runDriver(['--cdp', chromium.cdp, '--origin', origin, '--only', 'page', '--watch-port', '0', '--grep', 'carries its security policy']);
      expect(revalidated, 'the fixture never answered with a 304').toContain('/login/');
      expect(run.results.map((r) => [r.name, r.ok]), run.output).toEqual([['every document carries its security policy', true]]);
    } finally {
      await page.close();
      await browser.close();
      server.close();
    }
  }, 180_000);

  it('a wrong password fails the sign-in check and the run, and the table goes on', async () => {
    const run = await runDriver([
      ...['--cdp', chromium.cdp, '--origin', serve.origin, '--only', 'page', '--watch-port', '0', '--password', 'not-it'],
      ...['--grep', 'policy|^sign-in'],
    ]);
    expect(run.status, run.output).toBe(1);
    const signIn = run.results.find((r) => r.name === 'sign-in with the demo account');
    expect(signIn?.ok, run.output).toBe(false);
    expect(signIn?.detail).toContain('邮箱或密码错误');
    expect(run.results.find((r) => r.name === 'every document carries its security policy')?.ok, run.output).toBe(true);
    // The check after the failed one still ran.
    expect(run.results.map((r) => [r.name, r.ok])).toEqual([
      ['every document carries its security policy', true],
      ['sign-in with the demo account', false],
      ['no security-policy violation on any page', true],
    ]);
    expect(run.output).toMatch(/^\d+ passed, [1-9]\d* failed$/m);
  }, 180_000);

  it('every page check passes over the DevTools protocol, and the browser stays up for its owner', async () => {
    const run = await runDriver(['--cdp', chromium.cdp, '--origin', serve.origin, '--only', 'page', '--watch-port', '0']);
    expect(run.results.filter((r) => !r.ok), run.output).toEqual([]);
    expect(run.results.map((r) => r.name)).toEqual(CHECKS.filter((c) => c.kind === 'page').map((c) => c.name));
    expect(run.output).toContain(`${run.results.length} passed, 0 failed`);
    expect(run.status).toBe(0);
    expect(chromium.child.exitCode).toBeNull();
  }, 180_000);

  // The outage pair runs only when named: whoever runs it takes the back end away before the
  // first check and brings it back before the second. With the back end still there, the first
  // must fail: it would otherwise pass whatever the pages show.
  it('the outage checks: the fleet\'s message while the back end is away, 重试 once it is back', async () => {
    const outage = (grep: string) =>
      runDriver(['--cdp', chromium.cdp, '--origin', serve.origin, '--only', 'outage', '--watch-port', '0', '--grep', grep]);
    const signIn = await runDriver(['--cdp', chromium.cdp, '--origin', serve.origin, '--only', 'page', '--watch-port', '0', '--grep', '^sign-in with']);
    expect(signIn.results.map((r) => r.ok), signIn.output).toEqual([true]);

    const withBackEnd = await outage('back end away');
    expect(withBackEnd.results.map((r) => r.ok), withBackEnd.output).toEqual([false]);
    expect(withBackEnd.results[0].detail).toMatch(/^no "无法连接服务，请稍后重试" on screen/);

    await demo.stop();
    const away = await outage('back end away');
    expect(away.results.map((r) => [r.name, r.ok]), away.output).toEqual([
      ['with the back end away, the fleet says the service cannot be reached and offers 重试', true],
    ]);
    demo = await startDemoExe(serve.origin);
    const back = await outage('back end is back');
    expect(back.results.map((r) => [r.name, r.ok]), back.output).toEqual([['once the back end is back, 重试 shows the fleet again', true]]);
    expect(back.status).toBe(0);
  }, 240_000);

  // Chromium has none of the window's own behaviour, so the window checks that need it must fail
  // there: a Ctrl-click opens a tab, no bridge answers, nothing reloads a crashed page. (Last:
  // the crash leaves this browser without a page.)
  it('the window checks fail in a plain browser, which lacks what they look for', async () => {
    const run = await runDriver([
      ...['--cdp', chromium.cdp, '--origin', serve.origin, '--only', 'window', '--watch-port', '0'],
      ...['--grep', 'Ctrl-click|answers the top frame|a renderer crash reloads'],
    ]);
    expect(run.results.map((r) => [r.name, r.ok]), run.output).toEqual([
      ['Ctrl-click on an in-app link stays in the window', false],
      ['the bridge answers the top frame', false],
      ['a renderer crash reloads the page', false],
    ]);
    expect(run.status).toBe(1);
  }, 180_000);
});
