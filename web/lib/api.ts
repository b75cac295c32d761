// Request client for the two back ends: the auth server (sign-in) and the VIP management
// node (devices, seats, sessions). One function, `apiRequest`, sends every request; the six
// operations below it fix method, path and body. The client keeps no state: each call reads
// the token anew, so a sign-in or sign-out applies to the next call.
//
// Every failure becomes an `ApiError` whose message is ready to show. Reads (GET) get three
// attempts with a pause of 400 ms × attempt number after a missing answer or a status of 500
// or more; writes get exactly one, since repeating a POST could start a second session or
// flip remote access twice. Each attempt waits at most 15 s for the answer.
import { getToken } from '@/lib/auth';
import { settings } from '@/lib/settings';
import { isPlainObject, ownValue } from '@/lib/storage';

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

/** The only error the request client raises: a message to show and the HTTP status (0: no answer). */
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
   * Whether a 2xx answer's body is the payload the caller needs (default true). A call whose
   * payload is discarded (switching remote access) is decided by the status alone, so a body
   * that never arrives whole does not turn a change the back end made into a failure.
   */
  payload?: boolean;
}

export const ATTEMPT_TIMEOUT_MS = 15_000;
export const RETRY_PAUSE_MS = 400;
const READ_ATTEMPTS = 3;

export const MSG_NO_CONNECTION = '无法连接服务，请稍后重试';
export const MSG_SIGN_IN_EXPIRED = '登录已过期，请重新登录';
export const statusText = (status: number): string => `请求失败 (${status})`;

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Header list for one call; a list of pairs, so no header name can touch an object prototype. */
function buildHeaders(extra: Record<string, string> | undefined, token: string | null): [string, string][] {
  const replaced = new Set(['content-type']);
  const withToken = typeof token === 'string' && token !== '';
  if (withToken) replaced.add('authorization');
  const headers: [string, string][] = [];
  for (const [name, value] of Object.entries(extra ?? {})) {
    if (!replaced.has(name.toLowerCase())) headers.push([name, value]);
  }
  headers.push(['Content-Type', 'application/json']);
  if (withToken) headers.push(['Authorization', `Bearer ${token}`]);
  return headers;
}

interface Answer {
  response: Response;
  controller: AbortController;
}

/** One attempt: the answer's status and headers, or null when none came within the timer. */
async function send(url: string, init: RequestInit): Promise<Answer | null> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), ATTEMPT_TIMEOUT_MS);
  try {
    const response = await fetch(url, { ...init, signal: controller.signal });
    return { response, controller };
  } catch {
    // Network failure, refused connection, the timer's abort, a cross-origin refusal, or a
    // request the page environment would not even build (an unusable header value).
    return null;
  } finally {
    clearTimeout(timer);
  }
}

const NO_BODY = undefined;

/** An answer's body: the parsed JSON (undefined for an empty or non-JSON text), and whether it came whole. */
interface Body {
  value: unknown;
  whole: boolean;
}

/**
 * The answer's body as JSON; empty or non-JSON text counts as no body. A server that sends its
 * status and then stalls must not leave the view loading forever, so the read gets its own 15 s
 * bound; a body cut off by that bound, or by a connection that breaks mid-way, comes back as
 * not whole, and its stump counts as no body.
 */
async function readBody({ response, controller }: Answer): Promise<Body> {
  // Aborting the request after its answer came errors the body stream, which ends the read.
  const timer = setTimeout(() => controller.abort(), ATTEMPT_TIMEOUT_MS);
  let text: string;
  try {
    text = await response.text();
  } catch {
    return { value: NO_BODY, whole: false };
  } finally {
    clearTimeout(timer);
  }
  if (text === '') return { value: NO_BODY, whole: true };
  try {
    return { value: JSON.parse(text) as unknown, whole: true };
  } catch {
    return { value: NO_BODY, whole: true };
  }
}

function backendMessage(body: unknown): string | null {
  if (!isPlainObject(body)) return null;
  const message = ownValue(body, 'message');
  return typeof message === 'string' && message !== '' ? message : null;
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
  const payloadWanted = options.payload !== false;
  const url = base + path;

  for (let n = 1; n <= attempts; n++) {
    const last = n === attempts;
    const answer = await send(url, init);
    if (answer === null) {
      if (last) break;
      await pause(RETRY_PAUSE_MS * n);
      continue;
    }
    if (answer.response.status >= 500 && !last) {
      // Not read: only the last attempt's answer decides. Dropping the body frees the connection.
      answer.controller.abort();
      await pause(RETRY_PAUSE_MS * n);
      continue;
    }
    const { status } = answer.response;
    const body = await readBody(answer);
    // The status decides, and a cut body is simply no body, except where that body is the
    // payload: a 2xx answer whose payload never arrived whole is no answer at all (taking the
    // stump for "no body" would turn a stalled device list into an empty fleet), and a read
    // tries again as it does after any missing answer.
    if (!body.whole && payloadWanted && status >= 200 && status <= 299) {
      if (last) break;
      await pause(RETRY_PAUSE_MS * n);
      continue;
    }
    return settle(status, body.value);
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

/** Keeps only the elements that are records; anything else in a list cannot be shown as one. */
function recordsOf<T>(payload: unknown): T[] {
  // A list answer that is not an array (none, or an envelope whose data was null and so came
  // back whole) is an empty list: the views then show their empty state.
  if (!Array.isArray(payload)) return [];
  return payload.filter(isPlainObject) as T[];
}

function recordOf<T>(payload: unknown): T | null {
  return isPlainObject(payload) ? (payload as T) : null;
}

/**
 * Signs in on the auth server. Yields the login answer, or null when the answer carried no
 * record at all (empty, not JSON, null, or not an object): the view treats that as a failure.
 */
export async function login(email: string, password: string): Promise<LoginResult | null> {
  const body = JSON.stringify({ email: email.trim(), password });
  return recordOf<LoginResult>(await apiRequest(settings.authBaseUrl, '/portal/login', { method: 'POST', body }));
}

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
  await apiRequest(settings.vipBaseUrl, devicePath(uid, 'remote'), { method: 'POST', body, payload: false });
}
