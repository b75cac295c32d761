// Device lists and seats records of any shape must render as text, with the fallbacks, and
// never throw: the back end is outside the console and may send anything.
import { cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import fc from 'fast-check';
import { writeTags } from '@/lib/tags';
import { deviceCards, renderFleet, signIn } from './devices-helpers';
import { useConsoleStylesheet } from '../stylesheet';

const router = vi.hoisted(() => ({
  pathname: '/devices',
  asPath: '/devices/',
  replace: vi.fn(() => Promise.resolve(true)),
  push: vi.fn(() => Promise.resolve(true)),
  prefetch: vi.fn(() => Promise.resolve()),
}));
vi.mock('next/router', () => ({ useRouter: () => router }));
vi.mock('next/head', () => ({ default: () => null }));

const api = vi.hoisted(() => ({ listDevices: vi.fn(), getSeats: vi.fn(), startSession: vi.fn(), setRemoteEnabled: vi.fn() }));
vi.mock('@/lib/api', async (importOriginal) => ({ ...(await importOriginal<object>()), ...api }));

const HOSTILE = [
  '<script>window.__pwned = 1</script>',
  '<img src=x onerror="window.__pwned = 1">',
  '<b>bold</b>',
  '"><svg onload=alert(1)>',
  '__proto__',
  'constructor',
];

const text = fc.oneof(fc.constantFrom(...HOSTILE), fc.string({ maxLength: 12 }));
const anyValue = fc.oneof(
  text,
  fc.constant(''),
  fc.integer(),
  fc.double(),
  fc.boolean(),
  fc.constant(null),
  fc.array(text, { maxLength: 3 }),
  fc.dictionary(text, text, { maxKeys: 2 }),
);
const FIELDS = ['uid', 'name', 'machine_id', 'node', 'zone', 'status', 'virtual_ip', 'last_online_at', 'tags', 'category', 'is_ovrin_own', 'product', 'remote_enabled'];
const device = fc.record(Object.fromEntries(FIELDS.map((f) => [f, anyValue])), { requiredKeys: [] });
const element = fc.oneof({ weight: 6, arbitrary: device }, { weight: 1, arbitrary: anyValue });
const deviceList = fc.oneof({ weight: 8, arbitrary: fc.array(element, { maxLength: 6 }) }, { weight: 1, arbitrary: anyValue });
const group = fc.oneof(fc.record({ used: anyValue, total: anyValue, online: anyValue }, { requiredKeys: [] }), anyValue);
const seats = fc.oneof(fc.record({ free: group, paid: group, devices: group }, { requiredKeys: [] }), anyValue);

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const nonEmpty = (v: unknown) => (typeof v === 'string' && v !== '' ? v : undefined);

function assertNoMarkupFromData(root: HTMLElement) {
  expect(root.querySelector('script, img, b, iframe, svg[onload]')).toBeNull();
  for (const el of Array.from(root.querySelectorAll('*'))) {
    for (const attr of Array.from(el.attributes)) expect(attr.name.startsWith('on')).toBe(false);
  }
  expect((window as { __pwned?: number }).__pwned).toBeUndefined();
}

useConsoleStylesheet();

beforeEach(() => {
  signIn();
  vi.spyOn(window, 'open').mockImplementation(() => null);
});

afterEach(() => vi.restoreAllMocks());

describe('fleet view with answers of any shape', () => {
  it('renders every record as text with its fallbacks, and opens its panel', async () => {
    await fc.assert(
      fc.asyncProperty(deviceList, seats, fc.nat(), async (list, seatsRecord, pick) => {
        signIn();
        api.listDevices.mockResolvedValue(list);
        api.getSeats.mockResolvedValue(seatsRecord);
        try {
          const { container } = renderFleet();
          await waitFor(() => expect(container.querySelector('[data-skeleton]')).toBeNull());

          const records: Record<string, unknown>[] = Array.isArray(list) ? (list as unknown[]).filter(isRecord) : [];
          const cards = deviceCards();
          expect(cards).toHaveLength(records.length);
          cards.forEach((card, i) => {
            const expected = nonEmpty(records[i].name) ?? nonEmpty(records[i].uid) ?? '未命名设备';
            expect(within(card).getByRole('heading').textContent).toBe(expected);
          });
          for (const region of ['免费绑定', '付费席位', '在线设备']) {
            for (const figure of screen.getByRole('region', { name: region }).querySelectorAll('[data-figure]')) {
              expect(Number.isFinite(Number(figure.textContent))).toBe(true);
            }
          }
          assertNoMarkupFromData(container);

          if (cards.length > 0) {
            const index = pick % cards.length;
            await userEvent.click(within(cards[index]).getByText('最后在线'));
            const dialog = screen.getByRole('dialog');
            const expected = nonEmpty(records[index].name) ?? nonEmpty(records[index].uid) ?? '设备';
            expect(within(dialog).getByRole('heading', { level: 2 }).textContent).toBe(expected);
            assertNoMarkupFromData(container);
          }
        } finally {
          cleanup();
        }
      }),
      { numRuns: 40 },
    );
  }, 120_000);

  it('tags and merges uids that name object members like any other uid', async () => {
    await fc.assert(
      fc.asyncProperty(fc.constantFrom('__proto__', 'constructor', 'toString', 'hasOwnProperty'), text, async (uid, tag) => {
        fc.pre(tag.trim() !== '' && tag.trim() !== 'backend');
        signIn();
        writeTags(uid, [tag]);
        api.listDevices.mockResolvedValue([{ uid, name: 'dev', tags: ['backend'] }]);
        api.getSeats.mockResolvedValue(null);
        try {
          renderFleet();
          await waitFor(() => expect(deviceCards()).toHaveLength(1));
          const chips = within(deviceCards()[0]).getAllByText(/^# /).map((c) => c.textContent);
          expect(chips).toEqual(['# backend', `# ${tag.trim()}`]);
        } finally {
          cleanup();
        }
      }),
      { numRuns: 20 },
    );
  }, 60_000);
});
