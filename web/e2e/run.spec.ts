// `make run` as a new user meets it without a display: a short line per build stage, then one
// block with the one address to open, the demo account and how to stop; Ctrl-C stops both
// servers quietly, while a server that stops by itself is reported. And a failing stage: the
// end of its log and the log's path.
import { spawn, spawnSync, type ChildProcess } from 'child_process';
import fs from 'fs';
import path from 'path';
import { afterAll, describe, expect, it } from 'vitest';
import { BUILD, ROOT, settings, tempDir } from './harness';

const SERVE_ADDRESS = `http://127.0.0.1:${settings.servePort}/`;
const DEMO_ORIGIN = new URL(settings.authBaseUrl).origin;

/**
 * Ends with the output so far once `done` has held for it for a moment (so the lines printed
 * together with the one awaited are in), or fails after `ms`.
 */
function outputUntil(child: ChildProcess, done: (out: string) => boolean, ms: number): Promise<string> {
  return new Promise((resolve, reject) => {
    let out = '';
    let settled = false;
    const timer = setTimeout(() => reject(new Error(`no end of output in ${ms} ms:\n${out}`)), ms);
    const take = (d: Buffer) => {
      out += d;
      if (!settled && done(out)) {
        settled = true;
        clearTimeout(timer);
        setTimeout(() => resolve(out), 1000);
      }
    };
    child.stdout!.on('data', take);
    child.stderr!.on('data', take);
    child.once('exit', (code) => {
      if (settled) return;
      clearTimeout(timer);
      reject(new Error(`make run ended with ${code} before its block:\n${out}`));
    });
  });
}

const reachable = (url: string) =>
  fetch(url).then(
    (r) => r.status,
    () => 0,
  );

/** The processes below `pid` (children, their children, …), from /proc. */
function descendants(pid: number): Array<{ pid: number; exe: string }> {
  const parentOf = new Map<number, number>();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parentOf.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const found: Array<{ pid: number; exe: string }> = [];
  for (const [child] of parentOf) {
    for (let p = parentOf.get(child); p !== undefined && p > 1; p = parentOf.get(p)) {
      if (p !== pid) continue;
      let exe = '';
      try {
        exe = fs.readlinkSync(`/proc/${child}/exe`);
      } catch {
        // gone meanwhile
      }
      found.push({ pid: child, exe });
      break;
    }
  }
  return found;
}

