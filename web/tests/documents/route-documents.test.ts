// @vitest-environment node
// The pre-rendered route documents as shipped: the fixed head, the scripts by role, the mount
// element with what shows before any script runs, and the page-data block as the only inline
// script (its hash is what the served policy allows, so a second inline script would be blocked).
import { describe, expect, it } from 'vitest';
import { buildManifest, describeElement, outMissing, parseOut, readOut } from './export';
// eslint-disable-next-line @typescript-eslint/no-var-requires
const { loadSettings } = require('../../../config/load-settings');

const COVER = 'width=device-width, initial-scale=1, viewport-fit=cover';
const PLAIN = 'width=device-width, initial-scale=1';
const NOT_FOUND_TITLE = '404: This page could not be found';

type Body = 'empty' | 'waiting' | 'login' | 'not-found';

const DOCUMENTS: { key: string; route: string; head: string[]; body: Body }[] = [
  { key: '/index.html', route: '/', head: ['charset', `viewport ${COVER}`], body: 'empty' },
  { key: '/login/index.html', route: '/login', head: ['charset', 'title 登录 — Ovrin 运维控制台', `viewport ${PLAIN}`], body: 'login' },
  { key: '/devices/index.html', route: '/devices', head: ['charset', `viewport ${COVER}`], body: 'waiting' },
  { key: '/sessions/index.html', route: '/sessions', head: ['charset', `viewport ${COVER}`], body: 'waiting' },
  { key: '/settings/index.html', route: '/settings', head: ['charset', `viewport ${COVER}`], body: 'waiting' },
  { key: '/nodes/index.html', route: '/nodes', head: ['charset', `viewport ${COVER}`], body: 'empty' },
  { key: '/activation/index.html', route: '/activation', head: ['charset', `viewport ${COVER}`], body: 'empty' },
  { key: '/404.html', route: '/_error', head: ['charset', `viewport ${COVER}`, `title ${NOT_FOUND_TITLE}`], body: 'not-found' },
  { key: '/404/index.html', route: '/_error', head: ['charset', `viewport ${COVER}`, `title ${NOT_FOUND_TITLE}`], body: 'not-found' },
];

// Identical in every document, in this order, attributes in this order.
const COMMON_HEAD: [string, [string, string][]][] = [
  ['link', [['rel', 'manifest'], ['href', '/manifest.webmanifest']]],
  ['meta', [['name', 'theme-color'], ['content', '#0087ff']]],
  ['link', [['rel', 'icon'], ['href', '/icon.svg'], ['type', 'image/svg+xml']]],
  ['link', [['rel', 'apple-touch-icon'], ['href', '/icon.svg']]],
  ['meta', [['name', 'apple-mobile-web-app-capable'], ['content', 'yes']]],
  ['meta', [['name', 'mobile-web-app-capable'], ['content', 'yes']]],
  ['meta', [['name', 'apple-mobile-web-app-status-bar-style'], ['content', 'default']]],
  ['meta', [['name', 'apple-mobile-web-app-title'], ['content', 'Ovrin运维']]],
  ['meta', [['name', 'application-name'], ['content', 'Ovrin运维']]],
];

// Markers the page runtime puts in the head for its own bookkeeping; they carry no behaviour
// of the console, so the order checks look past them.
function isToolingMarker(el: Element): boolean {
  return (el.localName === 'meta' && el.getAttribute('name') === 'next-head-count') || el.localName === 'noscript';
}

function pageSpecific(el: Element): string {
  if (el.localName === 'meta' && el.hasAttribute('charset')) return el.getAttribute('charset') === 'utf-8' ? 'charset' : 'charset?';
  if (el.localName === 'meta' && el.getAttribute('name') === 'viewport') return `viewport ${el.getAttribute('content')}`;
  if (el.localName === 'title') return `title ${el.textContent}`;
  return `${el.localName}?`;
}

function classSet(el: Element | null | undefined): string[] {
  return (el?.getAttribute('class') ?? '').split(/\s+/).filter(Boolean).sort();
}

