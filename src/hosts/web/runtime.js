// SPDX-License-Identifier: GPL-2.0-or-later
// The browser host's JavaScript half, built into floksi.js ahead of the
// program (--pre-js), so that it shares the runtime's FS and IDBFS. It does
// what C++ cannot: the page's turns, the canvas, WebAudio, the storage of the
// record file. The page's own script (web/page/, made into page.js) sets up
// Module before it and hears from it through the Module.on* callbacks, each
// looked for before it is called.

// ---- the page's turns ----
(function () {
  // A turn of the page ends with a message of our own, never inside a timer:
  // a timer set from a timer's callback is held back to 4 ms after a few in
  // a row, and a game that waits a millisecond at a time would crawl.
  const channel = new MessageChannel();
  const due = [];
  channel.port1.onmessage = () => {
    const resolve = due.shift();
    if (resolve) resolve();
  };
  function resume(resolve) {
    due.push(resolve);
    channel.port2.postMessage(0);
  }

  let wake = null;  // ends the rest that waits for an input
  Module.floksiWait = (ms, wakeOnInput) =>
    new Promise((resolve) => {
      if (!(ms > 0)) {
        resume(resolve);
        return;
      }
      let done = false;
      let timer = 0;
      const finish = (byInput) => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        if (wake === finish) wake = null;
        // An input goes on at once, in the input's own turn, once its
        // handler has returned: waiting for a message of ours could wait
        // for the browser to draw a frame first.
        if (byInput) queueMicrotask(resolve);
        else resume(resolve);
      };
      timer = setTimeout(() => finish(false), Math.ceil(ms));
      if (wakeOnInput) wake = finish;
    });
  Module.floksiInput = () => {
    if (wake) wake(true);
  };
})();

// ---- the picture, and news for the page ----
(function () {
  // The picture as the game drew it (320x200, or 640x200 in the text mode):
  // where the program keeps it, read only when asked (the browser test
  // compares it with floksi-script's shots).
  let picture = null;
  Module.floksiPutPicture = (at, width, height) => {
    picture = { at, width, height };
    if (Module.onPicture) Module.onPicture(width, height);
  };
  Module.floksiPicture = () => picture &&
    { width: picture.width, height: picture.height,
      rgba: HEAPU8.slice(picture.at, picture.at + picture.width * picture.height * 4) };
  // The picture blown up by the host at the device's own pixels: the canvas
  // is as large, and what changed is copied into it 1:1.
  let context = null;
  Module.floksiPutDisplay = (at, width, height, x, y, w, h) => {
    const canvas = Module.canvas;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      context = null;
    }
    if (!context) context = canvas.getContext('2d', { alpha: false });
    // A view of the program's memory, not a copy: it is drawn at once.
    const pixels = new Uint8ClampedArray(HEAPU8.buffer, at, width * height * 4);
    context.putImageData(new ImageData(pixels, width, height), 0, 0, x, y, w, h);
  };
  Module.floksiToggleFullscreen = () => {
    if (Module.onToggleFullscreen) Module.onToggleFullscreen();
  };
  Module.floksiEnded = (code, farewell) => {
    if (Module.onEnded) Module.onEnded(code, farewell);
  };
  // The screen in front, by the host's name of it (host_web.cpp), first as
  // the program starts and then at each change.
  Module.floksiScreen = (name) => {
    Module.floksiScreenForPads(name);
    if (Module.onScreen) Module.onScreen(name);
  };
  // A round's well is full: the round's bytes as they stood then, copied
  // now (the program goes on), for the page's hall to send.
  Module.floksiPlayEnds = () => {
    if (!Module.onPlayEnds) return;
    const at = Module._floksi_round_end();
    Module.onPlayEnds(HEAPU8.slice(at, at + Module._floksi_round_end_size()));
  };
  // The address the program reads its settings from (?seed=...): the
  // page's own, or what the page made of it.
  Module.floksiQuery = () => (Module.pageQuery ? Module.pageQuery() : location.search);
  // Left in a replay: the page starts again and plays fast to that moment.
  Module.floksiWatchFrom = (ms) => location.replace(location.pathname + '?watch=1&at=' + Math.floor(ms));
  // A replay watched: its moment in whole seconds, its speed in quarters
  // (1: a quarter, 32: eight times) and whether it is paused, at each change.
  Module.floksiWatched = (seconds, quarters, paused) => {
    if (Module.onWatched) Module.onWatched(seconds, quarters, !!paused);
  };
  // The pace of a key held on the page (the desktop's held pad cross), from the host.
  Module.floksiHeldKeyPace = (delayMs, everyMs) => {
    if (Module.onHeldKeyPace) Module.onHeldKeyPace(delayMs, everyMs);
  };
  // The program has ended: its stack stays unwound for good.
  Module.floksiStay = () => new Promise(() => {});
})();

