// The window shell underneath the pages: the local scheme's answers as a page sees them, the
// script bridge's transport, popups for window.open, zoom keys, and the profile on disk.
// Pages are driven through ovrin-console-test, whose test script reports back over ovrinTest.
import fs from 'fs';
import path from 'path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { settings } from '../harness';
import { makeHome, removeHome, startDesktop, waitFor, type Desktop } from './desktop-harness';

// Runs body (an async function's text, with post(value) in scope) once the first document has
// loaded, and reports {done: result} or {failed: message}.
function probe(body: string): string {
  return `
    (() => {
      const post = (v) => window.webkit.messageHandlers.ovrinTest.postMessage(JSON.stringify(v));
      if (sessionStorage.getItem('probed')) return;
      document.addEventListener('DOMContentLoaded', async () => {
        sessionStorage.setItem('probed', '1');
        try { post({ done: await (async () => { ${body} })() }); }
        catch (e) { post({ failed: String(e && e.stack || e) }); }
      });
    })();`;
}

async function result<T = any>(desktop: Desktop): Promise<T> {
  const m = await desktop.waitForMessage((m) => 'done' in m || 'failed' in m, 30_000);
  if ('failed' in m) throw new Error(`page probe failed: ${m.failed}`);
  return m.done;
}

describe('local scheme as the page sees it', () => {
  let desktop: Desktop;
  let answers: Record<string, any>;
  beforeAll(async () => {
    desktop = await startDesktop({
      testScript: probe(`
        const read = async (target) => {
          const r = await fetch(target, { method: 'POST', body: 'ignored' });
          return { status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'),
                   acao: r.headers.get('access-control-allow-origin'), length: (await r.text()).length };
        };
        const other = await fetch('ovrin://elsewhere/index.html').then(() => 'answered', () => 'refused');
        return {
          origin: location.origin, href: location.href,
          root: await read('/'),
          devices: await read('/%64evices/?tab=1'),
          // A script file the entry document loads.
          script: await read(/<script[^>]+src="([^"]+\.js)"/.exec(await (await fetch('/')).text())[1]),
          unknown: await read('/no/such/page.png'),
          unknownSvg: await read('/no/such/page.svg'),
          other,
        };`),
    });
    answers = await result(desktop);
  });
  afterAll(async () => {
    await desktop?.stop();
  });

  it('serves the first document under ovrin://localhost', () => {
    expect(answers.origin).toBe('ovrin://localhost');
    expect(answers.href).toBe('ovrin://localhost/index.html');
  });

  it.each([
    ['root', 'text/html', true],
    ['devices', 'text/html', true],
    ['unknown', 'text/html', true],
    ['unknownSvg', 'text/html', true],
    ['script', 'text/javascript', false],
  ])('answers a same-origin fetch of %s with status, content type and headers', (name, type, policy) => {
    const a = answers[name];
    expect(a.status).toBe(200);
    expect(a.type).toBe(type);
    expect(a.acao).toBe('ovrin://localhost');
    expect(a.length).toBeGreaterThan(0);
    if (policy) expect(a.csp).toContain("default-src 'self'");
    else expect(a.csp).toBeNull();
  });

  it('serves no other host under the scheme', () => {
    expect(answers.other).toBe('refused');
  });
});

describe('script bridge transport', () => {
  let desktop: Desktop;
  let seen: any;
  beforeAll(async () => {
    desktop = await startDesktop({
      testScript: probe(`
        const bridge = window.__OVRIN_INTERNALS__;
        const descriptor = Object.getOwnPropertyDescriptor(window, '__OVRIN_INTERNALS__');
        try { window.__OVRIN_INTERNALS__ = { invoke: () => Promise.resolve('hijacked') }; } catch {}
        try { bridge.invoke = () => Promise.resolve('hijacked'); } catch {}
        const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e && e.message !== undefined ? e.message : String(e) }));
        const cyclic = {}; cyclic.self = cyclic;
        return {
          type: typeof bridge,
          frozen: Object.isFrozen(bridge),
          writable: descriptor && descriptor.writable,
          configurable: descriptor && descriptor.configurable,
          same: window.__OVRIN_INTERNALS__ === bridge,
          refused: await settle(bridge.invoke('plugin:window|set_title', { title: 'x' })),
          unserialisable: await settle(bridge.invoke('plugin:app|version', cyclic)),
          handler: typeof window.webkit.messageHandlers.ovrinBridge,
          version: await settle(bridge.invoke('plugin:app|version')),
        };`),
    });
    seen = await result(desktop);
  });
  afterAll(async () => {
    await desktop?.stop();
  });

  it('is a frozen global that a page cannot replace', () => {
    expect(seen).toMatchObject({ type: 'object', frozen: true, writable: false, configurable: false, same: true });
  });

  it('carries a call to the dispatcher and its refusal back as a rejection', () => {
    expect(seen.refused).toEqual({ error: 'Command plugin:window|set_title not allowed by ACL' });
  });

  it('rejects arguments that cannot be sent without calling the shell', () => {
    expect(seen.unserialisable.error).toMatch(/JSON|cyclic|circular/i);
  });

  it('answers an admitted call through the hijack attempts', () => {
    expect(seen.version).toEqual({ ok: '0.1.0' });
  });

  it("leaves the shell's message handler out of the page's reach", () => {
    expect(seen.handler).toBe('undefined');
  });
});

