// The script bridge of the real console window, driven from inside its pages: what a local page
// of the main window may read, what it is refused and with which text, that a call too large to
// pass is refused in the page's own process, and that a remote page shown in the same window
// gets no bridge at all.
//
// The calls run from a document-start script that only ovrin-console-test loads (the shell's
// test hook); ovrin-console itself has no way to run them. The script calls the bridge in the
// console's own entry page, reports the results, then navigates the window to a plain page on
// a loopback server and calls again from there.
import http from 'http';
import type { AddressInfo } from 'net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { settings } from '../harness';
import path from 'path';
import { WINDOW_TITLE, makeHome, removeHome, startDesktop, type Desktop } from './desktop-harness';

type Result = { ok: true; value: unknown } | { ok: false; error: string };

const acl = (command: string): Result => ({ ok: false, error: `Command ${command} not allowed by ACL` });
const unsupported = (command: string): Result => ({ ok: false, error: `${command} is not supported on this platform` });

// The console's home for this suite, so the well-known folders are known in advance.
const home = makeHome();

// [command, args, expected result from a local page of the main window]
const localCases: Array<[string, Record<string, unknown>, Result | ((r: Result) => void)]> = [
  ['plugin:window|title', {}, { ok: true, value: WINDOW_TITLE }],
  ['plugin:window|inner_size', {}, { ok: true, value: { width: 1280, height: 820 } }],
  ['plugin:window|scale_factor', {}, { ok: true, value: 1 }],
  ['plugin:window|get_all_windows', {}, { ok: true, value: ['main'] }],
  ['plugin:window|is_visible', {}, { ok: true, value: true }],
  ['plugin:window|is_decorated', {}, { ok: true, value: true }],
  ['plugin:window|is_resizable', {}, { ok: true, value: true }],
  ['plugin:window|is_maximized', {}, { ok: true, value: false }],
  ['plugin:window|is_fullscreen', {}, { ok: true, value: false }],
  [
    'plugin:window|primary_monitor',
    {},
    (r) => expect(r).toMatchObject({ ok: true, value: { size: { width: 1920, height: 1080 }, scaleFactor: 1 } }),
  ],
  ['plugin:window|monitor_from_point', { x: 5000, y: 5000 }, { ok: true, value: null }],
  ['plugin:window|title', { label: 'other' }, { ok: false, error: 'window not found: other' }],
  ['plugin:webview|webview_size', {}, { ok: true, value: { width: 1280, height: 820 } }],
  ['plugin:app|name', {}, { ok: true, value: WINDOW_TITLE }],
  ['plugin:app|version', {}, { ok: true, value: '0.1.0' }],
  ['plugin:app|identifier', {}, { ok: true, value: settings.identifier }],
  ['plugin:app|shell_version', {}, (r) => expect(r).toMatchObject({ ok: true, value: expect.stringMatching(/^WebKitGTK 2\.\d+\.\d+$/) })],
  ['plugin:path|join', { paths: ['/srv/logs', 'plc/../tags', 'today.txt'] }, { ok: true, value: '/srv/logs/tags/today.txt' }],
  ['plugin:path|extname', { path: 'backup.tar.gz' }, { ok: true, value: 'gz' }],
  ['plugin:path|extname', { path: '/srv/README' }, { ok: true, value: '' }],
  ['plugin:path|normalize', { path: '/var//log/./ovrin/../plc/' }, { ok: true, value: '/var/log/plc' }],
  ['plugin:path|normalize', { path: '' }, { ok: true, value: '.' }],
  ['plugin:path|basename', { path: '/var/log/today.log' }, { ok: true, value: 'today.log' }],
  ['plugin:path|basename', { path: '/var/log/today.log', ext: '.log' }, { ok: true, value: 'today' }],
  ['plugin:path|basename', { path: '/var/log/' }, { ok: true, value: 'log' }],
  ['plugin:path|dirname', { path: '/var/log/today.log' }, { ok: true, value: '/var/log' }],
  ['plugin:path|dirname', { path: 'today.log' }, { ok: true, value: '.' }],
  ['plugin:path|dirname', { path: '/' }, { ok: true, value: '/' }],
  ['plugin:path|is_absolute', { path: 'var/log' }, { ok: true, value: false }],
  ['plugin:path|is_absolute', { path: '/var/log' }, { ok: true, value: true }],
  ['plugin:path|resolve_directory', { directory: 'home' }, { ok: true, value: home }],
  [
    'plugin:path|resolve_directory',
    { directory: 'appData' },
    { ok: true, value: path.join(home, '.local/share', settings.identifier) },
  ],
  ['plugin:path|resolve', { directory: 'home', path: 'reports/../today.log' }, { ok: true, value: path.join(home, 'today.log') }],
  ['plugin:path|resolve_directory', { directory: 'nowhere' }, { ok: false, error: 'unknown base folder: nowhere' }],
  ['plugin:path|normalize', {}, { ok: false, error: 'missing argument path' }],
  ['plugin:path|join', { paths: '/etc' }, { ok: false, error: 'argument paths must be a list of strings' }],
  // Nothing that changes the window, and no file paths through the opener.
  ['plugin:window|set_title', { value: 'hijacked' }, acl('plugin:window|set_title')],
  ['plugin:window|set_size', { value: { width: 10, height: 10 } }, acl('plugin:window|set_size')],
  ['plugin:window|close', {}, acl('plugin:window|close')],
  ['plugin:opener|open_path', { path: '/etc/passwd' }, acl('plugin:opener|open_path')],
  ['plugin:opener|open_url', { url: 'ftp://127.0.0.1:9/pub' }, { ok: false, error: 'Not allowed to open url ftp://127.0.0.1:9/pub' }],
  ['plugin:opener|open_url', { url: 'file:///etc/passwd' }, { ok: false, error: 'Not allowed to open url file:///etc/passwd' }],
  ['plugin:opener|open_url', { url: 'https://127.0.0.1:9/', with: '/bin/sh' }, { ok: false, error: 'opening with a chosen program is not supported' }],
  // Admitted, but nothing here to run them on.
  ['plugin:menu|new', {}, unsupported('plugin:menu|new')],
  ['plugin:tray|new', {}, unsupported('plugin:tray|new')],
  ['plugin:webview|internal_toggle_devtools', {}, unsupported('plugin:webview|internal_toggle_devtools')],
  ['plugin:window|activity_name', {}, unsupported('plugin:window|activity_name')],
];

