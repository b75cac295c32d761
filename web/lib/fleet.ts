// Decisions of the fleet view and its detail panel, as plain functions: reading device fields
// of any shape, the merged fleet with its search texts, the tag set, the filter, the summary
// figures, the seat arithmetic, the category chip and the check of session URLs.
//
// Everything the back end sends is treated as untrusted shape: a field of the wrong JSON type
// counts as missing, so one odd record never breaks the grid or shows something unexpected.
import type { Device } from '@/lib/api';
import { isOnline } from '@/lib/device';
import { recordOf, textOf, textsOf } from '@/lib/records';
import { readTags } from '@/lib/tags';

/** The device's `uid` when it can key requests and the tag store; undefined otherwise. */
export function uidOf(device: Device): string | undefined {
  return textOf((device as Record<string, unknown>).uid);
}

/** The device's name on its card and in messages about it: the name, else the uid, else "未命名设备". */
export function cardName(device: Device): string {
  return textOf(device.name) ?? uidOf(device) ?? '未命名设备';
}

/** The back-end `tags` as received, keeping only text entries; undefined when not a list. */
export function backendTags(device: Device): string[] | undefined {
  return textsOf((device as Record<string, unknown>).tags);
}

/** One device of the merged fleet, built once per device list or tag refresh. */
export interface FleetEntry {
  /**
   * The card's identity: the uid with how often it occurred before in the list (a back end may
   * repeat one), or the position where the uid is missing. A device keeps its key, and so its
   * card, its focus and the panel's way back to it, when others are added, removed or reordered.
   */
  key: string;
  device: Device;
  /** Back-end tags first, then the locally stored ones, duplicates dropped. */
  tags: string[];
  /** Lower-cased search text: name, uid, machine_id, zone, node, then the tags. */
  search: string;
}

export function searchTextOf(device: Device, tags: readonly string[]): string {
  const d = device as Record<string, unknown>;
  const fields = [d.name, d.uid, d.machine_id, d.zone, d.node].map((v) => textOf(v) ?? '');
  return [...fields, tags.join(' ')].join(' ').toLowerCase();
}

/**
 * The merged fleet: for each device its back-end tags, then the tags stored locally for its
 * uid, repeats dropped (first kept). The tag store is read once for the whole fleet rather
 * than once per device: the result is the same (nothing can change the store during this
 * synchronous pass), and re-parsing a map that holds the tags of thousands of devices for
 * each of those devices would make every tag edit freeze a large fleet.
 */
export function buildFleet(devices: readonly Device[]): FleetEntry[] {
  const stored = readTags();
  const seen = new Map<string, number>();
  return devices.map((device, index) => {
    const uid = uidOf(device);
    const local = uid !== undefined && Object.prototype.hasOwnProperty.call(stored, uid) ? stored[uid] : [];
    const tags = Array.from(new Set([...(backendTags(device) ?? []), ...local]));
    let key: string;
    if (uid === undefined) {
      key = `#${index}`;
    } else {
      // The count goes first, so no uid can make its key equal another's.
      const occurrence = seen.get(uid) ?? 0;
      seen.set(uid, occurrence + 1);
      key = `${occurrence}:${uid}`;
    }
    return { key, device, tags, search: searchTextOf(device, tags) };
  });
}

