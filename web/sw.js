// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps the page's own files, so that it plays with no network after the
// first visit. The cache's name holds a hash of the files (put in by make
// web): a new build is a new cache, fetched whole while the old one still
// serves, and the old one goes once the new one is in place.
'use strict';

const kCache = 'floksi-@FILES_HASH@';
// The program and the page's own files (the Makefile's list, put in by make web).
const kFiles = ['./', 'floksi.js', 'floksi.wasm'].concat('@PAGE_FILES@'.split(' '));

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(kCache).then((cache) => cache.addAll(kFiles)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n.startsWith('floksi-') && n !== kCache)
      .map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

// Our own files from the cache, whatever the address asks (?seed=, ?watch=1):
// the page is the same; anything else from the network, as without us.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(caches.open(kCache)
    .then((cache) => cache.match(request, { ignoreSearch: true }))
    .then((hit) => hit || fetch(request)));
});
