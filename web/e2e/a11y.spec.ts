// Keyboard and screen-reader access in Debian's Chromium, against the real demo back end:
// device cards are tab stops that open the detail panel with Enter or Space and show a focus
// ring; the panel takes focus (on itself), keeps it and gives it back; the accessibility tree names the
// dots, the quick buttons and the icon-only navigation. Then axe-core over every route.
import AxeBuilder from '@axe-core/playwright';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, CDPSession, Locator, Page } from 'playwright-core';
import { animationsFinished, artifact, launchBrowser, startServe, type Running } from './harness';
import { DEMO_START_TIMEOUT, startDemo, submitDemoSignIn, type Demo } from './demo-harness';

const poll = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 20_000, interval: 100 });

const BRAND = 'rgb(0, 135, 255)';
const BRAND_RING = 'rgba(0, 135, 255, 0.2) 0px 0px 0px 2px';

let serve: Running;
let demo: Demo;
let browser: Browser;

beforeAll(async () => {
  serve = await startServe();
  demo = await startDemo({ allowOrigins: [serve.origin] });
  browser = await launchBrowser();
}, DEMO_START_TIMEOUT);
afterAll(async () => {
  await browser?.close();
  await demo?.stop();
  await serve?.stop();
});

async function signedIn(width: number): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({ viewport: { width, height: 900 } });
  const page = await context.newPage();
  await page.goto(`${serve.origin}/login/`);
  await submitDemoSignIn(page);
  await fleetLoaded(page);
  return { context, page };
}

async function fleetLoaded(page: Page) {
  await page.locator('[data-skeleton="card"]').first().waitFor({ state: 'detached' });
  await poll(() => page.locator('[data-device-card]:visible').count()).toBeGreaterThan(0);
}

const card = (page: Page, name: string) => page.locator('[data-device-card]').filter({ has: page.getByRole('heading', { name, exact: true }) });
const dialog = (page: Page) => page.getByRole('dialog');

/** What has keyboard focus: its device card's name, a button's accessible name, or its tag. */
function focused(page: Page): Promise<{ card: string | null; name: string; inDialog: boolean }> {
  return page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return {
      card: el?.hasAttribute('data-device-card') ? el.getAttribute('aria-label') : null,
      name: el?.getAttribute('aria-label') ?? el?.textContent?.trim() ?? el?.tagName ?? '',
      inDialog: !!el?.closest('[role="dialog"]'),
    };
  });
}

/** Presses Tab until a device card has focus; the card's name. */
async function tabToFirstCard(page: Page): Promise<string> {
  for (let i = 0; i < 80; i++) {
    await page.keyboard.press('Tab');
    const f = await focused(page);
    if (f.card !== null) return f.card;
  }
  throw new Error('no device card took focus within 80 presses of Tab');
}

/** The rendered border colour and box shadow of an element. */
const look = (l: Locator) =>
  l.evaluate((el) => {
    const s = getComputedStyle(el);
    return { border: s.borderTopColor, shadow: s.boxShadow };
  });

/** The dialog as the accessibility tree tells it to assistive technology. */
async function axDialogs(cdp: CDPSession): Promise<Array<{ name: string; modal: boolean }>> {
  const { nodes } = (await cdp.send('Accessibility.getFullAXTree')) as {
    nodes: Array<{ role?: { value: string }; name?: { value: string }; properties?: Array<{ name: string; value: { value: unknown } }> }>;
  };
  return nodes
    .filter((n) => n.role?.value === 'dialog')
    .map((n) => ({ name: String(n.name?.value ?? ''), modal: n.properties?.some((p) => p.name === 'modal' && p.value.value === true) ?? false }));
}

