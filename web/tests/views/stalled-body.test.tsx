// The list views against the real request client when a back end stalls: a list that stalls
// in the middle of its body ends, once every attempt of the read has gone 15 s without a byte of
// it, in the connection error, never in an empty list that the back end did not send; seats
// that stall hold the fleet's grid back no longer than one attempt would.
import { act, render, screen } from '@testing-library/react';
import DevicesPage from '@/pages/devices';
import SessionsPage from '@/pages/sessions';
import { settings } from '@/lib/settings';

vi.mock('next/router', () => ({
  useRouter: () => ({
    pathname: '/devices',
    asPath: '/devices/',
    replace: vi.fn(() => Promise.resolve(true)),
    push: vi.fn(() => Promise.resolve(true)),
    prefetch: vi.fn(() => Promise.resolve()),
  }),
}));
vi.mock('next/head', () => ({ default: () => null }));

const NO_CONNECTION = '无法连接服务，请稍后重试';

/**
 * A back end whose answers to `stalled` paths send a 200 and the first bytes of a list, then
 * nothing more until the client aborts; every other path answers with `ok` at once.
 */
function stallingFetch(stalled: string, ok: unknown) {
  vi.stubGlobal(
    'fetch',
    vi.fn((url: string, init: RequestInit = {}) => {
      const path = url.slice(settings.vipBaseUrl.length);
      if (path !== stalled) {
        return Promise.resolve(new Response(JSON.stringify({ success: true, data: ok }), { status: 200 }));
      }
      const body = new ReadableStream<Uint8Array>({
        start(controller) {
          controller.enqueue(new TextEncoder().encode('{"success":true,"data":['));
          init.signal?.addEventListener('abort', () => controller.error(new DOMException('aborted', 'AbortError')));
        },
      });
      return Promise.resolve(new Response(body, { status: 200 }));
    }),
  );
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  localStorage.clear();
  localStorage.setItem('ovrin.om.token', 'tok');
});

type SeatsStall = 'headers' | 'body' | 'late headers, then the body';

/**
 * A back end that answers the device list at once and stalls every seats request as given:
 * no status at all, or the status and the first third of the body after `headersAfter`.
 */
function stallingSeats(stall: SeatsStall, devices: unknown) {
  vi.stubGlobal(
    'fetch',
    vi.fn((url: string, init: RequestInit = {}) => {
      const path = url.slice(settings.vipBaseUrl.length);
      if (path === '/om/devices') {
        return Promise.resolve(new Response(JSON.stringify({ success: true, data: devices }), { status: 200 }));
      }
      const abort = () => new DOMException('aborted', 'AbortError');
      const text = JSON.stringify({ success: true, data: { free: { used: 7, total: 9 } } });
      const body = new ReadableStream<Uint8Array>({
        start(controller) {
          controller.enqueue(new TextEncoder().encode(text.slice(0, text.length / 3)));
          init.signal?.addEventListener('abort', () => controller.error(abort()));
        },
      });
      if (stall === 'body') return Promise.resolve(new Response(body, { status: 200 }));
      return new Promise<Response>((resolve, reject) => {
        if (stall !== 'headers') setTimeout(() => resolve(new Response(body, { status: 200 })), 10_000);
        init.signal?.addEventListener('abort', () => reject(abort()));
      });
    }),
  );
}

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/** Lets the fake clock run to `ms` and React apply what settled by then. */
const runTo = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms - Date.now()));

describe('a list whose body stalls', () => {
  it.each([
    ['fleet', '/om/devices', () => render(<DevicesPage />), '暂无设备'],
    ['sessions', '/om/sessions', () => render(<SessionsPage />), '暂无会话记录'],
  ])('%s: shows the connection error after three attempts cut off at 15 s each, not the empty state', async (_view, path, show, empty) => {
    stallingFetch(path, {});
    show();
    // 3 × 15 s of body bound and 400 + 800 ms of pauses.
    await runTo(46_199);
    expect(screen.queryByText(NO_CONNECTION)).toBeNull();
    expect(screen.queryByText(empty)).toBeNull();
    await runTo(46_200);
    expect(screen.getByText(NO_CONNECTION)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '重试' })).toBeInTheDocument();
    expect(screen.queryByText(empty)).toBeNull();
  });
});

describe('seats that stall', () => {
  const FLEET = [{ uid: 'plc-1', name: '注塑机 1', status: 'online', is_ovrin_own: true, remote_enabled: true }];

  it.each<SeatsStall>(['headers', 'body', 'late headers, then the body'])(
    'in their %s hold the grid 15 s at most, then the cards count for themselves',
    async (stall) => {
      stallingSeats(stall, FLEET);
      render(<DevicesPage />);
      await runTo(14_999);
      expect(screen.queryByRole('heading', { name: '注塑机 1' })).toBeNull();
      await runTo(15_000);
      expect(screen.getByRole('heading', { name: '注塑机 1' })).toBeInTheDocument();
      // The free card's fallback: one own device with remote access, of one.
      expect(screen.getByRole('region', { name: '免费绑定' })).toHaveTextContent(/1\s*\/ 1 台/);
      // The seats request's later attempts change nothing.
      await runTo(60_000);
      expect(screen.getByRole('region', { name: '免费绑定' })).toHaveTextContent(/1\s*\/ 1 台/);
    },
  );
});
