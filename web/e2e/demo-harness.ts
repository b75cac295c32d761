// The demo back end for the end-to-end suites: start build/ovrin-demo, change its faults while
// it runs, and read the record of every request it received.
//
// The pages are built against the demo profile's back-end URL, so a walk that lets the pages
// talk to the real back end (to prove CORS and the headers on the wire) needs the demo back end
// on that very port. Several people may run suites on this machine at once; when the port is
// taken, startDemo waits for it to come free instead of failing at once.
import fs from 'fs';
import path from 'path';
import type { Page } from 'playwright-core';
import { beforeAll, afterAll } from 'vitest';
import { BUILD, settings, startListening, tempDir, type Running } from './harness';

export const DEMO = path.join(BUILD, 'ovrin-demo');
export const DEMO_EMAIL = 'demo@ovrin.example';
export const DEMO_PASSWORD = 'ovrin-demo';

/** Signs in with the demo account on the sign-in page the page shows, and waits for the fleet's address. */
export async function submitDemoSignIn(page: Page): Promise<void> {
  await page.getByLabel('邮箱').fill(DEMO_EMAIL);
  await page.getByLabel('密码').fill(DEMO_PASSWORD);
  await page.getByRole('button', { name: '登 录' }).click();
  await page.waitForURL(/\/devices\/?$/);
}

/** Time for a beforeAll hook that starts the demo back end on its configured port. */
export const DEMO_START_TIMEOUT = 180_000;

/** The port of the back-end URL the pages were built with. */
export const BACKEND_PORT = Number(new URL(settings.authBaseUrl).port);

/** One line of the request record, as ovrin-demo writes it. */
export interface RecordedRequest {
  method: string;
  /** The request target exactly as received: raw path and query. */
  target: string;
  /** The raw path without the query. */
  path: string;
  origin: string | null;
  authorization: string | null;
  /** The body as received, with a sign-in password replaced by "[redacted]". */
  body: string;
  status: number;
}

/** The fault set of POST /__demo/faults; the body replaces the whole set, so {} lifts everything. */
export interface Faults {
  fail?: string[];
  status?: { code: number; path: string }[];
  delay_ms?: number;
}

export interface Demo extends Running {
  recordFile: string;
  /** Every request received so far, in order. */
  records(): RecordedRequest[];
  setFaults(faults: Faults): Promise<void>;
}

export interface DemoOptions {
  /** 0 for a free port; the configured back-end port by default. */
  port?: number;
  /** Origins allowed besides the defaults (the desktop origin and the configured serve port). */
  allowOrigins?: string[];
  /** Further arguments, e.g. ['--fail', 'seats']. */
  args?: string[];
  /** How long to wait for a taken port to come free (default 120 s; give the hook that much time). */
  portWaitMs?: number;
  /**
   * The folder given as XDG_STATE_HOME, where the demo keeps the secret its tokens are signed
   * with; the same folder makes a restarted demo accept the tokens of the one before. By default
   * a fresh one, removed by stop(), so no run writes into the user's own state folder.
   */
  stateDir?: string;
}

export async function startDemo(options: DemoOptions = {}): Promise<Demo> {
  const recordFile = path.join(tempDir('ovrin-demo-record-'), 'requests.jsonl');
  const ownState = options.stateDir === undefined ? path.join(path.dirname(recordFile), 'state') : null;
  const env = { ...process.env, XDG_STATE_HOME: options.stateDir ?? ownState! };
  const args = ['--record', recordFile];
  if (options.port !== undefined) args.push('--port', String(options.port));
  for (const origin of options.allowOrigins ?? []) args.push('--allow-origin', origin);
  args.push(...(options.args ?? []));

  const deadline = Date.now() + (options.portWaitMs ?? 120_000);
  let running: Running;
  for (;;) {
    try {
      running = await startListening(DEMO, args, env);
      break;
    } catch (e) {
      if (!/cannot listen/.test(String(e)) || Date.now() > deadline) throw e;
      await new Promise((r) => setTimeout(r, 500));
    }
  }

  return {
    ...running,
    recordFile,
    records() {
      if (!fs.existsSync(recordFile)) return [];
      return fs
        .readFileSync(recordFile, 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((line) => JSON.parse(line) as RecordedRequest);
    },
    async setFaults(faults: Faults) {
      const answer = await fetch(`${running.origin}/__demo/faults`, { method: 'POST', body: JSON.stringify(faults) });
      if (!answer.ok) throw new Error(`ovrin-demo refused the faults ${JSON.stringify(faults)}: ${answer.status} ${await answer.text()}`);
    },
    async stop() {
      await running.stop();
      // OVRIN_KEEP_TMP=1 keeps what the demo recorded, for debugging.
      if (process.env.OVRIN_KEEP_TMP !== '1') fs.rmSync(path.dirname(recordFile), { recursive: true, force: true });
    },
  };
}

/**
 * The demo back end for one test file or describe block: started before its tests with the
 * options `options()` gives then (an origin known only once the suite's server runs, say), and
 * stopped after them. The object stands for the running demo from the first test on.
 */
export function useDemo(options: () => DemoOptions = () => ({})): Demo {
  let demo: Demo | undefined;
  beforeAll(async () => {
    demo = await startDemo(options());
  }, DEMO_START_TIMEOUT);
  afterAll(async () => {
    await demo?.stop();
  });
  const running = (): Demo => {
    if (!demo) throw new Error('the demo back end is not running: use it inside a test');
    return demo;
  };
  return {
    get origin() {
      return running().origin;
    },
    get process() {
      return running().process;
    },
    get recordFile() {
      return running().recordFile;
    },
    stop: () => running().stop(),
    records: () => running().records(),
    setFaults: (faults) => running().setFaults(faults),
  };
}