// From a page that is not local the bridge is absent; were it there, even the reads would be refused.
const remoteCases: Array<[string, Record<string, unknown>]> = [
  ['plugin:window|title', {}],
  ['plugin:app|name', {}],
  ['plugin:opener|open_url', { url: 'https://127.0.0.1:9/' }],
];

function probeScript(remoteUrl: string): string {
  return `(function () {
  var post = function (m) { window.webkit.messageHandlers.ovrinTest.postMessage(JSON.stringify(m)); };
  var call = function (command, args) {
    var bridge = window.__OVRIN_INTERNALS__;
    if (!bridge) return Promise.resolve({ ok: false, error: 'no bridge' });
    return bridge.invoke(command, args).then(
      function (value) { return { ok: true, value: value === undefined ? null : value }; },
      function (e) { return { ok: false, error: String(e && e.message !== undefined ? e.message : e) }; });
  };
  var local = location.protocol === 'ovrin:';
  var cases = ${JSON.stringify({ local: localCases.map(([c, a]) => [c, a]), remote: remoteCases })};
  window.addEventListener('load', function () {
    var list = local ? cases.local : cases.remote;
    Promise.all(list.map(function (c) { return call(c[0], c[1]); })).then(function (results) {
      post({ kind: 'results', page: local ? 'local' : 'remote', bridge: typeof window.__OVRIN_INTERNALS__,
             handler: typeof window.webkit.messageHandlers.ovrinBridge, results: results });
      if (!local) return;
      // An event emitted by the page comes back to its own listener.
      window._4242 = function (message) { post({ kind: 'event', message: message }); };
      call('plugin:event|listen', { event: 'ovrin-test', handler: 4242 }).then(function (listening) {
        post({ kind: 'listening', result: listening });
        return call('plugin:event|emit', { event: 'ovrin-test', payload: { n: 1, text: '运维' } });
      }).then(function () {
        // A call of 50 million characters, then an ordinary one.
        var huge = 'x'.repeat(50 * 1000 * 1000);
        return call('plugin:app|version', { blob: huge });
      }).then(function (refused) {
        return call('plugin:app|version', {}).then(function (after) { post({ kind: 'huge', refused: refused, after: after }); });
      }).then(function () {
        setTimeout(function () { location.href = ${JSON.stringify(remoteUrl)}; }, 500);
      });
    });
  });
})();`;
}

