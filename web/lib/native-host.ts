// Whether the page runs inside the desktop console's window. The shell places its internal
// script bridge in every page it serves, and the public API object only when its configuration
// asks for it; an ordinary browser has neither. Evaluated at each use, never cached: the views
// call nothing through the bridge, they only show a few extra notes inside the shell.

declare global {
  interface Window {
    __OVRIN_INTERNALS__?: unknown;
    __OVRIN__?: unknown;
  }
}

export function isNativeHost(): boolean {
  if (typeof window === 'undefined') return false;
  return window.__OVRIN_INTERNALS__ != null || window.__OVRIN__ != null;
}

// Phones and tablets get the browser wording even inside the shell: their file transfer is the
// browser kind (upload, download, browse), not the desktop's two-way sync.
const MOBILE_AGENT = /Android|iPhone|iPad|iPod/i;

/** True when the richer desktop notes apply: inside the shell and not on a phone or tablet. */
export function isDesktopHost(userAgent: string = typeof navigator === 'undefined' ? '' : navigator.userAgent): boolean {
  return isNativeHost() && !MOBILE_AGENT.test(userAgent);
}