// ---- the speaker ----
(function () {
  // The speaker's changes are played on WebAudio's own clock: each at the
  // moment it happened in the program plus a small constant delay, so that
  // a note lasts what the program waited, whatever the page's timers did.
  const kLatencyS = 0.04;
  const kVolume = 0.12;
  let wanted = true;
  let audio = null;
  let on = false;
  let hz = 0;
  let lastMs = 0;
  let scheduled = 0;  // changes handed to WebAudio, for the browser test
  // A running context plays silence for ever, and keeps the browser's audio
  // thread (on a phone, the sound hardware) awake: a second after the
  // speaker falls silent it is suspended, and it is woken for the next sound.
  const kRestMs = 1000;
  let restTimer = 0;
  let resting = false;
  let waking = false;
  // What the program played while the context was waking, with its times:
  // played once it runs, in the same rhythm, so that no note is lost or cut.
  let pending = [];

  // Called at each off, hundreds of times in a tune: one timer at a time
  // looks whether the silence has lasted.
  function rest(a) {
    if (restTimer) return;
    const look = () => {
      restTimer = 0;
      if (on || audio !== a || a.context.state !== 'running') return;
      const quietFrom = Math.max(a.last, a.beepsEnd);
      const left = (quietFrom - a.context.currentTime) * 1000 + kRestMs;
      if (left > 1) {
        restTimer = setTimeout(look, left);
        return;
      }
      resting = true;
      a.context.suspend().catch(() => {});
    };
    restTimer = setTimeout(look, kRestMs);
  }

  // Keeps a change for the moment the resting context runs again, and wakes it.
  function keep(a, change) {
    // At rest the speaker is off: an off before anything else changes nothing.
    if (!pending.length && change[0] === 'speaker' && !change[2]) return;
    if (pending.length < 4096) pending.push(change);
    if (waking) return;
    waking = true;
    a.context.resume().then(() => {
      resting = false;
      waking = false;
      // Its clock stood still while it rested: the delay is set anew, from
      // the first change kept.
      a.base = null;
      const kept = pending;
      pending = [];
      // (no destructuring here: the toolchain's minifier breaks it in a for-of)
      for (const c of kept) {
        if (c[0] === 'speaker') schedule(c[1], c[2], c[3]);
        else Module.floksiBeep(c[1], c[2], c[3]);
      }
      if (!on) rest(a);
    }, () => {
      waking = false;
    });
  }

  function schedule(tMs, speakerOn, pitch) {
    const a = audio;
    if (!a) return;
    if (resting) {
      keep(a, ['speaker', tMs, speakerOn, pitch]);
      return;
    }
    if (a.context.state !== 'running') return;
    const now = a.context.currentTime;
    let when = a.base === null ? -1 : a.base + tMs / 1000;
    // The two clocks drift apart, and a page in the background falls
    // behind: the delay is then set anew from now.
    if (when < now || when > now + 3 * kLatencyS) {
      a.base = now + kLatencyS - tMs / 1000;
      when = now + kLatencyS;
    }
    if (when < a.last) when = a.last;
    if (speakerOn) {
      a.oscillator.frequency.setValueAtTime(pitch, when);
      a.gain.gain.setValueAtTime(kVolume, when);
      a.onAt = when;
    } else {
      // A tone switched off microseconds after it came is still a click on
      // a real speaker: it sounds for two samples at least.
      if (a.onAt >= 0) when = Math.max(when, a.onAt + 2 / a.context.sampleRate);
      a.gain.gain.setValueAtTime(0, when);
      a.onAt = -1;
      rest(a);
    }
    a.last = when;
    ++scheduled;
  }

  // Browsers let a page sound only after the player has pressed something.
  function start() {
    if (audio || !wanted) return;
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return;
    try {
      const context = new Context({ latencyHint: 'interactive' });
      const oscillator = context.createOscillator();
      oscillator.type = 'square';
      const gain = context.createGain();
      gain.gain.value = 0;
      // A small speaker: no deep bass, no bright top.
      const high = context.createBiquadFilter();
      high.type = 'highpass';
      high.frequency.value = 120;
      const low = context.createBiquadFilter();
      low.type = 'lowpass';
      low.frequency.value = 4300;
      oscillator.connect(gain);
      gain.connect(high);
      high.connect(low);
      low.connect(context.destination);
      oscillator.start();
      audio = { context, oscillator, gain, high, base: null, last: 0, onAt: -1, beepsEnd: 0 };
      context.resume().then(() => {
        if (on) schedule(lastMs, true, hz);
        else if (audio) rest(audio);  // a key pressed in a silence: rest until a sound
      });
    } catch (e) {
      audio = null;
    }
  }
  for (const type of ['keydown', 'pointerdown']) document.addEventListener(type, start, true);

  Module.floksiSoundWanted = (yes) => {
    wanted = yes;
  };
  Module.floksiSound = () => ({ state: audio ? audio.context.state : 'none', scheduled });
  // The BIOS's beep for a full keyboard buffer: a voice of its own beside
  // the speaker's, as the BIOS toggles the speaker by itself.
  Module.floksiBeep = (tMs, pitch, lengthMs) => {
    const a = audio;
    if (!a) return;
    if (resting) {
      keep(a, ['beep', tMs, pitch, lengthMs]);
      return;
    }
    if (a.context.state !== 'running') return;
    const now = a.context.currentTime;
    if (a.base === null) a.base = now + kLatencyS - tMs / 1000;
    let when = a.base + tMs / 1000;
    if (when < now) when = now;
    const beep = a.context.createOscillator();
    beep.type = 'square';
    beep.frequency.value = pitch;
    const level = a.context.createGain();
    level.gain.value = kVolume;
    beep.connect(level);
    level.connect(a.high);
    beep.start(when);
    beep.stop(when + lengthMs / 1000);
    ++scheduled;
    a.beepsEnd = Math.max(a.beepsEnd, when + lengthMs / 1000);
    if (!on) rest(a);
  };
  Module.floksiSpeaker = (tMs, speakerOn, pitch) => {
    on = !!speakerOn;
    hz = pitch;
    lastMs = tMs;
    schedule(tMs, on, pitch);
  };
})();

