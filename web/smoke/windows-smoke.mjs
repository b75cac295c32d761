// @ts-check
// The browser half of the Windows smoke run (packaging/windows/smoke/windows-smoke.ps1): drives
// the console's own window, reached over the DevTools protocol of its WebView2 runtime, through
// one table of checks, and writes each result.
//
//   node smoke/windows-smoke.mjs --cdp http://127.0.0.1:9333 [--origin http://ovrin.localhost]
//        [--results FILE] [--window-helper window.ps1] [--watch-port 80] [--only page[,window,outage]]
//        [--email E --password P] [--grep REGEX] [--screenshots DIR]
//
// The checks marked "window" need the desktop window itself (its script bridge, link handling,
// focus, crash recovery); the ones marked "page" hold for any browser showing the pages, which
// is how the Linux test suite runs this same file against Chromium with `--only page`. The ones
// marked "outage" run only when named in --only: whoever runs them stops the back end before
// the first and starts it again before the second.
// It prints one line per check and "N passed, N failed"; the exit status is 1 when any failed.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

/** @typedef {import('playwright-core').Page} Page */
/** @typedef {import('playwright-core').Browser} Browser */
/** @typedef {{ name: string, kind: 'page' | 'window' | 'outage', run: (s: Smoke) => Promise<string | void> }} Check */
/** @typedef {{ name: string, kind: string, ok: boolean, detail: string }} Result */

/** @param {string[]} argv */
export function parseArgs(argv) {
  /** @type {Record<string, string>} */
  const out = {
    origin: 'http://ovrin.localhost',
    email: 'demo@ovrin.example',
    password: 'ovrin-demo',
    'watch-port': '80',
    only: 'all',
  };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i];
    if (!key.startsWith('--') || argv[i + 1] === undefined) throw new Error(`unexpected argument ${key}`);
    out[key.slice(2)] = argv[i + 1];
  }
  if (!out.cdp) throw new Error('--cdp http://127.0.0.1:PORT is required');
  const unknown = out.only.split(',').filter((k) => !['all', 'page', 'window', 'outage'].includes(k));
  if (unknown.length) throw new Error(`--only takes all or a list of page, window and outage, not ${unknown.join(', ')}`);
  return out;
}

/** Fails the check with a message. @param {unknown} cond @param {string} message @returns {asserts cond} */
function check(cond, message) {
  if (!cond) throw new Error(message);
}

/** Polls fn until it returns a truthy value or the time runs out; returns the last value. */
async function poll(/** @type {() => Promise<any>} */ fn, timeout = 15_000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
    } catch (e) {
      last = undefined;
    }
    if (last || Date.now() > end) return last;
    await new Promise((r) => setTimeout(r, 200));
  }
}

/** A loopback HTTP server that records every request; `pages` answers some paths with HTML. */
function recordingServer(/** @type {number} */ port, /** @type {Record<string, string>} */ pages = {}) {
  /** @type {string[]} */
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(`${req.method} ${req.headers.host ?? ''}${req.url}`);
    const body = pages[req.url ?? ''];
    res.writeHead(body ? 200 : 404, { 'content-type': 'text/html; charset=utf-8' });
    res.end(body ?? 'not here');
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve({ server, seen, port: /** @type {any} */ (server.address()).port }));
  });
}

/** What the checks share: the connection, the window's page, what was observed. */
class Smoke {
  /** @param {Record<string, string>} args @param {Browser} browser */
  constructor(args, browser) {
    this.args = args;
    this.origin = args.origin.replace(/\/$/, '');
    this.browser = browser;
    /** @type {string[]} */
    this.violations = [];
    /** @type {{ seen: string[], port: number, server: http.Server } | null} */
    this.port80 = null;
    this.port80Error = '';
    /** @type {{ seen: string[], port: number, server: http.Server } | null} */
    this.remote = null;
    /** What the engine said of requests its local-network-access check refused. @type {string[]} */
    this.localNetworkBlocks = [];
  }