/** Plain UTF-16 code-unit order, no locale collation: "A" < "B" < "b" < "一". */
function byCodeUnits(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** Every merged tag of the whole fleet, once, sorted by code units. */
export function tagSetOf(fleet: readonly FleetEntry[]): string[] {
  const all = new Set<string>();
  for (const entry of fleet) for (const tag of entry.tags) all.add(tag);
  return [...all].sort(byCodeUnits);
}

/**
 * The devices to show, in list order: those carrying the active tag (exact match) whose search
 * text contains the trimmed, lower-cased query. Inner spaces of the query stay, so a query can
 * span the space between two fields.
 */
export function filterFleet(fleet: readonly FleetEntry[], activeTag: string | null, query: string): readonly FleetEntry[] {
  const needle = query.trim().toLowerCase();
  if (activeTag === null && needle === '') return fleet;
  const shown = fleet.filter(
    (entry) => (activeTag === null || entry.tags.includes(activeTag)) && (needle === '' || entry.search.includes(needle)),
  );
  // A query that excludes nothing (the first characters of a prefix every device shares) gives
  // back the fleet itself, so the grid sees the same `shown` as before and skips its pass over
  // every card.
  return shown.length === fleet.length ? fleet : shown;
}

/** The tag chip's action: choosing the active tag again clears the filter. */
export function toggleTag(active: string | null, tag: string): string | null {
  return active === tag ? null : tag;
}

export interface SummaryFigures {
  freeUsed: number;
  freeTotal: number;
  paidUsed: number;
  paidTotal: number;
  online: number;
  total: number;
}

function groupOf(seats: unknown, name: string): Record<string, unknown> | null {
  const record = recordOf(seats);
  return record === null ? null : recordOf(record[name]);
}

function figure(group: Record<string, unknown> | null, field: string, fallback: number): number {
  const value = group?.[field];
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

/**
 * The six figures of the summary cards. Each takes the seats record's number when there is one
 * and otherwise its own count over the whole device list; a missing group counts as missing
 * numbers. A value that is not a finite number counts as missing.
 */
export function summaryFigures(devices: readonly Device[], seats: unknown): SummaryFigures {
  let own = 0;
  let ownEnabled = 0;
  let otherEnabled = 0;
  let online = 0;
  for (const device of devices) {
    const d = device as Record<string, unknown>;
    const isOwn = d.is_ovrin_own === true;
    const enabled = d.remote_enabled === true;
    if (isOwn) own += 1;
    if (isOwn && enabled) ownEnabled += 1;
    if (!isOwn && enabled) otherEnabled += 1;
    if (isOnline(device)) online += 1;
  }
  const free = groupOf(seats, 'free');
  const paid = groupOf(seats, 'paid');
  const counts = groupOf(seats, 'devices');
  return {
    freeUsed: figure(free, 'used', ownEnabled),
    freeTotal: figure(free, 'total', own),
    paidUsed: figure(paid, 'used', otherEnabled),
    paidTotal: figure(paid, 'total', 0),
    online: figure(counts, 'online', online),
    total: figure(counts, 'total', devices.length),
  };
}

export interface SeatMeter {
  /** Fill width in percent of the track, 0 to 100. */
  percent: number;
  /** More seats used than there are; a total of 0 is never over. */
  over: boolean;
}

export function seatMeter(used: number, total: number): SeatMeter {
  if (!(total > 0)) return { percent: 0, over: false };
  // used/total*100 rounded half up, computed so that exact halves (1 of 8 = 12.5) are not
  // pushed below .5 by floating-point error.
  const rounded = Math.floor((200 * used + total) / (2 * total));
  return { percent: Math.min(100, Math.max(0, rounded)), over: used > total };
}

export interface CategoryChip {
  label: string;
  className: string;
}

const CATEGORY_CHIPS: ReadonlyMap<string, CategoryChip> = new Map([
  ['plc', { label: 'Ovrin PLC', className: 'bg-brand-soft text-brand' }],
  ['owned', { label: '自有设备', className: 'bg-emerald-50 text-online' }],
  ['third', { label: '第三方', className: 'bg-slate-100 text-slate-600' }],
]);

/** The category chip; a category outside the table shows its own text on neutral colours. */
export function categoryChip(category: string): CategoryChip {
  return CATEGORY_CHIPS.get(category) ?? { label: category, className: 'bg-slate-100 text-slate-600' };
}

/**
 * The address to open from a session-start answer, or null when the answer holds none that is
 * safe to open. Only an absolute http: or https: address passes: the answer comes from the
 * network, and a javascript: or data: address opened from the console would run with (or
 * spoof) the console's own pages.
 */
export function sessionUrl(answer: unknown): string | null {
  const raw = recordOf(answer)?.url;
  if (typeof raw !== 'string') return null;
  let parsed: URL;
  try {
    parsed = new URL(raw);
  } catch {
    return null;
  }
  return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed.href : null;
}
