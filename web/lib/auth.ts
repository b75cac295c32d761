// Credential store: the sign-in token and the signed-in engineer's account record, kept in
// local storage so a sign-in survives restarts. Every access is guarded (see storage.ts):
// nothing here ever throws towards a view.
import type { Account } from '@/lib/api';
import { isPlainObject, ownValue, recordOf, textOf } from '@/lib/records';
import { parseJson, readItem, removeItem, writeItem } from '@/lib/storage';

export const TOKEN_KEY = 'ovrin.om.token';
export const ACCOUNT_KEY = 'ovrin.om.account';

/** Where sign-out sends the page: a full page load, so no view state or late answer survives. */
export const SIGN_IN_PAGE = '/login';

/**
 * The full-page loader used by `signOut`. Kept as a replaceable member so tests (and any
 * host that needs it) can observe the navigation; the page itself always uses the default.
 */
export const pageLoader = {
  load(href: string): void {
    window.location.assign(href);
  },
};

/** The stored token, or null when there is none or the storage cannot be read. */
export function getToken(): string | null {
  return readItem(TOKEN_KEY);
}

/**
 * The stored account record, or null when there is none, it is empty, it is not JSON, or it
 * is JSON of the wrong shape (not an object): the views read fields of it directly.
 */
export function getAccount(): Account | null {
  return recordOf<Account>(parseJson(readItem(ACCOUNT_KEY)));
}

/**
 * The token and account of a login answer, or null when the answer cannot sign anyone in:
 * no payload, a payload that is not an object, or no non-empty `access_token` text. Storing
 * such an answer would leave the console "signed in" with a token every back end refuses.
 */
export function signInFrom(payload: unknown): { token: string; account: Account | null } | null {
  if (!isPlainObject(payload)) return null;
  const token = textOf(ownValue(payload, 'access_token'));
  if (token === undefined) return null;
  // An account that is not a record is stored as none; the frame then shows "—" and "U".
  return { token, account: recordOf<Account>(ownValue(payload, 'account')) };
}

/**
 * Stores the token, then the whole account record as JSON. A refused token write skips the
 * account write, so a stale account is never paired with a missing token. An absent account
 * is stored as JSON null, which reads back as no account.
 */
export function saveSignIn(token: string, account: Account | null | undefined): void {
  if (!writeItem(TOKEN_KEY, token)) return;
  let text: string;
  try {
    text = JSON.stringify(account ?? null) ?? 'null';
  } catch {
    return;
  }
  writeItem(ACCOUNT_KEY, text);
}

/** True exactly when a non-empty token is stored. The token is never checked with a back end. */
export function isSignedIn(): boolean {
  return textOf(getToken()) !== undefined;
}

/**
 * Removes the token, then the account (a failed first removal skips the second), then loads
 * the sign-in page as a full page load, in every case. Device tags are left alone: they
 * belong to the machine, not to the account. Safe to pass directly as a click handler.
 */
export function signOut(): void {
  if (removeItem(TOKEN_KEY)) removeItem(ACCOUNT_KEY);
  try {
    pageLoader.load(SIGN_IN_PAGE);
  } catch {
    // Nothing sensible is left to do when the page refuses to navigate.
  }
}