  /** The window's page showing the local origin (it may be replaced after a crash). */
  async page() {
    /** @type {Page | null} */
    const found = await poll(async () => {
      for (const context of this.browser.contexts()) {
        for (const p of context.pages()) if (p.url().startsWith(this.origin)) return p;
      }
      return null;
    }, 30_000);
    check(found, `no page of ${this.origin} in the window (pages: ${this.allUrls().join(', ') || 'none'})`);
    if (!this.watched.has(found)) {
      this.watched.add(found);
      found.setDefaultTimeout(15_000);
      found.on('console', (m) => {
        if (/Content Security Policy/i.test(m.text())) this.violations.push(m.text());
        if (LOCAL_NETWORK_BLOCK.test(m.text())) this.localNetworkBlocks.push(m.text());
      });
      found.on('requestfailed', (r) => {
        const reason = r.failure()?.errorText ?? '';
        if (LOCAL_NETWORK_BLOCK.test(reason)) this.localNetworkBlocks.push(`${r.url()}: ${reason}`);
      });
    }
    return found;
  }

  /** Connects afresh: Playwright keeps treating a page as crashed even after its reload. */
  async reconnect() {
    await this.browser.close().catch(() => {});
    this.browser = await chromium.connectOverCDP(this.args.cdp);
    this.watched = new Set();
    await watchViolations(this.browser);
  }

  /**
   * The page at an address matching re, once one shows it: a popup. (Waiting for the context's
   * next page would take whatever page comes first: a window's runtime may make a blank one of
   * its own for the popup before the popup's contents arrive.)
   * @param {RegExp} re
   */
  async pageAt(re) {
    /** @type {Page | null} */
    const found = await poll(async () => {
      for (const context of this.browser.contexts()) {
        for (const p of context.pages()) if (re.test(p.url())) return p;
      }
      return null;
    }, 20_000);
    check(found, `no window shows ${re} (pages: ${this.allUrls().join(', ') || 'none'})`);
    return found;
  }

  allUrls() {
    return this.browser.contexts().flatMap((c) => c.pages().map((p) => p.url()));
  }

  /** @type {Set<Page>} */
  watched = new Set();

  /** Runs the window helper (a PowerShell script beside the .ps1 driver) with an action. */
  windowAction(/** @type {string} */ action) {
    const helper = this.args['window-helper'];
    check(helper, 'no --window-helper given: the window cannot be minimized and restored from here');
    return new Promise((resolve, reject) => {
      const child = spawn('powershell.exe', ['-NoProfile', '-ExecutionPolicy', 'Bypass', '-File', helper, '-Action', action], {
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      let output = '';
      child.stdout.on('data', (d) => (output += d));
      child.stderr.on('data', (d) => (output += d));
      child.on('error', reject);
      child.on('exit', (code) => (code === 0 ? resolve(output) : reject(new Error(`window helper ${action}: ${output.trim()}`))));
    });
  }

  /**
   * Ctrl-clicks an in-app link added to a frame; true when something before the probe's own
   * listener (the window's link handling) took the click. The probe then cancels it either way.
   */
  static async ctrlClickTaken(/** @type {import('playwright-core').Frame} */ frame, /** @type {string} */ origin) {
    return frame.evaluate(
      (href) =>
        new Promise((resolve) => {
          const a = document.createElement('a');
          a.href = href;
          a.textContent = 'probe';
          document.body.append(a);
          window.addEventListener(
            'click',
            (e) => {
              const taken = e.defaultPrevented;
              e.preventDefault();
              a.remove();
              resolve(taken);
            },
            { once: true },
          );
          a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true, button: 0 }));
        }),
      `${origin}/devices/#smoke-probe`,
    );
  }

  /** Calls the bridge from a frame; resolves to {ok, value|error}, or 'no bridge', or 'no answer'. */
  static async invoke(/** @type {import('playwright-core').Frame} */ frame, /** @type {string} */ command) {
    return frame.evaluate(async (cmd) => {
      const bridge = /** @type {any} */ (window).__OVRIN_INTERNALS__;
      if (!bridge || typeof bridge.invoke !== 'function') return 'no bridge';
      const answer = bridge.invoke(cmd, {}).then(
        (/** @type {unknown} */ value) => ({ ok: true, value }),
        (/** @type {unknown} */ error) => ({ ok: false, error: String(error) }),
      );
      const timeout = new Promise((r) => setTimeout(() => r('no answer'), 5000));
      return Promise.race([answer, timeout]);
    }, command);
  }
}

