// Reading records of untrusted shape: what a back end sends and what local storage holds may be
// anything JSON can say, or left behind by another program version. A value of the wrong JSON
// type counts as missing, so one odd field never breaks a view or shows something unexpected.
//
// Texts are taken as they stand, never trimmed: " " is a text, and is shown as one.

/** True for a JSON object (a record): not null, not an array. */
export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Own-property read, so keys such as "__proto__" or "constructor" never reach the prototype. */
export function ownValue(record: Record<string, unknown>, key: string): unknown {
  return Object.prototype.hasOwnProperty.call(record, key) ? record[key] : undefined;
}

/** A non-empty text, else undefined (missing, empty or of another type). */
export function textOf(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

/** The texts of a list in order, empty ones included; undefined when the value is no list. */
export function textsOf(value: unknown): string[] | undefined {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : undefined;
}

/** A field as the views show it: a non-empty text, else "—" (missing, null, empty, wrong type). */
export function fieldValue(value: unknown): string {
  return textOf(value) ?? '—';
}

/** The value as a record, or null when it is none. */
export function recordOf<T = Record<string, unknown>>(value: unknown): T | null {
  return isPlainObject(value) ? (value as T) : null;
}

/** The value as a record whose fields can be read, or an empty one when it is none. */
export function recordOrEmpty(value: unknown): Record<string, unknown> {
  return isPlainObject(value) ? value : {};
}

/**
 * The records of a list, in order; anything else in it cannot be read as one and is dropped.
 * A value that is not a list holds no records.
 */
export function recordsOf<T = Record<string, unknown>>(value: unknown): T[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isPlainObject) as T[];
}
