// The shell's link interception script (shell/src/scripts/link-interception.js) in a document
// of each window's local origin: which clicks it hands to the system's default handler through
// the bridge, which it loads in the window itself, and which it leaves to the web view. The
// Windows window's origin is plain "http:", so an in-app link there has a scheme the script
// hands out; it must stay in the window.
import fs from 'fs';
import path from 'path';
import { JSDOM, VirtualConsole } from 'jsdom';
import { describe, expect, it } from 'vitest';

const script = fs.readFileSync(path.resolve(__dirname, '../../../shell/src/scripts/link-interception.js'), 'utf8');

type Click = { href: string; target?: string; ctrl?: boolean; shift?: boolean; button?: number };

// Loads the script into a fresh document at origin and clicks one anchor (a middle button click
// is an "auxclick"); answers the URL handed to the opener (null when none), whether the click's
// default action was prevented, and whether the script loaded another page in the window
// (jsdom reports a navigation it does not carry out).
function click(origin: string, c: Click): { opened: string | null; prevented: boolean; navigated: boolean } {
  const virtualConsole = new VirtualConsole();
  let navigated = false;
  virtualConsole.on('jsdomError', (e) => {
    if (/navigation/i.test(e.message)) navigated = true;
    else throw e;
  });
  const dom = new JSDOM('<!doctype html><body></body>', { url: `${origin}/login/`, runScripts: 'outside-only', virtualConsole });
  const { window } = dom;
  const opened: string[] = [];
  Object.defineProperty(window, '__OVRIN_INTERNALS__', {
    value: {
      invoke: (command: string, args: { url: string }) => {
        expect(command).toBe('plugin:opener|open_url');
        opened.push(args.url);
        return Promise.resolve(null);
      },
    },
  });
  window.eval(script);
  const anchor = window.document.createElement('a');
  anchor.href = c.href;
  if (c.target) anchor.target = c.target;
  anchor.textContent = 'link';
  window.document.body.appendChild(anchor);
  const event = new window.MouseEvent(c.button === 1 ? 'auxclick' : 'click', {
    bubbles: true, cancelable: true, composed: true, button: c.button ?? 0, ctrlKey: !!c.ctrl, shiftKey: !!c.shift,
  });
  const notPrevented = anchor.dispatchEvent(event);
  dom.window.close();
  return { opened: opened[0] ?? null, prevented: !notPrevented, navigated };
}

describe.each([
  ['the Windows window', 'http://ovrin.localhost'],
  ['the Linux window', 'ovrin://localhost'],
])('link interception in %s (%s)', (_name, origin) => {
  const cases: Array<{ name: string; click: Click; opened: string | null; inWindow?: boolean }> = [
    // In-app links stay in the window, whatever asks for a new one.
    { name: 'Ctrl-click on an in-app link', click: { href: `${origin}/devices/`, ctrl: true }, opened: null, inWindow: true },
    { name: 'Shift-click on an in-app link', click: { href: `${origin}/settings/`, shift: true }, opened: null, inWindow: true },
    { name: 'in-app link with target _blank', click: { href: `${origin}/sessions/`, target: '_blank' }, opened: null, inWindow: true },
    { name: 'relative in-app link, Ctrl-click', click: { href: '/devices/?q=plc', ctrl: true }, opened: null, inWindow: true },
    { name: 'middle click on an in-app link', click: { href: '/settings/', button: 1 }, opened: null, inWindow: true },
    // Web, mail and telephone addresses meant for a new window go to the default handler.
    { name: 'Ctrl-click on a web link', click: { href: 'https://example.com/a', ctrl: true }, opened: 'https://example.com/a' },
    { name: 'target _blank web link', click: { href: 'https://example.com/b', target: '_blank' }, opened: 'https://example.com/b' },
    { name: 'http link on another host', click: { href: 'http://ovrin.localhost.example/', target: '_blank' }, opened: 'http://ovrin.localhost.example/' },
    { name: 'http link on another port of loopback', click: { href: 'http://localhost:8080/x', shift: true }, opened: 'http://localhost:8080/x' },
    { name: 'mailto with target _blank', click: { href: 'mailto:ops@example.test', target: '_blank' }, opened: 'mailto:ops@example.test' },
    // Left to the web view.
    { name: 'a plain click on a web link', click: { href: 'https://example.com/c' }, opened: null },
    { name: 'a middle click', click: { href: 'https://example.com/d', target: '_blank', button: 1 }, opened: null },
    { name: 'a target _blank ftp link', click: { href: 'ftp://example.com/e', target: '_blank' }, opened: null },
  ];

  it.each(cases)('$name', ({ click: c, opened, inWindow = false }) => {
    const result = click(origin, c);
    expect(result.opened).toBe(opened);
    expect(result.navigated).toBe(inWindow);
    expect(result.prevented).toBe(opened !== null || inWindow);
  });
});
