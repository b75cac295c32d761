import fc from 'fast-check';
import {
  ApiError,
  apiRequest,
  encodeUid,
  getSeats,
  listDevices,
  listSessions,
  login,
  setRemoteEnabled,
  startSession,
} from '@/lib/api';
import { settings } from '@/lib/settings';

// ---------------------------------------------------------------------------------------
// A scripted back end: each fetch call takes the next behaviour from the script and records
// when it was made (fake clock) and what it carried.

type Behaviour =
  | { status: number; body?: string | null }
  | 'network' // the request fails without an answer
  | 'hang' // no answer until the client aborts
  | { status: number; stallBody: true; headersAfter?: number } // status arrives (after a delay), then the body stalls
  | { status: number; brokenBody: string } // status and the start of the body arrive, then the connection breaks
  | { redirect: number; location: Behaviour } // a 3xx pointing elsewhere; followed unless the request says otherwise
  | Trickle;

/**
 * A body that arrives bit by bit: after `headersAfter` ms the status, then `chunkBytes` of the
 * body every `everyMs` ms, up to `stopAfterBytes` (then nothing more) or to its end.
 */
interface Trickle {
  status: number;
  trickle: string;
  chunkBytes: number;
  everyMs: number;
  headersAfter?: number;
  stopAfterBytes?: number;
}

interface Call {
  at: number;
  url: string;
  method: string;
  headers: Headers;
  body: string | undefined;
  credentials: RequestCredentials | undefined;
  redirect: RequestRedirect | undefined;
}

const abortError = () => new DOMException('The operation was aborted.', 'AbortError');

/** The answer a web view gives a request with `redirect: 'manual'` that was answered with a 3xx. */
function opaqueRedirect(): Response {
  const response = new Response(null, { status: 200 });
  Object.defineProperty(response, 'type', { value: 'opaqueredirect' });
  Object.defineProperty(response, 'status', { value: 0 });
  return response;
}

function trickleResponse(step: Trickle, signal: AbortSignal | null | undefined): Promise<Response> {
  const bytes = new TextEncoder().encode(step.trickle);
  const end = Math.min(bytes.length, step.stopAfterBytes ?? bytes.length);
  let timer: ReturnType<typeof setTimeout> | undefined;
  // Made when the status arrives: the body's first chunk comes `everyMs` after it.
  const body = () => new ReadableStream<Uint8Array>({
    start(controller) {
      let sent = 0;
      const next = () => {
        timer = setTimeout(() => {
          controller.enqueue(bytes.slice(sent, Math.min(sent + step.chunkBytes, end)));
          sent = Math.min(sent + step.chunkBytes, end);
          if (sent < bytes.length && sent < end) next();
          else if (sent === bytes.length) controller.close();
        }, step.everyMs);
      };
      next();
      signal?.addEventListener('abort', () => {
        clearTimeout(timer);
        controller.error(abortError());
      });
    },
    cancel() {
      clearTimeout(timer);
    },
  });
  return new Promise<Response>((resolve, reject) => {
    const headers = setTimeout(() => resolve(new Response(body(), { status: step.status })), step.headersAfter ?? 0);
    signal?.addEventListener('abort', () => {
      clearTimeout(headers);
      reject(abortError());
    });
  });
}

function scriptedFetch(script: Behaviour[]) {
  const calls: Call[] = [];
  const fetchStub = vi.fn((url: string, init: RequestInit = {}) => {
    calls.push({
      at: Date.now(),
      url,
      method: init.method ?? 'GET',
      headers: new Headers(init.headers),
      body: typeof init.body === 'string' ? init.body : undefined,
      credentials: init.credentials,
      redirect: init.redirect,
    });
    let step = script[calls.length - 1];
    if (step === undefined) return Promise.reject(new Error(`unexpected attempt ${calls.length}`));
    const signal = init.signal;
    // Redirects as the web views treat them: followed by default, refused as a network error
    // with 'error', and handed over as an opaque redirect with 'manual'.
    while (typeof step === 'object' && 'redirect' in step) {
      if (init.redirect === 'manual') return Promise.resolve(opaqueRedirect());
      if (init.redirect === 'error') return Promise.reject(new TypeError('Failed to fetch'));
      step = step.location;
    }
    if (step === 'network') return Promise.reject(new TypeError('Failed to fetch'));
    if (step === 'hang') {
      return new Promise<Response>((_, reject) => signal?.addEventListener('abort', () => reject(abortError())));
    }
    if ('stallBody' in step) {
      const stream = new ReadableStream<Uint8Array>({
        start(controller) {
          // The first bytes of a list, then nothing until the client gives up.
          controller.enqueue(new TextEncoder().encode('{"success":true,"data":['));
          signal?.addEventListener('abort', () => controller.error(abortError()));
        },
      });
      const response = () => new Response(stream, { status: step.status });
      if (!step.headersAfter) return Promise.resolve(response());
      return new Promise<Response>((resolve, reject) => {
        const timer = setTimeout(() => resolve(response()), step.headersAfter);
        signal?.addEventListener('abort', () => {
          clearTimeout(timer);
          reject(abortError());
        });
      });
    }
    if ('trickle' in step) return trickleResponse(step, signal);
    if ('brokenBody' in step) {
      const stream = new ReadableStream<Uint8Array>({
        start(controller) {
          controller.enqueue(new TextEncoder().encode(step.brokenBody));
          controller.error(new TypeError('network error'));
        },
      });
      return Promise.resolve(new Response(stream, { status: step.status }));
    }
    const nullBody = [204, 205, 304].includes(step.status);
    return Promise.resolve(new Response(nullBody ? null : step.body ?? null, { status: step.status }));
  });
  vi.stubGlobal('fetch', fetchStub);
  return calls;
}