/** The seven directives every document's policy carries. */
const DIRECTIVES = ['default-src', 'connect-src', 'img-src', 'style-src', 'script-src', 'font-src', 'frame-src'];

const cards = (/** @type {Page} */ page) => page.locator('[data-device-card]:visible');

/** What the pages say when the back end cannot be reached at all. */
const NO_CONNECTION = '无法连接服务，请稍后重试';

/**
 * How the engine reports a call refused by its local-network-access check (a page whose
 * document came through the window's request hook, calling a back end on a loopback or private
 * address): the console's message and the failed request's reason.
 */
const LOCAL_NETWORK_BLOCK = /address space|local.network.access|LOCAL_NETWORK_ACCESS|private.network/i;

/** The table: run in this order, each one independent of the others' outcome where it can be. */
/** @type {Check[]} */
export const CHECKS = [
  {
    name: 'the page has keyboard focus after start-up',
    kind: 'window',
    run: async (s) => {
      const page = await s.page();
      const focused = await poll(() => page.evaluate(() => document.hasFocus()), 5000);
      check(focused, 'document.hasFocus() is false: typing would go nowhere until a click');
    },
  },
  {
    name: 'every document carries its security policy',
    kind: 'page',
    run: async (s) => {
      const page = await s.page();
      /** @type {string[]} */
      const found = [];
      for (const route of ['/login/', '/devices/', '/offline.html']) {
        const response = await page.goto(`${s.origin}${route}`);
        check(response, `no answer for ${route}`);
        // The headers the document runs under. Not the raw answer's: when the browser held the
        // document, its revalidation is answered with a 304 that repeats only the validators
        // (as ovrin-serve does), and the document keeps the stored copy's policy.
        const policy = response.headers()['content-security-policy'] ?? '';
        const directives = policy.split(';').map((d) => d.trim().split(/\s+/)[0]);
        const missing = DIRECTIVES.filter((d) => !directives.includes(d));
        check(missing.length === 0, `${route}: the policy lacks ${missing.join(', ')}: "${policy}"`);
        check(/script-src [^;]*'sha256-/.test(policy), `${route}: no script hashes in the policy "${policy}"`);
        found.push(route);
      }
      return `policy on ${found.join(', ')}`;
    },
  },
  {
    name: 'sign-in with the demo account',
    kind: 'page',
    run: async (s) => {
      const page = await s.page();
      await page.goto(`${s.origin}/login/`);
      await page.getByLabel('邮箱').fill(s.args.email);
      await page.getByLabel('密码').fill(s.args.password);
      // Counted before the click: the engine may report its block before the click's own call
      // has returned here.
      const blocksBefore = s.localNetworkBlocks.length;
      await page.getByRole('button', { name: '登 录' }).click();
      const arrived = await poll(async () => /\/devices\/?$/.test(page.url()), 20_000);
      const form = arrived ? '' : await page.locator('form').first().innerText().catch(() => '');
      // The engine refused the call to the back end before it left the machine: say so by name,
      // since the page can only say that the service cannot be reached.
      const blocked = s.localNetworkBlocks.slice(blocksBefore);
      check(arrived || !blocked.length || !form.includes(NO_CONNECTION),
        `local network access blocked: the sign-in says "${NO_CONNECTION}"; the engine: ${blocked[0]}`);
      check(arrived, `still at ${page.url()}: ${form.replace(/\s+/g, ' ')}`);
    },
  },
  {
    name: 'the fleet shows the devices and seats',
    kind: 'page',
    run: async (s) => {
      const page = await s.page();
      const n = await poll(async () => (await page.locator('[data-skeleton="card"]').count()) === 0 && (await cards(page).count()), 20_000);
      check(n > 0, 'no device card on screen');
      const seats = await page.locator('section[aria-label="付费席位"]').innerText();
      return `${n} cards; 付费席位 ${seats.replace(/\s+/g, ' ')}`;
    },
  },
  {
    name: 'a device opens its detail panel',
    kind: 'page',
    run: async (s) => {
      const page = await s.page();
      await cards(page).first().click();
      const dialog = page.getByRole('dialog');
      check(await poll(() => dialog.isVisible(), 10_000), 'no panel on screen');
      const text = await dialog.innerText();
      await dialog.getByRole('button', { name: '关闭' }).click();
      check(await poll(async () => (await dialog.count()) === 0, 10_000), 'the panel did not close');
      return text.split('\n')[0];
    },
  },
  {
    name: 'a tag added in the detail panel filters the fleet to its device',
    kind: 'page',
    run: async (s) => {
      const page = await s.page();
      if (!/\/devices\/?$/.test(page.url())) await page.goto(`${s.origin}/devices/`);
      const total = await poll(async () => cards(page).count(), 20_000);
      check(total > 1, `${total} device cards: too few to see a filter`);
      // A tag of this run's own, so that only the one device carries it; taken off again at the end.
      const tag = `smoke-${Date.now().toString(36)}`;
      const card = cards(page).first();
      const device = (await card.innerText()).split('\n')[0].trim();
      await card.click();
      const dialog = page.getByRole('dialog');
      check(await poll(() => dialog.isVisible(), 10_000), 'no panel on screen');
      await dialog.getByPlaceholder('加标签').fill(tag);
      await dialog.getByRole('button', { name: '添加', exact: true }).click();
      check(await poll(() => dialog.getByText(`# ${tag}`).isVisible(), 10_000), `the panel does not show "# ${tag}"`);
      await dialog.getByRole('button', { name: '关闭' }).click();
      check(await poll(async () => (await dialog.count()) === 0, 10_000), 'the panel did not close');
      const row = page.getByRole('group', { name: '标签筛选' });
      await row.getByRole('button', { name: `# ${tag}`, exact: true }).click();
      // (A card shows only its first four tags, so the device is known by its name.)
      const only = async () => ((await cards(page).count()) === 1 ? (await cards(page).first().innerText()).split('\n')[0].trim() : '');
      const shown = await poll(async () => (await only()) === device, 10_000);
      const left = shown ? '' : `${await cards(page).count()} cards (${await only()})`;
      await row.getByRole('button', { name: '全部', exact: true }).click();
      await card.click();
      await dialog.getByRole('button', { name: `移除标签 ${tag}` }).click();
      await dialog.getByRole('button', { name: '关闭' }).click();
      check(shown, `filtered by "# ${tag}", the fleet shows ${left}, not ${device} alone`);
      return `${tag} on ${device}, 1 of ${total} cards`;
    },
  },
  {
    name: 'Ctrl-click on an in-app link stays in the window',
    kind: 'window',
    run: async (s) => {
      const page = await s.page();
      const before = s.allUrls().length;
      const link = page.getByRole('link', { name: '远程会话' }).first();
      await link.click({ modifiers: ['Control'] });
      const arrived = await poll(async () => /\/sessions\/?$/.test(page.url()), 10_000);
      await page.waitForTimeout(2000); // time for a browser the host might have started
      check(arrived, `the window stayed at ${page.url()}`);
      check(s.allUrls().length === before, `a new window opened: ${s.allUrls().join(', ')}`);
      check(!s.port80 || s.port80.seen.length === 0, `the system browser asked 127.0.0.1:80: ${s.port80?.seen.join(', ')}`);
    },
  },
  {
    name: 'the sessions view lists the sessions',
    kind: 'page',
    run: async (s) => {
      const page = await s.page();
      if (!/\/sessions\/?$/.test(page.url())) await page.getByRole('link', { name: '远程会话' }).first().click();
      const text = await poll(async () => {
        const t = await page.locator('main').innerText();
        return /ses-|注塑机/.test(t) && t;
      }, 20_000);
      check(text, `no session on screen at ${page.url()}`);
    },
  },
  {
    name: 'settings show the signed-in account',
    kind: 'page',
    run: async (s) => {
      const page = await s.page();
      await page.getByRole('link', { name: '设置' }).first().click();
      const shown = await poll(async () => (await page.locator('main').innerText()).includes(s.args.email), 20_000);
      check(shown, `the account ${s.args.email} is not on the settings page`);
    },
  },
  {
    name: 'the bridge answers the top frame',
    kind: 'window',
    run: async (s) => {
      const page = await s.page();
      const answer = await Smoke.invoke(page.mainFrame(), 'plugin:app|version');
      check(typeof answer === 'object' && answer.ok, `plugin:app|version answered ${JSON.stringify(answer)}`);
      return `version ${answer.value}`;
    },
  },
  {
    name: 'the page has focus again after the window is minimized and restored',
    kind: 'window',
    run: async (s) => {
      const page = await s.page();
      await s.windowAction('minimize');
      const hidden = await poll(() => page.evaluate(() => document.visibilityState === 'hidden'), 5000);
      await s.windowAction('restore');
      const focused = await poll(() => page.evaluate(() => document.hasFocus() && document.visibilityState === 'visible'), 5000);
      check(focused, 'after restoring, document.hasFocus() is false');
      check(hidden, 'while minimized the page stayed visible (the web view was not hidden)');
    },
  },
  {
    name: 'no security-policy violation on any page',
    kind: 'page',
    run: async (s) => {
      const page = await s.page();
      const reported = await page.evaluate(() => /** @type {any} */ (window).__smokeViolations ?? []);
      const all = [...s.violations, ...reported];
      check(all.length === 0, all.join(' | '));
    },
  },
  {
    name: 'the bridge refuses a remote page',
    kind: 'window',
    run: async (s) => {
      check(s.remote, 'no remote page server');
      const page = await s.page();
      const remoteUrl = `http://127.0.0.1:${s.remote.port}/remote.html`;
      await page.goto(remoteUrl, { timeout: 10_000 }).catch(() => null);
      /** @type {Page | null} */
      let target = page.url() === remoteUrl ? page : null;
      let where = 'the window navigated to a remote page';
      if (!target) {
        // The window keeps remote pages out of its own view; the one way a remote page gets
        // into a web view is a session's popup, which shows the VIP node's session page.
        where = 'a session popup';
        await page.goto(`${s.origin}/devices/`);
        await cards(page).filter({ hasText: '注塑机 PLC-01' }).first().click(); // online in the demo fleet
        const popup = page.context().waitForEvent('page', { timeout: 15_000 }).catch(() => null);
        await page.getByRole('dialog').getByRole('button', { name: '远程桌面' }).click();
        target = await popup;
        check(target, 'neither a remote page in the window nor a session popup could be opened');
        await target.waitForLoadState();
      }
      const answer = await Smoke.invoke(target.mainFrame(), 'plugin:app|version');
      if (target !== page) await target.close().catch(() => {});
      else await page.goto(`${s.origin}/devices/`);
      check(answer === 'no bridge' || (typeof answer === 'object' && !answer.ok), `${where} got ${JSON.stringify(answer)}`);
      return `${where}: ${JSON.stringify(answer)}`;
    },
  },
  {
    name: 'an iframe gets no bridge answer, and the window leaves its links alone',
    kind: 'window',
    run: async (s) => {
      const page = await s.page();
      await page.goto(`${s.origin}/devices/`);
      // A frame of the console's own origin inside its own page: only the frame rule refuses it.
      await page.evaluate(() => {
        const frame = document.createElement('iframe');
        frame.srcdoc = '<p>frame</p>';
        frame.id = 'smoke-frame';
        document.body.append(frame);
      });
      /** @type {import('playwright-core').Frame | undefined} */
      const frame = await poll(async () => page.frames().find((f) => f !== page.mainFrame()), 10_000);
      check(frame, 'no frame loaded');
      await frame.waitForLoadState();
      const answer = await Smoke.invoke(frame, 'plugin:app|version');
      // Nor does the window take the frame's links: a Ctrl-click on an in-app link there is left
      // to the frame. The top document's is taken, which shows the probe can see it at all.
      const inFrame = await Smoke.ctrlClickTaken(frame, s.origin);
      const inTop = await Smoke.ctrlClickTaken(page.mainFrame(), s.origin);
      await page.reload();
      const faults = [
        answer === 'no bridge' || (typeof answer === 'object' && !answer.ok) ? '' : `the frame got ${JSON.stringify(answer)}`,
        inTop ? '' : 'the window did not take a Ctrl-click in its top document either: the probe sees nothing',
        inFrame ? 'the window took a Ctrl-click on a link in the frame' : '',
      ].filter(Boolean);
      check(faults.length === 0, faults.join('; '));
      return `${JSON.stringify(answer)}; links left to the frame`;
    },
  },
  {
    name: 'a console page a script opens shows in a popup whose bridge refuses it',
    kind: 'window',
    run: async (s) => {
      const page = await s.page();
      await page.goto(`${s.origin}/devices/`);
      await poll(async () => (await cards(page).count()) > 0, 20_000);
      // As the console opens its session windows: without an opener; with a size, which the
      // popup's window takes. The query marks the popup's own document in the window's logs.
      await page.evaluate(() => void window.open('/devices/?opened-by=script', '_blank', 'noopener,width=600,height=400'));
      const popup = await s.pageAt(/\/devices\/\?opened-by=script$/);
      try {
        await popup.waitForLoadState();
        const n = await poll(async () => (await cards(popup).count()) > 0 && cards(popup).count(), 20_000);
        const shown = n ? '' : await popup.locator('body').innerText().catch(() => '');
        check(n, `the popup at ${popup.url()} shows no device card: ${shown.replace(/\s+/g, ' ').slice(0, 200)}`);
        const size = await popup.evaluate(() => `${innerWidth}x${innerHeight}`);
        check(size === '600x400', `the popup's page is ${size}, not the 600x400 it asked for`);
        // The window's bridge is in the popup and its calls reach the host, which grants a
        // popup nothing: a refusal, where a popup set up too late would have no bridge at all.
        const answer = await Smoke.invoke(popup.mainFrame(), 'plugin:app|version');
        check(typeof answer === 'object' && !answer.ok && /not allowed/.test(answer.error), `the popup's bridge answered ${JSON.stringify(answer)}`);
        return `${popup.url()}: ${n} cards, bridge ${JSON.stringify(answer)}`;
      } finally {
        await popup.close().catch(() => {});
      }
    },
  },
  {
    name: 'a session opens in a popup the bridge does not serve',
    kind: 'window',
    run: async (s) => {
      const page = await s.page();
      await page.goto(`${s.origin}/devices/`);
      await cards(page).filter({ hasText: '注塑机 PLC-01' }).first().click(); // online in the demo fleet
      const dialog = page.getByRole('dialog');
      await dialog.getByRole('button', { name: '远程桌面' }).click();
      const popup = await s.pageAt(/\/remote-session\?/);
      await dialog.getByRole('button', { name: '关闭' }).click().catch(() => {});
      try {
        await popup.waitForLoadState();
        const text = await poll(async () => {
          const t = await popup.locator('main').innerText();
          return /注塑机 PLC-01/.test(t) && /远程桌面/.test(t) && t;
        }, 15_000);
        check(text, `the popup at ${popup.url()} does not show the session of 注塑机 PLC-01`);
        const answer = await Smoke.invoke(popup.mainFrame(), 'plugin:app|version');
        check(answer === 'no bridge' || (typeof answer === 'object' && !answer.ok), `the session popup got ${JSON.stringify(answer)}`);
        return `${popup.url()}: ${JSON.stringify(answer)}`;
      } finally {
        await popup.close().catch(() => {});
      }
    },
  },
  {
    name: 'a mail address goes to the system handler, not into a window',
    kind: 'window',
    run: async (s) => {
      const page = await s.page();
      const before = s.allUrls();
      const where = page.url();
      // With an opener: window.open waits for the new window, so a window the host refused
      // must still let it return.
      await page.evaluate(() => void window.open('mailto:ops@example.com', '_blank'));
      await page.waitForTimeout(2000); // time for a window the host might have let open
      const after = s.allUrls();
      check(after.length === before.length, `a new window opened: ${after.join(', ')}`);
      check(page.url() === where, `the window left ${where} for ${page.url()}`);
    },
  },
  {
    name: 'nothing reached 127.0.0.1:80, the service worker included',
    kind: 'page',
    run: async (s) => {
      check(s.port80, `cannot watch 127.0.0.1:${s.args['watch-port']}: ${s.port80Error}`);
      const page = await s.page();
      // Ask the worker to check for an update: its request for /sw.js must stay in the window.
      const worker = await page.evaluate(async () => {
        if (!('serviceWorker' in navigator)) return 'no service worker support';
        const registration = await navigator.serviceWorker.getRegistration();
        if (!registration) return 'no worker registered';
        await registration.update().catch(() => {});
        return `worker ${registration.active ? 'active' : 'not active'}`;
      });
      await page.reload();
      await page.waitForTimeout(2000);
      check(s.port80.seen.length === 0, s.port80.seen.join(', '));
      return worker;
    },
  },
  {
    name: 'a renderer crash reloads the page',
    kind: 'window',
    run: async (s) => {
      const page = await s.page();
      await page.goto(`${s.origin}/devices/`);
      await poll(async () => (await cards(page).count()) > 0, 20_000);
      const session = await page.context().newCDPSession(page);
      session.send('Page.crash').catch(() => {}); // the answer never comes: the renderer is gone
      await new Promise((r) => setTimeout(r, 3000));
      await s.reconnect();
      const back = await poll(async () => {
        const p = await s.page();
        return /\/devices\/?$/.test(p.url()) && (await cards(p).count()) > 0;
      }, 30_000);
      if (!back) {
        const shown = s.allUrls().join(', ') || 'no page';
        throw new Error(`after the crash the window shows ${shown}, not the fleet again`);
      }
    },
  },
  {
    // Run with the back end stopped, the window signed in.
    name: 'with the back end away, the fleet says the service cannot be reached and offers 重试',
    kind: 'outage',
    run: async (s) => {
      const page = await s.page();
      await page.goto(`${s.origin}/devices/`);
      const alert = page.getByRole('alert').filter({ hasText: NO_CONNECTION });
      // Whichever comes first: the message, or the fleet of a back end that is still there.
      const shown = await poll(async () => ((await alert.isVisible()) ? 'message' : (await cards(page).count()) > 0 && 'fleet'), 30_000);
      check(shown === 'message', `no "${NO_CONNECTION}" on screen: ${(await page.locator('main').innerText().catch(() => '')).replace(/\s+/g, ' ')}`);
      check(await alert.getByRole('button', { name: '重试' }).isVisible(), 'the message offers no 重试');
      check((await cards(page).count()) === 0, 'device cards on screen without a back end');
      return (await alert.innerText()).replace(/\s+/g, ' ');
    },
  },
  {
    // Run once the back end is back, on the window the check before left.
    name: 'once the back end is back, 重试 shows the fleet again',
    kind: 'outage',
    run: async (s) => {
      const page = await s.page();
      const alert = page.getByRole('alert').filter({ hasText: NO_CONNECTION });
      check(await alert.isVisible(), `the window no longer shows "${NO_CONNECTION}" (${page.url()})`);
      await alert.getByRole('button', { name: '重试' }).click();
      const n = await poll(async () => !(await alert.isVisible()) && (await cards(page).count()), 30_000);
      check(n > 0, `no device card after 重试: ${(await page.locator('main').innerText().catch(() => '')).replace(/\s+/g, ' ')}`);
      check(/\/devices\/?$/.test(page.url()), `重试 left the fleet for ${page.url()}`);
      return `${n} cards`;
    },
  },
  {
    name: 'signing out returns to the sign-in page, and the fleet asks for a sign-in again',
    kind: 'page',
    run: async (s) => {
      const page = await s.page();
      if (!/\/settings\/?$/.test(page.url())) await page.getByRole('link', { name: '设置' }).first().click();
      await page.getByRole('button', { name: '退出登录' }).filter({ visible: true }).first().click();
      const atSignIn = await poll(async () => /\/login\/?$/.test(page.url()) && (await page.getByLabel('密码').isVisible()), 20_000);
      check(atSignIn, `after signing out the window shows ${page.url()}`);
      const token = await page.evaluate(() => localStorage.getItem('ovrin.om.token'));
      check(token === null, 'the sign-in token is still stored');
      await page.goto(`${s.origin}/devices/`);
      const sent = await poll(async () => /\/login\/?$/.test(page.url()), 20_000);
      check(sent, `the fleet opened without a sign-in: ${page.url()}`);
    },
  },
  {
    // Last: it leaves the window on the crash page. Crashes until the page stops coming back, at
    // most three times (one of the check before may already count within the 30 s).
    name: 'renderer crashes, three within 30 s, end on the crash page',
    kind: 'window',
    run: async (s) => {
      for (let crash = 1; crash <= 3; crash++) {
        const page = await s.page();
        const session = await page.context().newCDPSession(page);
        session.send('Page.crash').catch(() => {}); // the answer never comes: the renderer is gone
        await new Promise((r) => setTimeout(r, 2000));
        await s.reconnect();
        const shown = await poll(async () => {
          for (const p of s.browser.contexts().flatMap((c) => c.pages())) {
            const text = await p.locator('body').innerText({ timeout: 2000 }).catch(() => '');
            if (text.includes('页面进程反复崩溃')) return 'crash page';
            if (p.url().startsWith(s.origin) && text.trim()) return 'console';
          }
          return null;
        }, 30_000);
        if (shown === 'crash page') {
          check(crash >= 2, 'the crash page came after the first crash');
          return `the crash page after ${crash} more crashes`;
        }
        check(shown === 'console', `after crash ${crash} the window shows ${s.allUrls().join(', ') || 'no page'}`);
      }
      throw new Error('three crashes within 30 s, and the page came back every time');
    },
  },
];

/** Has every page report policy violations itself too, in case a message never reaches the console. */
async function watchViolations(/** @type {Browser} */ browser) {
  for (const context of browser.contexts()) {
    await context.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (e) => {
        const w = /** @type {any} */ (window);
        (w.__smokeViolations ??= []).push(`${e.violatedDirective} ${e.blockedURI}`);
        console.error(`Content Security Policy violation: ${e.violatedDirective} ${e.blockedURI}`);
      });
    });
  }
}