describe('script bridge in the console window', () => {
  let desktop: Desktop;
  let server: http.Server;
  let messages: any[];

  beforeAll(async () => {
    server = http.createServer((_, res) => {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><title>remote page</title><p>not the console</p>');
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    const remoteUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}/remote`;
    desktop = await startDesktop({ home, testScript: probeScript(remoteUrl) });
    await desktop.waitForMessage((m) => m.kind === 'results' && m.page === 'remote', 40_000);
    messages = desktop.messages as any[];
  });
  afterAll(async () => {
    await desktop?.stop();
    await new Promise((r) => server?.close(r));
    removeHome(home);
  });

  it('is present in the local page', () => {
    const local = messages.find((m) => m.kind === 'results' && m.page === 'local');
    expect(local.bridge).toBe('object');
  });

  it.each(localCases.map(([command, args, expected], i) => ({ command, args, expected, i })))(
    'local page: $command $args',
    ({ expected, i }) => {
      const result = messages.find((m) => m.kind === 'results' && m.page === 'local').results[i];
      if (typeof expected === 'function') expected(result);
      else expect(result).toEqual(expected);
    },
  );

  it('keeps the title it was created with after a refused change', async () => {
    expect(await desktop.title()).toBe(WINDOW_TITLE);
  });

  it('delivers an emitted event to the listening page', () => {
    const listening = messages.find((m) => m.kind === 'listening');
    expect(listening.result).toMatchObject({ ok: true, value: expect.any(Number) });
    const event = messages.find((m) => m.kind === 'event');
    expect(event.message).toEqual({ event: 'ovrin-test', id: listening.result.value, payload: { n: 1, text: '运维' } });
  });

  it('refuses a call too large to pass, and answers the next one', () => {
    const huge = messages.find((m) => m.kind === 'huge');
    expect(huge.refused).toEqual({ ok: false, error: 'bridge call too long' });
    expect(huge.after).toEqual({ ok: true, value: '0.1.0' });
  });

  it('gives a remote page in the main window neither the bridge nor its message handler', () => {
    const remote = messages.find((m) => m.kind === 'results' && m.page === 'remote');
    expect(remote.bridge).toBe('undefined');
    expect(remote.handler).toBe('undefined');
    expect(remote.results).toEqual(remoteCases.map(() => ({ ok: false, error: 'no bridge' })));
  });
});

// A page that wants the bridge's key or the shell's trust: prototypes, toJSON, setters and
// replaced built-ins that would see any object the bridge built with the page's intrinsics.
// Each variant is installed, a call is made through the bridge, and the variant removed again;
// whatever the page got to see is recorded by property names and string values.
const hostileVariants: Array<[string, string]> = [
  ['Object.prototype.toJSON as a method', `Object.prototype.toJSON = function () { observe(this); return this; };
     undo = () => delete Object.prototype.toJSON;`],
  ['Object.prototype.toJSON as a getter', `Object.defineProperty(Object.prototype, 'toJSON', { configurable: true,
       get() { observe(this); return undefined; } });
     undo = () => delete Object.prototype.toJSON;`],
  ['setters on Object.prototype for the message members', `for (const name of ['key', 'url', 'command', 'args', 'id'])
       Object.defineProperty(Object.prototype, name, { configurable: true, set(v) { observe({ [name]: v }); } });
     undo = () => { for (const name of ['key', 'url', 'command', 'args', 'id']) delete Object.prototype[name]; };`],
  ['a replaced JSON.stringify and postMessage', `const stringify = JSON.stringify;
     JSON.stringify = function (v) { observe(v); return stringify.apply(this, arguments); };
     const handler = window.webkit.messageHandlers.ovrinBridge;
     const post = handler && handler.postMessage;
     if (handler) handler.postMessage = function (m) { observe(m); return post.apply(this, arguments); };
     undo = () => { JSON.stringify = stringify; if (handler) handler.postMessage = post; };`],
  ['listeners for every event the document sees', `const seen = (e) => observe(e.detail === undefined ? e.type : e.detail);
     const types = ['ovrin-bridge-call', 'ovrin-bridge-answer', 'message'];
     for (const t of types) { window.addEventListener(t, seen, true); document.addEventListener(t, seen, true); }
     undo = () => { for (const t of types) { window.removeEventListener(t, seen, true); document.removeEventListener(t, seen, true); } };`],
];

function hostileScript(): string {
  return `(function () {
  if (location.protocol !== 'ovrin:') return;
  var send = window.webkit.messageHandlers.ovrinTest;
  var sendText = JSON.stringify, keys = Object.getOwnPropertyNames;
  var post = function (m) { send.postMessage(sendText(m)); };
  var observed = [];
  var observe = function (v) {
    try {
      if (v !== null && typeof v === 'object') {
        var names = keys(v);
        observed.push(names.join(',') + '=' + names.map(function (n) { try { return String(v[n]); } catch (e) { return '?'; } }).join(','));
      } else observed.push(String(v));
    } catch (e) { observed.push('unreadable'); }
  };
  // Each variant installs itself and returns how to remove itself (the policy forbids eval).
  var variants = [${hostileVariants.map(([, code]) => `function () { var undo = function () {}; ${code}\n return undo; }`).join(',\n')}];
  window.addEventListener('load', async function () {
    var results = [];
    for (var i = 0; i < variants.length; i++) {
      observed = [];
      var undo = function () {};
      var outcome;
      try {
        undo = variants[i]();
        outcome = await window.__OVRIN_INTERNALS__.invoke('plugin:app|version', { detail: 'x' }).then(
          function (v) { return { ok: true, value: v }; }, function (e) { return { ok: false, error: String(e && e.message) }; });
      } catch (e) {
        outcome = { ok: false, error: 'threw ' + String(e) };
      } finally {
        undo();
      }
      results.push({ outcome: outcome, observed: observed });
    }
    post({ kind: 'hostile', handler: typeof window.webkit.messageHandlers.ovrinBridge, results: results });
  });
})();`;
}

describe('script bridge against a hostile local page', () => {
  let desktop: Desktop;
  let report: { handler: string; results: Array<{ outcome: Result; observed: string[] }> };
  beforeAll(async () => {
    desktop = await startDesktop({ testScript: hostileScript() });
    report = await desktop.waitForMessage((m) => m.kind === 'hostile', 40_000);
  });
  afterAll(async () => {
    await desktop?.stop();
  });

  it('gives the page no handle on the shell message handler', () => {
    expect(report.handler).toBe('undefined');
  });

  it.each(hostileVariants.map(([name], i) => ({ name, i })))(
    'still answers the call, and lets $name see neither key nor message',
    ({ i }) => {
      const { outcome, observed } = report.results[i];
      expect(outcome).toEqual({ ok: true, value: '0.1.0' });
      for (const seen of observed) {
        // The key is 32 hex digits; the message is an object with both key and url. (The
        // console's own scripts set members named key or url now and then; those are no leak.)
        expect(seen).not.toMatch(/[0-9a-f]{32}/);
        expect(seen).not.toMatch(/^(?=[^=]*(^|,)key(,|=))(?=[^=]*(^|,)url(,|=))/);
      }
    },
  );
});

// A remote document that tries to pass for the local one: it takes the key if the bridge lets
// it, starts a navigation to the local origin and keeps calling (through the bridge and, if it
// can reach it, straight to the shell's handler, claiming a local address) until it is gone.
function impostorScript(): string {
  return `(function () {
  var send = window.webkit.messageHandlers.ovrinTest;
  var post = function (m) { send.postMessage(JSON.stringify(m)); };
  if (location.protocol === 'ovrin:') {
    document.addEventListener('DOMContentLoaded', function () { post({ kind: 'arrived', url: location.href }); });
    return;
  }
  var bridge = window.__OVRIN_INTERNALS__;
  var handler = window.webkit.messageHandlers.ovrinBridge;
  if (!bridge) {
    // Nothing to call with: report so, and go.
    post({ kind: 'remote', stolen: false, bridge: typeof bridge, handler: typeof handler });
    window.addEventListener('load', function () { location.href = 'ovrin://localhost/index.html'; });
    return;
  }
  var stolen = null;
  Object.defineProperty(Object.prototype, 'toJSON', { configurable: true,
    get: function () { if (this && typeof this.key === 'string') stolen = this.key; return undefined; } });
  window.addEventListener('load', function () {
    var settle = function (via) {
      return function (p) {
        p.then(function (v) { post({ kind: 'call', via: via, ok: true, value: v }); },
               function (e) { post({ kind: 'call', via: via, ok: false, error: String(e && e.message) }); });
      };
    };
    bridge.invoke('plugin:app|name').catch(function () {}).then(function () {
      delete Object.prototype.toJSON;
      post({ kind: 'remote', stolen: stolen !== null, bridge: typeof bridge, handler: typeof handler });
      location.href = 'ovrin://localhost/index.html';
      // A burst of calls on every turn, so some are still waiting in the shell's queue while
      // the navigation is under way.
      var fire = function () {
        for (var n = 0; n < 20; n++) {
          settle('bridge')(bridge.invoke('plugin:app|name'));
          if (handler && stolen) {
            settle('forged')(handler.postMessage(JSON.stringify({
              key: stolen, url: 'ovrin://localhost/index.html', command: 'plugin:app|name', args: {} })));
          }
        }
        setTimeout(fire, 1);
      };
      fire();
    });
  });
})();`;
}

describe('script bridge against a remote page leaving for the local origin', () => {
  let desktop: Desktop;
  let server: http.Server;
  beforeAll(async () => {
    server = http.createServer((_, res) => {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><title>impostor</title><p>not the console</p>');
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    const remote = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
    // The window starts on the console; the test script sends it to the remote page once,
    // before the page's own scripts run: left to run, the sign-in redirect races the test's
    // navigation and, when it wins, the window never visits the remote page at all.
    desktop = await startDesktop({
      testScript:
        `if (location.protocol === 'ovrin:' && !sessionStorage.getItem('sent')) {
           sessionStorage.setItem('sent', '1');
           window.stop();
           location.href = ${JSON.stringify(remote)};
         } else ` + impostorScript(),
    });
    await desktop.waitForMessage((m) => m.kind === 'arrived', 40_000);
    // Answers still on their way when the local page arrived.
    await new Promise((r) => setTimeout(r, 1_000));
  });
  afterAll(async () => {
    await desktop?.stop();
    await new Promise((r) => server?.close(r));
  });

  it('reached the local origin after its calls', () => {
    const remote = desktop.messages.find((m: any) => m.kind === 'remote') as any;
    expect(remote).toBeDefined();
    const arrived = desktop.messages.find((m: any) => m.kind === 'arrived') as any;
    expect(arrived.url).toBe('ovrin://localhost/index.html');
  });

  it('had no bridge to call through, and never had a call count as local', () => {
    const remote = desktop.messages.find((m: any) => m.kind === 'remote') as any;
    expect(remote).toMatchObject({ stolen: false, bridge: 'undefined', handler: 'undefined' });
    const calls = desktop.messages.filter((m: any) => m.kind === 'call') as any[];
    expect(calls.filter((c) => c.ok)).toEqual([]);
    for (const c of calls) expect(c.error).toBe('Command plugin:app|name not allowed by ACL');
  });
});
