// Where Chromium's time goes while the fleet renders: one page load at each size with
// Chromium's own trace on (the DevTools timeline categories and V8's sampling profiler, in one
// clock), over the window the fleet bench measures (the device list's answer to the first
// frame after every card is in the document).
//
//  - main thread: self time of the renderer's main-thread events in the window, in DevTools'
//    groups (script, garbage collection, style, layout, paint and compositing, HTML parsing,
//    other work of a task) and the idle rest;
//  - script: the profiler's samples in the window by the script file they ran in (React and
//    the page runtime, the console's own chunks, the browser's own code), and the heaviest
//    functions by self time.
//
// Prints the split as Markdown (for bench/RESULTS.md) and writes the raw trace under
// bench/results/ for a closer look (DevTools' performance panel opens it).
// BENCH_FLEET_SIZES picks the sizes (default 1000,10000).
import fs from 'node:fs';
import path from 'node:path';
import { BUILD, ROOT, fmt, launchChromium, signedInFleetPage, startListening, withDemoFleet } from './lib.mjs';

const SIZES = (process.env.BENCH_FLEET_SIZES ?? '1000,10000').split(',').map(Number);
const RESULTS = path.join(ROOT, 'bench', 'results');
const CATEGORIES = [
  'devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.frame',
  'v8', 'v8.execute', 'blink', 'blink.user_timing', 'toplevel', 'loading', 'disabled-by-default-v8.cpu_profiler',
];

// The device list's answer (its responseEnd) and the painted mark, in the page's clock.
const windowInPage = (page) => page.evaluate(() => {
  const answer = performance.getEntriesByType('resource').filter((e) => /\/om\/devices$/.test(e.name)).pop().responseEnd;
  return { answer, painted: window.__bench.paintedAt };
});

// DevTools' grouping of timeline events.
const GROUPS = [
  ['garbage collection', /GC|Scavenge|Sweep|BlinkGC|CppGC/],
  ['script', /^(FunctionCall|EvaluateScript|V8\.|v8\.|RunMicrotasks|TimerFire|FireAnimationFrame|FireIdleCallback|EventDispatch|CompileScript|CompileCode|ParseScript)/],
  ['style', /Style|recalcStyle|rebuildLayoutTree|UpdateLayoutTree/],
  ['layout', /Layout|layout|InlineNode|Shape|IntersectionObserver|HitTest/],
  ['paint and compositing', /Paint|CullRect|Compositing|Compositor|Layer|Raster|^Commit$|UpdateLifecycle/],
  ['HTML parsing', /^ParseHTML/],
];
const groupOf = (name) => (GROUPS.find(([, re]) => re.test(name)) ?? ['other work of a task'])[0];

function mainThreadSplit(trace, answerMs, paintedMs) {
  const events = trace.traceEvents;
  const names = new Map(events.filter((e) => e.ph === 'M' && e.name === 'thread_name').map((e) => [`${e.pid}:${e.tid}`, e.args.name]));
  const mark = events.find((e) => e.name === 'bench-painted');
  if (!mark) throw new Error('the trace has no bench-painted mark');
  const main = `${mark.pid}:${mark.tid}`;
  if (names.get(main) !== 'CrRendererMain') throw new Error(`the mark is on ${names.get(main)}, not the renderer's main thread`);
  // The page clock's zero (its time origin) in trace microseconds: the mark's trace time less
  // its page time.
  {
    const origin = mark.ts - paintedMs * 1000;
    const from = origin + answerMs * 1000;
    const to = mark.ts;
    // Complete events of the main thread, overlapping the window, clipped to it; self time by
    // subtracting the children (events nest by time on one thread).
    const xs = events
      .filter((e) => `${e.pid}:${e.tid}` === main && e.ph === 'X' && e.dur > 0 && e.ts < to && e.ts + e.dur > from)
      .map((e) => ({ name: e.name, start: Math.max(e.ts, from), end: Math.min(e.ts + e.dur, to) }))
      .sort((a, b) => a.start - b.start || b.end - a.end);
    const self = new Map();
    const stack = [];
    let busy = 0;
    for (const e of xs) {
      while (stack.length && stack[stack.length - 1].end <= e.start) stack.pop();
      const parent = stack[stack.length - 1];
      if (parent) parent.self -= e.end - e.start;
      else busy += e.end - e.start;
      e.self = e.end - e.start;
      stack.push(e);
    }
    for (const e of xs) {
      const g = groupOf(e.name);
      self.set(g, (self.get(g) ?? 0) + e.self);
    }
    const total = (to - from) / 1000;
    const rows = [...self.entries()].map(([g, us]) => [g, us / 1000]).sort((a, b) => b[1] - a[1]);
    rows.push(['idle (no task on the main thread)', total - busy / 1000]);
    const byName = new Map();
    for (const e of xs) byName.set(e.name, (byName.get(e.name) ?? 0) + e.self / 1000);
    return { thread: main, from, to, total, rows, top: [...byName.entries()].sort((a, b) => b[1] - a[1]).slice(0, 12) };
  }
}

