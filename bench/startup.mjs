// Start-up to first paint: ovrin-console from exec until the sign-in card's brand mark is
// painted, against the minimal WebKitGTK program showing one page from a custom scheme.
// Both are timed by the same outside observer (bench-paint-probe polling the window's pixels
// for the brand colour), alternately, each on a fresh profile; medians over ROUNDS runs.
import fs from 'node:fs';
import path from 'node:path';
import { BUILD, median, record, run, sleep, startDisplay, tempHome, fmt } from './lib.mjs';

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

const display = await startDisplay();
try {
  const project = [];
  const baseline = [];
  for (let i = 0; i < ROUNDS; i++) {
    for (const which of i % 2 ? ['console', 'baseline'] : ['baseline', 'console']) {
      const { home, env } = tempHome();
      env.DISPLAY = display.display;
      if (which === 'console') project.push(timeOnce('Ovrin 运维控制台', path.join(BUILD, 'ovrin-console'), env));
      else baseline.push(timeOnce('baseline', path.join(BUILD, 'bench', 'bench-minimal-webview'), env));
      await sleep(700);
      fs.rmSync(home, { recursive: true, force: true });
    }
  }
  const p = median(project);
  const b = median(baseline);
  record({
    what: 'Start-up to first paint (median ms)',
    project: `${fmt(p, 0)} ms`,
    baseline: `${fmt(b, 0)} ms (minimal WebKitGTK window)`,
    ratio: p / b,
    target: '≤ 1.3',
    samples: { project, baseline },
  });
} finally {
  display.stop();
}
