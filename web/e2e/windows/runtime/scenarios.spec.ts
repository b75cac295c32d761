// ovrin-console.exe against the test runtime under Wine: every path of the Windows host, one run
// of the program per scenario (wine.ts), each checked in the runtime's log (stub-log.ts).
//
// RUNS is the whole list: a run is its scenario, screen, DPI, how it ends, the exit status it
// must end with, and its checks. A new scenario is one more row here (and its script in
// shell/tests/win-runtime/scenario.cpp). OVRIN_SCENARIOS="focus replay" runs only the runs with
// those ids: 55-windows.sh turns it into this runner's test-name filter.
import { execFile, spawn } from 'child_process';
import fs from 'fs';
import path from 'path';
import { promisify } from 'util';
import { beforeAll, describe, expect, it } from 'vitest';
import { ARTIFACTS, ROOT } from '../../harness';
import './matchers';
import { MAIN_CLIENT, MAIN_MINIMUM, POPUP_ASKED, offCentre, rulePlacement } from './placement';
import { RuntimeLog, heightOf, widthOf, type Pattern } from './stub-log';
import {
  RUNTIME,
  WINDOWS_BUILD,
  WINE,
  answersOf,
  needsTheWindowsSuite,
  profileFolder,
  runConsole,
  until,
  waitExit,
  type Ending,
  type Screen,
} from './wine';

const exec = promisify(execFile);

interface Run {
  id: string;
  scenario: string;
  screen?: Screen; // 1920x1080 unless named
  dpi?: number; // 96 unless named
  ending?: Ending; // the runtime ends the run unless named
  status: number;
  // what the run must show, by what it means (a second start's status and log beside the run's)
  checks: Record<string, (log: RuntimeLog, second: Second) => unknown>;
}
type Second = { status: number | 'timeout' | undefined; log: RuntimeLog };

const INDEX_LOADED: Pattern = ['note', /^document http:\/\/ovrin\.localhost\/index\.html status=200/];
const DIALOG: Pattern = ['note', /^dialog /];
const PROCESS_FAILED: Pattern = ['event', /^ProcessFailed /];
const LOCAL_FROM_NETWORK: Pattern = ['note', /^network http:\/\/ovrin\.localhost/];

const dialogShown = (log: RuntimeLog) => expect(log).toHaveEntry(DIALOG);
const ENVIRONMENT: Pattern = ['call', /^CreateCoreWebView2Environment/];
const IN_USE: Pattern = ['done', /^CreateCoreWebView2EnvironmentWithOptions hr=0x8007139f/];
const identifier = () => escapeRe(path.basename(profileFolder().unix));
const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
// The user-data folder held by the runtime, and a dialog that names it.
const HELD = () => ['note', new RegExp(`^user-data held C:.users.[^ ]*.AppData.Local.${identifier()}`)] as const;
const namesTheProfile = (log: RuntimeLog) =>
  expect(log).toHaveEntry(['note', new RegExp(`^dialog .*配置文件夹“C:.users.[^”]*.AppData.Local.${identifier()}”`)]);
const secondEnded = (second: Second, status: number) =>
  expect(second.status, `the second start ended with ${second.status ?? 'nothing'}`).toBe(status);
const okOf = (log: RuntimeLog, id: number) => log.answers(id).map((a) => a.ok);