// The V8 sampling profiler's samples (trace events "Profile" and "ProfileChunk", in the
// trace's clock) inside [from, to] µs, by script file and by function.
function scriptSplit(trace, thread, from, to) {
  // The main thread's profile: its "Profile" event is on that thread; its chunks carry its id.
  const start = trace.traceEvents.find((e) => e.name === 'Profile' && `${e.pid}:${e.tid}` === thread);
  if (!start) throw new Error('the trace has no profile of the main thread');
  const nodes = new Map();
  const byFile = new Map();
  const byFn = new Map();
  const clocks = new Map();  // profile id -> time of its last sample
  for (const e of trace.traceEvents) {
    if (e.pid !== start.pid || e.id !== start.id) continue;
    if (e.name === 'Profile') clocks.set(e.id, e.args.data.startTime);
    if (e.name !== 'ProfileChunk') continue;
    const data = e.args.data;
    for (const node of data.cpuProfile?.nodes ?? []) nodes.set(`${e.id}:${node.id}`, node);
    const samples = data.cpuProfile?.samples ?? [];
    let t = clocks.get(e.id) ?? 0;
    for (let i = 0; i < samples.length; i++) {
      const prev = t;
      t += data.timeDeltas[i];
      if (t < from || t > to || i === 0 && prev === 0) continue;
      const node = nodes.get(`${e.id}:${samples[i]}`);
      if (!node) continue;
      const { url, functionName, lineNumber, columnNumber } = node.callFrame;
      const file = url ? path.basename(new URL(url).pathname).replace(/-[0-9a-f]{16}\.js$/, '.js')
        : functionName.startsWith('(') ? functionName : '(browser code)';
      const ms = (t - prev) / 1000;
      byFile.set(file, (byFile.get(file) ?? 0) + ms);
      const fn = url ? `${functionName || '(anonymous)'} ${file}:${lineNumber + 1}:${columnNumber + 1}` : file;
      byFn.set(fn, (byFn.get(fn) ?? 0) + ms);
    }
    clocks.set(e.id, t);
  }
  // "(program)" is the engine's own native work (layout, paint, ...) and "(idle)" no work:
  // the timeline split above covers both; what is left is the time in script.
  const notScript = (k) => /^\((idle|program)\)/.test(k);
  const sorted = (m) => [...m.entries()].filter(([k]) => !notScript(k)).sort((a, b) => b[1] - a[1]);
  return { byFile: sorted(byFile), top: sorted(byFn).slice(0, 12) };
}

const table = (rows, total) => rows.map(([k, ms]) => `| ${k} | ${fmt(ms, 0)} | ${fmt((100 * ms) / total, 0)} % |`).join('\n');

const serve = await startListening(path.join(BUILD, 'ovrin-serve'), ['--port', '0']);
const browser = await launchChromium();
fs.mkdirSync(RESULTS, { recursive: true });
try {
  for (const n of SIZES) {
    await withDemoFleet(serve, n, async (login) => {
      // A warm-up load, so that both measured loads find the scripts in the HTTP cache as the
      // fleet bench's later rounds do.
      {
        const { context, page, painted } = await signedInFleetPage(browser, login, n);
        await page.goto(`${serve.origin}/devices/`);
        await painted(300000);
        await context.close();
      }

      // One traced load: the timeline and the sampling profiler in the same trace clock.
      const traced = await signedInFleetPage(browser, login, n);
      await browser.startTracing(traced.page, { categories: CATEGORIES });
      await traced.page.goto(`${serve.origin}/devices/`);
      await traced.painted(300000);
      const w = await windowInPage(traced.page);
      const buffer = await browser.stopTracing();
      await traced.context.close();
      fs.writeFileSync(path.join(RESULTS, `fleet-trace-${n}.json`), buffer);
      const trace = JSON.parse(buffer.toString('utf8'));
      const split = mainThreadSplit(trace, w.answer, w.painted);
      const script = scriptSplit(trace, split.thread, split.from, split.to);
      const scriptTotal = script.byFile.reduce((s, [, ms]) => s + ms, 0);

      console.log(`\n#### ${n.toLocaleString('en')} devices: answer to grid painted ${fmt(split.total, 0)} ms in the traced load\n`);
      console.log('| Main thread, self time in the window | ms | share |\n|---|---|---|');
      console.log(table(split.rows, split.total));
      console.log('\nHeaviest main-thread events by self time:', split.top.map(([k, ms]) => `${k} ${fmt(ms, 0)}`).join(', '));
      console.log(`\n| Script samples by file | ms | share of script |\n|---|---|---|`);
      console.log(table(script.byFile.slice(0, 10), scriptTotal));
      console.log('\nHeaviest functions by self time:', script.top.map(([k, ms]) => `${k} ${fmt(ms, 0)}`).join('; '));
    });
  }
} finally {
  await browser.close();
  serve.stop();
}
