// Start-up to first paint: ovrin-console from exec until the sign-in card's brand mark is
// painted, against the minimal WebKitGTK program showing one page from a custom scheme.
// Both are timed by the same outside observer (bench-paint-probe polling the window's pixels
// for the brand colour), alternately, each on a fresh profile; medians over ROUNDS runs.
//
// Both programs paint with the same WebKit painter in each row. The console asks for WebKit's
// CPU painter, and leaves compositing off, when the machine has no GPU render node (its GL path
// would be Mesa's software rasteriser); the first row gives the baseline that same set-up, the
// second forces the GL path (and with it compositing) on both, to show what it costs on a
// machine like this one.
import fs from 'node:fs';
import path from 'node:path';
import { BASELINE_PAINTER, BUILD, baselineEngine, hasRenderNode, median, record, run, sleep, startDisplay, tempHome, fmt } from './lib.mjs';

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 7);
const probe = path.join(BUILD, 'bench', 'bench-paint-probe');

function timeOnce(windowName, exe, env) {
  try {
    const out = run(probe, [windowName, '0087ff', '30000', '--', exe], { env }).trim().split('\n');
    const pid = Number(out[1]);
    try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ }
    return Number(out[0]);
  } catch (e) {
    const pid = Number(String(e.stdout ?? '').trim().split('\n')[1]);
    if (pid) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    throw new Error(`${windowName}: no paint (${String(e.stderr ?? e.message).trim()})`);
  }
}

const rows = [
  {
    // The console is left to choose; the baseline is given what it chooses.
    painter: { console: undefined, baseline: BASELINE_PAINTER },
    what: `Start-up to first paint (median ms), ${hasRenderNode ? "WebKit's default painter (GPU present)" : "WebKit's CPU painter: no GPU here, the console's own choice"}`,
  },
  { painter: { console: '0', baseline: '0' }, what: "Start-up to first paint (median ms), WebKit's GL path forced on both" },
];

const display = await startDisplay();
try {
  for (const row of rows) await measure(row);
} finally {
  display.stop();
}

async function measure({ painter, what }) {
  const project = [];
  const baseline = [];
  for (let i = 0; i < ROUNDS; i++) {
    for (const which of i % 2 ? ['console', 'baseline'] : ['baseline', 'console']) {
      const { home, env } = tempHome();
      env.DISPLAY = display.display;
      if (painter[which] === undefined) delete env.WEBKIT_SKIA_ENABLE_CPU_RENDERING;
      else env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = painter[which];
      delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
      // In the first row the baseline also gets the console's compositing choice.
      if (which === 'baseline' && painter.console === undefined) baselineEngine(env);
      if (which === 'console') project.push(timeOnce('Ovrin 运维控制台', path.join(BUILD, 'ovrin-console'), env));
      else baseline.push(timeOnce('baseline', path.join(BUILD, 'bench', 'bench-minimal-webview'), env));
      await sleep(700);
      fs.rmSync(home, { recursive: true, force: true });
    }
  }
  const p = median(project);
  const b = median(baseline);
  record({
    what,
    project: `${fmt(p, 0)} ms`,
    baseline: `${fmt(b, 0)} ms (minimal WebKitGTK window)`,
    ratio: p / b,
    target: '≤ 1.3',
    samples: { project, baseline },
  });
}
