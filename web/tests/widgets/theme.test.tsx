// @vitest-environment node
// The theme and component classes, checked where they matter: the real stylesheet built by
// Tailwind from the project's config and globals.css, applied by Debian's Chromium. The
// shared widgets are rendered into the same page for a screenshot.
import fs from 'fs';
import path from 'path';
import postcss from 'postcss';
import tailwindcss from 'tailwindcss';
import { renderToStaticMarkup } from 'react-dom/server';
import type { Browser, Page } from 'playwright-core';
import { artifact, launchBrowser } from '@/e2e/harness';
import { IconDesktop, IconFolder, IconRefresh, IconSearch, IconShield, IconTerminal } from '@/components/icons';
import { CardGridSkeleton, EmptyState, ErrorCard, ListSkeleton, PageHeader, StatusBadge } from '@/components/widgets';

const WEB = path.resolve(__dirname, '..', '..');

const fixtures = `
  <div class="shell" id="shell">
    <button id="signout" class="btn-ghost text-danger hover:bg-danger/5">退出登录</button>
    <button id="close" class="btn-ghost px-2 py-1 text-lg">×</button>
    <button id="ghost" class="btn-ghost">刷新</button>
    <button id="ghost-disabled" class="btn-ghost" disabled>数据更改</button>
    <button id="primary" class="btn-primary">登 录</button>
    <button id="primary-disabled" class="btn-primary" disabled>登录中…</button>
    <a id="nav" class="nav-item" href="#">远程会话</a>
    <a id="nav-active" class="nav-item nav-item-active" href="#">设备机群</a>
    <label id="label" class="field-label" for="input">邮箱</label>
    <input id="input" class="input" placeholder="name@company.com" />
    <input id="plain" placeholder="plain" />
    <span id="chip" class="chip bg-brand-soft text-brand">Ovrin PLC</span>
    <div id="card" class="card p-4">card</div>
    <div id="skeleton" class="skeleton h-3 w-20 rounded"></div>
    <div id="lift" class="rounded-xl2 shadow-lift animate-fade-up">lift</div>
    <code id="mono" class="font-mono">10.8.0.2</code>
    <p id="ink-soft" class="text-ink-soft">ink-soft</p>
    <div id="bordered" class="border">plain border</div>
  </div>`;

function widgetsMarkup(): string {
  return renderToStaticMarkup(
    <main className="shell py-6">
      <PageHeader
        title="设备机群"
        description="管理 Ovrin PLC、自有设备与第三方设备"
        action={
          <button type="button" className="btn-ghost">
            <IconRefresh className="h-4 w-4" />
            刷新
          </button>
        }
      />
      <div className="mb-4 flex flex-wrap items-center gap-4 text-brand">
        {[IconShield, IconSearch, IconDesktop, IconFolder, IconTerminal].map((Icon, i) => (
          <Icon key={i} className="h-5 w-5" />
        ))}
        {['active', 'offline', 'revoked', 'warn', 'maintenance', ''].map((s) => (
          <StatusBadge key={s} status={s} />
        ))}
        <span className="chip bg-brand-soft text-brand">Ovrin PLC</span>
        <span className="chip bg-emerald-50 text-online">自有设备</span>
        <span className="chip bg-slate-100 text-slate-600">第三方</span>
      </div>
      <div className="mb-4 grid gap-4 lg:grid-cols-2">
        <ErrorCard message="无法连接服务，请稍后重试" hint="接口：VIP 管理节点 /om/devices" onRetry={() => undefined} />
        <EmptyState title="暂无设备" description="绑定设备后，它们会显示在这里。" />
      </div>
      <div className="mb-4">
        <CardGridSkeleton />
      </div>
      <ListSkeleton rows={2} />
      <form className="card mt-4 max-w-sm p-6">
        <label className="field-label" htmlFor="e">
          邮箱
        </label>
        <input id="e" className="input" placeholder="name@company.com" />
        <button type="button" className="btn-primary mt-4 w-full">
          登 录
        </button>
      </form>
    </main>,
  );
}

async function stylesheet(markup: string): Promise<string> {
  const config = require(path.join(WEB, 'tailwind.config.js'));
  const source = fs.readFileSync(path.join(WEB, 'styles', 'globals.css'), 'utf8');
  const result = await postcss([tailwindcss({ ...config, content: [{ raw: markup, extension: 'html' }] })]).process(
    source,
    { from: path.join(WEB, 'styles', 'globals.css') },
  );
  return result.css;
}

