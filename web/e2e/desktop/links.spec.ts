// Link interception in the real console window, with real mouse clicks from the X server:
// links meant for a new window go to the desktop's default handler, everything else stays with
// the web view, and window.open opens a popup window of the web view.
//
// The default handler is a fake: a desktop entry in the test's own XDG data folder, registered
// in its mimeapps.list for http, https and mailto, whose program appends its argument to a file.
// The test anchors are added to the live login page by a document-start script that only
// ovrin-console-test loads (the shell's test hook); the login page's own product-site link is
// clicked as it is. The same script watches every click after the interception script has seen
// it, reports whether the click was taken (defaultPrevented), and stops whatever was left to the
// web view so the window stays on its page.
import fs from 'fs';
import http from 'http';
import type { AddressInfo } from 'net';
import path from 'path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { settings } from '../harness';
import { makeHome, startDesktop, waitFor, type Desktop } from './desktop-harness';

// Port 9 on loopback has no listener: should anything load these, it fails without leaving the machine.
const TARGET = 'https://127.0.0.1:9';

// shadow: inside a shadow root; handled: the page's own handler takes the click; text in a
// span, so the click lands on a child of the anchor.
const testLinks: Array<{ id: string; href: string | null; blank: boolean; shadow?: boolean; handled?: boolean }> = [
  { id: 't-blank', href: `${TARGET}/blank`, blank: true },
  { id: 't-shadow', href: `${TARGET}/shadow`, blank: true, shadow: true },
  { id: 't-handled', href: `${TARGET}/handled`, blank: true, handled: true },
  { id: 't-nohref', href: null, blank: true },
  { id: 't-ctrl', href: `${TARGET}/ctrl`, blank: false },
  { id: 't-shift', href: `${TARGET}/shift`, blank: false },
  { id: 't-middle', href: `${TARGET}/middle`, blank: true },
  { id: 't-alt', href: `${TARGET}/alt`, blank: true },
  { id: 't-plain', href: `${TARGET}/plain`, blank: false },
  // The login page itself under a fragment: kept in the window, it changes no document.
  { id: 't-inapp', href: '#in-app', blank: false },
  { id: 't-ftp', href: 'ftp://127.0.0.1:9/pub/file', blank: true },
  { id: 't-mailto', href: 'mailto:ops@example.test?subject=test', blank: true },
];

