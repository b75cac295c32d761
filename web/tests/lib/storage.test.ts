import { getAccount, getToken, isSignedIn, pageLoader, saveSignIn, signOut } from '@/lib/auth';
import { mergeTags, readTags, writeTags } from '@/lib/tags';

const TOKEN = 'ovrin.om.token';
const ACCOUNT = 'ovrin.om.account';
const TAGS = 'ovrin.om.tags';

let load: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  localStorage.clear();
  load = vi.spyOn(pageLoader, 'load').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  localStorage.clear();
});

/** A storage double backed by a real map, with chosen methods made to fail. */
function fakeStorage(fail: { get?: boolean; set?: boolean; remove?: (key: string) => boolean } = {}) {
  const data = new Map<string, string>();
  const denied = () => new DOMException('denied', 'SecurityError');
  const storage = {
    data,
    getItem: vi.fn((key: string) => {
      if (fail.get) throw denied();
      return data.has(key) ? data.get(key)! : null;
    }),
    setItem: vi.fn((key: string, value: string) => {
      if (fail.set) throw new DOMException('quota exceeded', 'QuotaExceededError');
      data.set(key, String(value));
    }),
    removeItem: vi.fn((key: string) => {
      if (fail.remove?.(key)) throw denied();
      data.delete(key);
    }),
  };
  vi.stubGlobal('localStorage', storage);
  return storage;
}

// ---------------------------------------------------------------------------------------

describe('a storage that fails never fails an operation', () => {
  const broken: Array<[string, () => void]> = [
    ['throws on every call', () => fakeStorage({ get: true, set: true, remove: () => true })],
    ['is absent', () => vi.stubGlobal('localStorage', undefined)],
    ['is not a storage at all', () => vi.stubGlobal('localStorage', { getItem: 42 })],
    [
      'throws when touched',
      () =>
        vi.spyOn(globalThis, 'localStorage', 'get').mockImplementation(() => {
          throw new DOMException('denied', 'SecurityError');
        }),
    ],
  ];

  it.each(broken)('storage that %s: reads are absent, writes dropped, sign-out still navigates', (_, install) => {
    install();
    expect(getToken()).toBeNull();
    expect(getAccount()).toBeNull();
    expect(isSignedIn()).toBe(false);
    expect(Object.keys(readTags())).toEqual([]);
    expect(mergeTags(['A'], 'dev-1')).toEqual(['A']);
    expect(() => saveSignIn('tok', { email: 'e@x' })).not.toThrow();
    expect(() => writeTags('dev-1', ['B'])).not.toThrow();
    expect(getToken()).toBeNull();
    expect(mergeTags([], 'dev-1')).toEqual([]);
    expect(() => signOut()).not.toThrow();
    expect(load).toHaveBeenCalledWith('/login');
  });

  it('a full storage drops writes but still reads what it holds', () => {
    const storage = fakeStorage({ set: true });
    storage.data.set(TAGS, '{"dev-1":["A"]}');
    saveSignIn('tok', { email: 'e@x' });
    writeTags('dev-1', ['B']);
    expect(isSignedIn()).toBe(false);
    expect(mergeTags([], 'dev-1')).toEqual(['A']);
    // The token write failed, so the account write was not even tried.
    expect(storage.setItem.mock.calls.map(([key]) => key)).toEqual([TOKEN, TAGS]);
  });
});

