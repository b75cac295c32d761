// Request client for the two back ends: the auth server (sign-in) and the VIP management
// node (devices, seats, sessions). One function, `apiRequest`, sends every request; the six
// operations below it fix method, path and body. The client keeps no state: each call reads
// the token anew, so a sign-in or sign-out applies to the next call.
//
// Every failure becomes an `ApiError` whose message is ready to show. Reads (GET) get three
// attempts with a pause of 400 ms × attempt number after a missing answer or a status of 500
// or more; writes get exactly one, since repeating a POST could start a second session or
// flip remote access twice. Each attempt waits at most 15 s for the answer; its body may then
// take as long as it keeps arriving, up to 15 s without a byte and 60 s for the attempt. Redirects
// are not followed: a 3xx is a failed answer.
import { getToken } from '@/lib/auth';
import { settings } from '@/lib/settings';
import { isPlainObject, ownValue, recordOf, recordsOf, textOf } from '@/lib/records';

// ---------------------------------------------------------------------------------------
// Records, as the views read them. Every field may be missing or of an unexpected type when a
// back end misbehaves; the views fall back field by field.

export interface Device {
  uid?: string;
  name?: string;
  machine_id?: string;
  node?: string;
  zone?: string;
  status?: string;
  virtual_ip?: string;
  last_online_at?: string;
  tags?: string[];
  category?: string;
  is_ovrin_own?: boolean;
  product?: string;
  remote_enabled?: boolean;
}

/** A used/total pair of seat counts. */
export interface SeatCount {
  used?: number | null;
  total?: number | null;
}

/** Device counts of the fleet. */
export interface DeviceCount {
  online?: number | null;
  total?: number | null;
}

export interface Seats {
  free?: SeatCount | null;
  paid?: SeatCount | null;
  devices?: DeviceCount | null;
}

export interface Session {
  session_uid?: string;
  device_name?: string;
  device_uid?: string;
  engineer?: string;
  started_at?: string;
  ended_at?: string;
  has_recording?: boolean;
}

/** The signed-in engineer; stored whole, with any further fields the auth server sends. */
export interface Account {
  email?: string;
  display_name?: string | null;
  role?: string;
  [field: string]: unknown;
}

export interface LoginResult {
  access_token?: string;
  account?: Account;
}

export interface SessionStart {
  url?: string;
}

export type SessionKind = 'desktop' | 'files' | 'terminal';

// ---------------------------------------------------------------------------------------

/**
 * The only error the request client raises: a message to show and the HTTP status (0: no
 * answer; 300 for a redirect whose status the web view hides).
 */
export class ApiError extends Error {
  readonly status: number;

  constructor(message: string, status = 0) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    // Keeps `instanceof ApiError` working even when compiled down to ES5 classes.
    Object.setPrototypeOf(this, new.target.prototype);
  }
}

export interface RequestOptions {
  /** HTTP method; absent means GET. */
  method?: string;
  /** Extra headers. Content-Type and (with a token) Authorization are always set by the client. */
  headers?: Record<string, string>;
  /** A JSON text. */
  body?: string;
  /**
   * What a 2xx answer whose body never arrived whole (the connection broke mid-way, or it went
   * 15 s without a byte, or the attempt's 60 s ran out while it came) stands for:
   *  - 'noAnswer' (the default): no answer at all, and a read tries again. A list operation
   *    must not take the stump of a list for an empty list.
   *  - 'noBody': an answer without a body, like one that is not JSON; the status decides. The
   *    sign-in then fails as any success without a payload does, and a call whose payload is
   *    discarded (switching remote access) succeeds, so a change the back end made is not
   *    reported as a failure.
   * Outside 2xx a cut body is always no body: the status decides.
   */
  cutBody?: 'noAnswer' | 'noBody';
}

