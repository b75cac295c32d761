// The page's one service worker, which caches the page shell and shows the offline page.

// Set once per full page load (module state lives exactly as long as the page), so route
// changes inside the page never register the worker again.
let workerRegistrationStarted = false;

/**
 * Registers the service worker "/sw.js" with its default scope when the page environment
 * supports workers. Any failure is ignored without a word: inside the desktop window the
 * local scheme refuses worker scripts, and a browser may lack the script or refuse it.
 */
export function registerServiceWorker(): void {
  if (workerRegistrationStarted) return;
  workerRegistrationStarted = true;
  try {
    if (typeof navigator === 'undefined' || !('serviceWorker' in navigator) || !navigator.serviceWorker) return;
    navigator.serviceWorker.register('/sw.js').catch(() => undefined);
  } catch {
    // Some environments throw synchronously (e.g. a sandboxed or opaque origin).
  }
}
