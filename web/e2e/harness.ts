// Shared set-up for the end-to-end suites: start the project's own executables on loopback,
// launch Debian's Chromium through playwright-core, and collect content-security-policy
// violations. Every process started here is stopped by the returned stop().
import { spawn, type ChildProcess } from 'child_process';
import fs from 'fs';
import net from 'net';
import os from 'os';
import path from 'path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';

export const ROOT = path.resolve(__dirname, '..', '..');
export const BUILD = process.env.OVRIN_BUILD_DIR ?? path.join(ROOT, 'build');
export const ARTIFACTS = process.env.OVRIN_ARTIFACTS ?? path.join(ROOT, 'test-artifacts');
// eslint-disable-next-line @typescript-eslint/no-var-requires
export const settings = require('../../config/load-settings').loadSettings();

export interface Running {
  origin: string;
  process: ChildProcess;
  stop(): Promise<void>;
}

/** Starts a program that prints "... http://127.0.0.1:PORT" on its first stdout line and waits for it. */
export function startListening(exe: string, args: string[], env: NodeJS.ProcessEnv = process.env): Promise<Running> {
  return new Promise((resolve, reject) => {
    const child = spawn(exe, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const timer = setTimeout(() => fail(new Error(`${path.basename(exe)} did not start in 15 s: ${out}${err}`)), 15_000);
    function fail(e: Error) {
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(e);
    }
    child.stderr!.on('data', (d) => (err += d));
    child.stdout!.on('data', (d) => {
      out += d;
      const m = /(http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ origin: m[1], process: child, stop: () => stopProcess(child) });
      }
    });
    child.on('exit', (code) => fail(new Error(`${path.basename(exe)} exited with ${code}: ${out}${err}`)));
  });
}

export function stopProcess(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const t = setTimeout(() => child.kill('SIGKILL'), 5_000);
    child.once('exit', () => {
      clearTimeout(t);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

/** ovrin-serve on a free loopback port: exactly the bytes and headers the desktop window gets. */
export function startServe(port = 0): Promise<Running> {
  return startListening(path.join(BUILD, 'ovrin-serve'), ['--port', String(port)]);
}

/** A fresh, empty Chromium profile directory. */
export function tempDir(prefix: string): string {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

/**
 * Debian's Chromium, headless, with the flags this closed network needs. `popupBlocking` keeps
 * the browser's own popup blocker on, as in a user's browser: Playwright turns it off by default,
 * so a window opened without a live click would otherwise always open.
 */
export async function launchBrowser(extraArgs: string[] = [], env?: NodeJS.ProcessEnv, options: { popupBlocking?: boolean } = {}): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    ...(env ? { env } : {}),
    ...(options.popupBlocking ? { ignoreDefaultArgs: ['--disable-popup-blocking'] } : {}),
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  });
}

export interface ServeAndBrowser {
  /** ovrin-serve, started before the first test. */
  readonly serve: Running;
  /** The address ovrin-serve answers on, "http://127.0.0.1:PORT". */
  readonly origin: string;
  /** Debian's Chromium, launched before the first test. */
  readonly browser: Browser;
  /** A new context of the shared browser; every one is closed after the last test. */
  newContext(options?: Parameters<Browser['newContext']>[0]): Promise<BrowserContext>;
}

/**
 * The set-up the browser suites share: ovrin-serve and Chromium started before the tests of the
 * enclosing file or describe block, and the contexts, the browser and the server stopped after
 * them, whatever failed. Call it at the top of the file or block, before hooks that use it.
 */
export function useServeAndBrowser(
  options: {
    browserArgs?: string[];
    /** The browser's environment, when not this process's. */
    browserEnv?: () => NodeJS.ProcessEnv;
    /** The browser blocks popups that no live click opened (see launchBrowser). */
    popupBlocking?: boolean;
  } = {},
): ServeAndBrowser {
  let serve: Running | undefined;
  let browser: Browser | undefined;
  const contexts: BrowserContext[] = [];
  beforeAll(async () => {
    serve = await startServe();
    browser = await launchBrowser(options.browserArgs, options.browserEnv?.(), { popupBlocking: options.popupBlocking });
  });
  afterAll(async () => {
    for (const context of contexts.splice(0)) await context.close().catch(() => undefined);
    await browser?.close();
    await serve?.stop();
  });
  const ready = <T>(value: T | undefined, what: string): T => {
    if (value === undefined) throw new Error(`${what} is not running: use it inside a test or a later hook`);
    return value;
  };
  return {
    get serve() {
      return ready(serve, 'ovrin-serve');
    },
    get origin() {
      return ready(serve, 'ovrin-serve').origin;
    },
    get browser() {
      return ready(browser, 'the browser');
    },
    async newContext(options) {
      const context = await ready(browser, 'the browser').newContext(options);
      contexts.push(context);
      return context;
    },
  };
}

/**
 * Records every content-security-policy violation a page reports, from the page itself
 * (securitypolicyviolation events) and from the console, for every page of the context.
 */
export function watchCsp(context: BrowserContext): string[] {
  const violations: string[] = [];
  const hook = (page: Page) => {
    page.on('console', (msg) => {
      const text = msg.text();
      if (/Content Security Policy/i.test(text)) violations.push(text);
    });
  };
  context.pages().forEach(hook);
  context.on('page', hook);
  void context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`Content Security Policy violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  return violations;
}

export function artifact(name: string): string {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return path.join(ARTIFACTS, name);
}

/**
 * Resolves once the page shows its final state: every finite animation of the document (the
 * cards' fade-up, the panel's slide-in; CSS or scripted) has finished, including any that a
 * finishing one starts, and two animation frames have passed, so that style and paint have
 * caught up. Endless animations (a skeleton's pulse, a spinner) are not waited for. Colours,
 * boxes and pixels read after this are the ones a person sees once the page is still, on any
 * machine: a fixed pause is too short on a slow one and a heading already there says nothing
 * about the cards' opacity.
 */
export async function animationsFinished(page: Page): Promise<void> {
  await page.evaluate(async () => {
    for (let round = 0; round < 20; round++) {
      const running = document.getAnimations().filter((a) => {
        if (a.playState === 'finished' || a.playState === 'idle') return false;
        const timing = a.effect?.getComputedTiming();
        return Number.isFinite(timing?.endTime ?? Infinity);
      });
      if (!running.length) break;
      // A cancelled animation rejects `finished`: it is over all the same.
      await Promise.all(running.map((a) => a.finished.catch(() => undefined)));
    }
    await new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
  });
}

/**
 * Two animation frames: whatever an input event just caused (a state change, a re-render, a
 * scroll) has been applied and painted. The barrier for checks that something did not happen.
 */
export const nextFrames = (page: Page): Promise<void> =>
  page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));

// A loopback port nothing listens on at this moment (the system picks it; a program started
// next can take it).
export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as net.AddressInfo;
      server.close(() => resolve(port));
    });
  });
}
