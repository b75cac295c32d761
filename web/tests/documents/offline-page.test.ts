// @vitest-environment node
// The offline page and the service worker's fixed data, as shipped. The page stands in for a
// failed navigation under a policy that lets no inline script or handler attribute run, so it
// must work with none; the worker's behaviour itself is exercised in Chromium (e2e/offline.spec.ts).
import fs from 'fs';
import path from 'path';
import vm from 'vm';
import { describe, expect, it } from 'vitest';
import { OUT, outMissing, parseOut } from './export';

describe.skipIf(outMissing)('offline page', () => {
  const doc = outMissing ? (null as unknown as Document) : parseOut('/offline.html');

  it('is a self-contained Chinese document: its own head, one style element, no script or link', () => {
    expect(doc.documentElement.getAttribute('lang')).toBe('zh-CN');
    const head = Array.from(doc.head.children).map((el) =>
      el.localName === 'meta'
        ? `meta ${el.getAttribute('charset') ?? `${el.getAttribute('name')}=${el.getAttribute('content')}`}`
        : el.localName === 'title'
          ? `title ${el.textContent}`
          : el.localName,
    );
    expect(head).toEqual([
      'meta utf-8',
      'meta viewport=width=device-width, initial-scale=1',
      'meta theme-color=#0087ff',
      'title 离线 — Ovrin 运维控制台',
      'style',
    ]);
    expect(doc.querySelectorAll('script, link, iframe, img, object, embed')).toHaveLength(0);
    expect(doc.querySelectorAll('style')).toHaveLength(1);
  });

  it('carries no handler attribute or inline style, which the served policy would block', () => {
    const blocked = Array.from(doc.querySelectorAll('*')).flatMap((el) =>
      Array.from(el.attributes)
        .filter((a) => /^on/i.test(a.name) || a.name === 'style' || /^\s*javascript:/i.test(a.value))
        .map((a) => `${el.localName}[${a.name}]`),
    );
    expect(blocked).toEqual([]);
  });

  it('styles every part from its one style element', () => {
    // The browser's own CSS parser: each rule of the page as selector -> declarations.
    const sheet = doc.querySelector('style')!.sheet!;
    const rules = new Map(
      Array.from(sheet.cssRules).map((r) => {
        const rule = r as CSSStyleRule;
        return [rule.selectorText, rule.style] as const;
      }),
    );
    const expected: [string, Record<string, string>][] = [
      [':root', { 'color-scheme': 'light' }],
      ['*', { 'box-sizing': 'border-box' }],
      ['body', { margin: '0px', 'min-height': '100vh', display: 'grid', 'background-color': 'rgb(248, 250, 252)', color: 'rgb(30, 41, 59)' }],
      ['.card', { 'max-width': '360px', 'padding-top': '40px', 'padding-bottom': '40px', 'padding-left': '28px', 'padding-right': '28px', 'text-align': 'center' }],
      ['.badge', { width: '64px', height: '64px', 'margin-bottom': '20px', 'margin-left': 'auto', 'border-radius': '18px', 'background-color': 'rgb(0, 135, 255)', display: 'grid' }],
      ['.badge svg', { width: '34px', height: '34px' }],
      ['h1', { 'font-size': '18px', 'font-weight': '800', margin: '0px 0px 8px' }],
      ['p', { 'font-size': '13px', 'line-height': '1.6', color: 'rgb(100, 116, 139)', margin: '0px 0px 20px' }],
      ['.reconnect', { 'border-radius': '10px', 'background-color': 'rgb(0, 135, 255)', color: 'rgb(255, 255, 255)', 'font-size': '14px', 'font-weight': '700', padding: '11px 22px', cursor: 'pointer' }],
      ['.reconnect:active', { opacity: '0.85' }],
    ];
    for (const [selector, declarations] of expected) {
      const style = rules.get(selector);
      expect(style, selector).toBeDefined();
      for (const [property, value] of Object.entries(declarations)) {
        expect(style!.getPropertyValue(property).replace(/#0087ff/i, 'rgb(0, 135, 255)'), `${selector} ${property}`).toBe(value);
      }
    }
    expect(rules.get('body')!.getPropertyValue('font-family')).toBe(
      '-apple-system, BlinkMacSystemFont, "Segoe UI", "PingFang SC", "Microsoft YaHei", sans-serif',
    );
  });

  it('shows the stroked shield, the notice and a reconnect control that retries this address', () => {
    const card = doc.body.querySelector(':scope > .card')!;
    expect(Array.from(card.children).map((el) => el.localName)).toEqual(['div', 'h1', 'p', 'a']);

    const icon = card.querySelector('.badge > svg')!;
    expect(['viewBox', 'fill', 'stroke', 'stroke-width', 'stroke-linejoin', 'stroke-linecap'].map((a) => icon.getAttribute(a))).toEqual([
      '0 0 24 24',
      'none',
      '#fff',
      '2',
      'round',
      'round',
    ]);
    expect(icon.querySelector('path')!.getAttribute('d')).toBe('M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z');

    expect(card.querySelector('h1')!.textContent).toBe('当前处于离线状态');
    expect(card.querySelector('p')!.textContent).toBe(
      '无法连接到运维管理服务。请检查网络后重试 —— 设备机群与远程会话需要联网才能加载实时数据。',
    );
    // An empty reference is the document's own address: following it re-requests the page that
    // failed, with no script involved.
    const reconnect = card.querySelector('a')!;
    expect([reconnect.textContent, reconnect.getAttribute('href'), reconnect.hasAttribute('target')]).toEqual(['重新连接', '', false]);
  });
});

describe.skipIf(outMissing)('service worker data', () => {
  it('keeps one named cache and the shell list in order', () => {
    // Top-level declarations of a classic script stay readable from the same context.
    const context = vm.createContext({ self: { addEventListener: () => undefined, location: { origin: 'http://127.0.0.1' } } });
    vm.runInContext(fs.readFileSync(path.join(OUT, 'sw.js'), 'utf8'), context);
    expect(vm.runInContext('[CACHE, SHELL]', context)).toEqual([
      'ovrin-om-v1',
      ['/', '/devices/', '/login/', '/offline.html', '/manifest.webmanifest', '/icon.svg'],
    ]);
  });
});
