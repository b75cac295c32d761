// Guarded access to the page's local storage. The storage can be missing (pre-rendering,
// some embedded views), can throw on every access (storage disabled, security error), can be
// full, or can hold anything another program version left behind. None of that may reach
// the callers: a failed read counts as absent, a failed write or removal reports false and
// is otherwise dropped.

function storage(): Storage | null {
  try {
    // Reading the property itself throws where storage is disabled.
    const s = (globalThis as { localStorage?: Storage | null }).localStorage;
    return s ?? null;
  } catch {
    return null;
  }
}

/** The stored text under `key`, or null when absent or unreadable. */
export function readItem(key: string): string | null {
  try {
    const value = storage()?.getItem(key);
    return typeof value === 'string' ? value : null;
  } catch {
    return null;
  }
}

/** Stores `value` under `key`; false when the storage is missing or refused the write. */
export function writeItem(key: string, value: string): boolean {
  try {
    const s = storage();
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** Removes `key`; false when the storage is missing or refused the removal. */
export function removeItem(key: string): boolean {
  try {
    const s = storage();
    if (!s) return false;
    s.removeItem(key);
    return true;
  } catch {
    return false;
  }
}

/** Parses JSON text, yielding undefined instead of throwing for empty or malformed text. */
export function parseJson(text: string | null): unknown {
  if (text === null || text === '') return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}