// ---- the record file ----
(function () {
  // The game reads and writes "cgaflk.hit" in its current directory with
  // plain file calls. That directory is kept in the browser's IndexedDB
  // (IDBFS): read before the program starts, written back after each save.
  // A save ends with the rename of a new file over the old one, so a rename
  // there is our sign that new tables are in place.
  const kDir = '/floksi';
  const kPath = kDir + '/cgaflk.hit';
  const kNoStorage = 'Браузер не даёт хранилища: рекорды продержатся, пока открыта страница.';
  let kept = false;  // the directory lives in IndexedDB
  let syncing = false;
  let again = false;

  function problem(text) {
    if (Module.onStorageProblem) Module.onStorageProblem(text);
  }

  // Callbacks for the next write-back to end.
  let waiting = [];
  function persist(done) {
    if (done) waiting.push(done);
    if (!kept) {
      const callbacks = waiting;
      waiting = [];
      for (const callback of callbacks) callback(null);
      return;
    }
    if (syncing) {
      again = true;  // what changed meanwhile goes in the next one
      return;
    }
    syncing = true;
    const callbacks = waiting;
    waiting = [];
    FS.syncfs(false, (error) => {
      syncing = false;
      if (error) problem('Рекорды не удалось сохранить в браузере: ' + error);
      else if (Module.onRecordsStored) Module.onRecordsStored();
      for (const callback of callbacks) callback(error || null);
      if (again) {
        again = false;
        persist();
      }
    });
  }

  Module.preRun = [].concat(Module.preRun || [], () => {
    FS.mkdir(kDir);
    try {
      FS.mount(IDBFS, {}, kDir);
      kept = true;
    } catch (e) {
      problem(kNoStorage);
    }
    FS.chdir(kDir);
    const rename = FS.rename;
    FS.rename = (from, to) => {
      rename(from, to);
      const where = to.startsWith('/') ? to : FS.cwd() + '/' + to;
      if (where.startsWith(kDir + '/')) persist();
    };
    if (!kept) return;
    addRunDependency('floksi-records');
    FS.syncfs(true, (error) => {
      if (error) {
        kept = false;
        problem(kNoStorage);
      }
      removeRunDependency('floksi-records');
    });
  });

  // The replays the game kept beside the tables (cgaflk.replays/), newest first.
  const kReplays = kDir + '/cgaflk.replays';
  Module.floksiReplays = () => {
    try {
      return FS.readdir(kReplays).filter((n) => /^\d{4}-\d\d-\d\d_.*\.replay$/.test(n)).sort().reverse();
    } catch (e) {
      return [];
    }
  };
  Module.floksiReplay = (name) => FS.readFile(kReplays + '/' + name);
  // Puts a replay where the game, started again with ?watch=1, shows it from.
  Module.floksiPutWatched = (bytes, done) => {
    FS.writeFile(kDir + '/.watch.replay', bytes);
    persist(done);
  };

  // The file as it stands, or null while the game has saved none.
  Module.floksiRecords = () => {
    try {
      return FS.readFile(kPath);
    } catch (e) {
      return null;
    }
  };
  // Puts a file in place of the tables (null: takes them away); the game
  // reads it when it starts again.
  Module.floksiReplaceRecords = (bytes, done) => {
    try {
      if (bytes) FS.writeFile(kPath, bytes);
      else FS.unlink(kPath);
    } catch (e) {
      // no file to take away
    }
    persist(done);
  };
})();

