// Service worker of the console: keeps the page shell and the static files of this origin so
// the console opens without network, and never touches business data. The back ends live on
// other origins, so their requests (and every non-GET request) pass straight to the network;
// so does any request carrying credentials of its own, wherever it goes.
//
// Raise the number in CACHE whenever the cached shell must be dropped: the next activation
// deletes every cache with another name.
//
// A new build needs no edit here: the build writes the export's identity into the exported copy
// of this file (see minify-sw.mjs), so every deployment of a new build is a changed worker
// that the browser installs, refilling the shell list below with the new documents.
const CACHE = 'ovrin-om-v1';

// Stored at installation, in this order. Only the slash forms: a navigation to "/login" (as
// sign-out performs it) is a different cache key from "/login/".
const SHELL = ['/', '/devices/', '/login/', '/offline.html', '/manifest.webmanifest', '/icon.svg'];

const OFFLINE_PAGE = '/offline.html';

self.addEventListener('install', (event) => {
  event.waitUntil(
    caches
      .open(CACHE)
      // Each URL on its own request: cache.add rejects on a network error or a status that is
      // not ok, and one missing shell file must not fail the whole installation.
      // Checked with the server, never taken from the HTTP cache unasked: a new build must not
      // be filled with documents the browser still holds from the previous one. A file the
      // browser holds with a validator (the sign-in page and the icon the visit has just
      // loaded) is revalidated, and comes back as a 304 instead of a second download.
      .then((cache) => Promise.allSettled(SHELL.map((url) => cache.add(new Request(url, { cache: 'no-cache' })))))
      .then(() => self.skipWaiting()),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((name) => name !== CACHE).map((name) => caches.delete(name))))
      .then(() => self.clients.claim()),
  );
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  // Not answering leaves the request to the browser, exactly as if there were no worker.
  if (request.method !== 'GET') return;
  if (new URL(request.url).origin !== self.location.origin) return;
  // A signed-in request is business data even on this origin (a back end deployed beside the
  // pages): storing it would hand one token's answer to the next request of any token.
  if (request.headers.has('Authorization')) return;

  if (request.mode === 'navigate') {
    event.respondWith(networkFirst(request));
  } else {
    event.respondWith(staleWhileRevalidate(event));
  }
});

function cached(request) {
  return caches
    .open(CACHE)
    .then((cache) => cache.match(request))
    .catch(() => undefined);
}

// Navigations: whatever the network answers (a 500 included) goes to the page unchanged and is
// not stored; only when no answer comes does the stored document, then the offline page, stand in.
function networkFirst(request) {
  return fetch(request).catch(() =>
    cached(request)
      .then((hit) => hit || cached(OFFLINE_PAGE))
      .then((hit) => hit || Response.error()),
  );
}

// Other files of this origin: the stored copy at once when there is one, and in every case a
// refresh from the network that replaces it. Only complete same-origin answers (200, "basic")
// are stored; a 404 or a partial answer passes through untouched.
function staleWhileRevalidate(event) {
  const request = event.request;
  const stored = cached(request);
  let writing = Promise.resolve();
  const network = fetch(request).then((response) => {
    if (response.status === 200 && response.type === 'basic') {
      const copy = response.clone();
      writing = caches.open(CACHE).then((cache) => cache.put(request, copy));
    }
    return response;
  });
  // The answer never waits for the write, but the worker is kept alive until it is done so a
  // refresh is not cut off when the page already has its copy. A failed refresh is silent.
  event.waitUntil(network.then(() => writing).catch(() => undefined));
  return stored.then((hit) => hit || network.catch(() => Response.error()));
}
