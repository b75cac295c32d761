// One device of the fleet grid. Memoised: the grid re-renders on every keystroke in the search
// box, and a card whose entry and callback are unchanged is skipped, so typing costs only the
// cards that appear or disappear.
import { memo, type KeyboardEvent, type MouseEvent } from 'react';
import type { SessionKind } from '@/lib/api';
import { deviceCategory, isOnline } from '@/lib/device';
import { textOf, uidOf, type FleetEntry } from '@/lib/fleet';
import { statusAppearance } from '@/components/widgets';
import { CategoryChip } from './CategoryChip';
import { openSession, SESSION_BUTTONS } from './session';

/** Tags beyond these are neither shown on the card nor counted. */
const CARD_TAGS = 4;

interface DeviceCardProps {
  entry: FleetEntry;
  /** Opens the detail panel; must be a stable function for the memo to hold. */
  onOpen: (entry: FleetEntry) => void;
}

export const DeviceCard = memo(function DeviceCard({ entry, onOpen }: DeviceCardProps) {
  const { device, tags } = entry;
  const uid = uidOf(device);
  const online = isOnline(device);
  const name = textOf(device.name) ?? uid ?? '未命名设备';

  const quick = (event: MouseEvent, kind: SessionKind) => {
    // The card itself opens the panel; a quick button only starts its session.
    event.stopPropagation();
    if (uid === undefined) return;
    // A failed quick start is deliberately silent: the panel is the place with error texts.
    openSession(uid, kind).catch(() => undefined);
  };

  // The card is one tab stop that opens the panel with Enter or Space, as a click does; its quick
  // buttons are tab stops of their own, and keys pressed on them are theirs. Only the plain keys:
  // with Ctrl, Alt, Meta or Shift they keep whatever meaning the browser gives them.
  const key = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget || (event.key !== 'Enter' && event.key !== ' ')) return;
    if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
    event.preventDefault();  // Space would scroll the page
    onOpen(entry);
  };

  // The card is kept flat, because a fleet can hold thousands of them. Its top line is the first
  // row of the card's own grid: the dot, the name (as wide as its text, cut at the column's
  // edge) and the chip; the blocks below span all three columns. Each fact is a label floated
  // left of its value, which takes the rest of the line and is cut there. The quick buttons' icons
  // are drawn by the stylesheet (icon-mask), not by svg elements of their own. `content-start` keeps
  // the rows at the top when the fleet grid stretches a card to the height of its row.
  return (
    <article
      data-device-card=""
      tabIndex={0}
      aria-label={name}
      className="card group grid cursor-pointer grid-cols-[auto_minmax(0,1fr)_auto] content-start items-start gap-x-2 p-5 outline-none transition hover:-translate-y-0.5 hover:shadow-lift focus-visible:border-brand focus-visible:ring-2 focus-visible:ring-brand/20 [contain-intrinsic-size:auto_220px] [content-visibility:auto]"
      onClick={() => onOpen(entry)}
      onKeyDown={key}
    >
      <span
        className={`h-2.5 w-2.5 self-center rounded-full ${online ? 'bg-online' : 'bg-offline'}`}
        role="img"
        aria-label={statusAppearance(device.status).label}
        data-mark={online ? '' : 'dim'}
      />
      <h3 className="max-w-full justify-self-start truncate font-bold text-ink">{name}</h3>
      <CategoryChip category={deviceCategory(device)} />
      <dl className="col-span-3 mt-3 text-xs text-slate-500 [&>:nth-child(n+3)]:pt-1 [&>dd]:truncate [&>dd]:text-right [&>dt]:clear-left [&>dt]:float-left [&>dt]:mr-3 [&>dt]:text-slate-400">
        <dt>连接节点</dt>
        <dd className="text-ink-soft">{textOf(device.node) ?? textOf(device.zone) ?? '—'}</dd>
        <dt>虚拟 IP</dt>
        <dd className="font-mono">{textOf(device.virtual_ip) ?? '—'}</dd>
        <dt>最后在线</dt>
        <dd>{textOf(device.last_online_at) ?? '—'}</dd>
      </dl>
      {tags.length > 0 ? (
        <div className="col-span-3 mt-2.5 flex flex-wrap gap-1">
          {tags.slice(0, CARD_TAGS).map((tag) => (
            <span key={tag} className="chip bg-slate-100 text-[11px] text-slate-500">{`# ${tag}`}</span>
          ))}
        </div>
      ) : null}
      <div className="col-span-3 mt-4 flex items-center gap-2 border-t border-slate-50 pt-3">
        {SESSION_BUTTONS.map(({ kind, label, iconMask }) => (
          <button
            key={kind}
            type="button"
            title={label}
            aria-label={label}
            className={`flex h-8 w-8 items-center justify-center rounded-lg border border-slate-200 text-slate-500 transition hover:border-brand hover:bg-brand-soft hover:text-brand ${iconMask}`}
            onClick={(event) => quick(event, kind)}
          />
        ))}
        <span className="ml-auto text-xs font-medium text-brand opacity-0 transition group-hover:opacity-100">详情 →</span>
      </div>
    </article>
  );
});