function fakeHandler(home: string): { opened: string } {
  const opened = path.join(home, 'opened.txt');
  const program = path.join(home, 'fake-handler.sh');
  fs.writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const apps = path.join(home, '.local/share/applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(
    path.join(apps, 'ovrin-fake-handler.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Fake handler',
      `Exec=${program} %u`,
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;',
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  const defaults = [
    '[Default Applications]',
    'x-scheme-handler/http=ovrin-fake-handler.desktop',
    'x-scheme-handler/https=ovrin-fake-handler.desktop',
    'x-scheme-handler/mailto=ovrin-fake-handler.desktop',
    'inode/directory=ovrin-fake-handler.desktop',
    '',
  ].join('\n');
  fs.writeFileSync(path.join(home, '.config/mimeapps.list'), defaults);
  return { opened };
}

function pageScript(popupUrl: string, reveal: string[]): string {
  return `(function () {
  var post = function (m) { window.webkit.messageHandlers.ovrinTest.postMessage(JSON.stringify(m)); };
  post({ kind: 'document', href: location.href });

  ['click', 'auxclick'].forEach(function (type) {
    window.addEventListener(type, function (e) {
      var a = e.composedPath().filter(function (n) { return n.nodeName === 'A'; })[0];
      if (!a) return;
      post({ kind: 'click', type: type, id: a.id, button: e.button, ctrl: e.ctrlKey, shift: e.shiftKey,
             alt: e.altKey, taken: e.defaultPrevented });
      if (!e.defaultPrevented) e.preventDefault();
    });
  });

  var links = ${JSON.stringify(testLinks)};
  var reveal = ${JSON.stringify(reveal)};
  var timer = setInterval(function () {
    var register = document.querySelector('a[target="_blank"]');
    if (!location.pathname.startsWith('/login') || !register || document.getElementById('t-links')) return;
    clearInterval(timer);
    register.id = 't-register';
    var panel = document.createElement('div');
    panel.id = 't-links';
    // Styles through the object model: the page's policy blocks style attributes.
    Object.assign(panel.style, { position: 'fixed', left: '0', top: '0', zIndex: '2147483647', background: '#fff',
                                 display: 'flex', flexDirection: 'column', gap: '10px', padding: '10px', font: '16px sans-serif' });
    var elements = { 't-register': register };
    links.forEach(function (l) {
      var a = document.createElement('a');
      a.id = l.id;
      if (l.href !== null) a.href = l.href;
      var text = document.createElement('span');
      text.textContent = l.id;
      a.appendChild(text);
      if (l.blank) a.target = '_blank';
      if (l.handled) a.addEventListener('click', function (e) { e.preventDefault(); });
      if (l.shadow) {
        var host = document.createElement('div');
        host.attachShadow({ mode: 'open' }).appendChild(a);
        panel.appendChild(host);
      } else {
        panel.appendChild(a);
      }
      elements[l.id] = a;
    });
    var button = document.createElement('button');
    button.id = 't-open';
    button.textContent = 'window.open';
    button.addEventListener('click', function () { window.open(${JSON.stringify(popupUrl)}, '_blank', 'noopener'); });
    panel.appendChild(button);
    elements['t-open'] = button;
    document.body.appendChild(panel);
    requestAnimationFrame(function () {
      var rects = {};
      Object.keys(elements).forEach(function (id) {
        var r = elements[id].getBoundingClientRect();
        rects[id] = { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      });
      post({ kind: 'ready', rects: rects });
    });
    reveal.forEach(function (p) {
      window.__OVRIN_INTERNALS__.invoke('plugin:opener|reveal_item_in_dir', { path: p }).then(
        function (value) { post({ kind: 'reveal', path: p, ok: true, value: value }); },
        function (e) { post({ kind: 'reveal', path: p, ok: false, error: String(e && e.message !== undefined ? e.message : e) }); });
    });
  }, 100);
})();`;
}

describe('link interception in the console window', () => {
  let desktop: Desktop;
  let server: http.Server;
  let opened: string;
  let rects: Record<string, { x: number; y: number }>;
  let reportsDir: string;

  const openedUrls = () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
  const clicksOn = (id: string) => (desktop.messages as any[]).filter((m) => m.kind === 'click' && m.id === id);

  beforeAll(async () => {
    server = http.createServer((_, res) => {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><title>ovrin popup probe</title><p>popup</p>');
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    const popupUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}/popup`;
    const home = makeHome();
    opened = fakeHandler(home).opened;
    reportsDir = path.join(home, 'reports');
    fs.mkdirSync(reportsDir);
    fs.writeFileSync(path.join(reportsDir, 'today.log'), 'log\n');
    const reveal = [path.join(reportsDir, 'today.log'), 'reports/today.log', path.join(reportsDir, 'missing.log')];
    desktop = await startDesktop({ home, testScript: pageScript(popupUrl, reveal) });
    rects = (await desktop.waitForMessage((m) => m.kind === 'ready', 40_000)).rects;
    await desktop.screenshot('desktop-links.png');
  });
  afterAll(async () => {
    await desktop?.stop();
    await new Promise((r) => server?.close(r));
  });

  // Left to the web view first, so a wrong hand-over would show up among the later ones.
  type Case = { name: string; id: string; button: number; modifiers: string[]; handedOver: string | null; taken?: boolean };
  const cases: Case[] = [
    { name: 'a middle click on a target "_blank" link', id: 't-middle', button: 2, modifiers: [], handedOver: null },
    { name: 'an Alt-click on a target "_blank" link', id: 't-alt', button: 1, modifiers: ['alt'], handedOver: null },
    { name: 'a plain click on a same-window link', id: 't-plain', button: 1, modifiers: [], handedOver: null },
    { name: 'a Ctrl-click on an in-app link (loaded in the window)', id: 't-inapp', button: 1, modifiers: ['ctrl'], handedOver: null, taken: true },
    { name: 'a target "_blank" ftp: link', id: 't-ftp', button: 1, modifiers: [], handedOver: null },
    { name: 'a target "_blank" anchor without href', id: 't-nohref', button: 1, modifiers: [], handedOver: null },
    {
      name: 'a target "_blank" link whose page handler took the click',
      id: 't-handled', button: 1, modifiers: [], handedOver: null, taken: true,
    },
    { name: 'a target "_blank" https link', id: 't-blank', button: 1, modifiers: [], handedOver: `${TARGET}/blank` },
    { name: 'a target "_blank" link in a shadow root', id: 't-shadow', button: 1, modifiers: [], handedOver: `${TARGET}/shadow` },
    { name: 'a Ctrl-click on a same-window https link', id: 't-ctrl', button: 1, modifiers: ['ctrl'], handedOver: `${TARGET}/ctrl` },
    { name: 'a Shift-click on a same-window https link', id: 't-shift', button: 1, modifiers: ['shift'], handedOver: `${TARGET}/shift` },
    { name: 'a target "_blank" mailto: link', id: 't-mailto', button: 1, modifiers: [], handedOver: 'mailto:ops@example.test?subject=test' },
    { name: "the login page's product-site link", id: 't-register', button: 1, modifiers: [], handedOver: settings.productSiteUrl },
  ];

  it.each(cases)('$name: handed to the default handler: $handedOver', async ({ id, button, modifiers, handedOver, taken }) => {
    await desktop.click(rects[id].x, rects[id].y, button, modifiers);
    const [click] = await waitFor(() => (clicksOn(id).length ? clicksOn(id) : false), { what: `the click on ${id}` });
    expect(click.button).toBe(button - 1);
    expect(click.taken).toBe(taken ?? handedOver !== null);
    if (handedOver !== null) {
      await waitFor(() => openedUrls().includes(handedOver), { what: `${handedOver} at the default handler` });
    }
  });

  it('handed over exactly the intercepted links, once each, and the window stayed on its page', () => {
    const links = openedUrls().filter((u) => !u.startsWith('/'));
    expect(links).toEqual(cases.filter((c) => c.handedOver).map((c) => c.handedOver));
    const documents = (desktop.messages as any[]).filter((m) => m.kind === 'document');
    expect(documents).toHaveLength(1);
  });

  // This desktop has no file manager on its session bus, so revealing opens the folder itself.
  it('reveals an item by opening its folder, and refuses relative and missing paths', async () => {
    const reveals = await waitFor(() => {
      const r = (desktop.messages as any[]).filter((m) => m.kind === 'reveal');
      return r.length === 3 ? r : false;
    });
    const byPath = Object.fromEntries(reveals.map((r: any) => [r.path, r]));
    expect(byPath[path.join(reportsDir, 'today.log')]).toMatchObject({ ok: true, value: null });
    expect(byPath['reports/today.log']).toMatchObject({ ok: false, error: 'path is not absolute: reports/today.log' });
    const missing = path.join(reportsDir, 'missing.log');
    expect(byPath[missing]).toMatchObject({ ok: false, error: `no such file or directory: ${missing}` });
    // GIO hands a local folder to the handler as a path.
    await waitFor(() => openedUrls().includes(reportsDir), { what: 'the folder at the default handler' });
    expect(openedUrls().filter((u) => u.startsWith('/'))).toEqual([reportsDir]);
  });

  it('opens window.open in a second top-level window of the web view, not at the handler', async () => {
    const before = openedUrls();
    await desktop.click(rects['t-open'].x, rects['t-open'].y);
    const popup = await waitFor(
      async () => {
        const { execFile } = await import('child_process');
        const ids = await new Promise<string>((resolve) =>
          execFile(
            'xdotool',
            ['search', '--onlyvisible', '--name', '^ovrin popup probe$'],
            { env: { ...process.env, ...desktop.display.env } as NodeJS.ProcessEnv },
            (_e, out) => resolve(String(out)),
          ),
        );
        return ids.trim().split('\n').filter(Boolean)[0];
      },
      { what: 'the popup window' },
    );
    expect(popup).not.toBe(desktop.windowId);
    expect(openedUrls()).toEqual(before);
  });
});
