import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { MockInstance } from 'vitest';
import { render } from '@testing-library/react';
import { ApiError, type Device } from '@/lib/api';
import { SeatCard } from '@/components/devices/SummaryCards';
import { writeTags } from '@/lib/tags';
import { cardByName, cardFigures, chipRow, deferred, deviceCards, fakeWindows, renderFleet, signIn, type FakeWindow } from './devices-helpers';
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

const api = vi.hoisted(() => ({
  listDevices: vi.fn(),
  getSeats: vi.fn(),
  startSession: vi.fn(),
  setRemoteEnabled: vi.fn(),
}));
vi.mock('@/lib/api', async (importOriginal) => ({ ...(await importOriginal<object>()), ...api }));

let open: MockInstance<Window['open']>;
let windows: { blocked: boolean; opened: FakeWindow[] };

useConsoleStylesheet();

beforeEach(() => {
  signIn();
  Object.values(api).forEach((fn) => fn.mockReset());
  api.getSeats.mockResolvedValue(null);
  ({ spy: open, windows } = fakeWindows());
});

afterEach(() => open.mockRestore());

const SKELETON = '[data-skeleton="card"]';
// The theme's online and offline colours, as the stylesheet computes them.
const ONLINE = 'rgb(16, 185, 129)';
const OFFLINE = 'rgb(148, 163, 184)';

async function showFleet(devices: Device[], seats: unknown = null) {
  api.listDevices.mockResolvedValue(devices);
  api.getSeats.mockResolvedValue(seats);
  renderFleet();
  await waitFor(() => expect(document.querySelector(SKELETON)).toBeNull());
}

describe('first appearance', () => {
  it('asks for devices and seats at once and shows the skeleton with empty fallbacks', () => {
    api.listDevices.mockReturnValue(new Promise(() => {}));
    api.getSeats.mockReturnValue(new Promise(() => {}));
    renderFleet();
    expect(api.listDevices).toHaveBeenCalledTimes(1);
    expect(api.getSeats).toHaveBeenCalledTimes(1);
    expect(document.querySelectorAll(SKELETON)).toHaveLength(6);
    expect(['免费绑定', '付费席位', '在线设备'].map(cardFigures)).toEqual(['0/0', '0/0', '0/0']);
    expect(screen.getByText('订阅 VIP 获取付费席位')).toBeInTheDocument();
    expect(screen.getByText('受控端自动连接终端节点 · 经隧道远程维护')).toBeInTheDocument();
  });

  it('adds the passthrough remark to the description inside the desktop shell', async () => {
    window.__OVRIN_INTERNALS__ = { invoke: () => Promise.resolve() };
    try {
      await showFleet([]);
      expect(screen.getByText('受控端自动连接终端节点 · 经隧道远程维护 · APP 端支持端口/串口透传')).toBeInTheDocument();
    } finally {
      delete window.__OVRIN_INTERNALS__;
    }
  });
});