/** How long an attempt waits for the answer: its status and headers. */
export const ATTEMPT_TIMEOUT_MS = 15_000;
/** How long the body of an answer may go without a byte before the attempt gives up. */
export const BODY_IDLE_MS = 15_000;
/**
 * The longest an attempt takes, answer and body together, however steadily the body keeps
 * coming. A list of 10,000 devices (2.1 to 2.8 MB) needs 17 to 23 s over a 1 Mbit/s link; 60 s
 * lets it through down to about 400 kbit/s, while a back end that sends a byte now and then
 * still cannot hold a call for ever.
 */
export const ATTEMPT_CEILING_MS = 60_000;
export const RETRY_PAUSE_MS = 400;
const READ_ATTEMPTS = 3;

export const MSG_NO_CONNECTION = '无法连接服务，请稍后重试';
export const MSG_SIGN_IN_EXPIRED = '登录已过期，请重新登录';
export const statusText = (status: number): string => `请求失败 (${status})`;
/**
 * A redirect, as the web views report it: the requests ask not to follow redirects, and the
 * engine then gives an "opaque redirect" whose status it hides (0). It was an answer, and one
 * of the 3xx class; which one nobody on the page can know, so the status text names the class
 * and the error's status is the class's first, 300.
 */
export const MSG_REDIRECT = '请求失败 (3xx)';
export const REDIRECT_STATUS = 300;

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Header list for one call; a list of pairs, so no header name can touch an object prototype. */
function buildHeaders(extra: Record<string, string> | undefined, token: string | null): [string, string][] {
  const replaced = new Set(['content-type']);
  const withToken = textOf(token) !== undefined;
  if (withToken) replaced.add('authorization');
  const headers: [string, string][] = [];
  for (const [name, value] of Object.entries(extra ?? {})) {
    if (!replaced.has(name.toLowerCase())) headers.push([name, value]);
  }
  headers.push(['Content-Type', 'application/json']);
  if (withToken) headers.push(['Authorization', `Bearer ${token}`]);
  return headers;
}

const NO_BODY = undefined;

/** What one attempt got: nothing, a redirect, or a status with the body as far as it arrived. */
type Attempt =
  | null
  | { redirect: true }
  | { status: number; read: false }
  | {
      status: number;
      read: true;
      /** The parsed JSON; undefined for an empty or non-JSON text, or a body that never came whole. */
      value: unknown;
      /** Whether the body arrived to its end. */
      whole: boolean;
    };

/**
 * One attempt. The answer's status and headers must come within 15 s; the body may then take
 * as long as it keeps arriving, but no more than 15 s without a byte and no more than 60 s for
 * the whole attempt. A status of 500 or more is not read when `readServerError` is false (an
 * attempt that will be retried): dropping the body frees the connection at once.
 */
