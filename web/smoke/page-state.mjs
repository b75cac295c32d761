// @ts-check
// What a user would see of the console window's page, over its DevTools protocol, before and
// after something happens outside the page (a second start of the console, in the Windows
// suite's Chromium mode):
//   node smoke/page-state.mjs --cdp http://127.0.0.1:PORT --origin ORIGIN --type TEXT
//     types TEXT into the sign-in page's 邮箱 field, then prints the state as below
//   node smoke/page-state.mjs --cdp http://127.0.0.1:PORT --origin ORIGIN
//     prints {"pages": N, "url": "...", "email": "..."}: the pages of the origin, and the first
//     one's address and 邮箱 field as rendered
//   ... --deny-local-network yes
//     first refuses the origin's calls to local addresses at once, as WebView2 143 did, where
//     the engine might otherwise leave them waiting on a permission nobody is asked for
import { chromium } from 'playwright-core';

const args = Object.fromEntries(
  process.argv.slice(2).flatMap((a, i, all) => (a.startsWith('--') ? [[a.slice(2), all[i + 1]]] : [])),
);
const browser = await chromium.connectOverCDP(args.cdp);
try {
  if (args['deny-local-network']) {
    const session = await browser.newBrowserCDPSession();
    await session.send('Browser.setPermission', { permission: { name: 'local-network-access' }, setting: 'denied', origin: args.origin });
  }
  const pages = browser.contexts().flatMap((c) => c.pages()).filter((p) => p.url().startsWith(args.origin));
  const page = pages[0];
  if (!page) throw new Error(`no page of ${args.origin}`);
  const email = page.getByLabel('邮箱');
  if (args.type !== undefined) {
    await email.fill(args.type);
    await page.getByLabel('密码').focus();
  }
  const visible = await email.isVisible();
  console.log(JSON.stringify({ pages: pages.length, url: page.url(), email: visible ? await email.inputValue() : null }));
} finally {
  // Leaves the window as it is: closing a connection made with connectOverCDP closes nothing.
  await browser.close().catch(() => {});
}