describe('keyboard access to the fleet and the detail panel', () => {
  it('reaches cards and their quick buttons with Tab, opens the panel with Enter and Space, traps and returns focus', async () => {
    const { context, page } = await signedIn(1280);
    try {
      const cdp = await context.newCDPSession(page);
      const first = await tabToFirstCard(page);
      expect(first).toBe('注塑机 PLC-01');
      const firstCard = card(page, first);

      // The focus ring in the theme's focus style (the one a focused input shows), rendered.
      // Polled: the card eases into its focus style over the standard transition.
      await poll(async () => (await look(firstCard)).border).toBe(BRAND);
      await poll(async () => (await look(firstCard)).shadow).toContain(BRAND_RING);
      await page.screenshot({ path: artifact('a11y-card-focus.png') });

      // The quick buttons come next, one tab stop each, then the next card.
      const order: string[] = [];
      for (let i = 0; i < 4; i++) {
        await page.keyboard.press('Tab');
        const f = await focused(page);
        order.push(f.card ?? f.name);
      }
      expect(order).toEqual(['远程桌面', '文件', '终端', '包装线 PLC-02']);
      // An unfocused card keeps its plain border and no ring.
      await poll(async () => (await look(firstCard)).border).toBe('rgb(226, 232, 240)');
      for (let i = 0; i < 4; i++) await page.keyboard.press('Shift+Tab');
      expect((await focused(page)).card).toBe(first);

      // Enter opens the panel; focus moves into it, to the panel itself, and Tab goes on to its
      // close button.
      await page.keyboard.press('Enter');
      await dialog(page).waitFor();
      expect(await focused(page)).toMatchObject({ name: first, inDialog: true });
      expect(await page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('dialog');
      expect(await axDialogs(cdp)).toEqual([{ name: first, modal: true }]);
      await page.keyboard.press('Tab');
      expect(await focused(page)).toMatchObject({ name: '关闭', inDialog: true });

      // Tab and Shift-Tab go round inside the panel and never leave it.
      const forward: string[] = [];
      for (let i = 0; i < 40; i++) {
        await page.keyboard.press('Tab');
        const f = await focused(page);
        expect(f.inDialog, `Tab ${i + 1} left the panel for ${f.name}`).toBe(true);
        forward.push(f.name);
        if (f.name === '关闭') break;
      }
      expect(forward.at(-1)).toBe('关闭');
      expect(forward.length).toBeGreaterThan(4); // tag input, 添加, session buttons, remote toggle…
      const backward: string[] = [];
      for (let i = 0; i < 40; i++) {
        await page.keyboard.press('Shift+Tab');
        const f = await focused(page);
        expect(f.inDialog, `Shift+Tab ${i + 1} left the panel for ${f.name}`).toBe(true);
        backward.push(f.name);
        if (f.name === '关闭') break;
      }
      expect(backward).toEqual([...forward.slice(0, -1)].reverse().concat('关闭'));

      // There is no closing key: Escape leaves the panel open.
      await page.keyboard.press('Escape');
      expect(await dialog(page).isVisible()).toBe(true);

      // Closing gives focus back to the card the panel came from.
      await page.keyboard.press('Enter'); // on "关闭"
      await dialog(page).waitFor({ state: 'detached' });
      expect((await focused(page)).card).toBe(first);

      // Space opens it too, without scrolling the page; a click on "×" returns focus as well.
      const scrolled = await page.evaluate(() => window.scrollY);
      await page.keyboard.press('Space');
      await dialog(page).waitFor();
      expect(await page.evaluate(() => window.scrollY)).toBe(scrolled);
      await dialog(page).getByRole('button', { name: '关闭' }).click();
      await dialog(page).waitFor({ state: 'detached' });
      expect((await focused(page)).card).toBe(first);

      // Enter on a quick button starts its session and does not open the panel.
      const offline = card(page, '冷库温控 PLC');
      await offline.getByRole('button', { name: '文件' }).focus();
      await page.keyboard.press('Enter');
      await poll(() => demo.records().some((r) => r.method === 'POST' && r.path === '/om/devices/plc-0003/session')).toBe(true);
      expect(await dialog(page).count()).toBe(0);
    } finally {
      await context.close();
    }
  });

  it('returns focus to the card once the fleet reloaded after the panel closed itself', async () => {
    const { context, page } = await signedIn(1280);
    try {
      const name = await tabToFirstCard(page);
      await page.keyboard.press('Enter');
      await dialog(page).waitFor();
      const toggle = dialog(page).getByRole('button', { name: /^(远程停用|解除停用)$/ });
      const label = await toggle.innerText();
      // A slow reload, so the panel is gone well before the fleet is back.
      await demo.setFaults({ delay_ms: 1500 });
      try {
        await toggle.focus();
        await page.keyboard.press('Enter');
        await dialog(page).waitFor({ state: 'detached' });
        await fleetLoaded(page);
        await poll(async () => (await focused(page)).card).toBe(name);
      } finally {
        await demo.setFaults({});
      }
      // Put the device back as it was.
      await page.keyboard.press('Enter');
      await dialog(page).waitFor();
      await poll(() => dialog(page).getByRole('button', { name: label === '远程停用' ? '解除停用' : '远程停用' }).count()).toBe(1);
      await dialog(page).getByRole('button', { name: label === '远程停用' ? '解除停用' : '远程停用' }).click();
      await dialog(page).waitFor({ state: 'detached' });
    } finally {
      await context.close();
    }
  });
});

describe('what a screen reader gets', () => {
  it('names the online dots by status, the quick buttons, and the icon-only navigation', async () => {
    const { context, page } = await signedIn(500);
    try {
      const cases: Array<[string, string]> = [
        ['注塑机 PLC-01', '在线'],
        ['包装线 PLC-02', '在线'],
        ['冷库温控 PLC', '离线'],
        ['4G 网关 GW-01', '告警'],
        ['触摸屏 HMI-02', '已吊销'],
        ['研华工控机 IPC-07', '维护中'],
        ['tp-0010', '未知'],
      ];
      for (const [name, status] of cases) {
        const snapshot = await card(page, name).ariaSnapshot();
        expect(snapshot, name).toContain(`img "${status}"`);
        for (const button of ['远程桌面', '文件', '终端']) expect(snapshot, name).toContain(`button "${button}"`);
      }
      const nav = await page.getByRole('banner').getByRole('navigation').ariaSnapshot();
      for (const entry of ['设备机群', '远程会话', '设置']) expect(nav).toContain(`link "${entry}"`);

      await card(page, '冷库温控 PLC').click();
      await dialog(page).waitFor();
      // The panel's dot stands beside its status text, which is what is read out.
      expect(await dialog(page).ariaSnapshot()).toMatch(/heading "冷库温控 PLC"[\s\S]*离线/);
    } finally {
      await context.close();
    }
  });
});

interface Found {
  rule: string;
  target: string;
  html: string;
  fg?: string;
  bg?: string;
  /** The class an element takes its text colour from (itself or the nearest ancestor with one, or a child variant of its parent). */
  colourClass?: string;
}

/** Classes that give text its colour in the console's views and pages. */
const COLOUR_CLASSES = ['text-slate-400', 'text-slate-500', 'text-brand', 'text-online', 'text-white', 'text-danger', 'nav-item-active', 'reconnect'];

/**
 * Colour contrast that comes from the specified palette, by element: colours exactly as the
 * theme gives them, on the elements that the views give them to. Anything else axe reports,
 * of any rule, fails.
 */
const PALETTE_CONTRAST: Array<{ fg: string; bg: string; colourClass: string; element: string }> = [
  { fg: '#94a3b8', bg: '#ffffff', colourClass: 'text-slate-400', element: 'muted text on white: fact and field labels, hints, notes, "/ N 台", session times' },
  { fg: '#64748b', bg: '#f1f5f9', colourClass: 'text-slate-500', element: 'neutral chips: seat hints, the tags on device cards, "已结束"' },
  { fg: '#0087ff', bg: '#e6f2ff', colourClass: 'text-brand', element: 'brand-soft chips: "Ovrin PLC", "APP 专属"' },
  { fg: '#0087ff', bg: '#e6f3ff', colourClass: 'nav-item-active', element: 'the active navigation entry (brand on brand at 10 %)' },
  { fg: '#10b981', bg: '#ecfdf5', colourClass: 'text-online', element: 'the "自有设备" chip' },
  { fg: '#0087ff', bg: '#ffffff', colourClass: 'text-brand', element: 'the login view’s link "注册 / 了解产品"' },
  { fg: '#ffffff', bg: '#0087ff', colourClass: 'text-white', element: 'the active tag chip' },
  { fg: '#ffffff', bg: '#0087ff', colourClass: 'reconnect', element: 'the offline page’s "重新连接"' },
  { fg: '#ef4444', bg: '#ffffff', colourClass: 'text-danger', element: 'the settings view’s "退出登录"' },
];

const fromPalette = (f: Found) =>
  f.rule === 'color-contrast' && PALETTE_CONTRAST.some((p) => p.fg === f.fg && p.bg === f.bg && p.colourClass === f.colourClass);

/** Every axe violation on the page as it stands, one entry per element. */
async function axe(page: Page): Promise<Found[]> {
  const result = await new AxeBuilder({ page }).analyze();
  const found: Found[] = [];
  for (const v of result.violations) {
    for (const node of v.nodes) {
      const data = (node.any[0]?.data ?? {}) as { fgColor?: string; bgColor?: string };
      const target = node.target.join(' ');
      const colourClass = await page.evaluate(
        ([selector, classes]) => {
          // A parent may colour its children of one kind with a child variant ("[&>dt]:text-slate-400").
          let child: Element | null = null;
          for (let el = document.querySelector(selector as string); el; child = el, el = el.parentElement) {
            const tag = child?.localName;
            const own =
              (tag === undefined ? undefined : (classes as string[]).find((c) => el!.classList.contains(`[&>${tag}]:${c}`))) ??
              (classes as string[]).find((c) => el!.classList.contains(c));
            if (own) return own;
          }
          return undefined;
        },
        [target, COLOUR_CLASSES] as const,
      );
      found.push({ rule: v.id, target, html: node.html.slice(0, 200), fg: data.fgColor, bg: data.bgColor, colourClass });
    }
  }
  return found;
}

describe('sessions at narrow widths', () => {
  it('keeps every start and end time on one line at 500 px, while the line itself wraps', async () => {
    const { context, page } = await signedIn(500);
    try {
      await page.goto(`${serve.origin}/sessions/`);
      await page.getByRole('heading', { name: /^历史/ }).waitFor();
      const times = await page.evaluate(() => {
        const out: Array<{ time: string; lines: number; blockLines: number }> = [];
        const walker = document.createTreeWalker(document.querySelector('main')!, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (const m of node.textContent!.matchAll(/\d{4}-\d{2}-\d{2} \d{2}:\d{2}(:\d{2})?/g)) {
            const range = document.createRange();
            range.setStart(node, m.index!);
            range.setEnd(node, m.index! + m[0].length);
            const tops = new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top)));
            // The whole second line of the row, to see that it does wrap at this width.
            const block = node.parentElement!.closest('div')!;
            const lineHeight = parseFloat(getComputedStyle(block).lineHeight);
            out.push({ time: m[0], lines: tops.size, blockLines: Math.round(block.getBoundingClientRect().height / lineHeight) });
          }
        }
        return out;
      });
      expect(times.length).toBeGreaterThanOrEqual(4);
      expect(times.filter((t) => t.lines !== 1)).toEqual([]);
      expect(times.some((t) => t.blockLines > 1)).toBe(true);
      await page.screenshot({ path: artifact('a11y-sessions-500.png'), fullPage: true });
    } finally {
      await context.close();
    }
  });
});

