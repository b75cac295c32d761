// The grid of device cards. Every device of the merged fleet keeps its card mounted; the
// search and the tag filter only switch the `hidden` attribute of the cards they exclude,
// straight on the elements, in the same frame. So a keystroke costs one pass over the fleet
// and a style change, not the creation or removal of thousands of cards, and clearing the
// search brings the whole fleet back without rebuilding it. Cards are still rebuilt, as
// memoised components, when the merged fleet itself changes (a load or a tag change).
import { memo, useLayoutEffect, useRef } from 'react';
import type { FleetEntry } from '@/lib/fleet';
import { DeviceCard } from './DeviceCard';

interface DeviceGridProps {
  fleet: readonly FleetEntry[];
  /** The entries to show, a subsequence of `fleet` (or `fleet` itself when nothing filters). */
  shown: readonly FleetEntry[];
  /** Hides the whole grid while the device area shows something else. */
  hidden: boolean;
  onOpen: (entry: FleetEntry) => void;
}

// The cards of the whole fleet, a component of its own so that a keystroke, which re-renders
// the grid with a new `shown`, stops here at one memoised element instead of walking thousands
// of unchanged cards.
const FleetCards = memo(function FleetCards({ fleet, onOpen }: Pick<DeviceGridProps, 'fleet' | 'onOpen'>) {
  return (
    <>
      {fleet.map((entry) => (
        <DeviceCard key={entry.key} entry={entry} onOpen={onOpen} />
      ))}
    </>
  );
});

export const DeviceGrid = memo(function DeviceGrid({ fleet, shown, hidden, onOpen }: DeviceGridProps) {
  const grid = useRef<HTMLDivElement>(null);

  // Runs after React has placed the cards and before the browser paints. The grid's children
  // are exactly the cards, in fleet order.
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

  return (
    <div ref={grid} hidden={hidden} className="grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-3">
      <FleetCards fleet={fleet} onOpen={onOpen} />
    </div>
  );
});
