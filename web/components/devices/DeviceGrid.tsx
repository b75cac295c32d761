// The grid of device cards. Every device of the merged fleet keeps its card mounted; the
// search and the tag filter only switch the `hidden` attribute of the cards they exclude,
// straight on the elements, in the same frame. So a keystroke costs one pass over the fleet
// and a style change, not the creation or removal of thousands of cards, and clearing the
// search brings the whole fleet back without rebuilding it.
//
// The cards themselves are not React components: the grid's element is React's, its children
// are built and kept by a CardSet (cardElements.ts) when the merged fleet changes (a load or a
// tag change), and the cards' clicks and keys are handled here, on the grid, for all of them.
import { memo, useLayoutEffect, useRef, type KeyboardEvent, type MouseEvent } from 'react';
import { uidOf, type FleetEntry } from '@/lib/fleet';
import { CardSet } from './cardElements';
import { openSession, SESSION_BUTTONS, type OfferedSession } from './session';

interface DeviceGridProps {
  fleet: readonly FleetEntry[];
  /** The entries to show, a subsequence of `fleet` (or `fleet` itself when nothing filters). */
  shown: readonly FleetEntry[];
  /** Hides the whole grid while the device area shows something else. */
  hidden: boolean;
  onOpen: (entry: FleetEntry) => void;
  /** A quick session the browser would not open a window for, to be offered to the engineer. */
  onOffer: (entry: FleetEntry, offer: OfferedSession) => void;
}

export const DeviceGrid = memo(function DeviceGrid({ fleet, shown, hidden, onOpen, onOffer }: DeviceGridProps) {
  const grid = useRef<HTMLDivElement>(null);
  const cards = useRef<CardSet | null>(null);

  // Both run after React has committed and before the browser paints, in this order: the cards
  // of the fleet first, then which of them the filter hides. The grid's children are exactly the
  // cards, in fleet order.
  useLayoutEffect(() => {
    if (grid.current === null) return;
    cards.current ??= new CardSet(grid.current);
    cards.current.sync(fleet);
  }, [fleet]);

  useLayoutEffect(() => {
    const children = grid.current?.children;
    if (!children) return;
    const visible = shown === fleet ? null : new Set(shown);
    for (let i = 0; i < fleet.length; i++) {
      const card = children[i] as HTMLElement | undefined;
      if (!card) break;
      const hide = visible !== null && !visible.has(fleet[i]);
      if (card.hidden !== hide) card.hidden = hide;
    }
  }, [fleet, shown]);

  // A click on a card opens the panel; a click on one of its quick buttons only starts that
  // button's session, and goes no further up.
  const click = (event: MouseEvent) => {
    const hit = cards.current?.hit(event.target);
    if (!hit) return;
    if (hit.button < 0) {
      onOpen(hit.entry);
      return;
    }
    event.stopPropagation();
    const uid = uidOf(hit.entry.device);
    if (uid === undefined) return;
    // A failed quick start is deliberately silent: the panel is the place with error texts. A
    // started session is not a failure, and reaches the engineer even when no window opened.
    openSession(uid, SESSION_BUTTONS[hit.button].kind).then(
      (offer) => {
        if (offer !== null) onOffer(hit.entry, offer);
      },
      () => undefined,
    );
  };

  // The card is one tab stop that opens the panel with Enter or Space, as a click does; its quick
  // buttons are tab stops of their own, and keys pressed on them are theirs. Only the plain keys:
  // with Ctrl, Alt, Meta or Shift they keep whatever meaning the browser gives them.
  const key = (event: KeyboardEvent) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
    const hit = cards.current?.hit(event.target);
    if (!hit || hit.card !== event.target) return;
    event.preventDefault(); // Space would scroll the page
    onOpen(hit.entry);
  };

  return <div ref={grid} hidden={hidden} className="grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-3" onClick={click} onKeyDown={key} />;
});
