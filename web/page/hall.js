// SPDX-License-Identifier: GPL-2.0-or-later
// The page served by a hall of fame (at its /play/, where the hall's
// GET /api/health answers {"ok": true}): each game begins with the seed of
// the hall's challenge, so that the hall knows its pieces were not picked;
// each new record's replay is sent to the hall (with the challenge's token),
// and each replay of the list gets a key that sends it. Given ?replay=URL of
// its own origin (the hall's /replay/ID page shows one so), the page fetches
// that replay and plays it as a replay of its own.
//
// The page asks only where a hall would serve it (an address ending in
// /play/): anywhere else there is no hall to ask, and a question answered
// "not found" would be an error on every visit.
Page.hall = (function () {
  'use strict';
  const query = new URLSearchParams(location.search);
  const kWaitMs = 3000;  // a hall that says nothing by then is none
  let challenge = null;  // {token, seed, expires}
  let found = false;

  function ask(path, options = {}) {
    const stop = new AbortController();
    const timer = setTimeout(() => stop.abort(), kWaitMs);
    return fetch(path, { ...options, signal: stop.signal, cache: 'no-store', credentials: 'same-origin' })
      .finally(() => clearTimeout(timer));
  }
  const json = (r) => (r.ok ? r.json() : Promise.reject(new Error('HTTP ' + r.status)));

  // The hall is asked before the program starts: its seed is the game's.
  const asking = /\/play\/(index\.html)?$/.test(location.pathname) && !Page.watching;
  const ready = !asking ? Promise.resolve() : ask('../api/health').then(json)
    .then((health) => {
      if (!health || health.ok !== true) return null;
      found = true;
      return ask('../api/challenge').then(json).then((c) => {
        if (c && typeof c.token === 'string' && Number.isInteger(c.seed) && c.seed >= 0 && c.seed < 2 ** 32)
          challenge = c;
      });
    })
    .catch(() => {});

  // The program's settings: the address's, with the challenge's seed unless one is given.
  function pageQuery() {
    if (!challenge || query.has('seed')) return location.search;
    const q = new URLSearchParams(location.search);
    q.set('seed', String(challenge.seed));
    return '?' + q.toString();
  }

  // Sends one replay; says how it went.
  function send(name, bytes) {
    const headers = { 'Content-Type': 'application/octet-stream' };
    if (challenge) headers['Floksi-Challenge'] = challenge.token;
    Page.say('Отправляю повтор…');
    return ask('../api/replays', { method: 'POST', headers, body: bytes })
      .then((r) => r.json().catch(() => ({})).then((answer) => {
        if (r.status === 200 || r.status === 202) {
          Page.say('Повтор отправлен в зал славы: ' + (answer.state === 'listed' ? 'он в таблице.' : 'его проверяют.'));
          sent.add(name);
        } else if (r.status === 503) {
          Page.say('Зал славы занят: отправьте повтор позже.');
        } else {
          Page.say('Зал славы не принял повтор' + (answer.error ? ': ' + answer.error : '.'));
        }
      }))
      .catch(() => Page.say('Зал славы не ответил: отправьте повтор позже.'));
  }

  // The replays there were when the page started; one more is a new record's.
  let known = null;
  const sent = new Set();
  function recordsStored() {
    if (!found) return;
    const names = Module.floksiReplays();
    if (known === null) known = new Set();
    for (const name of names)
      if (!known.has(name) && !sent.has(name)) {
        known.add(name);
        send(name, Module.floksiReplay(name));
      }
  }
  function started() {
    if (Module.floksiReplays) known = new Set(Module.floksiReplays());
    if (found) Page.sheets.replayAction('Отправить', (name) => send(name, Module.floksiReplay(name)));
  }

  // ?replay=URL: a replay of this origin to watch (nothing from elsewhere).
  let toWatch = null;
  if (query.has('replay') && !Page.watching) {
    try {
      const url = new URL(query.get('replay'), location.href);
      if (url.origin === location.origin) toWatch = url.href;
      else Page.warn('Повтор не с этого сайта: он не показан.');
    } catch (e) {
      Page.warn('Адрес повтора непонятен: он не показан.');
    }
  }
  function watchAsked() {
    Page.say('Загружаю повтор…');
    return ask(toWatch).then((r) => (r.ok ? r.arrayBuffer() : Promise.reject(new Error('HTTP ' + r.status))))
      .then((buffer) => Page.sheets.watch(new Uint8Array(buffer)))
      .catch((e) => Page.warn('Повтор не загружен: ' + e.message));
  }

  return {
    asking,  // whether the program waits for the hall's answer
    ready,  // the hall's answer (or none) is in
    pageQuery,
    started,
    recordsStored,
    watching: toWatch !== null,  // a replay from an address, instead of a game
    watchAsked,
    found: () => found,
    challenge: () => challenge,
  };
})();
