// Local tag store: tags an engineer puts on devices, kept per device uid in local storage
// under one key as a JSON object { uid: [tag, …] }. The map belongs to the machine, not to an
// account, and survives sign-out.
//
// Device uids come from the back end, so a uid may be any text, "__proto__" and
// "constructor" included. The map is therefore a prototype-free object and is only read
// through own-property checks; JSON.stringify/parse keep such keys as ordinary members.
import { isPlainObject, textOf, textsOf } from '@/lib/records';
import { parseJson, readItem, writeItem } from '@/lib/storage';

export const TAGS_KEY = 'ovrin.om.tags';

/** Device uid → its locally stored tags. Has no prototype: index it only by uid. */
export type TagMap = Record<string, string[]>;

function emptyMap(): TagMap {
  return Object.create(null) as TagMap;
}

function isTextList(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((entry) => typeof entry === 'string');
}

/**
 * The whole stored map. An absent, unreadable or non-object value reads as an empty map;
 * an entry whose value is not a list of texts counts as absent.
 */
export function readTags(): TagMap {
  const map = emptyMap();
  const stored = parseJson(readItem(TAGS_KEY));
  if (!isPlainObject(stored)) return map;
  for (const uid of Object.keys(stored)) {
    const value = stored[uid];
    if (isTextList(value)) map[uid] = value.slice();
  }
  return map;
}

function storedTagsFor(map: TagMap, uid: string): string[] {
  return Object.prototype.hasOwnProperty.call(map, uid) ? map[uid] : [];
}

/** Keeps the first of equal entries (exact, case-sensitive), in their original order. */
function unique(tags: Iterable<string>): string[] {
  return Array.from(new Set(tags));
}

/**
 * Replaces the device's stored tags with the given complete list: entries are trimmed, empty
 * ones dropped and repeats removed (first one kept, order unchanged). An empty result removes
 * the device's entry. A refused write is dropped.
 */
export function writeTags(uid: string, tags: readonly string[]): void {
  const map = readTags();
  const normalised = unique(
    (textsOf(tags) ?? [])
      .map((tag) => tag.trim())
      .filter((tag) => tag !== ''),
  );
  if (normalised.length > 0) {
    map[uid] = normalised;
  } else {
    delete map[uid];
  }
  writeItem(TAGS_KEY, JSON.stringify(map));
}

/**
 * A device's tags as shown: the back-end tags exactly as received (not trimmed) first, then
 * the locally stored ones, without repeats. Without a uid nothing is read from storage.
 * Back-end entries that are not texts are skipped, since the views render each tag as text.
 */
export function mergeTags(
  backendTags: readonly string[] | null | undefined,
  uid: string | null | undefined,
): string[] {
  const fromBackend = textsOf(backendTags) ?? [];
  const key = textOf(uid);
  const local = key !== undefined ? storedTagsFor(readTags(), key) : [];
  return unique([...fromBackend, ...local]);
}