describe('make run without a display', () => {
  const state = tempDir('ovrin-run-state-');
  let run: ChildProcess | undefined;
  afterAll(async () => {
    if (run?.pid !== undefined && run.exitCode === null && run.signalCode === null) {
      const exited = new Promise<void>((resolve) => run!.once('exit', () => resolve()));
      process.kill(-run.pid, 'SIGTERM');
      await exited;
    }
    fs.rmSync(state, { recursive: true, force: true });
  });

  /** Starts `make run` as a user's shell would and waits for its block; the output so far. */
  async function startRun(): Promise<{ child: ChildProcess; out: () => string; block: string }> {
    // A user's shell: no display, and not inside another make (which would make this one print
    // its "Entering directory" lines).
    const env: NodeJS.ProcessEnv = { ...process.env, XDG_STATE_HOME: state };
    for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'MAKELEVEL', 'MAKEFLAGS', 'MFLAGS']) delete env[name];
    // A process group of its own, as a terminal's foreground job, so Ctrl-C can go to all of it.
    const child = spawn('make', ['run', `BUILD_DIR=${BUILD}`], { cwd: ROOT, env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    run = child;
    let all = '';
    child.stdout!.on('data', (d) => (all += d));
    child.stderr!.on('data', (d) => (all += d));
    // Up to the line that says how to stop. A first build of a fresh checkout is not this
    // test's business: the suites run after `make build`, so the stages have little to do.
    const block = await outputUntil(child, (o) => /Ctrl-C.*\n/.test(o), 240_000);
    return { child, out: () => all, block };
  }

  /** How the process ended: its exit code, or the signal that ended it. */
  const ended = (child: ChildProcess) =>
    new Promise<{ code: number | null; signal: NodeJS.Signals | null }>((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) resolve({ code: child.exitCode, signal: child.signalCode });
      else child.once('exit', (code, signal) => resolve({ code, signal }));
    });

  it('builds quietly, prints one address to open, the account and how to stop; Ctrl-C stops both, quietly', async () => {
    const { child, out: all, block: out } = await startRun();

    // One address, the serve origin's, and it serves the console.
    const addresses = new Set(out.match(/https?:\/\/[^\s)]+/g));
    expect([...addresses]).toEqual([SERVE_ADDRESS]);
    expect(out).toContain(`\n    ${SERVE_ADDRESS}\n`);
    const page = await fetch(SERVE_ADDRESS);
    expect(page.status).toBe(200);
    expect(page.headers.get('content-type')).toMatch(/^text\/html/);
    // The demo back end runs behind it, though its address is not printed.
    expect(await reachable(`${DEMO_ORIGIN}/`)).toBe(200);

    // Quiet: one line per build stage and nothing of make's or CMake's own.
    const lines = out.split('\n').filter((l) => l.trim() !== '');
    expect(lines.filter((l) => /^\[\d\/3\] .+ … done \(\d+s\)$/.test(l)), out).toHaveLength(3);
    expect(out).not.toMatch(/Entering directory|Leaving directory|\[ *\d+%\]|Built target/);
    expect(lines.length, out).toBeLessThanOrEqual(14);

    expect(out).toContain('邮箱 demo@ovrin.example');
    expect(out).toContain('密码 ovrin-demo');
    expect(out).toMatch(/Stop: +Ctrl-C/);

    // Ctrl-C reaches the whole foreground job: both servers stop, and so does make, with
    // nothing more to say than the line break after the terminal's "^C". make itself ends by
    // the SIGINT it was sent (it passes the signal on to itself once its recipe is done); the
    // recipe ends with status 0, or make would print "*** [run] Error N".
    const before = all().length;
    process.kill(-child.pid!, 'SIGINT');
    const end = await ended(child);
    run = undefined;
    expect(end.code === 0 || end.signal === 'SIGINT', JSON.stringify(end)).toBe(true);
    expect(all().slice(before).trim(), all()).toBe('');
    expect(await reachable(SERVE_ADDRESS)).toBe(0);
    expect(await reachable(`${DEMO_ORIGIN}/`)).toBe(0);
  }, 300_000);

  it('reports a server that stops by itself, with its log, and fails', async () => {
    const { child, out } = await startRun();
    const demo = descendants(child.pid!).find((p) => p.exe === path.join(BUILD, 'ovrin-demo'));
    expect(demo, JSON.stringify(descendants(child.pid!))).toBeDefined();
    process.kill(demo!.pid, 'SIGKILL');
    const end = await ended(child);
    run = undefined;
    expect(end).toEqual({ code: 2, signal: null });
    expect(out()).toContain('run: a server stopped unexpectedly; its log:');
    expect(out()).toMatch(/\*\*\* \[[^\]]*run\] Error 1/);
    // The other server went with it.
    expect(await reachable(SERVE_ADDRESS)).toBe(0);
  }, 300_000);
});

describe('a build stage of make run', () => {
  const stage = (log: string, command: string) =>
    spawnSync('bash', ['-c', `source scripts/lib/stage.sh; stage 2/3 "console pages" "$0" bash -c "$1"`, log, command], {
      cwd: ROOT,
      encoding: 'utf8',
    });

  it('prints one line when it works, and the end of its log and the log path when it fails', () => {
    const dir = tempDir('ovrin-stage-');
    try {
      const log = path.join(dir, 'logs', 'stage.log');
      const ok = stage(log, 'echo lots of build output; echo more');
      expect(ok.status).toBe(0);
      expect(ok.stdout).toMatch(/^\[2\/3\] console pages … done \(\d+s\)\n$/);
      expect(fs.readFileSync(log, 'utf8')).toBe('lots of build output\nmore\n');

      const failed = stage(log, 'echo compiling; echo "error: the detail that matters" >&2; exit 3');
      expect(failed.status).toBe(3);
      expect(failed.stdout).toContain('[2/3] console pages … FAILED (exit 3)');
      expect(failed.stdout).toContain('error: the detail that matters');
      expect(failed.stdout).toContain(`the full log: ${log}`);
      expect(fs.readFileSync(log, 'utf8')).toContain('compiling');
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