async function attempt(url: string, init: RequestInit, readServerError: boolean): Promise<Attempt> {
  const controller = new AbortController();
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  let gaveUp = false;
  // Aborting errors a pending fetch and the body stream; the reader is cancelled as well, so a
  // pending read ends even where an engine lets an answered request's body outlive the abort.
  const giveUp = () => {
    gaveUp = true;
    controller.abort();
    reader?.cancel().catch(() => undefined);
  };
  const answerTimer = setTimeout(giveUp, ATTEMPT_TIMEOUT_MS);
  const ceilingTimer = setTimeout(giveUp, ATTEMPT_CEILING_MS);
  let idleTimer: ReturnType<typeof setTimeout> | undefined;
  const cut = (status: number): Attempt => ({ status, read: true, value: NO_BODY, whole: false });
  try {
    let response: Response;
    try {
      // Redirects are not followed: a gateway that sends a sign-in page or any other address
      // instead of the answer has not answered this request, and its page is no payload.
      response = await fetch(url, { ...init, redirect: 'manual', signal: controller.signal });
    } catch {
      // Network failure, refused connection, the timer's abort, a cross-origin refusal (a
      // redirect without the back end's cross-origin headers among them), or a request the page
      // environment would not even build (an unusable header value).
      return null;
    }
    clearTimeout(answerTimer);
    const { status } = response;
    if (response.type === 'opaqueredirect') {
      // An environment that shows a redirect's status instead reads it below like any other
      // answer outside 200-299.
      controller.abort();
      return { redirect: true };
    }
    if (status >= 500 && !readServerError) {
      controller.abort();
      return { status, read: false };
    }
    let text = '';
    if (response.body !== null) {
      const bodyReader = response.body.getReader();
      reader = bodyReader;
      const decoder = new TextDecoder();
      const parts: string[] = [];
      const arrived = () => {
        clearTimeout(idleTimer);
        idleTimer = setTimeout(giveUp, BODY_IDLE_MS);
      };
      arrived();
      try {
        for (;;) {
          const { done, value } = await bodyReader.read();
          if (done) break;
          if (value !== undefined && value.byteLength > 0) {
            arrived();
            parts.push(decoder.decode(value, { stream: true }));
          }
        }
      } catch {
        // The connection broke mid-way, or a bound ran out and the abort errored the stream.
        return cut(status);
      }
      // A cancelled reader ends as if the body were complete; it was not.
      if (gaveUp) return cut(status);
      parts.push(decoder.decode());
      text = parts.join('');
    }
    // Empty or non-JSON text counts as no body.
    let value: unknown = NO_BODY;
    if (text !== '') {
      try {
        value = JSON.parse(text) as unknown;
      } catch {
        value = NO_BODY;
      }
    }
    return { status, read: true, value, whole: true };
  } finally {
    clearTimeout(answerTimer);
    clearTimeout(ceilingTimer);
    clearTimeout(idleTimer);
  }
}

function backendMessage(body: unknown): string | undefined {
  return isPlainObject(body) ? textOf(ownValue(body, 'message')) : undefined;
}

/** Turns an answer that came into the payload, or fails with the matching ApiError. */
function settle(status: number, body: unknown): unknown {
  if (status === 401) {
    throw new ApiError(backendMessage(body) ?? MSG_SIGN_IN_EXPIRED, 401);
  }
  const envelope = isPlainObject(body) ? body : null;
  const refused = envelope !== null && ownValue(envelope, 'success') === false;
  if (status < 200 || status > 299 || refused) {
    throw new ApiError(backendMessage(body) ?? statusText(status), status);
  }
  if (envelope !== null) {
    const data = ownValue(envelope, 'data');
    if (data !== undefined && data !== null) return data;
  }
  return body;
}

/**
 * Sends one request to `base + path` and yields the payload: the envelope's `data`, or the
 * whole body when it has none, or undefined when the body was empty or not JSON.
 */
export async function apiRequest(base: string, path: string, options: RequestOptions = {}): Promise<unknown> {
  const token = getToken();
  const method = options.method ?? 'GET';
  // No cookies, even when pages and back end share an origin: the bearer header is the only credential.
  const init: RequestInit = { method, headers: buildHeaders(options.headers, token), credentials: 'omit' };
  if (options.body !== undefined) init.body = options.body;
  const attempts = method.toUpperCase() === 'GET' ? READ_ATTEMPTS : 1;
  const cutIsNoAnswer = options.cutBody !== 'noBody';
  const url = base + path;

  for (let n = 1; n <= attempts; n++) {
    const last = n === attempts;
    const answer = await attempt(url, init, last);
    // A redirect is an answer, and a failed one, never the lack of one: it is not tried again.
    if (answer !== null && 'redirect' in answer) throw new ApiError(MSG_REDIRECT, REDIRECT_STATUS);
    // Not read: a status of 500 or more with attempts left; only the last attempt's answer decides.
    const retry =
      answer === null ||
      !answer.read ||
      (cutIsNoAnswer && !answer.whole && answer.status >= 200 && answer.status <= 299);
    if (!retry) return settle(answer.status, answer.value);
    if (last) break;
    await pause(RETRY_PAUSE_MS * n);
  }
  throw new ApiError(MSG_NO_CONNECTION, 0);
}