type Outcome = { ok: true; value: unknown } | { ok: false; error: unknown };

/** Runs a call to its end on the fake clock. */
async function settleCall(call: () => Promise<unknown>): Promise<Outcome> {
  const pending = call().then(
    (value): Outcome => ({ ok: true, value }),
    (error): Outcome => ({ ok: false, error }),
  );
  await vi.runAllTimersAsync();
  return pending;
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  localStorage.clear();
  localStorage.setItem('ovrin.om.token', 'tok-1');
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  localStorage.clear();
});

const json = (value: unknown) => JSON.stringify(value);
const read = () => apiRequest(settings.vipBaseUrl, '/om/devices');
const write = () => apiRequest(settings.vipBaseUrl, '/om/devices/d1/remote', { method: 'POST', body: '{"enabled":true}' });

const NO_CONNECTION = { message: '无法连接服务，请稍后重试', status: 0 };
const EXPIRED = '登录已过期，请重新登录';

interface Scenario {
  name: string;
  call: () => Promise<unknown>;
  script: Behaviour[];
  /** Fake-clock times at which the attempts start. */
  attemptsAt: number[];
  /** Fake-clock time at which the call settles, where a bound decides it. */
  endsAt?: number;
  result: { value: unknown } | { error: { message: string; status: number } };
}