// every replayed answer equals ovrin-serve.exe's for the same path
async function replayMatchesServe(): Promise<void> {
  const requests = (process.env.OVRIN_TEST_RUNTIME_REQUESTS ?? '').replace(/^Z:/, '');
  const out = path.join(RUNTIME, 'serve.out');
  const serve = spawn(WINE, [path.join(WINDOWS_BUILD, 'ovrin-serve.exe'), '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let said = '';
  serve.stdout!.on('data', (d) => (said += d));
  serve.stderr!.on('data', (d) => (said += d));
  try {
    expect(await until(() => /serving on/.test(said), 15_000), `ovrin-serve.exe did not start: ${said}`).toBe(true);
    const origin = /http:\/\/127\.0\.0\.1:\d+/.exec(said)?.[0];
    expect(origin, `ovrin-serve.exe named no address: ${said}`).toBeDefined();
    const compared = await exec(
      'python3',
      [path.join(ROOT, 'scripts/lib/compare-answers.py'), requests, answersOf('replay'), origin!, 'http://ovrin.localhost'],
      { maxBuffer: 1 << 24 },
    ).then(
      (r) => ({ ok: true, text: r.stdout }),
      (e: { stdout?: string; stderr?: string }) => ({ ok: false, text: `${e.stdout ?? ''}${e.stderr ?? ''}` }),
    );
    fs.writeFileSync(out, `${said}\n${compared.text}`);
    expect(compared.ok, compared.text.split('\n').slice(0, 8).join('\n')).toBe(true);
  } finally {
    serve.kill();
    await waitExit(serve, 5_000);
  }
}

const RUNS: Run[] = [
  {
    id: 'start',
    scenario: 'none',
    ending: 'user-closes',
    status: 0,
    checks: {
      'the plain start loads the local origin through the request hook': (log) => expect(log).toHaveEntry(INDEX_LOADED),
      'the first document starts after the injected scripts are in place': (log) =>
        expect(log).not.toHaveEntry(/navigate-before-scripts-ready|document-started-before-scripts-ready/),
      'no request for the local origin goes to the network': (log) => expect(log).not.toHaveEntry(LOCAL_FROM_NETWORK),
      'every document-start script keeps to the top document (they run in frames too)': (log) => {
        expect(log).toHaveEntry(/frames=top-only/);
        expect(log).not.toHaveEntry(/frames=all/);
      },
      'the runtime creates the user-data folder and holds it': (log) => expect(log).toHaveEntry(HELD()),
    },
  },
  {
    id: 'start-no22',
    scenario: 'none,no22',
    ending: 'user-closes',
    status: 0,
    checks: {
      'without ICoreWebView2_22 the host falls back to AddWebResourceRequestedFilter': (log) =>
        expect(log).toHaveEntry(['call', /^ICoreWebView2\.AddWebResourceRequestedFilter http:\/\/ovrin\.localhost\//]),
      'without ICoreWebView2_22 the local origin still loads': (log) => expect(log).toHaveEntry(INDEX_LOADED),
    },
  },
  { id: 'close', scenario: 'close', status: 0, checks: {} },
  {
    id: 'focus',
    scenario: 'focus',
    status: 0,
    checks: {
      'the page has the keyboard focus after start-up': (log) => expect(log).toHaveEntry(['note', /^focus start focus=page/]),
      'the page has the keyboard focus after the window is activated again': (log) =>
        expect(log).toHaveEntry(['note', /^focus reactivated focus=page/]),
      'the page has the keyboard focus after the window is restored': (log) =>
        expect(log).toHaveEntry(['note', /^focus restored focus=page/]),
      'the web view is hidden while the window is minimized': (log) =>
        expect(log).toHaveEntry(['note', /^focus minimized .*visible=no/]),
      'no MoveFocus while the window is minimized': (log) => expect(log).not.toHaveEntry(/MoveFocus.* minimized/),
    },
  },
  {
    id: 'crash-once',
    scenario: 'crash-once',
    status: 0,
    checks: {
      'one renderer exit: the page is loaded again once': (log) =>
        expect(log.countAfter(PROCESS_FAILED, ['call', /^ICoreWebView2\.(Reload|Navigate )/])).toBe(1),
      'one renderer exit: no crash page': (log) => expect(log).not.toHaveEntry(/NavigateToString/),
      "one renderer exit: the page comes back in place of the runtime's error page": (log) => {
        expect(log).not.toHaveEntry(['note', /^document error-page/]);
        expect(log.countAfter(PROCESS_FAILED, INDEX_LOADED)).toBe(1);
      },
    },
  },
  {
    id: 'crash-thrice',
    scenario: 'crash-thrice',
    status: 0,
    checks: {
      'three renderer exits within 30 s: the crash page': (log) =>
        expect(log.countAfter(['scenario', /^first document loaded/], ['call', /^ICoreWebView2\.NavigateToString/])).toBe(1),
    },
  },
  {
    id: 'unresponsive',
    scenario: 'unresponsive',
    status: 0,
    checks: {
      'unresponsive five times: no reload and no crash page': (log) =>
        expect(log.countAfter(PROCESS_FAILED, ['call', /^ICoreWebView2\.(Reload|Navigate |NavigateToString)/])).toBe(0),
    },
  },
  {
    id: 'browser-gone',
    scenario: 'browser-gone',
    status: 101,
    checks: {
      'the browser process gone: the environment is recreated from the message loop': (log) => {
        const second = log.first(['call', /^CreateCoreWebView2EnvironmentWithOptions #2/]);
        expect(second, 'no second CreateCoreWebView2EnvironmentWithOptions').toBeDefined();
        expect(log.insideHandler(second!, 'ProcessFailed'), 'asked for inside the ProcessFailed handler').toBe(false);
      },
      'the browser process gone twice: not recreated a second time': (log) =>
        expect(log).not.toHaveEntry(/CreateCoreWebView2EnvironmentWithOptions #3/),
      'the browser process gone twice: a task dialog says so': (log) => expect(log).toHaveEntry(DIALOG),
      'the browser process gone: the closed web view is built again on the new environment': (log) => {
        expect(log).toHaveEntry(/new environment after a browser process exit/);
        expect(log.countAfter(/web view closed by the runtime/, INDEX_LOADED)).toBe(1);
      },
    },
  },
  {
    id: 'env-sync',
    scenario: 'env-sync:0x80070002',
    status: 101,
    checks: { 'environment creation fails at once: a task dialog says so': dialogShown },
  },
  {
    id: 'env-async',
    scenario: 'env-async:0x80070005',
    status: 101,
    checks: {
      'environment creation completes with E_ACCESSDENIED: a task dialog says so': dialogShown,
      'E_ACCESSDENIED: the dialog names the profile folder': namesTheProfile,
    },
  },
  {
    id: 'env-in-use',
    scenario: 'env-async:0x8007139f',
    status: 101,
    checks: {
      'the profile is in use (ERROR_INVALID_STATE): a task dialog says so': dialogShown,
      'ERROR_INVALID_STATE: the dialog says what to do, then the code': (log) =>
        expect(log).toHaveEntry(['note', /^dialog .*另一个控制台窗口已打开.*HRESULT 0x8007139F/]),
    },
  },
  {
    id: 'ctl-sync',
    scenario: 'controller-sync:0x80004005',
    status: 101,
    checks: {
      'controller creation fails at once: a task dialog says so': dialogShown,
      'E_FAIL from the controller: the dialog names the profile folder': namesTheProfile,
    },
  },
  {
    id: 'ctl-async',
    scenario: 'controller-async:0x8007000e',
    status: 101,
    checks: { 'controller creation completes with E_OUTOFMEMORY: a task dialog says so': dialogShown },
  },
  {
    id: 'user-abort',
    scenario: 'close-during-start',
    status: 0,
    checks: { 'the user closes the window during start-up: no dialog': (log) => expect(log).not.toHaveEntry(DIALOG) },
  },
  {
    id: 'messages',
    scenario: 'messages',
    status: 0,
    checks: {
      'a bridge call from the local origin is answered': (log) => expect(okOf(log, 1)).toContain(true),
      'a bridge call from a remote page is refused': (log) => expect(okOf(log, 2)).not.toContain(true),
      'a call without the key is never answered': (log) => expect(log.answers(3)).toEqual([]),
      'an inline answer reaches the page that sent the call, not the next document': (log) => {
        const to = log.answers(4).map((a) => a.to);
        expect(to.some((t) => t.startsWith('http://ovrin.localhost/index.html')), `answers to 4 went to ${to.join(', ') || 'nowhere'}`).toBe(true);
        expect(to.filter((t) => t.startsWith('http://ovrin.localhost/sessions/'))).toEqual([]);
      },
      'an answer from a posted task reaches the page that is still showing': (log) => expect(okOf(log, 5)).toContain(false),
      'an answer from a posted task never reaches the document that followed': (log) => expect(log.answers(6)).toEqual([]),
      "a call longer than the bridge's cap is dropped unread": (log) => expect(log.answers(7)).toEqual([]),
      'the call after one over the cap is answered': (log) => expect(okOf(log, 8)).toContain(true),
      "a frame's postMessage never reaches the web view's bridge": (log) => {
        expect(log).toHaveEntry(['note', /^frame message/]);
        expect(log.answers(9)).toEqual([]);
      },
    },
  },
  {
    id: 'new-window',
    scenario: 'new-window',
    status: 0,
    checks: {
      'a new window for the local origin never opens without the request hook': (log) =>
        expect(log).not.toHaveEntry(/new-window runtime-popup uri=http:\/\/ovrin\.localhost/),
      "a popup window of the host's own has the request hook": (log) => expect(log).not.toHaveEntry(/into-host-view.* hook=no/),
      "a popup's settings and scripts come before put_NewWindow, its request hook after": (log) =>
        expect(log).not.toHaveEntry(/hook-before-new-window|scripts-not-ready-at-new-window|setting-after-new-window/),
      'a console page a script opens loads in its popup through the request hook': (log) => {
        expect(log).toHaveEntry(['note', /^document http:\/\/ovrin\.localhost\/offline\.html status=200/]);
        expect(log).not.toHaveEntry(LOCAL_FROM_NETWORK);
      },
      "an external address from a link opens in a popup of the host's own, with the hook": (log) =>
        expect(log).toHaveEntry(['note', /^new-window into-host-view uri=https:\/\/www\.example\.com\/product hook=yes/]),
      "a mail address goes to the system's handler": (log) => expect(log).toHaveEntry(['note', /^new-window handled uri=mailto:/]),
      'an in-app navigation stays in the window': (log) =>
        expect(log).toHaveEntry(['note', /^document http:\/\/ovrin\.localhost\/settings\/ status=200/]),
    },
  },
  {
    id: 'replay',
    scenario: 'replay',
    status: 0,
    checks: {
      'the recorded requests of the pages are all answered through the hook': (log) => {
        expect(log).toHaveEntry(['note', /^replayed [1-9][0-9]* requests/]);
        expect(log).not.toHaveEntry(['note', /^network /]);
      },
      'with ICoreWebView2_22 the service worker stays: nothing is cleared': (log) => expect(log).not.toHaveEntry(/ClearBrowsingData/),
      "every answer equals ovrin-serve.exe's: status, the handler's headers, the policy (nonces aside), the bytes": () =>
        replayMatchesServe(),
    },
  },
  {
    id: 'replay-no22',
    scenario: 'replay,no22',
    status: 0,
    checks: {
      'without ICoreWebView2_22 every document request is answered through the hook': (log) => {
        expect(log).toHaveEntry(['note', /^replayed [1-9][0-9]* requests/]);
        expect(log).not.toHaveEntry(['note', /^network .* source=document/]);
      },
      "without ICoreWebView2_22 the plain filter does not see the worker's requests": (log) =>
        expect(log).toHaveEntry(['note', /^network http:\/\/ovrin\.localhost\/sw\.js source=service-worker/]),
      'the window does without the worker: earlier registrations are cleared before the first document': (log) =>
        expect(log).toHaveEntriesInOrder([
          ['call', /^ICoreWebView2Profile2\.ClearBrowsingData kinds=/],
          ['done', /^ClearBrowsingData/],
          ['call', /^ICoreWebView2\.Navigate http:\/\/ovrin\.localhost\//],
        ]),
    },
  },
  {
    id: 'dpi-move',
    scenario: 'dpi-move',
    status: 0,
    checks: Object.fromEntries(
      (['main', 'popup'] as const).map((which) => [
        `WM_DPICHANGED: ${which === 'main' ? 'the main window' : 'a popup'} takes the suggested rectangle, its web view the new client area`,
        (log: RuntimeLog) => {
          const moved = log.dpiChanged(which);
          expect(moved, `no WM_DPICHANGED result for the ${which} window`).toBeDefined();
          expect(moved!.window).toEqual(moved!.suggested);
          expect(moved!.webview).toEqual(moved!.client);
        },
      ]),
    ),
  },
  // One console per user, the end of the session, the user-data folder.
  {
    id: 'second-start',
    scenario: 'second-start',
    ending: 'second-start',
    status: 0,
    checks: {
      'a second start (with an argument) ends with status 0': (_, second) => secondEnded(second, 0),
      'the second start creates no environment of its own': (_, second) => {
        expect(second.log).toHaveEntry(/GetAvailableCoreWebView2BrowserVersionString/);
        expect(second.log).not.toHaveEntry(ENVIRONMENT);
      },
      'the running console is restored from minimized, in front, the page focused, one console window': (log) =>
        expect(log).toHaveEntry(['note', /^second-start brought forward focus=page active=window visible=yes consoles=1 foreground=yes/]),
      'the running console keeps its page: nothing navigated or reloaded after the handover': (log) =>
        expect(log.countAfter(['scenario', /^ready for a second start/], ['call', /^ICoreWebView2\.(Navigate|Reload)/])).toBe(0),
    },
  },
  {
    id: 'second-hung',
    scenario: 'hang',
    ending: 'second-unanswered',
    status: 0,
    checks: {
      'a second start that gets no answer says so in the start-up dialog': (_, second) =>
        expect(second.log).toHaveEntry(['note', /^dialog .*控制台已在运行，但没有响应/]),
      'a second start that gets no answer ends with the start-up failure status, having opened nothing': (_, second) => {
        secondEnded(second, 101);
        expect(second.log).not.toHaveEntry(ENVIRONMENT);
      },
    },
  },
  {
    id: 'end-session',
    scenario: 'end-session',
    status: 0,
    checks: {
      'WM_QUERYENDSESSION lets the session end': (log) => expect(log).toHaveEntry(['note', /^end-session query answered=1/]),
      "the browser process gone at the session's end: no web view rebuilt": (log) =>
        expect(log).not.toHaveEntry(/CreateCoreWebView2EnvironmentWithOptions #2/),
      "the session's end: no dialog, and the console ends by itself": (log) => {
        expect(log).not.toHaveEntry(DIALOG);
        expect(log).not.toHaveEntry(['note', /^end-session the host is still running/]);
      },
    },
  },
  {
    id: 'udf-version',
    scenario: 'none',
    ending: 'held:121.0.2277.86:',
    status: 101,
    checks: {
      'a browser process of another runtime version holds the profile: ERROR_INVALID_STATE': (log) => {
        expect(log).toHaveEntry(['note', /^user-data in use/]);
        expect(log).toHaveEntry(IN_USE);
      },
      'the dialog says another console window is open or a restart after an update is needed': (log) =>
        expect(log).toHaveEntry(['note', /^dialog .*另一个控制台窗口已打开，或 WebView2 运行时已更新、需要重新启动控制台/]),
    },
  },
  {
    id: 'udf-options',
    scenario: 'none',
    ending: 'held:120.0.2210.91:arguments=--lang=fr',
    status: 101,
    checks: {
      'a browser process with other options holds the profile: ERROR_INVALID_STATE': (log) => {
        expect(log).toHaveEntry(['note', /^user-data in use/]);
        expect(log).toHaveEntry(IN_USE);
      },
    },
  },
  {
    id: 'udf-shared',
    scenario: 'close',
    ending: 'held:120.0.2210.91:',
    status: 0,
    checks: {
      'the same version and options share the held profile: the console starts': (log) => {
        expect(log).toHaveEntry(['note', /^user-data shared/]);
        expect(log).toHaveEntry(INDEX_LOADED);
      },
    },
  },
  {
    id: 'udf-denied',
    scenario: 'none',
    ending: 'profile-denied',
    status: 101,
    checks: {
      'a profile folder that cannot be written: E_ACCESSDENIED': (log) =>
        expect(log).toHaveEntry(['done', /^CreateCoreWebView2EnvironmentWithOptions hr=0x80070005/]),
      'the dialog names the profile folder': namesTheProfile,
    },
  },
];

// The placement scenario at four scales on two screens (one change of screen): the first and the
// shrunk placement of the main window and the two popups' against the rule.
for (const screen of ['1920x1080', '1366x768'] as const) {
  for (const dpi of [96, 120, 144, 192]) {
    const scale = dpi / 96;
    const at = `${screen} at ${(dpi * 100) / 96} %`;
    const main = (log: RuntimeLog) => {
      const start = log.placement('start'), shrunk = log.placement('shrunk');
      expect(start, 'no placement of the main window in the log').toBeDefined();
      expect(shrunk, 'no placement of the shrunk main window in the log').toBeDefined();
      return { start: start!, shrunk: shrunk!, rule: rulePlacement(start!, scale, 'main') };
    };
    const popup = (which: 'popup-default' | 'popup-sized') => (log: RuntimeLog) => {
      const start = log.placement('start'), placed = log.placement(which);
      expect(placed, `no placement of the ${which} popup in the log`).toBeDefined();
      expect(placed!.work, "the popup's work area is the main window's").toEqual(start?.work);
      expect(offCentre(placed!.window, placed!.work)).toBeUndefined();
      const rule = rulePlacement(placed!, scale, { popup: which === 'popup-sized' ? POPUP_ASKED : 'default' });
      if (rule.fits) expect(placed!.client).toEqual(rule.wantedClient);
    };
    RUNS.push({
      id: `place-${screen}-${dpi}`,
      scenario: 'placement',
      screen,
      dpi,
      status: 0,
      checks: {
        [`${at}: the window lies centred inside the work area`]: (log) => {
          const { start } = main(log);
          expect(offCentre(start.window, start.work)).toBeUndefined();
        },
        [`${at}: ${MAIN_CLIENT.width} x ${MAIN_CLIENT.height} logical where it fits`]: (log) => {
          const { start, rule } = main(log);
          if (rule.fits) expect(start.client).toEqual(rule.wantedClient);
        },
        [`${at}: the minimum size is held`]: (log) => {
          const { shrunk, rule } = main(log);
          const size = { width: widthOf(shrunk.window), height: heightOf(shrunk.window) };
          const near = Math.abs(size.width - rule.minTrack.width) <= 1 && Math.abs(size.height - rule.minTrack.height) <= 1;
          expect(near, `shrunk to ${size.width}x${size.height}, the minimum is ${rule.minTrack.width}x${rule.minTrack.height} ` +
            `(${MAIN_MINIMUM.width} x ${MAIN_MINIMUM.height} logical, or the work area)`).toBe(true);
        },
        [`${at}: a popup lies centred inside the main window's work area, 1024 x 768 logical where it fits`]: popup('popup-default'),
        [`${at}: a popup with window features of ${POPUP_ASKED.width} x ${POPUP_ASKED.height} gets that client size`]:
          popup('popup-sized'),
      },
    });
  }
}

describe('ovrin-console.exe against the test runtime', () => {
  beforeAll(() => needsTheWindowsSuite());

  for (const run of RUNS) {
    describe(`${run.id} (${run.scenario})`, () => {
      let result: Awaited<ReturnType<typeof runConsole>>;
      let second: Second;
      beforeAll(async () => {
        result = await runConsole({
          id: run.id,
          scenario: run.scenario,
          screen: run.screen ?? '1920x1080',
          dpi: run.dpi ?? 96,
          ending: run.ending ?? 'runtime',
        });
        second = result.second ?? { status: undefined, log: RuntimeLog.parse('', `${run.id}-second.log (no second start)`) };
        const kept = path.join(ARTIFACTS, 'windows-runtime');
        fs.mkdirSync(kept, { recursive: true });
        fs.copyFileSync(path.join(RUNTIME, `${run.id}.log`), path.join(kept, `${run.id}.log`));
        for (const more of ['second', 'holder']) {
          const file = path.join(RUNTIME, `${run.id}-${more}.log`);
          if (fs.existsSync(file)) fs.copyFileSync(file, path.join(kept, `${run.id}-${more}.log`));
        }
      }, 60_000);

      it(`exit status ${run.status}`, () => {
        expect(result.status, `${run.id} ended with ${result.status}; its log ends:\n${result.log.tail(5)}`).toBe(run.status);
      });
      for (const [what, check] of Object.entries(run.checks)) {
        it(what, () => check(result.log, second));
      }
    });
  }
});