describe('session rows too long for the card', () => {
  const LONG_ENGINEER = 'zhang.wei.field-service-team-east-region@ovrin.example';
  const ODD_TIME = '2026-12-15T08:12:33.123456+08:00[Asia/Shanghai]';
  const SESSIONS = [
    { session_uid: 's1', device_name: '注塑机 PLC-01 一号线东侧第三工位的备用控制柜', engineer: LONG_ENGINEER, started_at: '2026-12-15 08:12' },
    { session_uid: 's2', device_name: 'plc-0002', engineer: '李工', started_at: ODD_TIME, ended_at: ODD_TIME, has_recording: true },
  ];

  it('shows exactly the specified line at 320 px: a cut part ends in an ellipsis and carries its whole text, a separator stays with its part, a badge on one line', async () => {
    const { context, page } = await signedIn(320);
    try {
      await context.route(/\/om\/sessions$/, (route) =>
        route.request().method() === 'OPTIONS'
          ? route.fallback()
          : route.fulfill({
              status: 200,
              headers: { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/json' },
              body: JSON.stringify({ success: true, data: SESSIONS }),
            }),
      );
      await page.goto(`${serve.origin}/sessions/`);
      await page.getByRole('heading', { name: /^历史/ }).waitFor();
      const rows = await page.evaluate(() =>
        Array.from(document.querySelectorAll('main section .card > div')).map((row) => {
          const limit = row.getBoundingClientRect().right - parseFloat(getComputedStyle(row).paddingRight);
          const left = row.firstElementChild as HTMLElement;
          const first = left.firstElementChild as HTMLElement;
          const line = left.children[1] as HTMLElement;
          const label = first.firstElementChild as HTMLElement;
          const badge = first.children[1] as HTMLElement;
          const parts = [label, ...Array.from(line.querySelectorAll<HTMLElement>('*'))].map((el) => {
            const s = getComputedStyle(el);
            return {
              text: el.innerText,
              title: el.title,
              right: el.getBoundingClientRect().right,
              cut: el.scrollWidth > el.clientWidth,
              ellipsis: s.textOverflow === 'ellipsis' && s.overflowX === 'hidden',
            };
          });
          // The line box each character of the line lies on (its top), in text order, spaces left out.
          const chars: Array<{ ch: string; top: number }> = [];
          const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            for (let i = 0; i < node.textContent!.length; i++) {
              if (/\s/.test(node.textContent![i])) continue;
              const range = document.createRange();
              range.setStart(node, i);
              range.setEnd(node, i + 1);
              const rect = range.getClientRects()[0];
              if (rect) chars.push({ ch: node.textContent![i], top: Math.round(rect.top) });
            }
          }
          const separators = chars.flatMap((c, i) => (c.ch === '·' ? [{ withPartBefore: i > 0 && chars[i - 1].top === c.top }] : []));
          // The lines the badge's characters lie on.
          const badgeTops = new Set<number>();
          const badgeText = document.createTreeWalker(badge, NodeFilter.SHOW_TEXT);
          for (let node = badgeText.nextNode(); node; node = badgeText.nextNode()) {
            for (let i = 0; i < node.textContent!.length; i++) {
              const range = document.createRange();
              range.setStart(node, i);
              range.setEnd(node, i + 1);
              for (const rect of Array.from(range.getClientRects())) badgeTops.add(Math.round(rect.top));
            }
          }
          return { line: line.innerText, limit, parts, separators, badge: badge.innerText, badgeLines: badgeTops.size };
        }),
      );
      await page.screenshot({ path: artifact('a11y-sessions-320.png'), fullPage: true });
      expect(rows.map((r) => r.line)).toEqual([
        `工程师 ${LONG_ENGINEER} · 起 2026-12-15 08:12`,
        `工程师 李工 · 起 ${ODD_TIME} · 止 ${ODD_TIME}`,
      ]);
      for (const row of rows) {
        for (const part of row.parts) {
          // Nothing reaches past the row's padding; whatever does not fit ends in "…" and
          // carries its whole text as its title.
          expect(part.right, part.text).toBeLessThanOrEqual(row.limit + 0.5);
          if (part.cut) {
            expect(part.ellipsis, part.text).toBe(true);
            expect(part.title, part.text).toBe(part.text);
          }
        }
        // Every "·" on the line box of the part before it, never starting a line.
        expect(row.separators.length).toBeGreaterThanOrEqual(1);
        expect(row.separators.filter((s) => !s.withPartBefore)).toEqual([]);
        // The badge ("在线", "已结束") on one line.
        expect(row.badgeLines, row.badge).toBe(1);
      }
      // The fixture does hold parts too wide for the line.
      expect(rows.flatMap((r) => r.parts).filter((p) => p.cut).length).toBeGreaterThanOrEqual(2);
      expect(rows.map((r) => r.badge)).toEqual(['在线', '已结束']);
    } finally {
      await context.close();
    }
  });
});