const scenarios: Scenario[] = [
  {
    name: 'read: 502, 502, then 200 yields the data after pauses of 400 and 800 ms',
    call: read,
    script: [{ status: 502 }, { status: 502 }, { status: 200, body: json({ success: true, data: [{ uid: 'a' }] }) }],
    attemptsAt: [0, 400, 1200],
    result: { value: [{ uid: 'a' }] },
  },
  {
    name: 'read without network: three attempts, then the connection error',
    call: read,
    script: ['network', 'network', 'network'],
    attemptsAt: [0, 400, 1200],
    result: { error: NO_CONNECTION },
  },
  {
    name: 'write without network: one attempt, no pause',
    call: write,
    script: ['network'],
    attemptsAt: [0],
    result: { error: NO_CONNECTION },
  },
  {
    name: 'write answered 503 without a body fails at once with the status text',
    call: write,
    script: [{ status: 503 }],
    attemptsAt: [0],
    result: { error: { message: '请求失败 (503)', status: 503 } },
  },
  {
    name: 'read: a hung answer is aborted at 15 s and tried again',
    call: read,
    script: ['hang', 'hang', { status: 200, body: json({ data: ['x'] }) }],
    attemptsAt: [0, 15_400, 31_200],
    result: { value: ['x'] },
  },
  {
    name: 'write: a hung answer is aborted at 15 s and not repeated',
    call: write,
    script: ['hang'],
    attemptsAt: [0],
    endsAt: 15_000,
    result: { error: NO_CONNECTION },
  },
  {
    name: '401 with a message shows the back end text',
    call: read,
    script: [{ status: 401, body: json({ success: false, message: '令牌无效' }) }],
    attemptsAt: [0],
    result: { error: { message: '令牌无效', status: 401 } },
  },
  {
    name: '401 with an empty body shows the expiry text',
    call: read,
    script: [{ status: 401 }],
    attemptsAt: [0],
    result: { error: { message: EXPIRED, status: 401 } },
  },
  {
    name: '401 with an empty message shows the expiry text',
    call: write,
    script: [{ status: 401, body: json({ message: '' }) }],
    attemptsAt: [0],
    result: { error: { message: EXPIRED, status: 401 } },
  },
  {
    name: '200 with success false and a message is a failure with that message',
    call: read,
    script: [{ status: 200, body: json({ success: false, message: '设备不存在', data: [1] }) }],
    attemptsAt: [0],
    result: { error: { message: '设备不存在', status: 200 } },
  },
  {
    name: '200 with success false and no message fails with the status text for 200',
    call: write,
    script: [{ status: 200, body: json({ success: false }) }],
    attemptsAt: [0],
    result: { error: { message: '请求失败 (200)', status: 200 } },
  },
  {
    name: 'a message that is not text is not shown',
    call: read,
    script: [{ status: 400, body: json({ message: { text: 'x' } }) }],
    attemptsAt: [0],
    result: { error: { message: '请求失败 (400)', status: 400 } },
  },
  {
    name: 'a success that is the text "false" is not a refusal',
    call: read,
    script: [{ status: 200, body: json({ success: 'false', data: { ok: 1 } }) }],
    attemptsAt: [0],
    result: { value: { ok: 1 } },
  },
  {
    name: '200 with a bare array yields the array',
    call: read,
    script: [{ status: 200, body: json([{ uid: 'a' }, { uid: 'b' }]) }],
    attemptsAt: [0],
    result: { value: [{ uid: 'a' }, { uid: 'b' }] },
  },
  {
    name: '200 with an empty body yields none',
    call: read,
    script: [{ status: 200, body: '' }],
    attemptsAt: [0],
    result: { value: undefined },
  },
  {
    name: '200 with an HTML body yields none',
    call: read,
    script: [{ status: 200, body: '<!doctype html><html><body>gateway</body></html>' }],
    attemptsAt: [0],
    result: { value: undefined },
  },
  {
    name: 'an envelope whose data is null is passed on whole',
    call: read,
    script: [{ status: 200, body: json({ success: true, data: null, total: 0 }) }],
    attemptsAt: [0],
    result: { value: { success: true, data: null, total: 0 } },
  },
  {
    name: 'falsy data that is not null is the payload',
    call: read,
    script: [{ status: 200, body: json({ data: 0 }) }],
    attemptsAt: [0],
    result: { value: 0 },
  },
  {
    name: 'a read answered 404 is not repeated',
    call: read,
    script: [{ status: 404, body: json({ message: '未找到' }) }],
    attemptsAt: [0],
    result: { error: { message: '未找到', status: 404 } },
  },
  {
    name: 'last attempt decides: 503, no answer, 503 fails with the 503',
    call: read,
    script: [{ status: 503 }, 'hang', { status: 503, body: json({ message: '维护中' }) }],
    attemptsAt: [0, 400, 16_200],
    result: { error: { message: '维护中', status: 503 } },
  },
  {
    name: 'last attempt decides: 503, 503, no answer fails with the connection error',
    call: read,
    script: [{ status: 503, body: json({ message: '维护中' }) }, { status: 503 }, 'network'],
    attemptsAt: [0, 400, 1200],
    result: { error: NO_CONNECTION },
  },
  {
    name: 'a read retried after no answer can still end in a 401',
    call: read,
    script: ['network', { status: 401 }],
    attemptsAt: [0, 400],
    result: { error: { message: EXPIRED, status: 401 } },
  },
];

describe('apiRequest attempts and outcomes', () => {
  it.each(scenarios)('$name', async ({ call, script, attemptsAt, endsAt, result }) => {
    const calls = scriptedFetch(script);
    let settledAt = -1;
    const outcome = await settleCall(() => call().finally(() => (settledAt = Date.now())));

    expect(calls.map((c) => c.at)).toEqual(attemptsAt);
    if (endsAt !== undefined) expect(settledAt).toBe(endsAt);
    if ('value' in result) {
      expect(outcome).toEqual({ ok: true, value: result.value });
    } else {
      expect(outcome.ok).toBe(false);
      const error = (outcome as { error: unknown }).error;
      expect(error).toBeInstanceOf(ApiError);
      expect(error).toBeInstanceOf(Error);
      expect(error).toMatchObject({ name: 'ApiError', ...result.error });
    }
  });
});

// ---------------------------------------------------------------------------------------
// A body that does not arrive whole: the status line decides, and the stump counts as no body,
// except where the 2xx body is a payload that must not be mistaken for none (reads, session
// start), which makes such an answer no answer at all. The sign-in takes it for a success
// without a payload (null), which its view reports as a failed sign-in. Each attempt of a call
// gets the same answer here.

type BodyArrival = 'whole' | 'cut' | 'stalled';
type Operation = 'read' | 'login' | 'startSession' | 'setRemoteEnabled';

const OPERATIONS: Record<Operation, () => Promise<unknown>> = {
  read,
  login: () => login('e@x', 'p'),
  startSession: () => startSession('d1', 'desktop'),
  setRemoteEnabled: () => setRemoteEnabled('d1', false),
};

/** The answer as the back end means it; `cut` sends its first half, `stalled` nothing of it. */
const ANSWERS: Record<number, string> = {
  200: json({ success: true, data: { access_token: 't', url: 'https://x/s', list: [1] } }),
  401: json({ success: false, message: '令牌无效' }),
  404: json({ success: false, message: '未找到' }),
  503: json({ success: false, message: '维护中' }),
};