describe('summary cards', () => {
  it('counts for themselves without a seats record', async () => {
    await showFleet([
      { uid: 'a', is_ovrin_own: true, remote_enabled: true, status: 'online' },
      { uid: 'b', is_ovrin_own: true, remote_enabled: true, status: 'warn' },
      { uid: 'c', is_ovrin_own: true, remote_enabled: false, status: 'active' },
      { uid: 'd', is_ovrin_own: false, remote_enabled: true, status: 'revoked' },
    ]);
    expect(['免费绑定', '付费席位', '在线设备'].map(cardFigures)).toEqual(['2/3', '1/0', '2/4']);
    const paid = screen.getByRole('region', { name: '付费席位' });
    expect(paid.dataset.over).toBe('false');
    expect(within(paid).getByText('订阅 VIP 获取付费席位')).toBeInTheDocument();
  });

  it('names each card with its hint and writes its figures as "used", "/ total 台"', async () => {
    await showFleet([{ uid: 'a' }], { free: { used: 1, total: 3 }, paid: { used: 0, total: 2 }, devices: { online: 1, total: 4 } });
    const card = (label: string) => {
      const region = screen.getByRole('region', { name: label });
      return {
        title: region.querySelector('h2')!.textContent,
        hints: Array.from(region.querySelectorAll('.chip')).map((c) => c.textContent),
        used: region.querySelector('[data-figure="used"]')!.textContent,
        rest: region.querySelector('[data-figure="total"]')!.parentElement!.textContent,
      };
    };
    expect(['免费绑定', '付费席位', '在线设备'].map(card)).toEqual([
      { title: '免费绑定', hints: ['随硬件赠送'], used: '1', rest: '/ 3 台' },
      { title: '付费席位', hints: ['订阅 / 加购'], used: '0', rest: '/ 2 台' },
      { title: '在线设备', hints: [], used: '1', rest: '/ 4 台' },
    ]);
  });

  it('keeps the record for the groups it has and counts the missing paid group', async () => {
    await showFleet([{ uid: 'd', remote_enabled: true }], { free: { used: 1, total: 2 }, devices: { online: 7, total: 9 } });
    expect(['免费绑定', '付费席位', '在线设备'].map(cardFigures)).toEqual(['1/2', '1/0', '7/9']);
  });

  it('ignores a failed seats request', async () => {
    api.listDevices.mockResolvedValue([{ uid: 'a', is_ovrin_own: true }]);
    api.getSeats.mockRejectedValue(new ApiError('登录已过期，请重新登录', 401));
    renderFleet();
    await waitFor(() => expect(deviceCards()).toHaveLength(1));
    expect(cardFigures('免费绑定')).toBe('0/1');
    expect(screen.queryByText('登录已过期，请重新登录')).toBeNull();
  });

  it.each<[string, number, number, 'free' | 'paid', string, string, string | null]>([
    // name, used, total, tone, number colour, fill width, note
    ['free over its total', 5, 4, 'free', 'text-danger', '100%', '已超出席位, 请加购订阅'],
    ['paid over its total', 3, 2, 'paid', 'text-danger', '100%', '已超出席位, 请加购订阅'],
    ['free within its total', 1, 3, 'free', 'text-online', '33%', null],
    ['paid within its total', 1, 8, 'paid', 'text-brand', '13%', null],
    ['paid 0 of 0', 0, 0, 'paid', 'text-brand', '0%', '订阅 VIP 获取付费席位'],
    ['paid used without seats is not over', 1, 0, 'paid', 'text-brand', '0%', '订阅 VIP 获取付费席位'],
    ['free 0 of 0 has no note', 0, 0, 'free', 'text-online', '0%', null],
  ])('seat card: %s', (_name, used, total, tone, colour, width, note) => {
    const { container } = render(<SeatCard label="L" hint="H" used={used} total={total} tone={tone} />);
    expect(container.querySelector('[data-figure="used"]')).toHaveClass(colour);
    const fill = container.querySelector<HTMLElement>('[data-bar-fill]')!;
    expect(fill.style.width).toBe(width);
    expect(fill).toHaveClass(colour.replace('text-', 'bg-'));
    const notes = Array.from(container.querySelectorAll('p')).map((p) => p.textContent);
    expect(notes).toEqual(note === null ? [] : [note]);
  });
});