describe.skipIf(outMissing)('route documents', () => {
  const manifest = outMissing ? { buildId: '', routes: {} } : buildManifest();
  const settings = loadSettings();

  describe.each(DOCUMENTS)('$key', ({ key, route, head: expectedPageHead, body }) => {
    const doc = outMissing ? (null as unknown as Document) : parseOut(key);
    const headElements = outMissing ? [] : Array.from(doc.head.children).filter((el) => !isToolingMarker(el));

    it('is an HTML document in Chinese', () => {
      expect(readOut(key).toString('utf8')).toMatch(/^<!DOCTYPE html>/i);
      expect(doc.doctype?.name).toBe('html');
      expect(doc.documentElement.getAttribute('lang')).toBe('zh-CN');
    });

    it('has the page-specific head, then the common head, then the stylesheet', () => {
      const n = expectedPageHead.length;
      expect(headElements.slice(0, n).map(pageSpecific)).toEqual(expectedPageHead);
      expect(headElements.slice(n, n + COMMON_HEAD.length).map(describeElement)).toEqual(COMMON_HEAD);

      const [preload, stylesheet] = headElements.slice(n + COMMON_HEAD.length, n + COMMON_HEAD.length + 2);
      const css = preload?.getAttribute('href') ?? '';
      expect(css).toMatch(/^\/_next\/static\/css\/[^/]+\.css$/);
      expect([preload.getAttribute('rel'), preload.getAttribute('as')]).toEqual(['preload', 'style']);
      expect([stylesheet.localName, stylesheet.getAttribute('rel'), stylesheet.getAttribute('href')]).toEqual(['link', 'stylesheet', css]);
      // The remainder of the head is scripts only.
      expect(headElements.slice(n + COMMON_HEAD.length + 2).every((el) => el.localName === 'script')).toBe(true);
      // No other title than the page's own: the frame sets the framed views' titles at run time.
      expect(doc.querySelectorAll('title')).toHaveLength(expectedPageHead.filter((h) => h.startsWith('title')).length);
    });

    it('loads its scripts deferred, by role, with the route’s chunks from the route manifest', () => {
      const scripts = headElements.filter((el) => el.localName === 'script');
      expect(scripts.every((s) => s.hasAttribute('defer') && s.hasAttribute('src'))).toBe(true);
      const src = scripts.map((s) => s.getAttribute('src')!);
      const id = manifest.buildId;
      const roles = [
        /^\/_next\/static\/chunks\/polyfills-[^/]+\.js$/,
        /^\/_next\/static\/chunks\/webpack-[^/]+\.js$/,
        /^\/_next\/static\/chunks\/framework-[^/]+\.js$/,
        /^\/_next\/static\/chunks\/main-[^/]+\.js$/,
        /^\/_next\/static\/chunks\/pages\/_app-[^/]+\.js$/,
      ];
      const routeFiles = (manifest.routes[route] ?? []).map((f) => `/_next/${f}`);
      expect(routeFiles.at(-1), 'the route manifest names the page module last').toMatch(
        new RegExp(`^/_next/static/chunks/pages${route === '/' ? '/index' : route}-[^/]+\\.js$`),
      );
      expect(src).toHaveLength(roles.length + routeFiles.length + 2);
      roles.forEach((role, i) => expect(src[i]).toMatch(role));
      expect(src.slice(roles.length, roles.length + routeFiles.length)).toEqual(routeFiles);
      expect(src.slice(-2)).toEqual([`/_next/static/${id}/_buildManifest.js`, `/_next/static/${id}/_ssgManifest.js`]);
      // Only the polyfills are skipped by engines that run module scripts.
      expect(scripts.map((s) => s.hasAttribute('nomodule'))).toEqual(src.map((_, i) => i === 0));
      for (const file of src) expect(() => readOut(file), file).not.toThrow();
    });

    it('refers to everything by absolute path on its own origin', () => {
      const refs = Array.from(doc.head.querySelectorAll('[href], [src]')).map((el) => el.getAttribute('href') ?? el.getAttribute('src'));
      expect(refs.filter((r) => !/^\/(?!\/)/.test(r ?? ''))).toEqual([]);
    });

    it('has the mount element and the page-data block as the only inline script', () => {
      expect(Array.from(doc.body.children).map((el) => `${el.localName}#${el.id}`)).toEqual(['div#__next', 'script#__NEXT_DATA__']);
      const inline = Array.from(doc.querySelectorAll('script')).filter((s) => !s.hasAttribute('src'));
      expect(inline).toHaveLength(1);
      expect(inline[0].getAttribute('type')).toBe('application/json');

      const data = JSON.parse(inline[0].textContent!);
      const common = { query: {}, buildId: manifest.buildId, nextExport: true };
      const expected =
        body === 'not-found'
          ? { props: { pageProps: { statusCode: 404 } }, page: route, ...common, isFallback: false, gip: true, scriptLoader: [] }
          : { props: { pageProps: {} }, page: route, ...common, autoExport: true, isFallback: false, scriptLoader: [] };
      expect(data).toEqual(expected);
      expect(Object.keys(data)).toEqual(Object.keys(expected));
    });

    it(`pre-renders the ${body} body`, () => {
      const mount = doc.getElementById('__next')!;
      switch (body) {
        case 'empty':
          expect(mount.innerHTML).toBe('');
          break;
        case 'waiting': {
          // Exactly the frame's waiting state: a full-height pale page with one pulsing dot.
          expect(mount.children).toHaveLength(1);
          const box = mount.firstElementChild!;
          expect([box.localName, classSet(box)]).toEqual(['div', ['bg-slate-50', 'flex', 'items-center', 'justify-center', 'min-h-screen']]);
          expect(box.children).toHaveLength(1);
          const dot = box.firstElementChild!;
          expect([dot.localName, classSet(dot), dot.textContent]).toEqual(['span', ['h-4', 'rounded-full', 'skeleton', 'w-4'], '']);
          expect(box.textContent).toBe('');
          break;
        }
        case 'login': {
          const text = mount.textContent ?? '';
          for (const t of ['Ovrin 运维控制台', '远程运维管理端', '邮箱', '密码', '还没有账号?', '注册 / 了解产品', '仅授权工程师可登录 · 全程操作审计']) {
            expect(text, t).toContain(t);
          }
          const email = mount.querySelector('input[type="email"]')!;
          const password = mount.querySelector('input[type="password"]')!;
          expect([email.getAttribute('autocomplete'), email.getAttribute('value') ?? '']).toEqual(['email', '']);
          expect([password.getAttribute('autocomplete'), password.getAttribute('placeholder'), password.getAttribute('value') ?? '']).toEqual([
            'current-password',
            '登录密码',
            '',
          ]);
          const buttons = mount.querySelectorAll('button');
          expect(buttons).toHaveLength(1);
          expect([buttons[0].textContent, buttons[0].hasAttribute('disabled')]).toEqual(['登 录', true]);
          const register = Array.from(mount.querySelectorAll('a')).find((a) => a.textContent === '注册 / 了解产品')!;
          expect(register.getAttribute('href')).toBe(settings.productSiteUrl);
          expect(register.getAttribute('target')).toBe('_blank');
          expect((register.getAttribute('rel') ?? '').split(/\s+/)).toContain('noreferrer');
          break;
        }
        case 'not-found': {
          const styles = mount.querySelectorAll('style');
          expect(styles).toHaveLength(1);
          const css = styles[0].textContent!.replace(/\s+/g, '');
          for (const rule of [
            'body{color:#000;background:#fff;margin:0}',
            'border-right:1pxsolidrgba(0,0,0,.3)',
            '@media(prefers-color-scheme:dark){body{color:#fff;background:#000}',
            'border-right:1pxsolidrgba(255,255,255,.3)',
          ]) {
            expect(css).toContain(rule);
          }
          expect(mount.querySelector('h1')!.textContent).toBe('404');
          expect(mount.querySelector('h2')!.textContent).toBe('This page could not be found.');
          break;
        }
      }
    });
  });

  it('stores the not-found document twice with the same bytes', () => {
    expect(readOut('/404/index.html').equals(readOut('/404.html'))).toBe(true);
  });

  it('has one document for every route the router knows', () => {
    const documented = new Set(DOCUMENTS.map((d) => d.route));
    expect(Object.keys(manifest.routes).filter((r) => !documented.has(r))).toEqual([]);
  });
});