function answerOf(status: number, arrival: BodyArrival): Behaviour {
  const body = ANSWERS[status];
  if (arrival === 'whole') return { status, body };
  if (arrival === 'cut') return { status, brokenBody: body.slice(0, body.length >> 1) };
  return { status, stallBody: true };
}

const PAYLOAD_200 = { access_token: 't', url: 'https://x/s', list: [1] };
const READ_RETRIES = [0, 400, 1200];
const STALLED_READ_RETRIES = [0, 15_400, 31_200];

// [operation, status, body, outcome, attempts at, settles at]
const ARRIVALS: Array<[Operation, number, BodyArrival, { value: unknown } | { error: { message: string; status: number } }, number[], number]> = [
  ['read', 200, 'whole', { value: PAYLOAD_200 }, [0], 0],
  ['read', 200, 'cut', { error: NO_CONNECTION }, READ_RETRIES, 1200],
  ['read', 200, 'stalled', { error: NO_CONNECTION }, STALLED_READ_RETRIES, 46_200],
  ['read', 401, 'whole', { error: { message: '令牌无效', status: 401 } }, [0], 0],
  ['read', 401, 'cut', { error: { message: EXPIRED, status: 401 } }, [0], 0],
  ['read', 401, 'stalled', { error: { message: EXPIRED, status: 401 } }, [0], 15_000],
  ['read', 404, 'cut', { error: { message: '请求失败 (404)', status: 404 } }, [0], 0],
  ['read', 503, 'whole', { error: { message: '维护中', status: 503 } }, READ_RETRIES, 1200],
  ['read', 503, 'cut', { error: { message: '请求失败 (503)', status: 503 } }, READ_RETRIES, 1200],
  ['read', 503, 'stalled', { error: { message: '请求失败 (503)', status: 503 } }, READ_RETRIES, 16_200],
  ['login', 200, 'whole', { value: { access_token: 't', url: 'https://x/s', list: [1] } }, [0], 0],
  ['login', 200, 'cut', { value: null }, [0], 0],
  ['login', 200, 'stalled', { value: null }, [0], 15_000],
  ['login', 401, 'cut', { error: { message: EXPIRED, status: 401 } }, [0], 0],
  ['startSession', 200, 'cut', { error: NO_CONNECTION }, [0], 0],
  ['startSession', 200, 'stalled', { error: NO_CONNECTION }, [0], 15_000],
  ['startSession', 503, 'stalled', { error: { message: '请求失败 (503)', status: 503 } }, [0], 15_000],
  ['setRemoteEnabled', 200, 'whole', { value: undefined }, [0], 0],
  ['setRemoteEnabled', 200, 'cut', { value: undefined }, [0], 0],
  ['setRemoteEnabled', 200, 'stalled', { value: undefined }, [0], 15_000],
  ['setRemoteEnabled', 401, 'cut', { error: { message: EXPIRED, status: 401 } }, [0], 0],
  ['setRemoteEnabled', 503, 'cut', { error: { message: '请求失败 (503)', status: 503 } }, [0], 0],
];

describe('answers whose body does not arrive whole', () => {
  it.each(ARRIVALS)('%s answered %i with its body %s', async (operation, status, arrival, result, attemptsAt, endsAt) => {
    const calls = scriptedFetch(attemptsAt.map(() => answerOf(status, arrival)));
    let settledAt = -1;
    const outcome = await settleCall(() => OPERATIONS[operation]().finally(() => (settledAt = Date.now())));

    expect(calls.map((c) => c.at)).toEqual(attemptsAt);
    expect(settledAt).toBe(endsAt);
    if ('value' in result) {
      expect(outcome).toEqual({ ok: true, value: result.value });
    } else {
      expect(outcome.ok).toBe(false);
      expect((outcome as { error: unknown }).error).toBeInstanceOf(ApiError);
      expect((outcome as { error: unknown }).error).toMatchObject(result.error);
    }
  });
});

// ---------------------------------------------------------------------------------------
// The bounds of an attempt: 15 s for the status and headers, then 15 s without a byte of the
// body, so a back end that stalls right away costs 15 s per attempt and one that stalls after a
// late status costs that much more.

type Stall = 'headers' | 'body' | 'late headers, then the body';
const STALLS: Record<Stall, Behaviour> = {
  headers: 'hang',
  body: { status: 200, stallBody: true },
  'late headers, then the body': { status: 200, stallBody: true, headersAfter: 14_000 },
};

// Headers at 14 s and 15 s of silence after them: 29 s per attempt.
const LATE_STALL_READ = [0, 29_400, 59_200];

