// Records the requests Debian's Chromium makes for the console's pages, for the test runtime's
// "replay" scenario: one line per request, "<resource context> <source> <path>", where the
// context is WebView2's COREWEBVIEW2_WEB_RESOURCE_CONTEXT name and the source "document" or
// "service-worker". Run from web/ against a running ovrin-serve:
//   node ../shell/tests/win-runtime/record-requests.mjs http://127.0.0.1:47810 > ../shell/tests/win-runtime/requests.txt
// Each route is loaded fresh and left to settle (no sign-in: the guarded routes forward to the
// login view, which is what a first start in the window does too).
import fs from 'fs';
import { createRequire } from 'module';
import os from 'os';
import path from 'path';

// playwright-core from the web project's node_modules (the working directory).
const { chromium } = createRequire(path.join(process.cwd(), 'package.json'))('playwright-core');

const origin = process.argv[2];
const contexts = {
  document: 'DOCUMENT', stylesheet: 'STYLESHEET', image: 'IMAGE', media: 'MEDIA', font: 'FONT', script: 'SCRIPT',
  xhr: 'XML_HTTP_REQUEST', fetch: 'FETCH', texttrack: 'TEXT_TRACK', eventsource: 'EVENT_SOURCE', websocket: 'WEBSOCKET',
  manifest: 'MANIFEST', other: 'OTHER',
};
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrin-record-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
const seen = [];
context.on('request', (request) => {
  const url = new URL(request.url());
  if (url.origin !== origin) return;
  const source = request.serviceWorker() ? 'service-worker' : 'document';
  seen.push(`${contexts[request.resourceType()] ?? 'OTHER'} ${source} ${url.pathname}${url.search}`);
});
const page = context.pages()[0] ?? (await context.newPage());
for (const route of ['/', '/devices/', '/sessions/', '/settings/', '/nodes/', '/activation/', '/no/such/page', '/404', '/offline.html']) {
  await page.goto(origin + route, { waitUntil: 'networkidle' });
  await page.waitForTimeout(500);
}
await context.close();
fs.rmSync(profile, { recursive: true, force: true });
process.stdout.write([...new Set(seen)].join('\n') + '\n');
