import type { Device } from '@/lib/api';
import {
  buildFleet,
  categoryChip,
  filterFleet,
  seatMeter,
  sessionUrl,
  summaryFigures,
  tagSetOf,
  toggleTag,
} from '@/lib/fleet';
import fc from 'fast-check';
import { mergeTags, writeTags } from '@/lib/tags';

beforeEach(() => localStorage.clear());

describe('seat arithmetic', () => {
  it.each([
    // used, total, percent, over
    [1, 3, 33, false],
    [2, 3, 67, false],
    [1, 8, 13, false], // 12.5 rounds up
    [9, 4, 100, true], // capped
    [5, 4, 100, true],
    [4, 4, 100, false],
    [29, 200, 15, false], // 14.5 exactly, not 14.499…
    [0, 0, 0, false],
    [3, 0, 0, false], // a total of 0 is never over
    [1, -2, 0, false],
    [0, 5, 0, false],
  ])('%d of %d gives %d %%, over %s', (used, total, percent, over) => {
    expect(seatMeter(used, total)).toEqual({ percent, over });
  });
});

const own = (extra: Partial<Device> = {}): Device => ({ is_ovrin_own: true, ...extra });
const foreign = (extra: Partial<Device> = {}): Device => ({ is_ovrin_own: false, ...extra });

// 3 own devices (2 enabled), 1 foreign enabled one, 2 of the 4 online.
const FLEET: Device[] = [
  own({ remote_enabled: true, status: 'online' }),
  own({ remote_enabled: true, status: 'warn' }),
  own({ remote_enabled: false, status: 'active' }),
  { remote_enabled: true, status: 'revoked' }, // is_ovrin_own missing counts as foreign
];

describe('summary figures', () => {
  it.each<[string, Device[], unknown, ReturnType<typeof summaryFigures>]>([
    ['no seats record: every figure counted', FLEET, null, { freeUsed: 2, freeTotal: 3, paidUsed: 1, paidTotal: 0, online: 2, total: 4 }],
    ['nothing at all', [], null, { freeUsed: 0, freeTotal: 0, paidUsed: 0, paidTotal: 0, online: 0, total: 0 }],
    [
      'a full record wins over the counts',
      FLEET,
      { free: { used: 5, total: 4 }, paid: { used: 7, total: 10 }, devices: { online: 30, total: 40 } },
      { freeUsed: 5, freeTotal: 4, paidUsed: 7, paidTotal: 10, online: 30, total: 40 },
    ],
    [
      'a missing paid group falls back on both paid figures only',
      FLEET,
      { free: { used: 1, total: 9 }, devices: { online: 3, total: 8 } },
      { freeUsed: 1, freeTotal: 9, paidUsed: 1, paidTotal: 0, online: 3, total: 8 },
    ],
    [
      'each figure falls back on its own',
      FLEET,
      { free: { used: null }, paid: { total: 6 }, devices: { online: 0 } },
      { freeUsed: 2, freeTotal: 3, paidUsed: 1, paidTotal: 6, online: 0, total: 4 },
    ],
    [
      'values of the wrong type count as missing',
      FLEET,
      { free: { used: '5', total: NaN }, paid: [1, 2], devices: null },
      { freeUsed: 2, freeTotal: 3, paidUsed: 1, paidTotal: 0, online: 2, total: 4 },
    ],
    ['a seats answer that is a list counts as none', [foreign({ remote_enabled: true })], [{ free: { used: 9 } }], { freeUsed: 0, freeTotal: 0, paidUsed: 1, paidTotal: 0, online: 0, total: 1 }],
  ])('%s', (_name, devices, seats, expected) => {
    expect(summaryFigures(devices, seats)).toEqual(expected);
  });

  it.each(['warn', 'revoked', 'ONLINE', 'Active', '', undefined])('status %s is not online', (status) => {
    expect(summaryFigures([{ status }], null).online).toBe(0);
  });
});

function fleetOf(devices: Device[]) {
  return buildFleet(devices);
}

describe('search and tag filter', () => {
  const devices: Device[] = [
    { uid: 'u-1', name: 'plc-07', tags: ['A'] },
    { uid: 'b-22', name: 'press a', zone: 'Z9', node: 'node-x' },
    { uid: 'u-3', name: 'Pump', machine_id: 'M-77', tags: ['注塑车间 一号线'] },
    { name: 'NoUid' },
  ];
  const names = (query: string, tag: string | null = null) =>
    filterFleet(fleetOf(devices), tag, query).map((e) => (e.device.name as string));

  it.each<[string, string, string | null, string[]]>([
    ['empty query shows all', '', null, ['plc-07', 'press a', 'Pump', 'NoUid']],
    ['spaces only show all', '   ', null, ['plc-07', 'press a', 'Pump', 'NoUid']],
    ['trimmed and lower-cased', '  PLC ', null, ['plc-07']],
    ['matches across the space between name and uid', 'a b', null, ['press a']],
    ['inner spaces of the query stay', 'plc -07', null, []],
    ['machine_id is searched', 'm-77', null, ['Pump']],
    ['zone comes before node in the text', 'z9 node', null, ['press a']],
    ['tags are searched, inner spaces included', '车间 一号', null, ['Pump']],
    ['uid is searched', 'u-3', null, ['Pump']],
    ['the tag filter is exact and case-sensitive', '', 'a', []],
    ['tag and query both apply', 'pump', 'A', []],
    ['tag alone', '', 'A', ['plc-07']],
  ])('%s', (_name, query, tag, expected) => {
    expect(names(query, tag)).toEqual(expected);
  });

  // The grid skips its pass over the cards only when it is handed the fleet itself.
  it.each<[string, string, string | null, boolean]>([
    ['a prefix every device shares', 'GEN-', null, true],
    ['a tag every device carries', '', 'line', true],
    ['a query that excludes one device', 'gen-1', null, false],
    ['a query that excludes all', 'zzz', null, false],
  ])('gives back the fleet itself only when nothing is excluded: %s', (_name, query, tag, same) => {
    const fleet = fleetOf([
      { uid: 'gen-1', tags: ['line'] },
      { uid: 'gen-2', tags: ['line'] },
    ]);
    expect(filterFleet(fleet, tag, query) === fleet).toBe(same);
  });

  it('lower-cases non-Latin letters without a locale', () => {
    const fleet = fleetOf([{ name: 'ÄRGER İstanbul' }]);
    expect(filterFleet(fleet, null, 'ärger').length).toBe(1);
  });

  it('toggles the active tag', () => {
    expect(toggleTag(null, 'A')).toBe('A');
    expect(toggleTag('A', 'A')).toBeNull();
    expect(toggleTag('A', 'B')).toBe('B');
  });
});