// [operation, where the stall happens, attempts at, settles at, outcome]
const BOUNDS: Array<[Operation, Stall, number[], number, { value: unknown } | { error: { message: string; status: number } }]> = [
  ['read', 'headers', [0, 15_400, 31_200], 46_200, { error: NO_CONNECTION }],
  ['read', 'body', [0, 15_400, 31_200], 46_200, { error: NO_CONNECTION }],
  ['read', 'late headers, then the body', LATE_STALL_READ, 88_200, { error: NO_CONNECTION }],
  ['startSession', 'headers', [0], 15_000, { error: NO_CONNECTION }],
  ['startSession', 'body', [0], 15_000, { error: NO_CONNECTION }],
  ['startSession', 'late headers, then the body', [0], 29_000, { error: NO_CONNECTION }],
  ['setRemoteEnabled', 'late headers, then the body', [0], 29_000, { value: undefined }],
  ['login', 'headers', [0], 15_000, { error: NO_CONNECTION }],
  ['login', 'late headers, then the body', [0], 29_000, { value: null }],
];

describe('the bounds of an attempt', () => {
  it.each(BOUNDS)('%s stalling in its %s', async (operation, stall, attemptsAt, endsAt, result) => {
    const calls = scriptedFetch(attemptsAt.map(() => STALLS[stall]));
    let settledAt = -1;
    const outcome = await settleCall(() => OPERATIONS[operation]().finally(() => (settledAt = Date.now())));

    expect(calls.map((c) => c.at)).toEqual(attemptsAt);
    expect(settledAt).toBe(endsAt);
    if ('value' in result) {
      expect(outcome).toEqual({ ok: true, value: result.value });
    } else {
      expect((outcome as { error: unknown }).error).toMatchObject(result.error);
    }
  });
});

// ---------------------------------------------------------------------------------------
// A body that keeps arriving is an answer arriving: it may take longer than the 15 s the status
// gets, as long as no 15 s pass without a byte, up to 60 s for the attempt.

/** A device list like a big fleet's, Chinese names included, so chunks split characters. */
function deviceList(count: number): string {
  const devices = Array.from({ length: count }, (_, i) => ({
    uid: `gen-${String(i + 1).padStart(5, '0')}`,
    name: `设备 ${i + 1}`,
    machine_id: `MID-${100000 + i}`,
    node: `节点-${(i % 12) + 1}`,
    zone: i % 2 ? 'cn-east' : 'cn-north',
    status: ['online', 'offline', 'warn'][i % 3],
    virtual_ip: `10.88.${Math.floor(i / 250)}.${(i % 250) + 2}`,
    last_online_at: '2026-12-15 08:00:00',
    tags: ['一号线', '注塑车间'],
    is_ovrin_own: i % 3 !== 2,
    product: 'Ovrin PLC-200',
    remote_enabled: i % 4 !== 3,
  }));
  return json({ success: true, data: devices });
}

const FLEET_10000 = deviceList(10_000);
const FLEET_20 = deviceList(20);
const SIZES = { '10,000 devices': FLEET_10000, '20 devices': FLEET_20 } as const;
type Size = keyof typeof SIZES;
const byteLength = (text: string) => new TextEncoder().encode(text).length;

/** Body rates, each as chunks of so many bytes every so many milliseconds. */
const RATES = {
  '1 Mbit/s': { chunkBytes: 12_500, everyMs: 100 },
  '1 Mbit/s, status 10 s late': { chunkBytes: 12_500, everyMs: 100, headersAfter: 10_000 },
  '64 kbit/s': { chunkBytes: 800, everyMs: 100 },
  'a chunk every 14 s': { chunkBytes: 400, everyMs: 14_000 },
  'stopping half-way': { chunkBytes: 12_500, everyMs: 100, stopHalfWay: true },
} as const;
type Rate = keyof typeof RATES;

function trickle(size: Size, rate: Rate): Trickle {
  const { stopHalfWay, ...pace } = { stopHalfWay: false, ...RATES[rate] };
  const text = SIZES[size];
  return { status: 200, trickle: text, ...pace, ...(stopHalfWay ? { stopAfterBytes: byteLength(text) >> 1 } : {}) };
}

/** When the whole body is in: the last chunk's time after the status. */
function wholeAt(size: Size, rate: Rate): number {
  const { chunkBytes, everyMs, headersAfter = 0 } = { headersAfter: 0, ...RATES[rate] };
  return headersAfter + Math.ceil(byteLength(SIZES[size]) / chunkBytes) * everyMs;
}

// A read cut by the 60 s ceiling three times: 3 × 60 s and the pauses.
const CEILING_READ = { attemptsAt: [0, 60_400, 121_200], endsAt: 181_200 };

// [size, rate, outcome: the list arrives whole (at its own pace), or the read gives up]
const PACES: Array<[Size, Rate, 'whole' | { attemptsAt: number[]; endsAt: number }]> = [
  ['10,000 devices', '1 Mbit/s', 'whole'],
  ['10,000 devices', '1 Mbit/s, status 10 s late', 'whole'],
  ['10,000 devices', '64 kbit/s', CEILING_READ],
  ['10,000 devices', 'a chunk every 14 s', CEILING_READ],
  ['20 devices', '1 Mbit/s', 'whole'],
  ['20 devices', '64 kbit/s', 'whole'],
  ['20 devices', 'a chunk every 14 s', CEILING_READ],
  ['20 devices', 'stopping half-way', { attemptsAt: [0, 15_500, 31_400], endsAt: 46_500 }],
];