/**
 * With --screenshots DIR: the window's page as it is after a check, in DIR as
 * "<number>-<check>.png", so that a run on a machine nobody watches shows what each check saw.
 * A page that cannot be taken (none open, crashed) is left out; the run goes on.
 */
async function screenshotAfter(/** @type {Smoke} */ smoke, /** @type {number} */ index, /** @type {string} */ name) {
  const dir = smoke.args.screenshots;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  const slug = name.replace(/[^A-Za-z0-9]+/g, '-').replace(/^-|-$/g, '').slice(0, 60).toLowerCase();
  for (const context of smoke.browser.contexts()) {
    for (const p of context.pages()) {
      if (!p.url().startsWith(smoke.origin)) continue;
      await p.screenshot({ path: path.join(dir, `${String(index).padStart(2, '0')}-${slug}.png`), timeout: 5_000 }).catch(() => {});
      return;
    }
  }
}

/** Runs the checks of the wanted kinds; every check runs even after others failed. */
export async function runChecks(/** @type {Record<string, string>} */ args) {
  const browser = await chromium.connectOverCDP(args.cdp);
  const smoke = new Smoke(args, browser);
  await watchViolations(browser);
  try {
    smoke.port80 = /** @type {any} */ (await recordingServer(Number(args['watch-port'])));
  } catch (e) {
    smoke.port80Error = String(e);
  }
  smoke.remote = /** @type {any} */ (
    await recordingServer(0, {
      '/remote.html': '<!doctype html><title>remote</title><p>a page outside the console</p>',
    })
  );
  const kinds = args.only.split(',').flatMap((k) => (k === 'all' ? ['page', 'window'] : [k]));
  /** @type {Result[]} */
  const results = [];
  try {
    for (const c of CHECKS) {
      if (!kinds.includes(c.kind)) continue;
      if (args.grep && !new RegExp(args.grep).test(c.name)) continue;
      try {
        const detail = await c.run(smoke);
        results.push({ name: c.name, kind: c.kind, ok: true, detail: detail ?? '' });
      } catch (e) {
        results.push({ name: c.name, kind: c.kind, ok: false, detail: e instanceof Error ? e.message.split('\n')[0] : String(e) });
      }
      const r = results[results.length - 1];
      console.log(`${r.ok ? '  ok  ' : '  FAIL'} ${r.name}${r.detail ? ` (${r.detail})` : ''}`);
      await screenshotAfter(smoke, results.length, r.name);
    }
  } finally {
    smoke.port80?.server.close();
    smoke.remote?.server.close();
    // Leaves the window running: whoever started it closes it and reads its exit status.
    await smoke.browser.close().catch(() => {});
  }
  return results;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const results = await runChecks(args);
  if (args.results) fs.writeFileSync(args.results, JSON.stringify(results, null, 2));
  const failed = results.filter((r) => !r.ok).length;
  console.log(`${results.length - failed} passed, ${failed} failed`);
  process.exitCode = failed ? 1 : 0;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  main().catch((e) => {
    console.error(e instanceof Error ? e.stack : e);
    process.exitCode = 2;
  });
}