describe('loads', () => {
  it('shows a device-list failure at once, without waiting for the seats', async () => {
    api.listDevices.mockRejectedValue(new ApiError('无法连接服务，请稍后重试', 0));
    api.getSeats.mockReturnValue(new Promise(() => {}));
    renderFleet();
    expect(await screen.findByText('无法连接服务，请稍后重试')).toBeInTheDocument();
    expect(screen.getByText('接口：VIP 管理节点 /om/devices')).toBeInTheDocument();
    expect(document.querySelector(SKELETON)).toBeNull();
  });

  it('shows its own text for a failure that is not a request error', async () => {
    api.listDevices.mockRejectedValue(new TypeError('x is undefined'));
    renderFleet();
    expect(await screen.findByText('加载设备失败')).toBeInTheDocument();
  });

  it('keeps cards data and chips of an earlier success when a reload fails, and retries', async () => {
    const user = userEvent.setup();
    await showFleet([{ uid: 'a', name: 'alpha', tags: ['T'], is_ovrin_own: true }], { free: { used: 1, total: 5 } });
    api.listDevices.mockRejectedValueOnce(new ApiError('请求失败 (503)', 503));
    await user.click(screen.getByRole('button', { name: '刷新' }));
    expect(await screen.findByText('请求失败 (503)')).toBeInTheDocument();
    expect(deviceCards()).toHaveLength(0);
    expect(cardFigures('免费绑定')).toBe('1/5');
    expect(chipRow()).toEqual(['全部*', '# T']);

    await user.click(screen.getByRole('button', { name: '重试' }));
    await waitFor(() => expect(deviceCards()).toHaveLength(1));
    expect(screen.queryByText('请求失败 (503)')).toBeNull();
  });

  it('lets the last load to settle win and clears loading with the first', async () => {
    const user = userEvent.setup();
    const first = deferred<Device[]>();
    const second = deferred<Device[]>();
    api.listDevices.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    renderFleet();
    await user.click(screen.getByRole('button', { name: '刷新' }));
    expect(api.listDevices).toHaveBeenCalledTimes(2);

    await act(async () => second.resolve([{ uid: 'n', name: 'newer' }]));
    expect(document.querySelector(SKELETON)).toBeNull();
    expect(deviceCards().map((c) => c.querySelector('h3')!.textContent)).toEqual(['newer']);

    await act(async () => first.resolve([{ uid: 'o', name: 'older' }]));
    expect(deviceCards().map((c) => c.querySelector('h3')!.textContent)).toEqual(['older']);
  });

  it.each([
    ['a failure, then a later success', 'reject', 'resolve', 'list'],
    ['a success, then a later failure', 'resolve', 'reject', 'error'],
  ] as const)('with %s settling, the last one decides what shows', async (_name, firstOutcome, lastOutcome, shows) => {
    const user = userEvent.setup();
    const first = deferred<Device[]>();
    const second = deferred<Device[]>();
    api.listDevices.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    renderFleet();
    await user.click(screen.getByRole('button', { name: '刷新' }));
    const settle = (d: typeof first, how: 'resolve' | 'reject') =>
      how === 'resolve' ? d.resolve([{ uid: 'x', name: 'x' }]) : d.reject(new ApiError('加载失败了', 500));
    await act(async () => settle(first, firstOutcome));
    await act(async () => settle(second, lastOutcome));
    expect(screen.queryByText('加载失败了') !== null).toBe(shows === 'error');
    expect(deviceCards()).toHaveLength(shows === 'list' ? 1 : 0);
  });

  it('shows only the skeleton during a reload while the summary keeps its figures', async () => {
    const user = userEvent.setup();
    await showFleet([{ uid: 'a', is_ovrin_own: true, remote_enabled: true }]);
    expect(deviceCards()).toHaveLength(1);
    api.listDevices.mockReturnValue(new Promise(() => {}));
    await user.click(screen.getByRole('button', { name: '刷新' }));
    expect(document.querySelectorAll(SKELETON)).toHaveLength(6);
    expect(deviceCards()).toHaveLength(0);
    expect(cardFigures('免费绑定')).toBe('1/1');
  });
});