describe('a body that takes its time', () => {
  it('the fixture is the size of a 10,000-device list, which needs more than 15 s at 1 Mbit/s', () => {
    expect(byteLength(FLEET_10000)).toBeGreaterThan(1_900_000);
    expect(wholeAt('10,000 devices', '1 Mbit/s')).toBeGreaterThan(15_000);
  });

  it.each(PACES)('device list of %s at %s', async (size, rate, expected) => {
    const attempts = expected === 'whole' ? 1 : expected.attemptsAt.length;
    const calls = scriptedFetch(Array.from({ length: attempts }, () => trickle(size, rate)));
    let settledAt = -1;
    const outcome = await settleCall(() => listDevices().finally(() => (settledAt = Date.now())));

    if (expected === 'whole') {
      expect(calls.map((c) => c.at)).toEqual([0]);
      expect(settledAt).toBe(wholeAt(size, rate));
      expect(outcome.ok).toBe(true);
      expect((outcome as { value: unknown }).value).toEqual((JSON.parse(SIZES[size]) as { data: unknown }).data);
    } else {
      expect(calls.map((c) => c.at)).toEqual(expected.attemptsAt);
      expect(settledAt).toBe(expected.endsAt);
      expect(outcome).toMatchObject({ ok: false, error: NO_CONNECTION });
    }
  });

  it('a write whose accepted answer trickles past the ceiling still counts as done', async () => {
    scriptedFetch([{ status: 200, trickle: json({ success: true, data: null }), chunkBytes: 1, everyMs: 14_000 }]);
    let settledAt = -1;
    const outcome = await settleCall(() => setRemoteEnabled('d1', false).finally(() => (settledAt = Date.now())));
    expect(settledAt).toBe(60_000);
    expect(outcome).toEqual({ ok: true, value: undefined });
  });
});

// ---------------------------------------------------------------------------------------
// Redirects are not followed: a 3xx is a failed answer, never the payload of the page it points
// to, and never taken for no answer. The web views hide which 3xx it was.

// The statuses fetch follows; a 300 (Multiple Choices) it hands over with its status.
const REDIRECTS = [301, 302, 303, 307, 308];
// What sits behind the redirect: a gateway's sign-in page, a success as far as its status goes.
const SIGN_IN_PAGE: Behaviour = { status: 200, body: '<!doctype html><title>统一登录</title><form>…</form>' };
const REDIRECTED: Array<[number, Operation]> = REDIRECTS.flatMap((code) =>
  (['read', 'setRemoteEnabled', 'startSession', 'login'] as const).map((op): [number, Operation] => [code, op]),
);

describe('redirects', () => {
  it.each(REDIRECTED)('%i answering %s fails once with the redirect text', async (code, operation) => {
    const calls = scriptedFetch([
      { redirect: code, location: SIGN_IN_PAGE },
      { redirect: code, location: SIGN_IN_PAGE },
      { redirect: code, location: SIGN_IN_PAGE },
    ]);
    const outcome = await settleCall(OPERATIONS[operation]);
    expect(calls).toHaveLength(1);
    expect(calls[0].redirect).toBe('manual');
    expect(outcome.ok).toBe(false);
    expect((outcome as { error: unknown }).error).toBeInstanceOf(ApiError);
    expect((outcome as { error: unknown }).error).toMatchObject({ message: '请求失败 (3xx)', status: 300 });
  });

  // Where the status of a 3xx is shown (a 300 everywhere, any 3xx outside a web view), it is
  // read like any status outside 200-299: the back end's message, else the status text, and
  // never retried.
  it.each([300, ...REDIRECTS].flatMap((code) => [[code, 'read'], [code, 'setRemoteEnabled']] as Array<[number, Operation]>))(
    '%i shown as it is fails %s with its status text',
    async (code, operation) => {
      const calls = scriptedFetch([{ status: code, body: '<html>moved</html>' }, { status: code }, { status: code }]);
      const outcome = await settleCall(OPERATIONS[operation]);
      expect(calls).toHaveLength(1);
      expect((outcome as { error: unknown }).error).toMatchObject({ message: `请求失败 (${code})`, status: code });
    },
  );
});

