// The fleet view, the console's home page: summary cards, search, tag chips and the device
// grid, with the detail panel over it for the chosen device.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import AppFrame from '@/components/AppFrame';
import { DeviceGrid } from '@/components/devices/DeviceGrid';
import { DevicePanel } from '@/components/devices/DevicePanel';
import { SessionOfferNote } from '@/components/devices/SessionOffer';
import type { OfferedSession } from '@/components/devices/session';
import { SummaryCards } from '@/components/devices/SummaryCards';
import { TagChips } from '@/components/devices/TagChips';
import { IconRefresh, IconSearch } from '@/components/icons';
import { useLoad } from '@/components/useLoad';
import { CardGridSkeleton, EmptyState, ErrorCard, PageHeader } from '@/components/widgets';
import { ATTEMPT_TIMEOUT_MS, getSeats, listDevices, type Device, type Seats } from '@/lib/api';
import { buildFleet, cardName, filterFleet, summaryFigures, tagSetOf, toggleTag, type FleetEntry } from '@/lib/fleet';
import { isNativeHost } from '@/lib/native-host';
import { recordsOf } from '@/lib/records';

const NO_DEVICES: Device[] = [];

/**
 * The seats as far as they are in `ms` from now, or null. The seats only feed the summary
 * cards, which count for themselves without them, so once the device list is in they may hold
 * the grid back no longer than an attempt waits for its answer (15 s); a request that is still
 * retrying or still receiving by then (a back end that stalls in its body, say) would otherwise
 * keep the whole fleet off screen for a minute or more. Its late answer is dropped, like a
 * failed one.
 */
function seatsWithin(answer: Promise<Seats | null>, ms: number): Promise<Seats | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<null>((resolve) => {
    timer = setTimeout(() => resolve(null), ms);
  });
  return Promise.race([answer, late]).finally(() => clearTimeout(timer));
}

export default function DevicesPage() {
  // The device area keeps the height it had when a load starts until the load has settled: the
  // skeleton is much shorter than a big grid, and without this the page would shrink under the
  // engineer and lose the scroll position, which the grid coming back would not restore.
  const area = useRef<HTMLDivElement>(null);
  const loadFleet = () => {
    const element = area.current;
    if (element !== null) element.style.minHeight = `${element.offsetHeight}px`;
    // The seats only feed the summary cards, which count for themselves without them; after a
    // failed device list the late seats answer of that load is dropped.
    const seatsAnswer = getSeats().catch(() => null);
    return listDevices().then((list) =>
      seatsWithin(seatsAnswer, ATTEMPT_TIMEOUT_MS).then((seats) => ({ devices: recordsOf<Device>(list), seats })),
    );
  };
  const { data, error, loading, reload: load } = useLoad(loadFleet, '加载设备失败');
  const [query, setQuery] = useState('');
  const [activeTag, setActiveTag] = useState<string | null>(null);
  const [openEntry, setOpenEntry] = useState<FleetEntry | null>(null);
  const [tagRefresh, setTagRefresh] = useState(0);
  // A session started from a card (or from a panel closed since) that the browser would not open
  // a window for: offered in a note until the engineer opens or dismisses it.
  const [offer, setOffer] = useState<{ name: string; session: OfferedSession } | null>(null);

  // Before paint, in the commit that shows what the load brought (grid, error or empty state).
  useLayoutEffect(() => {
    if (!loading && area.current !== null) area.current.style.minHeight = '';
  }, [loading]);

  const list = data?.devices ?? NO_DEVICES;
  const seats = data?.seats ?? null;
  // Recomputed only when the list is replaced or the panel changed something: this is where
  // the local tag store is read and each device's lower-cased search text is built.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const fleet = useMemo(() => buildFleet(list), [list, tagRefresh]);
  const tags = useMemo(() => tagSetOf(fleet), [fleet]);
  // An active tag that no longer occurs in the fleet (its last use was removed in the panel,
  // or the back end dropped it) is let go: otherwise its filter would stay in force with no
  // chip left to lift it, and the grid would stay empty until the route is left.
  const tagInForce = activeTag !== null && tags.includes(activeTag) ? activeTag : null;
  useEffect(() => {
    if (tagInForce !== activeTag) setActiveTag(null);
  }, [tagInForce, activeTag]);
  const shown = useMemo(() => filterFleet(fleet, tagInForce, query), [fleet, tagInForce, query]);
  const figures = useMemo(() => summaryFigures(list, seats), [list, seats]);

  const selectTag = useCallback((tag: string | null) => {
    setActiveTag((current) => (tag === null ? null : toggleTag(current, tag)));
  }, []);
  const closePanel = useCallback(() => setOpenEntry(null), []);
  const offerSession = useCallback((entry: FleetEntry, session: OfferedSession) => {
    setOffer({ name: cardName(entry.device), session });
  }, []);
  const offerFromPanel = useCallback((session: OfferedSession) => {
    if (openEntry !== null) offerSession(openEntry, session);
  }, [openEntry, offerSession]);
  const dismissOffer = useCallback(() => setOffer(null), []);
  // Where focus goes when the panel closes after its device left the fleet: the search box,
  // always shown, from where Tab leads on to the chips and the grid.
  const searchBox = useRef<HTMLInputElement>(null);
  const focusSearch = useCallback(() => searchBox.current, []);
  const changed = useCallback(() => {
    load();
    setTagRefresh((n) => n + 1);
  }, [load]);

  const description = `受控端自动连接终端节点 · 经隧道远程维护${isNativeHost() ? ' · APP 端支持端口/串口透传' : ''}`;

  // The device area shows exactly one of these; the grid stays mounted (hidden) under the
  // other three so that its cards are patched rather than rebuilt when the next list arrives.
  let other = null;
  if (loading) {
    other = <CardGridSkeleton count={6} />;
  } else if (error !== null) {
    other = <ErrorCard message={error} onRetry={load} hint="接口：VIP 管理节点 /om/devices" />;
  } else if (shown.length === 0) {
    other = <EmptyState title="暂无设备" description="受控端装好运维 Agent 并激活/绑定后, 会自动连接终端节点并出现在这里。" />;
  }

  return (
    <AppFrame title="设备机群">
      <PageHeader
        title="设备机群"
        description={description}
        action={
          <button type="button" className="btn-ghost" onClick={load}>
            <IconRefresh className="h-4 w-4" />
            刷新
          </button>
        }
      />
      <SummaryCards figures={figures} />
      <div className="mb-4 flex flex-col gap-3">
        <div className="relative max-w-sm">
          <IconSearch className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-slate-400" />
          <input
            ref={searchBox}
            className="input pl-9"
            placeholder="搜索设备名 / 节点 / 标签…"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
        </div>
        <TagChips tags={tags} active={tagInForce} onSelect={selectTag} />
      </div>
      <div ref={area}>
        {other}
        <DeviceGrid fleet={fleet} shown={shown} hidden={other !== null} onOpen={setOpenEntry} onOffer={offerSession} />
      </div>
      {openEntry !== null ? (
        <DevicePanel entry={openEntry} onClose={closePanel} onChanged={changed} focusFallback={focusSearch} onOffer={offerFromPanel} />
      ) : null}
      {offer !== null ? <SessionOfferNote name={offer.name} offer={offer.session} onDone={dismissOffer} /> : null}
    </AppFrame>
  );
}
