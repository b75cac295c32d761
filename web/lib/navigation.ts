// Route addresses and the navigation's active-entry rules. Pure functions, no router access.
//
// Routes are compared without a trailing slash ("/devices"), but every address the console
// writes into the location bar carries one ("/devices/"): that is the form under which each
// route's pre-rendered document is stored, so a reload finds it directly.

/** The route without query, fragment or trailing slash; "/" stays "/". */
export function routeOf(path: string): string {
  const bare = path.split(/[?#]/, 1)[0] || '/';
  const trimmed = bare.replace(/\/+$/, '');
  return trimmed === '' ? '/' : trimmed;
}

/** The in-page address of a route: the route with one trailing slash ("/devices" → "/devices/"). */
export function routeHref(route: string): string {
  const r = routeOf(route);
  return r === '/' ? '/' : `${r}/`;
}

/**
 * Side-bar rule: the entry is active on its own route and on any route below it
 * ("/devices" is active on "/devices/abc").
 */
export function isActiveInSideBar(current: string, entry: string): boolean {
  const c = routeOf(current);
  const e = routeOf(entry);
  return c === e || c.startsWith(`${e}/`);
}

/** Top-bar icon rule: the entry is active only on exactly its own route. */
export function isActiveInTopBar(current: string, entry: string): boolean {
  return routeOf(current) === routeOf(entry);
}

/** Anything with a `replace` like Next's router; forwarding never adds a history entry. */
export interface Replacer {
  replace(url: string): unknown;
}

/** Forwards to a route by replacing the current history entry (redirects, guards). */
export function forwardTo(router: Replacer, route: string): void {
  // A route change that Next abandons (e.g. a second forward overtaking it) rejects the
  // promise; nothing is waiting for it, so the rejection is dropped rather than surfacing
  // as an unhandled error.
  const done = router.replace(routeHref(route));
  if (done && typeof (done as Promise<unknown>).catch === 'function') {
    (done as Promise<unknown>).catch(() => undefined);
  }
}