describe('request shape', () => {
  const ok = { status: 200, body: json({ success: true, data: { url: 'https://remote.example/s/1' } }) };

  it.each([
    {
      name: 'login posts the trimmed e-mail and the password as typed, e-mail first',
      call: () => login('  eng@ovrin.example \t', ' pass word '),
      url: `${settings.authBaseUrl}/portal/login`,
      method: 'POST',
      body: '{"email":"eng@ovrin.example","password":" pass word "}',
    },
    {
      name: 'device list is a GET without body',
      call: () => listDevices(),
      url: `${settings.vipBaseUrl}/om/devices`,
      method: 'GET',
      body: undefined,
    },
    {
      name: 'seats',
      call: () => getSeats(),
      url: `${settings.vipBaseUrl}/om/seats`,
      method: 'GET',
      body: undefined,
    },
    {
      name: 'sessions',
      call: () => listSessions(),
      url: `${settings.vipBaseUrl}/om/sessions`,
      method: 'GET',
      body: undefined,
    },
    {
      name: 'a uid with a slash and a space stays one path segment',
      call: () => startSession('rack 1/plc', 'terminal'),
      url: `${settings.vipBaseUrl}/om/devices/rack%201%2Fplc/session`,
      method: 'POST',
      body: '{"kind":"terminal"}',
    },
    {
      name: 'stopping remote access sends enabled false',
      call: () => setRemoteEnabled('d-1', false),
      url: `${settings.vipBaseUrl}/om/devices/d-1/remote`,
      method: 'POST',
      body: '{"enabled":false}',
    },
  ])('$name', async ({ call, url, method, body }) => {
    const calls = scriptedFetch([ok]);
    await settleCall(call);
    expect(calls).toHaveLength(1);
    expect(calls[0]).toMatchObject({ url, method, body, credentials: 'omit' });
    expect(calls[0].headers.get('Content-Type')).toBe('application/json');
  });

  it.each([
    { name: 'a stored token is sent as bearer', token: 'tok-1', authorization: 'Bearer tok-1' },
    { name: 'an empty stored token sends no Authorization', token: '', authorization: null },
    { name: 'no stored token sends no Authorization', token: null, authorization: null },
  ])('$name', async ({ token, authorization }) => {
    localStorage.clear();
    if (token !== null) localStorage.setItem('ovrin.om.token', token);
    const calls = scriptedFetch([ok]);
    await settleCall(read);
    expect(calls[0].headers.get('Authorization')).toBe(authorization);
  });

  it("replaces the caller's Content-Type in any letter case and keeps its other headers", async () => {
    const calls = scriptedFetch([ok, ok]);
    await settleCall(() =>
      apiRequest(settings.vipBaseUrl, '/om/seats', { headers: { 'content-type': 'text/plain', 'X-Trace': 't1' } }),
    );
    await settleCall(() => apiRequest(settings.vipBaseUrl, '/om/seats', { headers: { 'Content-Type': 'text/xml' } }));
    for (const call of calls) expect(call.headers.get('Content-Type')).toBe('application/json');
    expect(calls[0].headers.get('X-Trace')).toBe('t1');
  });

  it('every attempt of a call uses the token read at its start', async () => {
    const calls = scriptedFetch([{ status: 503 }, ok]);
    const pending = settleCall(read);
    localStorage.setItem('ovrin.om.token', 'tok-2'); // a sign-in elsewhere during the pause
    await pending;
    expect(calls.map((c) => c.headers.get('Authorization'))).toEqual(['Bearer tok-1', 'Bearer tok-1']);
  });

  it('a 401 leaves the stored sign-in alone', async () => {
    localStorage.setItem('ovrin.om.account', '{"email":"e@x"}');
    scriptedFetch([{ status: 401 }]);
    await settleCall(read);
    expect(localStorage.getItem('ovrin.om.token')).toBe('tok-1');
    expect(localStorage.getItem('ovrin.om.account')).toBe('{"email":"e@x"}');
  });

  // "." and ".." would leave their path segment; a lone surrogate has no UTF-8 form and would be
  // sent as U+FFFD, so two different uids would reach the same device.
  it.each([
    ['.'],
    ['..'],
    ['a\uD800'],
    ['a\uD801'],
    ['\uDC00b'],
    ['x\uDE00\uD83D'],
  ])('refuses the uid %j before sending anything', async (uid) => {
    const calls = scriptedFetch([ok, ok]);
    const session = await settleCall(() => startSession(uid, 'desktop'));
    const remote = await settleCall(() => setRemoteEnabled(uid, false));
    expect([session.ok, remote.ok]).toEqual([false, false]);
    expect(calls).toHaveLength(0);
  });

  it('sends a uid with a surrogate pair as the UTF-8 bytes of its character', async () => {
    const calls = scriptedFetch([ok]);
    await settleCall(() => startSession('a\uD83D\uDE00', 'files'));
    expect(calls.map((c) => c.url)).toEqual([`${settings.vipBaseUrl}/om/devices/a%F0%9F%98%80/session`]);
  });
});

