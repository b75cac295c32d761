// Which fetches of a service worker's script can the DevTools protocol pause? The test runtime's
// Chromium mode routes a web view's requests to the host's hook through Fetch.requestPaused, so
// a fetch no session can pause reaches the network instead. This measures it for Debian's
// Chromium: a page of a local server registers /sw.js, then asks for two updates (the second
// after the script changed), with Fetch.enable on the sessions the mode named on the command
// line has:
//   worker   the service worker's target, auto-attached and paused (what the runtime does)
//   page     the page's target
//   both     the two
//   browser  the browser's own target
// It prints the script fetches the server saw and those a session paused. Measured with
// Chrome 156: 3 seen in every mode; paused none with worker, page and both, and with browser
// only the first (the install), never an update check. Run with a Node that has WebSocket (20 needs the flag):
//   node --experimental-websocket shell/tests/win-runtime/probe-worker-script.mjs worker
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const mode = process.argv[2] ?? 'worker';
if (!['worker', 'page', 'both', 'browser'].includes(mode)) {
  console.error(`unknown mode ${mode}: worker, page, both or browser`);
  process.exit(2);
}
const onWorker = mode === 'worker' || mode === 'both';
const onPage = mode === 'page' || mode === 'both';

let version = 1;
const seen = [];
const server = http.createServer((req, res) => {
  if (req.url === '/sw.js') {
    seen.push(`${req.url} (Service-Worker: ${req.headers['service-worker'] ?? 'none'})`);
    res.writeHead(200, { 'content-type': 'text/javascript', 'cache-control': 'no-cache' });
    res.end(`// v${version}\nself.addEventListener('fetch', () => {});`);
    return;
  }
  res.writeHead(200, { 'content-type': 'text/html' });
  res.end("<script>navigator.serviceWorker.register('/sw.js').then((r) => { window.registration = r; });</script>");
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'probe-worker-script-'));
const chromium = spawn(
  '/usr/bin/chromium',
  ['--headless', '--no-sandbox', '--disable-gpu', `--user-data-dir=${profile}`, '--remote-debugging-port=0', 'about:blank'],
  { stdio: 'ignore' },
);
const finish = async (code) => {
  // The profile goes once Chromium has gone: it writes there until it exits.
  const gone = new Promise((resolve) => (chromium.exitCode === null ? chromium.once('exit', resolve) : resolve()));
  chromium.kill();
  await gone;
  server.close();
  fs.rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  process.exit(code);
};
let port = '';
for (let i = 0; i < 150 && !port; i++) {
  await new Promise((r) => setTimeout(r, 100));
  try {
    port = fs.readFileSync(path.join(profile, 'DevToolsActivePort'), 'utf8').split('\n')[0];
  } catch {
    // not written yet
  }
}
if (!port) {
  console.error('Chromium did not open its DevTools endpoint');
  await finish(1);
}
const { webSocketDebuggerUrl } = await (await fetch(`http://127.0.0.1:${port}/json/version`)).json();
const socket = new WebSocket(webSocketDebuggerUrl);
await new Promise((resolve) => socket.addEventListener('open', resolve));

let lastId = 0;
const answers = new Map();
const send = (method, params = {}, sessionId = undefined) =>
  new Promise((resolve) => {
    const id = ++lastId;
    answers.set(id, resolve);
    socket.send(JSON.stringify({ id, method, params, sessionId }));
  });
const everything = { patterns: [{ urlPattern: '*' }] };
const paused = [];
socket.addEventListener('message', async ({ data }) => {
  const message = JSON.parse(data);
  if (message.id) return answers.get(message.id)?.(message);
  if (message.method === 'Target.attachedToTarget') {
    const { sessionId, targetInfo } = message.params;
    if ((targetInfo.type === 'service_worker' && onWorker) || (targetInfo.type === 'page' && onPage)) {
      await send('Fetch.enable', everything, sessionId);
    }
    await send('Runtime.runIfWaitingForDebugger', {}, sessionId);
  }
  if (message.method === 'Fetch.requestPaused') {
    const { request, requestId } = message.params;
    // Paused before the server sees it: its number among the server's is one past those seen.
    if (new URL(request.url).pathname === '/sw.js') paused.push(`fetch ${seen.length + 1} of the script, on the ${message.sessionId ? 'target' : 'browser'}'s session`);
    send('Fetch.continueRequest', { requestId }, message.sessionId);
  }
});

await send('Target.setAutoAttach', {
  autoAttach: true,
  waitForDebuggerOnStart: true,
  flatten: true,
  filter: [
    { type: 'page', exclude: false },
    { type: 'service_worker', exclude: false },
  ],
});
if (mode === 'browser') await send('Fetch.enable', everything);
const created = await send('Target.createTarget', { url: 'about:blank' });
const attached = await send('Target.attachToTarget', { targetId: created.result.targetId, flatten: true });
const page = attached.result.sessionId;
if (onPage) await send('Fetch.enable', everything, page);
const evaluate = (expression) => send('Runtime.evaluate', { expression, awaitPromise: true }, page);
await send('Page.navigate', { url: `${origin}/` }, page);
await evaluate('new Promise((r) => setTimeout(r, 1000)).then(() => navigator.serviceWorker.ready)');
await evaluate('window.registration.update().catch(() => {})');
version = 2;
await evaluate('window.registration.update().catch(() => {})');
await new Promise((r) => setTimeout(r, 1000));

console.log(`mode ${mode}: the server saw ${seen.length} fetches of the script, a session paused ${paused.length}`);
for (const line of seen) console.log(`  seen   ${line}`);
for (const line of paused) console.log(`  paused ${line}`);
socket.close();
await finish(0);