let browser: Browser;
let page: Page;
let widgetsPage: string;

beforeAll(async () => {
  const widgets = widgetsMarkup();
  const css = await stylesheet(fixtures + widgets);
  const doc = (body: string) => `<!doctype html><html lang="zh-CN"><head><style>${css}</style></head><body>${body}</body></html>`;
  widgetsPage = doc(widgets);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.setContent(doc(fixtures));
}, 60_000);

afterAll(async () => {
  await browser?.close();
});

/** Computed styles once every running transition has ended. */
async function styleOf(selector: string, props: string[]): Promise<Record<string, string>> {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a instanceof CSSTransition)
        .map((a) => a.finished),
    ),
  );
  return page.$eval(
    selector,
    (el, names) => {
      const style = getComputedStyle(el);
      return Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n)]));
    },
    props,
  );
}

const INK = 'rgb(15, 23, 42)';
const BRAND = 'rgb(0, 135, 255)';

describe('component classes in the browser', () => {
  type State = 'rest' | 'hover' | 'focus';
  it.each<[string, string, State, Record<string, string>]>([
    ['card', '#card', 'rest', {
      'border-radius': '14px', 'border-top-width': '1px', 'border-top-color': 'rgb(226, 232, 240)',
      'background-color': 'rgb(255, 255, 255)',
      'box-shadow': 'rgba(0, 0, 0, 0) 0px 0px 0px 0px, rgba(0, 0, 0, 0) 0px 0px 0px 0px, rgba(15, 23, 42, 0.04) 0px 1px 2px 0px, rgba(15, 23, 42, 0.06) 0px 1px 3px 0px',
    }],
    ['primary button', '#primary', 'rest', {
      display: 'inline-flex', gap: '6px', 'border-radius': '8px', 'padding-top': '8px', 'padding-left': '16px',
      'font-size': '14px', 'line-height': '20px', 'font-weight': '600', 'background-color': BRAND, color: 'rgb(255, 255, 255)',
      'transition-duration': '0.15s', 'transition-timing-function': 'cubic-bezier(0.4, 0, 0.2, 1)',
    }],
    ['primary button under the pointer', '#primary', 'hover', { 'background-color': 'rgb(0, 114, 217)' }],
    ['disabled primary button', '#primary-disabled', 'rest', { opacity: '0.5', cursor: 'not-allowed' }],
    ['ghost button', '#ghost', 'rest', { 'background-color': 'rgba(0, 0, 0, 0)', color: 'rgb(71, 85, 105)', 'padding-left': '16px' }],
    ['ghost button under the pointer', '#ghost', 'hover', { 'background-color': 'rgb(241, 245, 249)', color: INK }],
    ['disabled ghost button', '#ghost-disabled', 'rest', { opacity: '0.5', cursor: 'not-allowed' }],
    // A use's plain colour loses to the class's pointer state; its own hover beats the class's.
    ['sign-out ghost at rest keeps its danger text', '#signout', 'rest', { color: 'rgb(239, 68, 68)', 'background-color': 'rgba(0, 0, 0, 0)' }],
    ['sign-out ghost under the pointer', '#signout', 'hover', { color: INK, 'background-color': 'rgba(239, 68, 68, 0.05)' }],
    // A use's own padding and text size replace the class's.
    ['close button keeps its own box', '#close', 'rest', { 'padding-left': '8px', 'padding-top': '4px', 'font-size': '18px', 'line-height': '28px' }],
    ['navigation entry', '#nav', 'rest', { display: 'flex', gap: '12px', color: 'rgb(71, 85, 105)', 'font-weight': '500', 'padding-left': '12px' }],
    ['navigation entry under the pointer', '#nav', 'hover', { 'background-color': 'rgb(241, 245, 249)', color: INK }],
    ['active navigation entry', '#nav-active', 'rest', { 'background-color': 'rgba(0, 135, 255, 0.1)', color: BRAND }],
    ['active navigation entry under the pointer', '#nav-active', 'hover', { 'background-color': 'rgba(0, 135, 255, 0.1)', color: BRAND }],
    ['field label', '#label', 'rest', { display: 'block', 'margin-bottom': '6px', 'font-size': '13px', 'font-weight': '500', color: 'rgb(71, 85, 105)' }],
    ['input at rest: no outline', '#input', 'rest', {
      width: '1232px', 'border-top-color': 'rgb(203, 213, 225)', 'border-radius': '8px', 'padding-left': '12px', 'padding-top': '8px',
      'font-size': '14px', color: INK, 'outline-color': 'rgba(0, 0, 0, 0)',
    }],
    ['focused input: brand border and soft ring, still no outline', '#input', 'focus', {
      'border-top-color': BRAND, 'outline-color': 'rgba(0, 0, 0, 0)',
      'box-shadow': 'rgb(255, 255, 255) 0px 0px 0px 0px, rgba(0, 135, 255, 0.2) 0px 0px 0px 2px, rgba(0, 0, 0, 0) 0px 0px 0px 0px',
    }],
    ['chip', '#chip', 'rest', {
      display: 'inline-flex', gap: '4px', 'border-radius': '9999px', 'padding-top': '2px', 'padding-left': '10px',
      'font-size': '12px', 'font-weight': '500', 'background-color': 'rgb(230, 242, 255)', color: BRAND,
    }],
    ['skeleton', '#skeleton', 'rest', {
      'background-color': 'rgb(241, 245, 249)', 'animation-name': 'pulse', 'animation-duration': '2s',
      'animation-iteration-count': 'infinite', 'animation-timing-function': 'cubic-bezier(0.4, 0, 0.6, 1)', 'border-radius': '4px',
    }],
    ['radius xl2, shadow lift, fade-up', '#lift', 'rest', {
      'border-radius': '14px', 'box-shadow': 'rgba(0, 0, 0, 0) 0px 0px 0px 0px, rgba(0, 0, 0, 0) 0px 0px 0px 0px, rgba(15, 23, 42, 0.18) 0px 10px 30px -12px',
      'animation-name': 'fade-up', 'animation-duration': '0.25s', 'animation-timing-function': 'ease-out', 'animation-iteration-count': '1',
    }],
    ['page', 'body', 'rest', {
      'background-color': 'rgb(248, 250, 252)', color: INK, 'line-height': '24px', '-webkit-font-smoothing': 'antialiased',
      'font-family': 'system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, "PingFang SC", "Microsoft YaHei", sans-serif',
    }],
    ['monospace', '#mono', 'rest', { 'font-family': 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace' }],
    ['ink-soft token', '#ink-soft', 'rest', { color: 'rgb(51, 65, 85)' }],
    ['default border colour', '#bordered', 'rest', { 'border-top-color': 'rgb(226, 232, 240)' }],
  ])('%s', async (_, selector, state, expected) => {
    await page.mouse.move(0, 899);
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    if (state === 'hover') await page.hover(selector);
    if (state === 'focus') await page.focus(selector);
    expect(await styleOf(selector, Object.keys(expected))).toEqual(expected);
  });

  it.each([
    [500, '20px', '460px', 0],
    [639, '20px', '599px', 0],
    [640, '24px', '592px', 0],
    [1600, '24px', '1352px', 100],
  ])('at %i px the shell has %s side padding, a %s content box, %i px left of it', async (width, padding, content, left) => {
    await page.setViewportSize({ width, height: 900 });
    const box = await page.$eval('#shell', (el) => {
      const s = getComputedStyle(el);
      const inner = el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
      return [s.paddingLeft, `${inner}px`, (el as HTMLElement).offsetLeft];
    });
    expect(box).toEqual([padding, content, left]);
    await page.setViewportSize({ width: 1280, height: 900 });
  });

  it('a placeholder without the input class has the default grey, with it slate-400', async () => {
    const colours = await page.evaluate(() =>
      ['#plain', '#input'].map((s) => getComputedStyle(document.querySelector(s)!, '::placeholder').color),
    );
    expect(colours).toEqual(['rgb(156, 163, 175)', 'rgb(148, 163, 184)']);
  });
});

describe('widgets in the browser', () => {
  it('card-grid skeleton columns follow the breakpoints', async () => {
    const widgets = await browser.newPage();
    await widgets.setContent(widgetsPage);
    const columns = [];
    for (const width of [500, 800, 1280]) {
      await widgets.setViewportSize({ width, height: 1400 });
      columns.push(
        await widgets.$eval('[data-skeleton="card"]', (el) => getComputedStyle(el.parentElement!).gridTemplateColumns.split(' ').length),
      );
      await widgets.screenshot({ path: artifact(`widgets-${width}.png`), fullPage: true });
    }
    expect(columns).toEqual([1, 2, 4]);
    await widgets.close();
  });
});