describe('credential store', () => {
  it('round-trips token and the whole account record', () => {
    const account = { email: 'eng@ovrin.example', display_name: null, role: 'engineer', team: { id: 7 } };
    saveSignIn('tok-1', account);
    expect(getToken()).toBe('tok-1');
    expect(getAccount()).toEqual(account);
    expect(localStorage.getItem(ACCOUNT)).toBe(JSON.stringify(account));
    expect(isSignedIn()).toBe(true);
  });

  it('an absent account reads back as none', () => {
    saveSignIn('tok-1', undefined);
    expect(getAccount()).toBeNull();
    expect(isSignedIn()).toBe(true);
  });

  it.each([
    ['', false],
    [' ', true],
    ['t', true],
  ])('token %j signed in: %s', (token, signedIn) => {
    localStorage.setItem(TOKEN, token);
    expect(isSignedIn()).toBe(signedIn);
  });

  it.each(['', 'not json', '{"email":', 'null', '42', '"eng@x"', '[{"email":"e"}]', 'true'])(
    'a stored account %j reads as none',
    (stored) => {
      localStorage.setItem(ACCOUNT, stored);
      expect(getAccount()).toBeNull();
    },
  );

  it('sign-out removes token and account, keeps the tags, then loads the sign-in page', () => {
    saveSignIn('tok-1', { email: 'e@x' });
    writeTags('dev-1', ['A']);
    load.mockImplementation(() => {
      // By the time the page is replaced the credentials are gone.
      expect(localStorage.getItem(TOKEN)).toBeNull();
      expect(localStorage.getItem(ACCOUNT)).toBeNull();
    });
    signOut();
    expect(load).toHaveBeenCalledExactlyOnceWith('/login');
    expect(localStorage.getItem(TAGS)).toBe('{"dev-1":["A"]}');
  });

  it('sign-out whose token removal fails keeps the account and still navigates', () => {
    const storage = fakeStorage({ remove: (key) => key === TOKEN });
    storage.data.set(TOKEN, 'tok');
    storage.data.set(ACCOUNT, '{"email":"e"}');
    signOut();
    expect(storage.removeItem.mock.calls.map(([key]) => key)).toEqual([TOKEN]);
    expect(load).toHaveBeenCalledWith('/login');
  });

  it('sign-out can be used directly as a click handler', () => {
    (signOut as (event: unknown) => void)({ type: 'click' });
    expect(load).toHaveBeenCalledWith('/login');
  });
});

// ---------------------------------------------------------------------------------------

describe('writeTags', () => {
  it.each([
    {
      name: 'trims, drops blanks and repeats, keeps first-seen order',
      before: null,
      uid: 'dev-1',
      tags: ['  A ', 'B', 'A', '', '   '],
      after: '{"dev-1":["A","B"]}',
    },
    { name: 'inner spaces are kept', before: null, uid: 'dev-1', tags: [' 一号 线 '], after: '{"dev-1":["一号 线"]}' },
    { name: 'letter case makes tags different', before: null, uid: 'dev-1', tags: ['plc', 'PLC'], after: '{"dev-1":["plc","PLC"]}' },
    {
      name: 'replaces the whole entry and leaves other devices alone',
      before: '{"dev-1":["old"],"dev-2":["x"]}',
      uid: 'dev-1',
      tags: ['new'],
      after: '{"dev-1":["new"],"dev-2":["x"]}',
    },
    { name: 'an empty list removes the entry', before: '{"dev-1":["A"],"dev-2":["x"]}', uid: 'dev-1', tags: [], after: '{"dev-2":["x"]}' },
    { name: 'blanks only remove the last entry, leaving {}', before: '{"dev-1":["A"]}', uid: 'dev-1', tags: [' ', ''], after: '{}' },
    { name: 'an unreadable map is replaced', before: '{oops', uid: 'dev-1', tags: ['A'], after: '{"dev-1":["A"]}' },
    { name: 'a map of the wrong shape is replaced', before: '["A"]', uid: 'dev-1', tags: ['A'], after: '{"dev-1":["A"]}' },
    {
      name: 'malformed entries of other devices are dropped',
      before: '{"dev-2":"x","dev-3":[1],"dev-4":["ok"]}',
      uid: 'dev-1',
      tags: ['A'],
      after: '{"dev-4":["ok"],"dev-1":["A"]}',
    },
    { name: '"__proto__" is an ordinary uid', before: '{"a":["x"]}', uid: '__proto__', tags: ['P'], after: '{"a":["x"],"__proto__":["P"]}' },
    { name: '"constructor" is an ordinary uid', before: null, uid: 'constructor', tags: ['C'], after: '{"constructor":["C"]}' },
    { name: 'removing "__proto__" removes only that entry', before: '{"__proto__":["P"],"a":["x"]}', uid: '__proto__', tags: [], after: '{"a":["x"]}' },
  ])('$name', ({ before, uid, tags, after }) => {
    if (before !== null) localStorage.setItem(TAGS, before);
    writeTags(uid, tags);
    expect(localStorage.getItem(TAGS)).toBe(after);
  });
});

