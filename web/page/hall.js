// SPDX-License-Identifier: GPL-2.0-or-later
// The page served by a hall of fame (at its /play/, where the hall's
// GET /api/health answers {"ok": true}): while the title or the menu shows,
// a fresh challenge of the hall's is kept at hand and its seed handed to the
// game, so that the next round starts from it (the hall chose its pieces,
// and saw the round begin within seconds); each new record's replay is sent
// to the hall at once, with the token of the challenge its round started
// from, and the moment its well filled was told to the hall before (see
// playEnded); and each replay of the list gets a key that sends it. A seed given
// in the address (?seed=) is the player's: then the rounds take no
// challenge. Given ?replay=URL of its own origin (the hall's /replay/ID page
// shows one so), the page fetches that replay and plays it as a replay of
// its own.
//
// The page asks only where a hall would serve it (an address ending in
// /play/): anywhere else there is no hall to ask, and a question answered
// "not found" would be an error on every visit.
Page.hall = (function () {
  'use strict';
  const query = new URLSearchParams(location.search);
  const kWaitMs = 3000;  // a hall that says nothing by then is none
  // A challenge serves a round that starts within kFreshMs of its asking
  // (the hall issued it after that); one older than kRenewMs is replaced
  // while the title or the menu shows, so that a fresh one is at hand
  // whenever a round starts; a failed asking is tried again after kRetryMs.
  // As in the window (hall_client/desktop.h).
  const kFreshMs = 5000;
  const kRenewMs = 3000;
  const kRetryMs = 5000;
  let challenge = null;  // {token, seed, expires}: the one held
  let askedAt = 0;  // when the asking that brought it began (performance.now())
  let failedAt = -Infinity;  // when an asking last failed
  let offered = false;  // its seed is with the game, for the next round
  let roundToken = null;  // the token of the challenge the last round started from
  let found = false;
  let menu = true;  // the title or the menu shows
  let running = false;  // the program has shown its menu: its machine takes a seed
  let asking = null;  // a request for a challenge on its way
  let timer = null;

  function ask(path, options = {}) {
    const stop = new AbortController();
    const timer = setTimeout(() => stop.abort(), kWaitMs);
    return fetch(path, { ...options, signal: stop.signal, cache: 'no-store', credentials: 'same-origin' })
      .finally(() => clearTimeout(timer));
  }
  const json = (r) => (r.ok ? r.json() : Promise.reject(new Error('HTTP ' + r.status)));
  const isChallenge = (c) => c && typeof c.token === 'string' && Number.isInteger(c.seed) &&
      c.seed >= 0 && c.seed < 2 ** 32;
  const fresh = () => challenge !== null && performance.now() - askedAt < kFreshMs;

  // The game holds the seed of the challenge held while that is fresh, and
  // no seed after; a new one is asked for when it is due.
  function tend() {
    clearTimeout(timer);
    timer = null;
    if (!found || query.has('seed')) return;
    const now = performance.now();
    if (running && fresh() !== offered) {
      if (fresh()) Module.ccall('floksi_round_seed', null, ['number'], [challenge.seed]);
      else Module.ccall('floksi_round_seed_clear', null, [], []);
      offered = !offered;
    }
    const due = Math.max(challenge ? askedAt + kRenewMs : 0, failedAt + kRetryMs);
    if (menu && !asking && now >= due) {
      renew();
      return;
    }
    const moments = [];
    if (menu && !asking) moments.push(due);
    if (offered) moments.push(askedAt + kFreshMs);
    if (moments.length) timer = setTimeout(tend, Math.max(0, Math.min(...moments) - now) + 1);
  }
  function renew() {
    const at = performance.now();
    asking = ask('../api/challenge').then(json).then((c) => {
      if (!isChallenge(c)) throw new Error('no challenge');
      challenge = c;
      askedAt = at;
      offered = false;  // the new seed replaces the old one in the game
    }).catch(() => {
      failedAt = performance.now();  // the rounds meanwhile are the game's own
    }).finally(() => {
      asking = null;
      tend();
    });
    return asking;
  }

  // The hall is asked before the program starts: whether it is one, and its first challenge.
  const asked = /\/play\/(index\.html)?$/.test(location.pathname) && !Page.watching;
  const ready = !asked ? Promise.resolve() : ask('../api/health').then(json)
    .then((health) => {
      if (!health || health.ok !== true) return null;
      found = true;
      return query.has('seed') ? null : renew();
    })
    .catch(() => {});

  // The screen in front. A round that has just begun took the seed the game
  // held (its start cleared it), if there was one: its replay goes with that
  // challenge's token. Looked at once the program has handed the browser its
  // turn: the news comes from inside the program, which is not called into then.
  function screen(name) {
    queueMicrotask(() => screenShown(name));
  }
  let shown = null;  // the screen in front, by its name
  function screenShown(name) {
    shown = name;
    if (name === 'round') {
      // Called straight, not by ccall: while the program sleeps, ccall takes
      // it for a call that went to sleep and gives a promise, not the answer.
      const taken = running && offered && Module._floksi_round_seed_waiting() === 0;
      roundToken = taken ? challenge.token : null;
      if (taken) challenge = null;
      offered = false;
    }
    if (name === 'menu') running = true;  // the machine is up: a seed handed in now stays
    menu = name === 'title' || name === 'menu';
    tend();
  }

  // The well of the round is full. A round that took a challenge tells the
  // hall so now, with its bytes as they stood (whose SHA-256 is the
  // verifier's digest of the round): the hall then takes the round's end
  // from this moment, not from the replay's arrival, and the time the player
  // takes over the record's name does not count against the round. Nothing
  // waits for it; one that does not arrive leaves the arrival's rule.
  let marks = 0;  // marks of a round's end the hall took
  function playEnded(bytes) {
    if (!found || !roundToken || !bytes.length) return;
    const headers = { 'Content-Type': 'application/octet-stream', 'Floksi-Challenge': roundToken };
    ask('../api/challenge/end', { method: 'POST', headers, body: bytes })
      .then((r) => { if (r.status === 204) marks += 1; })
      .catch(() => {});
  }

  // Sends one replay; says how it went, and follows it to the hall's verdict.
  // One that finds no network waits, kept in the browser, until there is one.
  function send(name, bytes, token = null) {
    const headers = { 'Content-Type': 'application/octet-stream' };
    if (token) headers['Floksi-Challenge'] = token;
    if (navigator.onLine === false) return keep(name, token);
    Page.say('Отправляю повтор…');
    return ask('../api/replays', { method: 'POST', headers, body: bytes })
      .then((r) => r.json().catch(() => ({})).then((answer) => {
        if (r.status === 200 || r.status === 202) {
          sent.add(name);
          kept(name, false);
          if (answer.state === 'queued' || answer.state === 'verifying') {
            Page.say('Повтор отправлен в зал славы: его проверяют.');
            if (typeof answer.id === 'string') follow(answer.id, performance.now());
          } else {
            tell(answer);
          }
        } else if (r.status === 503) {
          Page.say('Зал славы занят: отправьте повтор позже.');
        } else {
          Page.say('Зал славы не принял повтор' + (answer.error ? ': ' + answer.error : '.'));
        }
      }))
      .catch(() => keep(name, token));
  }

  // The replays that found no network, by name (and their rounds' tokens),
  // in the browser's storage: sent on their own once it is back.
  const kPending = 'floksi-hall-pending';
  function pending() {
    try {
      const list = JSON.parse(localStorage.getItem(kPending) || '[]');
      return Array.isArray(list) ? list.filter((p) => p && typeof p.name === 'string') : [];
    } catch (e) {
      return [];
    }
  }
  function kept(name, keepIt, token = null) {
    const list = pending().filter((p) => p.name !== name);
    if (keepIt) list.push({ name, token });
    try {
      localStorage.setItem(kPending, JSON.stringify(list));
    } catch (e) {
      // no storage: it waits in this page only
    }
  }
  function keep(name, token) {
    kept(name, true, token);
    Page.say('Нет связи с залом славы: повтор уйдёт туда сам, как только она появится.');
  }
  function sendPending() {
    if (!found || !Module.floksiReplays) return;
    const here = new Set(Module.floksiReplays());
    for (const p of pending()) {
      if (here.has(p.name)) send(p.name, Module.floksiReplay(p.name), p.token);
      else kept(p.name, false);
    }
  }
  window.addEventListener('online', sendPending);

  // The hall's verdict, asked for until it comes (a few minutes at most),
  // then said: listed, with its place and the entry's page; held or
  // refused, with the reason; a verified round, with why it is not witnessed.
  const kFollowEveryMs = 1500;
  const kFollowForMs = 5 * 60 * 1000;
  function follow(id, since) {
    setTimeout(() => {
      ask('../api/replays/' + id).then(json).then((entry) => {
        if (entry.state !== 'queued' && entry.state !== 'verifying') return tell(entry);
        if (performance.now() - since < kFollowForMs) follow(id, since);
        else Page.say('Повтор отправлен в зал славы: его всё ещё проверяют.');
        return null;
      }).catch(() => {
        if (performance.now() - since < kFollowForMs) follow(id, since);
      });
    }, kFollowEveryMs);
  }
  function tell(entry) {
    const trust = entry.trust === 'witnessed'
      ? 'засвидетельствован (зал выбрал его фигуры и видел, как шло время)'
      : 'проверен, но не засвидетельствован' + (entry.witness_reason ? ': ' + entry.witness_reason : '');
    if (entry.state === 'listed') {
      const where = entry.place ? `в таблице зала славы, ${entry.place}-е место` : 'в зале славы';
      sayWithEntry(`Повтор ${where}; ${trust}.`, entry.id);
    } else if (entry.state === 'held') {
      sayWithEntry(`Повтор ждёт модератора зала славы: ${entry.reason || 'так решили его правила'}.`, entry.id);
    } else if (entry.state === 'copy') {
      sayWithEntry('Этот раунд уже есть в зале славы.', entry.entry);
    } else {
      Page.say('Зал славы отверг повтор' + (entry.reason ? ': ' + entry.reason : '.'));
    }
  }
  function sayWithEntry(text, id) {
    Page.say(text + ' ');
    if (typeof id !== 'string' || !/^[0-9a-f]{64}$/.test(id)) return;
    const link = document.createElement('a');
    link.href = '../replay/' + id;
    link.textContent = 'Запись в зале';
    document.getElementById('status').appendChild(link);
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
        send(name, Module.floksiReplay(name), roundToken);
      }
  }
  function started() {
    if (Module.floksiReplays) known = new Set(Module.floksiReplays());
    if (found) Page.sheets.replayAction('Отправить', (name) => send(name, Module.floksiReplay(name)));
    if (navigator.onLine !== false) sendPending();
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
    asking: asked,  // whether the program waits for the hall's answer
    ready,  // the hall's answer (or none) is in
    started,
    screen,
    recordsStored,
    playEnded,
    marks: () => marks,  // how many marks of a round's end the hall took
    watching: toWatch !== null,  // a replay from an address, instead of a game
    watchAsked,
    found: () => found,
    challenge: () => challenge,  // the one held now
    roundToken: () => roundToken,  // the token of the one the last round took
    shown: () => shown,  // the screen in front, as the hall's part last heard it
  };
})();
