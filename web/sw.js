// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps the page's own files, so that it plays with no network after the
// first visit. The cache's name holds a hash of the files (put in by make
// web): a new build is a new cache, fetched whole while the old one still
// serves, and the old one goes once the new one is in place.
'use strict';

const kCache = 'floksi-@FILES_HASH@';
// The page's own files and the program, under names of their content's
// hash (the Makefile's list, put in by make web): a new build's are new
// names, which no cache along the way can answer with an old build's.
const kFiles = ['./'].concat('@PAGE_FILES@'.split(' '));

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(kCache).then((cache) => cache.addAll(kFiles)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n.startsWith('floksi-') && n !== kCache)
      .map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

// The page itself from the network while there is one, so that one reload
// brings a new build (it names the new build's files, which no cache holds
// yet); from the cache without a network, whatever the address asks
// (?seed=, ?watch=1): the page is the same. Its other files from the cache:
// their names change with their content. Anything else from the network, as
// without us.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  const kept = () => caches.open(kCache).then((cache) => cache.match(request, { ignoreSearch: true }));
  if (request.mode === 'navigate') {
    event.respondWith(fetch(request).catch(() => kept().then((hit) => hit || caches.match('./'))));
    return;
  }
  event.respondWith(kept().then((hit) => hit || fetch(request)));
});