// ---- game pads ----
(function () {
  // The Gamepad API tells of no button as it is pressed: while a pad is
  // connected, its buttons and left stick are looked at once a frame, and
  // what changed goes to the game (host_web/gamepad.cpp). No pad, no frames.
  const was = new Map();  // pad index: the buttons pressed at the last look
  let looking = false;

  function look() {
    const pads = Array.from((navigator.getGamepads && navigator.getGamepads()) || []).filter((p) => p);
    if (!pads.length || !runtimeInitialized) {
      looking = pads.length > 0;
      if (looking) requestAnimationFrame(look);
      return;
    }
    const now = performance.now();
    for (const pad of pads) {
      const before = was.get(pad.index) || [];
      const pressed = pad.buttons.map((b) => b.pressed);
      pressed.forEach((down, i) => {
        if (down !== !!before[i]) Module.ccall('floksi_pad_button', null, ['number', 'number', 'number'], [i, down ? 1 : 0, now]);
      });
      was.set(pad.index, pressed);
      if (pad.axes.length >= 2)
        Module.ccall('floksi_pad_stick', null, ['number', 'number', 'number'], [pad.axes[0], pad.axes[1], now]);
    }
    Module.ccall('floksi_pad_tick', null, ['number'], [now]);
    requestAnimationFrame(look);
  }

  // For as long as a page listens for game pads, Chromium polls its pads
  // 60 times a second, some 1-2 % of a core. A round begun with no pad is
  // played at the keyboard: the page does not listen during it, and a pad
  // taken up meanwhile is seen from the next screen on (the boss's, the
  // name's, the menu). Once a pad has been seen, the page always listens.
  let listening = false;
  let seen = false;
  function connected() {
    seen = true;
    if (looking) return;
    looking = true;
    requestAnimationFrame(look);
  }
  function listen(yes) {
    if (yes === listening) return;
    listening = yes;
    if (yes) window.addEventListener('gamepadconnected', connected);
    else window.removeEventListener('gamepadconnected', connected);
  }
  Module.floksiScreenForPads = (screen) => listen(seen || screen !== 'round');
  Module.floksiListensForPads = () => listening;
  listen(true);
})();
