// Start-up to first paint: ovrin-console from exec until the sign-in card's brand mark is
// painted, against two floors in the minimal WebKitGTK program (a custom scheme serving the
// page): the bare floor, one static page with no script, and the framework floor, the smallest
// static export of the console's own Next.js and React (bench/framework-floor), which pays
// the script engine's start and the framework's hydration like any page of the console.
// All three are timed by the same outside observer (bench-paint-probe polling the window's
// pixels for the brand colour), in turn with the order rotating each round, each on a fresh
// profile; medians over ROUNDS runs.
//
// All programs paint with the same WebKit painter in each row. The console asks for WebKit's
// CPU painter, and leaves compositing off, when the machine has no GPU render node (its GL path
// would be Mesa's software rasteriser); the first row gives the floors that same set-up, the
// second forces the GL path (and with it compositing) on all, to show what it costs on a
// machine like this one.
//
// The same pair in Chromium: Debian's Chromium in --app mode on a fresh profile, from exec to
// the brand mark, on the console's sign-in page (from ovrin-serve) and on the framework floor
// (from nginx), watched by the same probe.
//
// The redirect floor (bench/framework-floor built with --redirect) is the framework floor with
// the console's route structure: its "/" is empty and forwards on the client with the router's
// replace to a page showing the card, as the console's window forwards from "/" to its sign-in
// page. It is timed with the others in each row, and reported against both: the console
// against it is the console's own weight, it against the framework floor is the cost of the
// route structure. In Chromium the console is opened on "/" for that pair, as its window is.
import fs from 'node:fs';
import path from 'node:path';
import {
  BASELINE_PAINTER, BUILD, baselineEngine, chromiumAppArgs, frameworkFloor, hasRenderNode, median, record, sleep, startDisplay,
  startListening, startNginx, startUntilPainted, stopProgram, tempHome, fmt,
} from './lib.mjs';

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 7);
const minimal = path.join(BUILD, 'bench', 'bench-minimal-webview');
const floorDir = frameworkFloor();
const redirectDir = frameworkFloor(true);

async function timeOnce(windowName, command, env) {
  const { ms, pid } = startUntilPainted(windowName, command, env);
  await stopProgram(pid);
  return ms;
}

/** Runs each program ROUNDS times, in turn, the order rotating every round so that none is
 *  always first after another's exit; answers each program's times. */
async function alternate(programs) {
  const names = Object.keys(programs);
  const times = Object.fromEntries(names.map((n) => [n, []]));
  for (let i = 0; i < ROUNDS; i++) {
    for (let k = 0; k < names.length; k++) {
      const name = names[(i + k) % names.length];
      const { home, env } = tempHome();
      env.DISPLAY = display.display;
      const { window, command, settle = 700 } = programs[name];
      times[name].push(await timeOnce(window, command(home, env), env));
      await sleep(settle);
      fs.rmSync(home, { recursive: true, force: true });
    }
  }
  return times;
}

function recordPair(what, project, baseline, target, label) {
  const p = median(project);
  const b = median(baseline);
  record({
    what, project: `${fmt(p, 0)} ms`, baseline: `${fmt(b, 0)} ms (${label})`, ratio: p / b, target, samples: { project, baseline },
  });
}

const FRAMEWORK_FLOOR = 'framework floor: Next.js + React static export in the minimal WebKitGTK window';
const REDIRECT_FLOOR = 'redirect floor: the same export, "/" empty forwarding on the client to the card, minimal WebKitGTK window';
const webkitRows = [
  {
    // The console is left to choose; the floors are given what it chooses.
    painter: { console: undefined, baseline: BASELINE_PAINTER },
    how: hasRenderNode ? "WebKit's default painter (GPU present)" : "WebKit's CPU painter: no GPU here, the console's own choice",
  },
  { painter: { console: '0', baseline: '0' }, how: "WebKit's GL path forced on all" },
];

async function measureWebKit({ painter, how }) {
  const engine = (which) => (home, env) => {
    if (painter[which] === undefined) delete env.WEBKIT_SKIA_ENABLE_CPU_RENDERING;
    else env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = painter[which];
    delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
    // In the first row the floors also get the console's compositing choice.
    if (which === 'baseline' && painter.console === undefined) baselineEngine(env);
  };
  const t = await alternate({
    bare: { window: 'baseline', command: (h, env) => (engine('baseline')(h, env), [minimal]) },
    framework: { window: 'baseline', command: (h, env) => (engine('baseline')(h, env), [minimal, floorDir]) },
    redirect: { window: 'baseline', command: (h, env) => (engine('baseline')(h, env), [minimal, redirectDir]) },
    console: { window: 'Ovrin 运维控制台', command: (h, env) => (engine('console')(h, env), [path.join(BUILD, 'ovrin-console')]) },
  });
  recordPair(`Start-up to first paint vs the framework floor (median ms), ${how}`, t.console, t.framework, '≤ 1.15', FRAMEWORK_FLOOR);
  recordPair(`Start-up to first paint (median ms), ${how}`, t.console, t.bare, '≤ 1.3', 'minimal WebKitGTK window');
  recordPair(`Start-up to first paint, framework floor vs bare floor (median ms), ${how}`, t.framework, t.bare, 'report',
    'bare floor: static page, minimal WebKitGTK window');
  recordPair(`Start-up to first paint vs the redirect floor (median ms), ${how}`, t.console, t.redirect, 'report', REDIRECT_FLOOR);
  recordPair(`Start-up to first paint, redirect floor vs framework floor (median ms), ${how}`, t.redirect, t.framework, 'report',
    FRAMEWORK_FLOOR);
}

async function measureChromium() {
  const serve = await startListening(path.join(BUILD, 'ovrin-serve'), ['--port', '0']);
  const nginx = await startNginx(floorDir);
  const nginxRedirect = await startNginx(redirectDir);
  try {
    const chromium = (url) => (home) => ['/usr/bin/chromium', ...chromiumAppArgs(url, home)];
    const t = await alternate({
      framework: { window: 'baseline', command: chromium(`${nginx.origin}/`), settle: 1500 },
      console: { window: '登录 — Ovrin 运维控制台', command: chromium(`${serve.origin}/login/`), settle: 1500 },
      redirect: { window: 'baseline', command: chromium(`${nginxRedirect.origin}/`), settle: 1500 },
      // On "/", the window is found only once the sign-in view has set its title, which Next's
      // head manager does in an effect of the view's first render: the figure can be late by
      // up to about a frame after the card's first paint.
      consoleIndex: { window: '登录 — Ovrin 运维控制台', command: chromium(`${serve.origin}/`), settle: 1500 },
    });
    recordPair('Start-up to first paint in Chromium --app vs the framework floor (median ms)', t.console, t.framework, '≤ 1.15',
      'framework floor in Debian Chromium --app, from nginx; the console from ovrin-serve');
    recordPair('Start-up to first paint in Chromium --app, the console on "/" vs the redirect floor (median ms)', t.consoleIndex,
      t.redirect, 'report', 'redirect floor in Debian Chromium --app, from nginx; the console from ovrin-serve');
    recordPair('Start-up to first paint in Chromium --app, redirect floor vs framework floor (median ms)', t.redirect, t.framework,
      'report', 'framework floor in Debian Chromium --app, from nginx');
  } finally {
    serve.stop();
    nginx.stop();
    nginxRedirect.stop();
  }
}

const display = await startDisplay();
try {
  for (const row of webkitRows) await measureWebKit(row);
  await measureChromium();
} finally {
  display.stop();
}
