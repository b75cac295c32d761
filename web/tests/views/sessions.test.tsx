import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import fc from 'fast-check';
import SessionsPage from '@/pages/sessions';
import { ApiError, listSessions } from '@/lib/api';

const router = vi.hoisted(() => ({
  pathname: '/sessions',
  asPath: '/sessions/',
  replace: vi.fn(() => Promise.resolve(true)),
  prefetch: vi.fn(() => Promise.resolve()),
}));
vi.mock('next/router', () => ({ useRouter: () => router }));
vi.mock('@/lib/api', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/lib/api')>()),
  listSessions: vi.fn(),
}));
const listed = vi.mocked(listSessions);

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('ovrin.om.token', 'tok');
  router.replace.mockClear();
  listed.mockReset();
});

/** Renders the view with the list request yielding `answer` and waits for the load to settle. */
async function showWith(answer: unknown) {
  listed.mockResolvedValue(answer as never);
  const view = render(<SessionsPage />);
  await screen.findByRole('heading', { level: 1, name: '远程会话' });
  await vi.waitFor(() => expect(view.container.querySelector('[aria-busy="true"]')).toBeNull());
  return view;
}

/**
 * Matches the one element holding a whole line of text, even when the line is made of several
 * elements (a session's second line keeps each of its parts in an element of its own).
 */
const wholeLine = (text: string | RegExp) => (_content: string, el: Element | null) => {
  const matches = (e: Element) => (typeof text === 'string' ? e.textContent === text : text.test(e.textContent ?? ''));
  return el !== null && matches(el) && !Array.from(el.children).some(matches);
};

const section = (title: string) => screen.getByRole('heading', { name: title }).closest('section')!;
const liveRows = (s: HTMLElement) => within(s).queryAllByText('在线');

describe('sessions view: loading, failure, empty', () => {
  it('asks for the list even while the frame still waits, and shows 5 placeholder rows', async () => {
    listed.mockReturnValue(new Promise(() => undefined));
    const { container } = render(<SessionsPage />);
    expect(listed).toHaveBeenCalledTimes(1);
    await screen.findByRole('heading', { level: 1, name: '远程会话' });
    expect(container.querySelectorAll('[aria-busy="true"] .card')).toHaveLength(5);
  });

  it('without a token still sends its first request, then leaves for the login view', () => {
    localStorage.clear();
    listed.mockResolvedValue([{ device_name: 'PLC-1' }]);
    render(<SessionsPage />);
    expect(listed).toHaveBeenCalledTimes(1);
    expect(router.replace).toHaveBeenCalledWith('/login/');
    return act(async () => undefined);
  });

  it.each([
    ['an ApiError', new ApiError('登录已过期，请重新登录', 401), '登录已过期，请重新登录'],
    ['any other failure', new TypeError('boom'), '加载会话失败'],
  ])('after %s shows the error card with the hint, and a retry loads again', async (_n, failure, text) => {
    listed.mockRejectedValueOnce(failure).mockResolvedValueOnce([{ device_name: 'PLC-7', ended_at: '2026-12-01 10:00' }]);
    render(<SessionsPage />);
    const alert = await screen.findByRole('alert');
    expect(within(alert).getByText(text)).toBeInTheDocument();
    expect(within(alert).getByText('接口：VIP 管理节点 /om/sessions')).toBeInTheDocument();
    await userEvent.click(within(alert).getByRole('button', { name: '重试' }));
    expect(await screen.findByText('PLC-7')).toBeInTheDocument();
    expect(listed).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['an empty list', []],
    ['no payload', undefined],
    ['an object instead of a list', { sessions: [{ device_name: 'x' }] }],
  ])('with %s shows the empty state and no sections', async (_n, answer) => {
    await showWith(answer);
    expect(screen.getByText('暂无会话记录')).toBeInTheDocument();
    expect(screen.getByText('工程师从设备详情发起远程接入后, 会话会记录在此 (含录像与操作审计)。')).toBeInTheDocument();
    expect(screen.queryByRole('heading', { name: /历史/ })).toBeNull();
  });
});