describe('encodeUid', () => {
  it.each([
    ['plain-ID_9.x', 'plain-ID_9.x'],
    ["marks -_.!~*'() stay", "marks%20-_.!~*'()%20stay"],
    ['a/b', 'a%2Fb'],
    ['?#%&=+', '%3F%23%25%26%3D%2B'],
    ['[@:]', '%5B%40%3A%5D'],
    ['设备', '%E8%AE%BE%E5%A4%87'],
    ['\u00e9', '%C3%A9'],
    ['\ud83d', '%EF%BF%BD'], // a lone surrogate has no UTF-8 form
    ['%2F', '%252F'],
  ])('%j → %j', (uid, encoded) => {
    expect(encodeUid(uid)).toBe(encoded);
  });
});

describe('operation payloads', () => {
  it.each([
    { name: 'device list from an envelope whose data is null', body: json({ success: true, data: null }), devices: [] },
    { name: 'device list from an empty body', body: '', devices: [] },
    { name: 'device list keeps records only', body: json({ data: [{ uid: 'a' }, null, 3, 'b', [1], { uid: 'c' }] }), devices: [{ uid: 'a' }, { uid: 'c' }] },
  ])('$name', async ({ body, devices }) => {
    scriptedFetch([{ status: 200, body }]);
    expect(await settleCall(listDevices)).toEqual({ ok: true, value: devices });
  });

  it.each([
    { body: json({ data: [1, 2] }), seats: null },
    { body: '', seats: null },
    { body: json({ data: { free: null, paid: { used: 1, total: 2 } } }), seats: { free: null, paid: { used: 1, total: 2 } } },
  ])('seats from $body', async ({ body, seats }) => {
    scriptedFetch([{ status: 200, body }]);
    expect(await settleCall(getSeats)).toEqual({ ok: true, value: seats });
  });

  it.each([
    { body: '', answer: null },
    { body: 'null', answer: null },
    { body: json({ data: 'token' }), answer: null },
    { body: json({ data: { access_token: 't', account: { email: 'e' } } }), answer: { access_token: 't', account: { email: 'e' } } },
  ])('login answer from $body', async ({ body, answer }) => {
    scriptedFetch([{ status: 200, body }]);
    expect(await settleCall(() => login('e', 'p'))).toEqual({ ok: true, value: answer });
  });
});

// ---------------------------------------------------------------------------------------
// Whatever a back end sends, a call ends in a payload or an ApiError with a message to show.

const anyJsonValue = fc.jsonValue({ maxDepth: 3 });
const envelope = fc.record(
  { success: fc.oneof(fc.boolean(), fc.constant(null), anyJsonValue), message: fc.oneof(fc.string(), anyJsonValue), data: anyJsonValue },
  { requiredKeys: [] },
);
const bodyText = fc.oneof(
  envelope.map((e) => JSON.stringify(e)),
  anyJsonValue.map((v) => JSON.stringify(v)),
  fc.tuple(envelope.map((e) => JSON.stringify(e)), fc.nat()).map(([text, cut]) => text.slice(0, cut % (text.length + 1))),
  fc.string(),
  fc.constantFrom('', 'null', '<html>', '{"data":', '\u0000', `{"message":"${'长'.repeat(200_000)}"}`, 'x'.repeat(500_000)),
);
const answer: fc.Arbitrary<Behaviour> = fc.oneof(
  fc.record({ status: fc.integer({ min: 200, max: 599 }), body: bodyText }),
  fc.record({ status: fc.integer({ min: 200, max: 599 }), brokenBody: bodyText }),
  fc.record({ status: fc.integer({ min: 200, max: 599 }), stallBody: fc.constant<true>(true) }),
  fc.constantFrom<Behaviour>('network', 'hang', { redirect: 302, location: { status: 200, body: '{"data":[1]}' } }),
);
const operation = fc.constantFrom<[string, () => Promise<unknown>]>(
  ['apiRequest', read],
  ['listDevices', listDevices],
  ['getSeats', getSeats],
  ['listSessions', listSessions],
  ['login', () => login(' e@x ', 'p')],
  ['startSession', () => startSession('__proto__', 'files')],
  ['setRemoteEnabled', () => setRemoteEnabled('constructor', true)],
);

describe('answers of every shape', () => {
  it('end in a payload or an ApiError with a message, never another failure', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(answer, { minLength: 3, maxLength: 3 }), operation, async (script, [name, call]) => {
        vi.unstubAllGlobals();
        scriptedFetch(script);
        const outcome = await settleCall(call);
        if (!outcome.ok) {
          expect(outcome.error).toBeInstanceOf(ApiError);
          const { message, status } = outcome.error as ApiError;
          expect(typeof message).toBe('string');
          expect(message.length).toBeGreaterThan(0);
          expect(Number.isInteger(status)).toBe(true);
        } else if (name === 'listDevices' || name === 'listSessions') {
          expect(Array.isArray(outcome.value)).toBe(true);
        }
      }),
      { numRuns: 150 },
    );
  });
});