describe('search, chips and the device area', () => {
  const FLEET: Device[] = [
    { uid: 'u1', name: 'plc-07', tags: ['b', 'B'] },
    { uid: 'b-2', name: 'press a', tags: ['一号线'] },
    { uid: 'u3', name: 'pump', tags: ['A'] },
  ];

  it('orders chips by code units and toggles the active one', async () => {
    const user = userEvent.setup();
    await showFleet(FLEET);
    expect(chipRow()).toEqual(['全部*', '# A', '# B', '# b', '# 一号线']);

    await user.click(screen.getByRole('button', { name: '# B' }));
    expect(chipRow()).toEqual(['全部', '# A', '# B*', '# b', '# 一号线']);
    expect(deviceCards()).toHaveLength(1);

    await user.click(screen.getByRole('button', { name: '# B' }));
    expect(chipRow()[0]).toBe('全部*');
    expect(deviceCards()).toHaveLength(3);

    await user.click(screen.getByRole('button', { name: '# A' }));
    await user.click(screen.getByRole('button', { name: '全部' }));
    expect(deviceCards()).toHaveLength(3);
  });

  it('keeps the active tag through searches and reloads', async () => {
    const user = userEvent.setup();
    await showFleet(FLEET);
    await user.click(screen.getByRole('button', { name: '# A' }));
    await user.type(screen.getByPlaceholderText('搜索设备名 / 节点 / 标签…'), 'zzz');
    expect(screen.getByText('暂无设备')).toBeInTheDocument();
    await user.clear(screen.getByPlaceholderText('搜索设备名 / 节点 / 标签…'));
    await user.click(screen.getByRole('button', { name: '刷新' }));
    await waitFor(() => expect(deviceCards()).toHaveLength(1));
    expect(chipRow()).toContain('# A*');
  });

  it.each([
    ['  PLC  ', ['plc-07']],
    ['   ', ['plc-07', 'press a', 'pump']],
    ['a b', ['press a']],
    ['一号', ['press a']],
  ])('query %j shows %j', async (query, expected) => {
    const user = userEvent.setup();
    await showFleet(FLEET);
    await user.type(screen.getByPlaceholderText('搜索设备名 / 节点 / 标签…'), query);
    expect(deviceCards().map((c) => c.querySelector('h3')!.textContent)).toEqual(expected);
  });

  it('filters by hiding cards, so clearing the query brings back the very same elements', async () => {
    const user = userEvent.setup();
    await showFleet(FLEET);
    const before = deviceCards();
    await user.type(screen.getByPlaceholderText('搜索设备名 / 节点 / 标签…'), 'pump');
    expect(deviceCards()).toEqual([before[2]]);
    await user.type(screen.getByPlaceholderText('搜索设备名 / 节点 / 标签…'), 'zzz');
    expect(screen.getByText('暂无设备')).toBeInTheDocument();
    await user.clear(screen.getByPlaceholderText('搜索设备名 / 节点 / 标签…'));
    expect(deviceCards()).toEqual(before);
    expect(screen.queryByText('暂无设备')).toBeNull();
  });

  it('shows the empty state for an empty fleet, without a chip row', async () => {
    await showFleet([]);
    expect(screen.getByText('暂无设备')).toBeInTheDocument();
    expect(screen.getByText('受控端装好运维 Agent 并激活/绑定后, 会自动连接终端节点并出现在这里。')).toBeInTheDocument();
    expect(chipRow()).toEqual([]);
  });

  it('merges stored tags into the chips and cards', async () => {
    writeTags('u3', ['B', 'A', 'C', 'D', 'E']);
    await showFleet([{ uid: 'u3', name: 'pump', tags: ['A'] }]);
    expect(chipRow()).toEqual(['全部*', '# A', '# B', '# C', '# D', '# E']);
    const chips = within(cardByName('pump')).getAllByText(/^# /).map((c) => c.textContent);
    expect(chips).toEqual(['# A', '# B', '# C', '# D']);
  });
});

describe('device card', () => {
  it.each<[string, Device, string, string[], string]>([
    ['a full record', { uid: 'u', name: 'n', node: 'node-1', zone: 'z', virtual_ip: '10.0.0.2', last_online_at: '2026-12-01 08:00', status: 'online', is_ovrin_own: true, product: 'PLC-200' }, 'n', ['node-1', '10.0.0.2', '2026-12-01 08:00'], 'Ovrin PLC'],
    ['name falls back on uid, node on zone', { uid: 'u-9', name: '', zone: 'zone-2', is_ovrin_own: true }, 'u-9', ['zone-2', '—', '—'], '自有设备'],
    ['nothing but a status', { status: 'active' }, '未命名设备', ['—', '—', '—'], '第三方'],
    ['a category of its own', { uid: 'g', category: 'gateway' }, 'g', ['—', '—', '—'], 'gateway'],
  ])('%s', async (_name, device, title, facts, chip) => {
    await showFleet([device]);
    const [card] = deviceCards();
    expect(within(card).getByRole('heading').textContent).toBe(title);
    expect(Array.from(card.querySelectorAll('dt')).map((d) => d.textContent)).toEqual(['连接节点', '虚拟 IP', '最后在线']);
    expect(Array.from(card.querySelectorAll('dd')).map((d) => d.textContent)).toEqual(facts);
    expect(within(card).getByText('详情 →')).toBeInTheDocument();
    expect(within(card).getByText(chip, { selector: '.chip' })).toBeInTheDocument();
  });

  it('marks online and other statuses with their dots', async () => {
    await showFleet(['online', 'active', 'warn', 'ONLINE', undefined].map((status, i) => ({ uid: `d${i}`, status })));
    const dots = deviceCards().map((c) => within(c).getByRole('img'));
    expect(dots.map((dot) => [dot.getAttribute('aria-label'), getComputedStyle(dot).backgroundColor])).toEqual([
      ['在线', ONLINE],
      ['在线', ONLINE],
      ['告警', OFFLINE],
      ['ONLINE', OFFLINE],
      ['未知', OFFLINE],
    ]);
  });

  it('opens the detail panel on a click outside the quick buttons', async () => {
    const user = userEvent.setup();
    await showFleet([{ uid: 'u', name: 'alpha' }]);
    await user.click(within(cardByName('alpha')).getByText('最后在线'));
    expect(screen.getByRole('dialog', { name: 'alpha' })).toBeInTheDocument();
  });
});

describe('quick session buttons', () => {
  it.each<[string, Device, () => void, string | null]>([
    ['success opens the address without a reference back', { uid: 'u/1' }, () => api.startSession.mockResolvedValue({ url: 'https://engine.example/s?id=1' }), 'https://engine.example/s?id=1'],
    ['a device without uid sends nothing', { name: 'nouid' }, () => {}, null],
    ['a failed request is silent', { uid: 'u' }, () => api.startSession.mockRejectedValue(new ApiError('远程引擎离线', 503)), null],
    ['a javascript: address is not opened', { uid: 'u' }, () => api.startSession.mockResolvedValue({ url: 'javascript:alert(document.domain)' }), null],
    ['a relative address is not opened', { uid: 'u' }, () => api.startSession.mockResolvedValue({ url: '/session/1' }), null],
    ['an answer without url opens nothing', { uid: 'u' }, () => api.startSession.mockResolvedValue(null), null],
  ])('%s', async (_name, device, arrange, opened) => {
    const user = userEvent.setup();
    arrange();
    await showFleet([{ name: 'dev', ...device }]);
    await user.click(within(deviceCards()[0]).getByTitle('终端'));
    await act(async () => {});
    if (device.uid) expect(api.startSession).toHaveBeenCalledWith(device.uid, 'terminal');
    else expect(api.startSession).not.toHaveBeenCalled();
    if (opened) expect(windows.opened.map((w) => w.sent)).toEqual([{ url: opened, opener: null }]);
    else expect(open).not.toHaveBeenCalled();
    // Never the panel, never a message.
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('offers a session the browser refused a window for in a note, until it is dismissed', async () => {
    windows.blocked = true;
    const user = userEvent.setup();
    api.startSession.mockResolvedValue({ url: 'https://engine.example/s?id=2' });
    await showFleet([{ uid: 'u', name: 'alpha' }]);
    await user.click(within(cardByName('alpha')).getByTitle('文件'));
    const note = await screen.findByRole('status');
    expect(note).toHaveTextContent('alpha');
    expect(within(note).getByRole('link', { name: '打开文件会话' })).toHaveAttribute('href', 'https://engine.example/s?id=2');
    // Still no panel and no message: only the session is offered.
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    await user.click(within(note).getByRole('button', { name: '关闭' }));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('sends the kind of each button', async () => {
    const user = userEvent.setup();
    api.startSession.mockResolvedValue({ url: 'https://e.example/' });
    await showFleet([{ uid: 'u', name: 'dev' }]);
    for (const title of ['远程桌面', '文件', '终端']) await user.click(within(deviceCards()[0]).getByTitle(title));
    expect(api.startSession.mock.calls.map((c) => c[1])).toEqual(['desktop', 'files', 'terminal']);
  });
});

describe('changes from the panel', () => {
  it('shows an added tag in the chips and cards before the reload ends', async () => {
    const user = userEvent.setup();
    await showFleet([{ uid: 'u', name: 'alpha' }]);
    api.listDevices.mockReturnValue(new Promise(() => {}));
    await user.click(within(cardByName('alpha')).getByText('最后在线'));
    await user.type(screen.getByPlaceholderText('加标签 (如 注塑车间 / 一号线)'), '注塑车间{Enter}');
    expect(chipRow()).toEqual(['全部*', '# 注塑车间']);
    expect(api.listDevices).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it('lets go of the active tag once its last use is removed', async () => {
    const user = userEvent.setup();
    writeTags('u', ['only']);
    await showFleet([{ uid: 'u', name: 'alpha' }, { uid: 'v', name: 'beta' }]);
    await user.click(screen.getByRole('button', { name: '# only' }));
    expect(deviceCards()).toHaveLength(1);
    await user.click(within(cardByName('alpha')).getByText('最后在线'));
    await user.click(screen.getByRole('button', { name: '移除标签 only' }));
    await user.click(screen.getByRole('button', { name: '关闭' }));
    await waitFor(() => expect(deviceCards()).toHaveLength(2));
    expect(chipRow()).toEqual([]);

    // The dropped tag stays dropped: giving it to a device again offers it as a chip, it does
    // not come back as a filter nobody chose.
    await user.click(within(cardByName('beta')).getByText('最后在线'));
    await user.type(screen.getByPlaceholderText('加标签 (如 注塑车间 / 一号线)'), 'only{Enter}');
    await user.click(screen.getByRole('button', { name: '关闭' }));
    await waitFor(() => expect(chipRow()).toEqual(['全部*', '# only']));
    expect(deviceCards()).toHaveLength(2);
  });

  it('closes the panel and reloads after remote access was switched', async () => {
    const user = userEvent.setup();
    api.setRemoteEnabled.mockResolvedValue(undefined);
    await showFleet([{ uid: 'p', name: 'plc', is_ovrin_own: true, product: 'PLC', remote_enabled: true }]);
    await user.click(within(cardByName('plc')).getByText('最后在线'));
    api.listDevices.mockResolvedValue([{ uid: 'p', name: 'plc', is_ovrin_own: true, product: 'PLC', remote_enabled: false }]);
    await user.click(screen.getByRole('button', { name: '远程停用' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(api.setRemoteEnabled).toHaveBeenCalledWith('p', false);
    expect(api.listDevices).toHaveBeenCalledTimes(2);
    await waitFor(() => expect(deviceCards()).toHaveLength(1));
    await user.click(within(cardByName('plc')).getByText('最后在线'));
    expect(screen.getByRole('button', { name: '解除停用' })).toBeInTheDocument();
  });

  it('closes by the close button and by the backdrop', async () => {
    const user = userEvent.setup();
    await showFleet([{ uid: 'u', name: 'alpha' }]);
    await user.click(within(cardByName('alpha')).getByText('最后在线'));
    await user.click(screen.getByRole('button', { name: '关闭' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await user.click(within(cardByName('alpha')).getByText('最后在线'));
    await user.click(document.querySelector('[data-backdrop]')!);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