describe('sessions view: sections and rows', () => {
  it('with two running sessions and none finished: live section of 2, empty history', async () => {
    await showWith([
      { session_uid: 's1', device_name: 'PLC-A', engineer: '王工', started_at: '09:00' },
      { session_uid: 's2', device_name: 'PLC-B', engineer: '李工', started_at: '09:30', ended_at: '' },
    ]);
    const live = section('进行中 (2)');
    expect(liveRows(live)).toHaveLength(2);
    expect(within(live).getByText(wholeLine('工程师 王工 · 起 09:00'))).toBeInTheDocument();
    // An empty ended_at counts as live and shows no end part.
    expect(within(live).getByText(wholeLine('工程师 李工 · 起 09:30'))).toBeInTheDocument();
    const history = section('历史 (0)');
    expect(within(history).getByText('暂无历史会话。')).toBeInTheDocument();
  });

  it('with only finished sessions: no live section, history in the order received', async () => {
    await showWith([
      { device_name: 'B-2', engineer: 'e', started_at: '1', ended_at: '2', has_recording: true },
      { device_name: 'A-1', engineer: 'e', started_at: '3', ended_at: '4' },
    ]);
    expect(screen.queryByRole('heading', { name: /进行中/ })).toBeNull();
    const history = section('历史 (2)');
    expect(within(history).getAllByText(/^[AB]-\d$/).map((n) => n.textContent)).toEqual(['B-2', 'A-1']);
    expect(within(history).getAllByText('已结束')).toHaveLength(2);
    expect(within(history).getByText(wholeLine('工程师 e · 起 1 · 止 2'))).toBeInTheDocument();
    expect(liveRows(history)).toHaveLength(0);
  });

  it.each([
    // record, device label, second line, buttons
    [{ device_name: 'PLC', device_uid: 'u1', ended_at: 'x' }, 'PLC', '工程师 — · 起 — · 止 x', ['审计']],
    [{ device_uid: 'u-9', ended_at: 'x' }, 'u-9', '工程师 — · 起 — · 止 x', ['审计']],
    [{ device_name: '', device_uid: '', ended_at: 'x' }, '设备', '工程师 — · 起 — · 止 x', ['审计']],
    [{ ended_at: 'x', has_recording: true }, '设备', '工程师 — · 起 — · 止 x', ['查看录像', '审计']],
    [{ ended_at: 'x', has_recording: 'yes' }, '设备', '工程师 — · 起 — · 止 x', ['审计']],
    [{ engineer: '', started_at: '', ended_at: 'x' }, '设备', '工程师 — · 起 — · 止 x', ['审计']],
    [{ device_name: 7, engineer: ['a'], started_at: {}, ended_at: 'x' }, '设备', '工程师 — · 起 — · 止 x', ['审计']],
  ])('the finished record %j shows %j, %j and the buttons %j', async (record, label, line, buttons) => {
    await showWith([record]);
    const history = section('历史 (1)');
    expect(within(history).getByText(label)).toBeInTheDocument();
    expect(within(history).getByText(wholeLine(line))).toBeInTheDocument();
    expect(within(history).getAllByRole('button').map((b) => b.textContent)).toEqual(buttons);
  });

  it('the recording and audit buttons do nothing', async () => {
    const { container } = await showWith([{ device_name: 'P', ended_at: 'x', has_recording: true }]);
    const before = container.innerHTML;
    await userEvent.click(screen.getByRole('button', { name: '查看录像' }));
    await userEvent.click(screen.getByRole('button', { name: '审计' }));
    expect(container.innerHTML).toBe(before);
    expect(router.replace).not.toHaveBeenCalled();
    expect(listed).toHaveBeenCalledTimes(1);
  });
});

describe('sessions view: records of any shape', () => {
  const hostile = fc.constantFrom(
    '<script>window.__pwned = 1</script>',
    '<img src=x onerror="window.__pwned=1">',
    '"><b>bold</b>',
    '__proto__',
    'constructor',
    '',
    ' ',
  );
  const value = fc.oneof(hostile, fc.string(), fc.integer(), fc.boolean(), fc.constant(null), fc.array(fc.string()), fc.object());
  const keys = ['session_uid', 'device_name', 'device_uid', 'engineer', 'started_at', 'ended_at', 'has_recording', '__proto__'];
  const record = fc.oneof(
    fc.dictionary(fc.constantFrom(...keys), value).map((d) => JSON.parse(JSON.stringify(d)) as unknown),
    fc.constant(null),
    fc.string(),
    fc.integer(),
    fc.array(fc.string()),
  );

  const shownText = (v: unknown) => typeof v === 'string' && v !== '';

  it('renders without exceptions, never as HTML, with every record in its section and the fallbacks', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(record, { minLength: 1, maxLength: 6 }), async (records) => {
        cleanup();
        const { container } = await showWith(records);
        expect(container.querySelector('script, img, b')).toBeNull();
        const fields = records.map((r) => (r !== null && typeof r === 'object' ? (r as Record<string, unknown>) : {}));
        const live = fields.filter((r) => !shownText(r.ended_at)).length;
        expect(screen.queryByRole('heading', { name: `进行中 (${live})` }) !== null).toBe(live > 0);
        expect(screen.getByRole('heading', { name: `历史 (${records.length - live})` })).toBeInTheDocument();
        expect(screen.getAllByRole('button', { name: '审计' })).toHaveLength(records.length);
        const recordings = fields.filter((r) => r.has_recording === true).length;
        expect(screen.queryAllByRole('button', { name: '查看录像' })).toHaveLength(recordings);
        const unnamed = fields.filter((r) => !shownText(r.device_name) && !shownText(r.device_uid)).length;
        expect(screen.queryAllByText('设备', { exact: true })).toHaveLength(unnamed);
        // One second line per record, each with its start part.
        expect(screen.getAllByText(wholeLine(/^工程师 (.|\n)+ · 起 (.|\n)+/))).toHaveLength(records.length);
      }),
      { numRuns: 40 },
    );
  }, 60_000);
});