/** What a route needs to be looked at: the page ready, and for one case the panel open. */
interface AxeCase {
  route: string;
  width: number;
  signedIn: boolean;
  ready: (page: Page) => Promise<unknown>;
  panel?: boolean;
}

const framed = (route: string, heading: string, width: number, panel = false): AxeCase => ({
  route,
  width,
  signedIn: true,
  panel,
  ready: async (page) => {
    await page.getByRole('heading', { name: heading, level: 1 }).waitFor();
    if (route === '/devices/') await fleetLoaded(page);
    if (route === '/sessions/') await page.getByRole('heading', { name: /^历史/ }).waitFor();
  },
});

const AXE_CASES: AxeCase[] = [
  ...[1280, 500].flatMap((width) => [
    { route: '/login/', width, signedIn: false, ready: (page: Page) => page.getByRole('button', { name: '登 录' }).waitFor() },
    framed('/devices/', '设备机群', width),
    framed('/sessions/', '远程会话', width),
    framed('/settings/', '设置', width),
  ]),
  framed('/devices/', '设备机群', 1280, true),
  { route: '/offline.html', width: 1280, signedIn: false, ready: (page) => page.waitForLoadState('load') },
];

describe('axe-core over every route', () => {
  it.each(AXE_CASES.map((c) => [`${c.route} at ${c.width} px${c.panel ? ' with the panel open' : ''}`, c] as const))(
    '%s: nothing but the palette’s colour contrast',
    async (_where, c) => {
      const { context, page } = c.signedIn
        ? await signedIn(c.width)
        : await browser.newContext({ viewport: { width: c.width, height: 900 } }).then(async (context) => ({ context, page: await context.newPage() }));
      try {
        await page.goto(`${serve.origin}${c.route}`);
        await c.ready(page);
        if (c.panel) {
          await card(page, '注塑机 PLC-01').click();
          await dialog(page).waitFor();
        }
        // axe reads the colours as they are drawn: mid-fade they are a blend of the page's and
        // the palette's, so it waits for the cards' and the panel's entrances to end.
        await animationsFinished(page);
        const found = await axe(page);
        expect(found.filter((f) => !fromPalette(f))).toEqual([]);
      } finally {
        await context.close();
      }
    },
    120_000,
  );
});