describe('readTags', () => {
  it.each<{ stored: string | null; map: Record<string, string[]> }>([
    { stored: null, map: {} },
    { stored: 'not json', map: {} },
    { stored: 'null', map: {} },
    { stored: '"text"', map: {} },
    { stored: '[["A"]]', map: {} },
    { stored: '{"a":["x","y"],"b":"x","c":[1],"d":null,"e":{"0":"x"}}', map: { a: ['x', 'y'] } },
    { stored: '{"__proto__":["p"],"constructor":["c"]}', map: { ['__proto__']: ['p'], constructor: ['c'] } },
  ])('stored $stored', ({ stored, map }) => {
    if (stored !== null) localStorage.setItem(TAGS, stored);
    const tags = readTags();
    expect({ ...tags }).toEqual(map);
    expect(Object.getPrototypeOf(tags)).toBeNull();
  });

  it('does not hand out the stored lists for mutation', () => {
    writeTags('a', ['x']);
    readTags().a.push('y');
    expect(readTags().a).toEqual(['x']);
  });
});

describe('mergeTags', () => {
  interface MergeCase {
    name: string;
    backend: readonly string[] | null | undefined;
    uid: string;
    stored: Record<string, string[]>;
    merged: string[];
  }
  it.each<MergeCase>([
    { name: 'back-end tags first, then local ones, without repeats', backend: ['A'], uid: 'dev-1', stored: { 'dev-1': ['B', 'A'] }, merged: ['A', 'B'] },
    { name: 'no back-end tags', backend: undefined, uid: 'dev-1', stored: { 'dev-1': ['B', 'C'] }, merged: ['B', 'C'] },
    { name: 'null back-end tags', backend: null, uid: 'dev-1', stored: { 'dev-1': ['B'] }, merged: ['B'] },
    { name: 'letter case differs: both stay', backend: ['plc'], uid: 'dev-1', stored: { 'dev-1': ['PLC'] }, merged: ['plc', 'PLC'] },
    { name: 'back-end tags are not trimmed', backend: ['A '], uid: 'dev-1', stored: { 'dev-1': ['A'] }, merged: ['A ', 'A'] },
    { name: 'repeats inside the back-end tags collapse', backend: ['A', 'B', 'A'], uid: 'dev-1', stored: {}, merged: ['A', 'B'] },
    { name: 'a device without local entry', backend: ['A'], uid: 'dev-9', stored: { 'dev-1': ['B'] }, merged: ['A'] },
    { name: 'back-end entries that are not texts are skipped', backend: ['A', 7, null, { t: 1 }] as unknown as string[], uid: 'dev-1', stored: {}, merged: ['A'] },
    { name: 'back-end tags that are not a list count as none', backend: 'A,B' as unknown as string[], uid: 'dev-1', stored: { 'dev-1': ['C'] }, merged: ['C'] },
    { name: '"__proto__" device', backend: ['A'], uid: '__proto__', stored: { ['__proto__']: ['P', 'A'] }, merged: ['A', 'P'] },
    { name: '"constructor" device without entry', backend: [], uid: 'constructor', stored: { 'dev-1': ['B'] }, merged: [] },
    { name: '"toString" device', backend: [], uid: 'toString', stored: { toString: ['T'] }, merged: ['T'] },
  ])('$name', ({ backend, uid, stored, merged }) => {
    localStorage.setItem(TAGS, JSON.stringify(stored));
    expect(mergeTags(backend, uid)).toEqual(merged);
  });

  it.each([undefined, null, ''])('without a uid (%j) nothing is read from storage', (uid) => {
    const storage = fakeStorage();
    storage.data.set(TAGS, '{"":["X"]}');
    expect(mergeTags(['A'], uid)).toEqual(['A']);
    expect(storage.getItem).not.toHaveBeenCalled();
  });

  it('an edited "__proto__" device merges like any other and survives sign-out', () => {
    writeTags('__proto__', ['rack 2', 'rack 2 ']);
    writeTags('constructor', ['C']);
    signOut();
    expect(mergeTags(['A'], '__proto__')).toEqual(['A', 'rack 2']);
    expect(mergeTags(undefined, 'constructor')).toEqual(['C']);
    expect(({} as Record<string, unknown>).constructor).toBe(Object);
  });
});