describe('merged fleet and tag set', () => {
  it('puts back-end tags first, then stored ones, and sorts the set by code units', () => {
    writeTags('d1', ['B', 'A']);
    writeTags('d2', ['一号线']);
    const fleet = fleetOf([
      { uid: 'd1', tags: ['A'] },
      { uid: 'd2', tags: ['b'] },
      { tags: ['B'] },
    ]);
    expect(fleet.map((e) => e.tags)).toEqual([['A', 'B'], ['b', '一号线'], ['B']]);
    expect(tagSetOf(fleet)).toEqual(['A', 'B', 'b', '一号线']);
  });

  it('tags and merges uids that name object members like any other', () => {
    writeTags('__proto__', ['p']);
    writeTags('constructor', ['c']);
    const fleet = fleetOf([{ uid: '__proto__' }, { uid: 'constructor', tags: ['x'] }, { uid: 'toString' }]);
    expect(fleet.map((e) => e.tags)).toEqual([['p'], ['x', 'c'], []]);
  });

  it('merges exactly as the tag store does, reading the store once per fleet', () => {
    const uid = fc.constantFrom('a', 'b', '__proto__', 'constructor', '');
    const tags = fc.array(fc.constantFrom('A', 'B', 'a', ' A', '一号线'), { maxLength: 4 });
    fc.assert(
      fc.property(fc.array(fc.tuple(uid, tags), { maxLength: 4 }), fc.array(fc.record({ uid, tags }, { requiredKeys: [] }), { maxLength: 6 }), (stored, devices) => {
        localStorage.clear();
        for (const [u, t] of stored) if (u !== '') writeTags(u, t);
        const read = vi.spyOn(Storage.prototype, 'getItem');
        const fleet = fleetOf(devices);
        expect(read.mock.calls.filter(([key]) => key === 'ovrin.om.tags').length).toBeLessThanOrEqual(1);
        read.mockRestore();
        expect(fleet.map((e) => e.tags)).toEqual(devices.map((d) => mergeTags(d.tags, d.uid)));
      }),
    );
  });

  it('gives every entry a distinct key, also for repeated or missing uids', () => {
    const keys = fleetOf([{ uid: 'a' }, { uid: 'a' }, {}, {}]).map((e) => e.key);
    expect(new Set(keys).size).toBe(4);
  });

  it('treats fields of the wrong type as missing in the search text and tags', () => {
    const [entry] = fleetOf([{ name: 7, uid: { a: 1 }, tags: 'A', zone: ['z'] } as unknown as Device]);
    expect(entry.tags).toEqual([]);
    expect(entry.search.trim()).toBe('');
  });
});

describe('category chip', () => {
  it.each([
    ['plc', 'Ovrin PLC', 'bg-brand-soft text-brand'],
    ['owned', '自有设备', 'bg-emerald-50 text-online'],
    ['third', '第三方', 'bg-slate-100 text-slate-600'],
    ['gateway', 'gateway', 'bg-slate-100 text-slate-600'],
    ['PLC', 'PLC', 'bg-slate-100 text-slate-600'],
  ])('%s', (category, label, className) => {
    expect(categoryChip(category)).toEqual({ label, className });
  });
});

describe('session address check', () => {
  it.each<[string, unknown, string | null]>([
    ['https address', { url: 'https://engine.example/s/1?t=x' }, 'https://engine.example/s/1?t=x'],
    ['http address', { url: 'http://127.0.0.1:9/s' }, 'http://127.0.0.1:9/s'],
    ['upper-case scheme', { url: 'HTTPS://engine.example/' }, 'https://engine.example/'],
    ['javascript address', { url: 'javascript:alert(1)' }, null],
    ['javascript address behind spaces', { url: '  javascript:alert(1)' }, null],
    ['data address', { url: 'data:text/html,<script>alert(1)</script>' }, null],
    ['file address', { url: 'file:///etc/passwd' }, null],
    ['relative path', { url: '/session/1' }, null],
    ['scheme-relative address', { url: '//engine.example/s' }, null],
    ['no url', {}, null],
    ['url of the wrong type', { url: ['https://x.example/'] }, null],
    ['no answer', null, null],
  ])('%s', (_name, answer, expected) => {
    expect(sessionUrl(answer)).toBe(expected);
  });
});
