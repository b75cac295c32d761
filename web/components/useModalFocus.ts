// Keyboard focus for a modal dialog: moves into it when it opens, stays inside it while it is
// open (Tab and Shift-Tab wrap around, focus that lands outside is brought back), and goes back
// to the element it came from when the dialog closes. It adds no key that closes the dialog.
//
// On opening, focus goes to the dialog element itself, not to a control in it: a key pressed
// right after opening (Space to scroll, the repeat of the Enter that opened it) then starts or
// closes nothing. Tab goes on to the first control.
import { useLayoutEffect, useRef, type KeyboardEvent, type RefObject } from 'react';

const TABBABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function tabbables(root: HTMLElement): HTMLElement[] {
  // Only what is laid out can take focus; a hidden section's buttons are skipped.
  return Array.from(root.querySelectorAll<HTMLElement>(TABBABLE)).filter((el) => el.getClientRects().length > 0);
}

/** Where focus goes when the element a dialog was opened from is gone by the time it closes. */
export type FocusFallback = () => HTMLElement | null;

/**
 * Gives focus back to the element a dialog was opened from, without scrolling the page to it.
 * When that element cannot take it right now (the fleet hides its grid while it reloads after a
 * change made in the dialog), it is given as soon as the element can, unless the user has gone
 * on meanwhile: focus went somewhere else, or the user scrolled, clicked or typed. When the
 * element is gone from the page (the device it showed left the fleet), focus goes to the
 * fallback instead, so that a keyboard user is not sent back to the top of the page; so is an
 * element that is hidden itself, as a card is when the tag filter no longer shows it.
 */
export function returnFocus(target: Element | null, fallback?: FocusFallback) {
  if (!(target instanceof HTMLElement) || target === document.body) return;
  // After the commit that closes the dialog: the same commit may hide the element (a reload
  // of the fleet started by the dialog's last action), which would take focus away again.
  queueMicrotask(() => giveFocusWhenAble(target, fallback));
}

// What the user does to move on. Not "scroll" itself: the page also scrolls by itself when a
// reload makes it shorter, and that must not cancel the return.
const MOVING_ON = ['wheel', 'touchmove', 'pointerdown', 'keydown'] as const;

/**
 * Focuses the target, or the fallback once the target has left the page; true when something
 * took focus or nothing is left to give it to. The fallback is scrolled into view: the place the
 * user had on the page is gone with the target.
 */
function tryFocus(target: HTMLElement, fallback: FocusFallback | undefined): boolean {
  // An element hidden itself (a card the tag filter now excludes) counts as gone: it will not
  // come back by itself, unlike one inside a container that is hidden for a while (the grid
  // under the skeleton of a reload).
  if (target.isConnected && !target.hidden) {
    target.focus({ preventScroll: true });
    return document.activeElement === target;
  }
  const other = fallback?.() ?? null;
  if (other === null || !other.isConnected) return true;
  other.focus();
  return document.activeElement === other;
}

function giveFocusWhenAble(target: HTMLElement, fallback: FocusFallback | undefined) {
  if (tryFocus(target, fallback)) return;
  const giveUp = () => {
    observer.disconnect();
    for (const type of MOVING_ON) document.removeEventListener(type, giveUp, true);
  };
  const observer = new MutationObserver(() => {
    const active = document.activeElement;
    if (active !== null && active !== document.body) {
      giveUp();
      return;
    }
    if (tryFocus(target, fallback)) giveUp();
  });
  for (const type of MOVING_ON) document.addEventListener(type, giveUp, { capture: true, passive: true });
  observer.observe(document.body, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['hidden', 'class', 'style'],
  });
}

/**
 * Wire a dialog element, which takes focus itself when it opens (give it tabIndex -1). Returns
 * the key handler to put on the dialog element. `fallback` names where focus goes on closing
 * when the element the dialog was opened from has left the page.
 */
export function useModalFocus(dialog: RefObject<HTMLElement>, fallback?: FocusFallback) {
  // The latest fallback, read when the dialog closes.
  const fallbackRef = useRef(fallback);
  fallbackRef.current = fallback;

  // Before paint, so the first key pressed after opening already lands in the dialog.
  useLayoutEffect(() => {
    const opener = document.activeElement;
    // Focus that reaches the page behind (a screen reader's cursor, a script) is brought back.
    const guard = (event: FocusEvent) => {
      const root = dialog.current;
      if (root && event.target instanceof Node && !root.contains(event.target)) {
        (tabbables(root)[0] ?? root).focus();
      }
    };
    document.addEventListener('focusin', guard);
    dialog.current?.focus({ preventScroll: true });
    return () => {
      // The guard goes first: giving focus back is a focus outside the dialog.
      document.removeEventListener('focusin', guard);
      returnFocus(opener, fallbackRef.current);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (event: KeyboardEvent<HTMLElement>) => {
    const root = dialog.current;
    if (event.key !== 'Tab' || !root) return;
    const list = tabbables(root);
    if (list.length === 0) {
      event.preventDefault();
      return;
    }
    const firstEl = list[0];
    const lastEl = list[list.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === firstEl || active === root || !root.contains(active))) {
      event.preventDefault();
      lastEl.focus();
    } else if (!event.shiftKey && (active === lastEl || !root.contains(active))) {
      event.preventDefault();
      firstEl.focus();
    }
  };
}
