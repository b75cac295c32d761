// The script bridge of the real console window, driven from inside its pages: what a local page
// of the main window may read, what it is refused and with which text, and that a remote page
// shown in the same window is refused everything.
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

// From a page that is not local, even the reads are refused.
const remoteCases: Array<[string, Record<string, unknown>, Result]> = [
  ['plugin:window|title', {}, acl('plugin:window|title')],
  ['plugin:app|name', {}, acl('plugin:app|name')],
  ['plugin:opener|open_url', { url: 'https://127.0.0.1:9/' }, acl('plugin:opener|open_url')],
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
  var cases = ${JSON.stringify({ local: localCases.map(([c, a]) => [c, a]), remote: remoteCases.map(([c, a]) => [c, a]) })};
  window.addEventListener('load', function () {
    var list = local ? cases.local : cases.remote;
    Promise.all(list.map(function (c) { return call(c[0], c[1]); })).then(function (results) {
      post({ kind: 'results', page: local ? 'local' : 'remote', bridge: typeof window.__OVRIN_INTERNALS__, results: results });
      if (!local) return;
      // An event emitted by the page comes back to its own listener.
      window._4242 = function (message) { post({ kind: 'event', message: message }); };
      call('plugin:event|listen', { event: 'ovrin-test', handler: 4242 }).then(function (listening) {
        post({ kind: 'listening', result: listening });
        return call('plugin:event|emit', { event: 'ovrin-test', payload: { n: 1, text: '运维' } });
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

  it.each(remoteCases.map(([command, args, expected], i) => ({ command, args, expected, i })))(
    'remote page in the main window: $command refused',
    ({ expected, i }) => {
      const remote = messages.find((m) => m.kind === 'results' && m.page === 'remote');
      expect(remote.results[i]).toEqual(expected);
    },
  );
});
