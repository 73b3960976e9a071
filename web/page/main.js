// SPDX-License-Identifier: GPL-2.0-or-later
// The page around the game, last of its parts: the Module object that
// floksi.js (the game and its host) finds, whose on* functions it calls,
// each handing the news to the parts before this one; the end of the program,
// and what is left (the replay's help, the trace, the service worker).
var Module = (function () {
  'use strict';
  const canvas = document.getElementById('screen');
  const ended = document.getElementById('ended');
  document.getElementById('watching').hidden = !Page.watching;

  // ?trace=1 keeps the moments of keys and pictures, for the benchmark.
  if (Page.trace) {
    window.floksiTrace = { keys: [], pictures: [], frames: [] };
    document.addEventListener('keydown', (e) => window.floksiTrace.keys.push(e.timeStamp), true);
  }
  // The picture and the frame that shows it; the frame is asked for only
  // now, so that the benchmark's watching does not make frames of its own.
  function tracePicture() {
    const t = window.floksiTrace;
    t.pictures.push(performance.now());
    if (t.framePending) return;
    t.framePending = true;
    requestAnimationFrame(() => {
      t.framePending = false;
      t.frames.push(performance.now());
    });
  }

  // Installable, and playable with no network after the first visit (sw.js).
  if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});

  const restart = () => (Page.watching ? location.assign(location.pathname) : location.reload());
  Page.button('restart', restart);
  Page.button('forget', () => Module.floksiReplaceRecords(null, () => location.reload()));

  canvas.addEventListener('contextmenu', (e) => e.preventDefault());

  return {
    canvas: canvas,
    pictures: 0,  // how many pictures were shown
    recordsStored: 0,  // how many times the records went to the browser's storage
    exitCode: null,
    print: (text) => console.log(text),
    printErr: (text) => {
      console.warn(text);
      Page.warn(text);
    },
    onPicture: () => {
      Module.pictures += 1;
      if (Page.trace) tracePicture();
    },
    onToggleFullscreen: Page.fit.toggleFullscreen,
    onRecordsStored: () => {
      Module.recordsStored += 1;
      Page.say('Рекорды сохранены в браузере.');
      Page.sheets.showReplays();
      Page.hall.recordsStored();
    },
    onRuntimeInitialized: () => {
      Page.fit.started();
      Page.sheets.showReplays();
      Page.hall.started();
      if (Page.hall.watching) Page.hall.watchAsked();
    },
    // A replay from an address is fetched first: no game meanwhile.
    noInitialRun: Page.hall.watching,
    // Whether the page is a hall's, and its first challenge, are asked for
    // before the program starts.
    preRun: Page.hall.asking ? [() => {
      addRunDependency('floksi-hall');
      Page.hall.ready.then(() => removeRunDependency('floksi-hall'));
    }] : [],
    onScreen: (name) => {
      Page.hall.screen(name);
      Page.typing.screen(name);
      Page.touchKeys.show(name);
    },
    onPlayEnds: (bytes) => Page.hall.playEnded(bytes),
    onHeldKeyPace: Page.touchKeys.pace,
    onWatched: Page.touchKeys.watched,
    onStorageProblem: Page.warn,
    onEnded: (code, farewell) => {
      Module.exitCode = code;
      document.getElementById('ended-text').textContent = Page.watching
          ? (code === 0 ? 'Повтор окончен.' : 'Повтор остановлен (код ' + code + ').')
          : (code === 0 ? 'Программа завершена.' : 'Программа завершена с ошибкой (код ' + code + ').');
      if (Page.watching) document.getElementById('restart').textContent = 'Играть';
      document.getElementById('ended-farewell').textContent = farewell;
      document.getElementById('ended-farewell').hidden = !farewell;
      // Exit code 1 is a record file the game cannot use.
      document.getElementById('forget').hidden = code !== 1;
      ended.hidden = false;
      Page.touchKeys.ended(restart);
      if (!Page.touch) document.getElementById('restart').focus();
    },
  };
})();