describe('popup windows', () => {
  let desktop: Desktop;
  afterAll(async () => {
    await desktop?.stop();
  });

  it('opens window.open in a top-level window of its own that shares storage but has no bridge', async () => {
    desktop = await startDesktop({
      testScript: probe(`
        localStorage.setItem('ovrin.e2e.popup', 'shared');
        const handle = window.open('/login/?popup', '_blank', 'noopener');
        return handle === null ? 'null' : typeof handle;`),
      popupTestScript: `
        document.addEventListener('DOMContentLoaded', () => window.webkit.messageHandlers.ovrinTest.postMessage(JSON.stringify({
          popup: location.href,
          bridge: typeof window.__OVRIN_INTERNALS__,
          handler: typeof window.webkit.messageHandlers.ovrinBridge,
          storage: localStorage.getItem('ovrin.e2e.popup'),
        })));`,
    });
    expect(await result(desktop)).toBe('null');
    expect(await desktop.waitForMessage((m) => m.popup)).toEqual({
      popup: 'ovrin://localhost/login/?popup',
      bridge: 'undefined',
      handler: 'undefined',
      storage: 'shared',
    });
    // A second visible top-level window of this process next to the main window.
    const windows = await waitFor(
      async () => {
        const { execFileSync } = await import('child_process');
        const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(desktop.process.pid), '.*'], {
          env: { ...process.env, ...desktop.display.env } as NodeJS.ProcessEnv,
        })
          .toString()
          .trim()
          .split('\n')
          .filter(Boolean);
        return ids.length >= 2 ? ids : false;
      },
      { what: 'the popup window' },
    );
    expect(windows).toContain(desktop.windowId);
    expect(await desktop.title()).toBe('Ovrin 运维控制台');
  });
});

describe('zoom keys', () => {
  let desktop: Desktop;
  afterAll(async () => {
    await desktop?.stop();
  });

  it('leaves the page at its size after Ctrl with wheel, plus and minus', async () => {
    desktop = await startDesktop({
      testScript: `
        setInterval(() => window.webkit.messageHandlers.ovrinTest.postMessage(
          JSON.stringify({ width: window.innerWidth, ratio: window.devicePixelRatio })), 200);`,
    });
    await desktop.waitForMessage((m) => m.width);
    const g = await desktop.geometry();
    await desktop.click(g.width / 2, g.height / 2);
    await desktop.click(g.width / 2, g.height / 2, 4, ['ctrl']);
    await desktop.click(g.width / 2, g.height / 2, 4, ['ctrl']);
    await desktop.key('ctrl+plus', 'ctrl+equal', 'ctrl+KP_Add');
    await desktop.click(g.width / 2, g.height / 2, 5, ['ctrl']);
    await desktop.key('ctrl+minus');
    const count = desktop.messages.length;
    await desktop.waitForMessage((m) => desktop.messages.indexOf(m) >= count + 3);
    const last = desktop.messages[desktop.messages.length - 1];
    expect(last).toEqual({ width: 1280, ratio: 1 });
  });
});

describe('input from the user', () => {
  let desktop: Desktop;
  afterAll(async () => {
    await desktop?.stop();
  });

  // WebKit hands mouse and key events to the page on separate paths, so each is awaited on its own.
  it('delivers clicks with their button, place and modifiers, typed text and keys to the page', async () => {
    desktop = await startDesktop({
      testScript: `
        const post = (v) => window.webkit.messageHandlers.ovrinTest.postMessage(JSON.stringify(v));
        document.addEventListener('keydown', (e) => ['Shift', 'Control'].includes(e.key) || post({ key: e.key, ctrl: e.ctrlKey }), true);
        document.addEventListener('mousedown', (e) => post({ button: e.button, x: e.clientX, y: e.clientY, shift: e.shiftKey }), true);
        document.addEventListener('DOMContentLoaded', () => post({ ready: true }));`,
    });
    await desktop.waitForMessage((m) => m.ready);
    await desktop.click(200, 150);
    expect(await desktop.waitForMessage((m) => m.button === 0)).toEqual({ button: 0, x: 200, y: 150, shift: false });
    await desktop.click(300, 250, 2, ['shift']);
    expect(await desktop.waitForMessage((m) => m.button === 1)).toEqual({ button: 1, x: 300, y: 250, shift: true });
    await desktop.typeText('a你');
    await desktop.key('ctrl+k', 'Return');
    await desktop.waitForMessage((m) => m.key === 'Enter');
    expect(desktop.messages.filter((m: any) => 'key' in m)).toEqual([
      { key: 'a', ctrl: false },
      { key: '你', ctrl: false },
      { key: 'k', ctrl: true },
      { key: 'Enter', ctrl: false },
    ]);
  });
});

describe('profile on disk', () => {
  const home = makeHome();
  afterAll(() => removeHome(home));

  it('keeps localStorage across a restart, in the data folder named by the identifier', async () => {
    const value = `kept-${Date.now()}`;
    const first = await startDesktop({
      home,
      testScript: probe(`localStorage.setItem('ovrin.e2e.restart', '${value}'); return localStorage.getItem('ovrin.e2e.restart');`),
    });
    try {
      expect(await result(first)).toBe(value);
      expect(await first.closeWindow()).toEqual({ code: 0, signal: null });
    } finally {
      await first.stop();
    }
    expect(fs.existsSync(path.join(home, '.local/share', settings.identifier))).toBe(true);

    const second = await startDesktop({
      home,
      testScript: probe(`return localStorage.getItem('ovrin.e2e.restart');`),
    });
    try {
      expect(await result(second)).toBe(value);
    } finally {
      await second.stop();
    }
  });
});
