// `make run` with a display: the console opens in its window with the demo back end behind it.
// Closing the window, or Ctrl-C in the terminal, ends it quietly: nothing after the block that
// says how to stop, the demo back end gone, and no failure reported by the script.
import { execFile, spawn, type ChildProcess } from 'child_process';
import { promisify } from 'util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BUILD, ROOT, settings } from '../harness';
import { WINDOW_TITLE, homeEnv, makeHome, removeHome, startDisplay, waitFor, type Display } from './desktop-harness';

const DEMO_ORIGIN = new URL(settings.authBaseUrl).origin;
const reachable = (url: string) =>
  fetch(url).then(
    (r) => r.status,
    () => 0,
  );

let display: Display;
beforeAll(async () => {
  display = await startDisplay();
});
afterAll(async () => {
  await display?.stop();
});

describe('make run with a display', () => {
  it.each<{ how: string; stop: (run: ChildProcess) => Promise<unknown>; ends: { code: number | null; signal: NodeJS.Signals | null } }>([
    {
      how: 'the window is closed',
      stop: () => promisify(execFile)('wmctrl', ['-c', WINDOW_TITLE], { env: { ...process.env, ...display.env } as NodeJS.ProcessEnv }),
      ends: { code: 0, signal: null },
    },
    // make passes the terminal's SIGINT on to itself once its recipe has ended; the recipe's own
    // status shows in what make prints, which is nothing.
    { how: 'Ctrl-C reaches the foreground job', stop: async (run) => process.kill(-run.pid!, 'SIGINT'), ends: { code: null, signal: 'SIGINT' } },
  ])('ends quietly when $how', async ({ stop, ends }) => {
    const home = makeHome();
    const env = { ...homeEnv(home), ...display.env } as NodeJS.ProcessEnv;
    env.XDG_STATE_HOME = `${home}/.local/state`;
    // A process group of its own, as a terminal's foreground job.
    const run = spawn('make', ['run', `BUILD_DIR=${BUILD}`], { cwd: ROOT, env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    let out = '';
    run.stdout!.on('data', (d) => (out += d));
    run.stderr!.on('data', (d) => (out += d));
    const exited = new Promise<{ code: number | null; signal: NodeJS.Signals | null }>((resolve) =>
      run.once('exit', (code, signal) => resolve({ code, signal })),
    );
    try {
      await waitFor(() => /Stop: +close the window.*\n/.test(out), { timeout: 240_000, what: 'the block of make run' });
      await waitFor(
        () =>
          promisify(execFile)('xdotool', ['search', '--onlyvisible', '--name', `^${WINDOW_TITLE}$`], { env: { ...process.env, ...display.env } as NodeJS.ProcessEnv }).then(
            () => true,
            () => false,
          ),
        { timeout: 30_000, what: 'the console window' },
      );
      expect(await reachable(`${DEMO_ORIGIN}/`)).toBe(200);
      const before = out.length;
      await stop(run);
      expect(await exited).toEqual(ends);
      expect(out.slice(before).trim(), out).toBe('');
      expect(await reachable(`${DEMO_ORIGIN}/`)).toBe(0);
    } finally {
      if (run.exitCode === null && run.signalCode === null) {
        process.kill(-run.pid!, 'SIGTERM');
        await exited;
      }
      removeHome(home);
    }
  }, 300_000);
});
