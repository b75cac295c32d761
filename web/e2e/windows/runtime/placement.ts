// Where the host's windows should be, asked of the placement rule itself: placement_oracle, a
// Linux build of shell/src/platform/common/window_placement.cpp (the rule the host runs and
// shell/tests/platform/window_placement_test.cpp tests), given the work area, scale and frame the
// test runtime saw.
import { execFileSync } from 'child_process';
import path from 'path';
import { BUILD } from '../../harness';
import { heightOf, widthOf, type PlacementNote, type Rect, type Size } from './stub-log';

// The main window's client size and its smallest one, logical pixels (shell/src/config/config.cpp).
export const MAIN_CLIENT: Size = { width: 1280, height: 820 };
export const MAIN_MINIMUM: Size = { width: 980, height: 640 };
// What a page asks for in window.open's features in the placement scenario.
export const POPUP_ASKED: Size = { width: 600, height: 400 };

export const ORACLE = process.env.OVRIN_PLACEMENT_ORACLE ?? path.join(BUILD, 'placement_oracle');

export interface RulePlacement {
  window: Rect;
  minTrack: Size;
  wantedClient: Size; // physical pixels
  fits: boolean; // the wanted window fits the work area
}

const rect = (r: Rect) => `${r.left},${r.top},${r.right},${r.bottom}`;
const pair = (s: Size) => `${s.width},${s.height}`;

// The frame a window has, from its outer rectangle and client size.
export const frameOf = (note: PlacementNote): Size => ({
  width: widthOf(note.window) - note.client.width,
  height: heightOf(note.window) - note.client.height,
});

// The rule's placement for a window like the noted one: the main window (MAIN_CLIENT,
// MAIN_MINIMUM) or a popup (its default size, or the size asked).
export function rulePlacement(note: PlacementNote, scale: number, window: 'main' | { popup: Size | 'default' }): RulePlacement {
  const args = ['--work', rect(note.work), '--scale', String(scale), '--frame', pair(frameOf(note))];
  if (window === 'main') args.push('--client', pair(MAIN_CLIENT), '--minimum', pair(MAIN_MINIMUM));
  else if (window.popup === 'default') args.push('--popup');
  else args.push('--popup', pair(window.popup));
  return JSON.parse(execFileSync(ORACLE, args, { encoding: 'utf8' })) as RulePlacement;
}

// How far a window is from lying inside the work area, centred to a pixel: nothing when it does.
export function offCentre(window: Rect, work: Rect): string | undefined {
  const inside = window.left >= work.left && window.top >= work.top && window.right <= work.right && window.bottom <= work.bottom;
  const dx = window.left - work.left - (work.right - window.right);
  const dy = window.top - work.top - (work.bottom - window.bottom);
  // Centred to a pixel: the margins on either side differ by at most 2 (1 px either way).
  if (inside && Math.abs(dx) <= 2 && Math.abs(dy) <= 2) return undefined;
  return `window ${rect(window)}, work area ${rect(work)}`;
}