/**
 * A device uid as one path segment: everything but ASCII letters, digits and - _ . ! ~ * ' ( )
 * is percent-encoded from its UTF-8 bytes, upper-case hex. Unlike encodeURIComponent this
 * never throws (a lone surrogate becomes U+FFFD); device operations refuse such uids before
 * they get here (see devicePath).
 */
export function encodeUid(uid: string): string {
  let out = '';
  for (const byte of new TextEncoder().encode(String(uid))) {
    const ch = String.fromCharCode(byte);
    out += /[A-Za-z0-9\-_.!~*'()]/.test(ch) ? ch : `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
  }
  return out;
}

/** True when the text holds a surrogate code unit that is not half of a pair. */
function hasLoneSurrogate(text: string): boolean {
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) i++;
      else return true;
    } else if (unit >= 0xdc00 && unit <= 0xdfff) {
      return true;
    }
  }
  return false;
}

/**
 * The path of a device operation. Two kinds of uid are refused before anything is sent, and
 * the views then show their own failure text:
 *  - "." and "..", which every URL parser reads as dot segments (escaped or not), so the
 *    request would go to another endpoint;
 *  - a uid with a lone surrogate, which has no UTF-8 form: it would be sent as U+FFFD, so
 *    "a\uD800" and "a\uD801" would both act on the device "a\uFFFD".
 */
function devicePath(uid: string, operation: string): string {
  if (hasLoneSurrogate(String(uid))) {
    throw new TypeError('a device uid cannot hold a lone surrogate');
  }
  const segment = encodeUid(uid);
  if (segment === '.' || segment === '..') {
    throw new TypeError('a device uid cannot be a dot segment');
  }
  return `/om/devices/${segment}/${operation}`;
}

/**
 * Signs in on the auth server. Yields the login answer, or null when the answer carried no
 * record at all (empty, not JSON, null, or not an object): the view treats that as a failure.
 */
export async function login(email: string, password: string): Promise<LoginResult | null> {
  const body = JSON.stringify({ email: email.trim(), password });
  // A success whose body breaks off is a success without a payload, which the view reports as
  // a failed sign-in, not as a missing connection.
  return recordOf<LoginResult>(await apiRequest(settings.authBaseUrl, '/portal/login', { method: 'POST', body, cutBody: 'noBody' }));
}

// A list answer that is not an array (none, or an envelope whose data was null and so came back
// whole) is an empty list, and the views show their empty state; elements that are not records
// are dropped, since a view cannot show them as one.

/** The device fleet; an empty list when the answer holds no list. */
export async function listDevices(): Promise<Device[]> {
  return recordsOf<Device>(await apiRequest(settings.vipBaseUrl, '/om/devices'));
}

/** The seat quotas, or null when the answer holds no record; the fleet view then counts for itself. */
export async function getSeats(): Promise<Seats | null> {
  return recordOf<Seats>(await apiRequest(settings.vipBaseUrl, '/om/seats'));
}

/** Live and finished remote sessions; an empty list when the answer holds no list. */
export async function listSessions(): Promise<Session[]> {
  return recordsOf<Session>(await apiRequest(settings.vipBaseUrl, '/om/sessions'));
}

/** Asks for a remote session of the given kind; yields the answer (with the client URL) or null. */
export async function startSession(uid: string, kind: SessionKind): Promise<SessionStart | null> {
  const body = JSON.stringify({ kind });
  return recordOf<SessionStart>(await apiRequest(settings.vipBaseUrl, devicePath(uid, 'session'), { method: 'POST', body }));
}

/** Stops (false) or re-enables (true) remote access to a device. */
export async function setRemoteEnabled(uid: string, enabled: boolean): Promise<void> {
  const body = JSON.stringify({ enabled });
  await apiRequest(settings.vipBaseUrl, devicePath(uid, 'remote'), { method: 'POST', body, cutBody: 'noBody' });
}
