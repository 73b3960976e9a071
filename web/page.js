// SPDX-License-Identifier: GPL-2.0-or-later
// The page around the game: the picture's size, fullscreen, the record
// file's buttons, messages. The game itself and its host are floksi.js; it
// finds this Module object and calls the on* functions below.
'use strict';

var Module = (function () {
  const frame = document.getElementById('frame');
  const canvas = document.getElementById('screen');
  const controls = document.getElementById('controls');
  const status = document.getElementById('status');
  const message = document.getElementById('message');
  const ended = document.getElementById('ended');
  const fileInput = document.getElementById('file');
  const replayInput = document.getElementById('replay-file');
  const kRecordBytes = 760;
  const watching = new URLSearchParams(location.search).get('watch') === '1';
  document.getElementById('watching').hidden = !watching;

  // ?trace=1 keeps the moments of keys and pictures, for the benchmark.
  const trace = new URLSearchParams(location.search).get('trace') === '1';
  if (trace) {
    window.floksiTrace = { keys: [], pictures: [], frames: [] };
    document.addEventListener('keydown', (e) => window.floksiTrace.keys.push(e.timeStamp), true);
  }

  // A touch screen (or ?touch=1) gets keys on the screen, for the screen in front.
  const touch = new URLSearchParams(location.search).get('touch') === '1' ||
                (window.matchMedia && window.matchMedia('(pointer: coarse)').matches);
  if (touch) document.body.classList.add('touch');
  const touchKeys = document.getElementById('touch');
  touchKeys.hidden = !touch;

  // The picture is 4:3 (each of the 320x200 pixels 5:6, as on a monitor of
  // the day), as large as fits at a whole number of screen pixels per
  // picture pixel across; on a touch screen as large as fits at all (the
  // width of a portrait phone, the height of a landscape one), drawn at a
  // whole scale and made smaller by the browser, so that its rows stay even.
  const big = touch ? document.createElement('canvas') : null;
  if (big) {
    big.id = 'big';
    big.setAttribute('aria-label', 'Экран игры');
    frame.insertBefore(big, canvas);
  }
  function showBig() {
    const c = big.getContext('2d');
    c.imageSmoothingEnabled = false;
    c.drawImage(canvas, 0, 0, big.width, big.height);
  }
  function fitTouch() {
    const ratio = window.devicePixelRatio || 1;
    const portrait = window.innerHeight >= window.innerWidth;
    const room = portrait ? window.innerWidth : Math.min(window.innerHeight * 4 / 3,
                                                        window.innerWidth - touchKeys.offsetWidth);
    const width = Math.floor(room), height = Math.floor(room * 3 / 4);
    big.style.width = width + 'px';
    big.style.height = height + 'px';
    const k = Math.max(1, Math.ceil((width * ratio) / 320));
    if (big.width !== 320 * k) {
      big.width = 320 * k;
      big.height = 240 * k;
      showBig();
    }
  }
  function fit() {
    if (touch) return fitTouch();
    const full = document.fullscreenElement === frame;
    const ratio = window.devicePixelRatio || 1;
    const width = full ? frame.clientWidth : document.documentElement.clientWidth - 16;
    const height = full ? frame.clientHeight : window.innerHeight - controls.offsetHeight - 32;
    const scale = Math.max(1, Math.floor(Math.min((width * ratio) / 320, (height * ratio) / 240)));
    canvas.style.width = (320 * scale) / ratio + 'px';
    canvas.style.height = (240 * scale) / ratio + 'px';
  }
  window.addEventListener('resize', fit);
  document.addEventListener('fullscreenchange', () => {
    fit();
    if (!document.fullscreenElement && navigator.keyboard && navigator.keyboard.unlock)
      navigator.keyboard.unlock();
  });
  fit();

  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen();
      return;
    }
    if (!frame.requestFullscreen) return;
    frame.requestFullscreen().then(
      () => {
        // In fullscreen Esc is the game's (the boss screen); holding it leaves.
        if (navigator.keyboard && navigator.keyboard.lock) navigator.keyboard.lock().catch(() => {});
      },
      () => {});
  }

  function say(text) {
    status.textContent = text;
  }

  function warn(text) {
    message.hidden = false;
    message.textContent += (message.textContent ? '\n' : '') + text;
  }

  // A button clicked keeps no focus: Space and Enter are the game's.
  function button(id, action) {
    const b = document.getElementById(id);
    b.addEventListener('click', () => {
      b.blur();
      action();
    });
    return b;
  }

  button('fullscreen', toggleFullscreen);

  // Installable, and playable with no network after the first visit (sw.js).
  if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});

  // Keys come as key events; but an on-screen keyboard, an input method or a
  // phone's keyboard sends text instead, which only a text field receives.
  // So a hidden one keeps the focus, and what it is given goes to the game
  // as typed characters. Keys the game takes as key events are kept from it
  // (their key events are handled and held back), so nothing comes twice.
  const typing = document.getElementById('typing');
  // On a touch screen the field would bring up the phone's keyboard: only
  // while a name is typed.
  let screenInFront = 0;
  const keepTyping = () => {
    if (touch && screenInFront !== 4) {
      if (document.activeElement === typing) typing.blur();
      return;
    }
    if (!ended.hidden || document.activeElement === typing) return;  // once ended, the buttons have it
    typing.focus({ preventScroll: true });
  };
  const text = (t) => Module.ccall && Module.ccall('floksi_text', null, ['string'], [t]);
  const keyByte = (c, s) => Module.ccall && Module.ccall('floksi_key_byte', null, ['number', 'number'], [c, s]);
  typing.addEventListener('beforeinput', (e) => {
    if (e.isComposing || e.inputType === 'insertCompositionText') return;  // taken whole at its end
    if (e.inputType === 'insertText' || e.inputType === 'insertReplacementText') {
      if (e.data) text(e.data);
    } else if (e.inputType === 'deleteContentBackward') {
      keyByte(8, 14);
    } else if (e.inputType === 'insertLineBreak' || e.inputType === 'insertParagraph') {
      keyByte(13, 28);
    }
    e.preventDefault();
  });
  typing.addEventListener('compositionend', (e) => {
    if (e.data) text(e.data);
    typing.value = '';
  });
  typing.addEventListener('input', () => { if (!typing.value.length) return; typing.value = ''; });
  typing.addEventListener('blur', () => setTimeout(keepTyping, 0));
  document.addEventListener('pointerdown', () => setTimeout(keepTyping, 0), true);
  // A phone brings up its keyboard only for a focus given within the tap
  // itself (the click, after the press has moved the focus away).
  document.addEventListener('click', () => {
    if (touch && screenInFront === 4) keepTyping();
  }, true);
  keepTyping();

  button('download', () => {
    const bytes = Module.floksiRecords && Module.floksiRecords();
    if (!bytes) {
      say('Рекордов ещё нет: файл появится после первого рекорда.');
      return;
    }
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    link.download = 'cgaflk.hit';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  });

  button('load', () => fileInput.click());
  fileInput.addEventListener('change', () => {
    const file = fileInput.files[0];
    fileInput.value = '';
    if (!file) return;
    file.arrayBuffer().then((buffer) => {
      // The game reads the first 760 bytes; a shorter file would stop it.
      if (buffer.byteLength < kRecordBytes) {
        say('');
        warn('В файле ' + file.name + ' ' + buffer.byteLength + ' байт, а в файле рекордов их ' +
             kRecordBytes + '. Файл не загружен.');
        return;
      }
      say('Загружаю рекорды…');
      // The game reads its tables when it starts: it starts again with these.
      Module.floksiReplaceRecords(new Uint8Array(buffer), () => location.reload());
    });
  });

  // Replays: the game keeps one beside the tables for each new record. One
  // is watched by starting the page again with it in the storage.
  function watch(bytes) {
    say('Готовлю повтор…');
    Module.floksiPutWatched(bytes, () => location.assign(location.pathname + '?watch=1'));
  }
  function download(name, bytes) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }
  function showReplays() {
    const names = Module.floksiReplays ? Module.floksiReplays() : [];
    const list = document.getElementById('replay-list');
    list.textContent = '';
    for (const name of names) {
      const item = document.createElement('li');
      const label = document.createElement('span');
      label.textContent = name.replace(/\.replay$/, '').replace(/_/g, ' ') + ' ';
      item.appendChild(label);
      for (const [text, action] of [['Смотреть', () => watch(Module.floksiReplay(name))],
                                    ['Скачать', () => download(name, Module.floksiReplay(name))]]) {
        const b = document.createElement('button');
        b.type = 'button';
        b.textContent = text;
        b.addEventListener('click', () => {
          b.blur();
          action();
        });
        item.appendChild(b);
      }
      list.appendChild(item);
    }
    document.getElementById('replays').hidden = names.length === 0;
  }

  // The keys on a touch screen, for each of the game's screens (host.h's
  // numbers): a label, the key's character and scan code, and whether it
  // repeats while held, as a held key does (at the BIOS's pace).
  const kScreenKeys = [
    /* title */ [['Дальше', 32, 57, false, true]],
    /* menu */ [['F1 На скорость', 0, 59, false, true], ['F2 На счёт', 0, 60, false, true],
                ['↑', 0, 72, true], ['↓', 0, 80, true], ['←', 0, 75, true], ['→', 0, 77, true],
                ['F3 Правила', 0, 61], ['F9 Звук', 0, 67], ['Esc Начальник', 27, 1, false, true]],
    /* instructions */ [['Назад', 32, 57, false, true]],
    /* round */ [['←', 0, 71, true], ['Повернуть', 0, 72, true], ['→', 0, 73, true],
                 ['Отразить', 0, 59], ['Сбросить', 32, 57, false, true], ['Обмен', 0, 60],
                 ['Подсказка', 0, 68], ['Esc', 27, 1]],
    /* name */ [['Готово', 13, 28, false, true]],
    /* boss */ [['Enter Назад', 13, 28, false, true], ['Esc Выход', 27, 1, false, true]],
  ];
  // While a replay is watched the keys steer it, whatever screen it shows.
  const kWatchKeys = [['Пауза', 32, 57, false, true], ['− Медленнее', 45, 74], ['+ Быстрее', 43, 78],
                      ['← 10 с', 0, 75], ['10 с →', 0, 77], ['Esc Конец', 27, 1, false, true]];
  // The records' and replays' buttons have no room beside the touch keys:
  // from the menu, a key of its own shows them instead of the keys, above
  // the picture, and another brings the keys back.
  const kMenuScreen = 1;
  function showSheet(open) {
    document.body.classList.toggle('sheet', open);
    if (!open) document.querySelector('main').scrollTop = 0;
  }
  const sheetKey = document.createElement('button');
  sheetKey.type = 'button';
  sheetKey.className = 'wide';
  sheetKey.textContent = 'Рекорды и повторы';
  sheetKey.addEventListener('click', () => showSheet(true));
  button('sheet-close', () => showSheet(false));

  let repeatTimer = null;
  function stopRepeat() {
    clearTimeout(repeatTimer);
    clearInterval(repeatTimer);
    repeatTimer = null;
  }
  function showTouchKeys(screen) {
    screenInFront = screen;
    if (!touch) return;
    keepTyping();
    stopRepeat();
    touchKeys.textContent = '';
    for (const [label, character, scan, repeats, wide] of (watching ? kWatchKeys : kScreenKeys[screen]) || []) {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = label;
      if (wide) b.className = 'wide';
      b.addEventListener('pointerdown', (e) => {
        e.preventDefault();
        stopRepeat();
        keyByte(character, scan);
        if (repeats) {
          repeatTimer = setTimeout(() => {
            repeatTimer = setInterval(() => keyByte(character, scan), 92);
          }, 500);
        }
      });
      for (const end of ['pointerup', 'pointercancel', 'pointerleave']) b.addEventListener(end, stopRepeat);
      b.addEventListener('contextmenu', (e) => e.preventDefault());
      touchKeys.appendChild(b);
    }
    if (screen === kMenuScreen && !watching) touchKeys.appendChild(sheetKey);
    else showSheet(false);
    fit();
  }
  showTouchKeys(0);

  button('load-replay', () => replayInput.click());
  replayInput.addEventListener('change', () => {
    const file = replayInput.files[0];
    replayInput.value = '';
    if (file) file.arrayBuffer().then((buffer) => watch(new Uint8Array(buffer)));
  });

  button('restart', () => (watching ? location.assign(location.pathname) : location.reload()));
  button('forget', () => Module.floksiReplaceRecords(null, () => location.reload()));

  canvas.addEventListener('contextmenu', (e) => e.preventDefault());

  return {
    canvas: canvas,
    pictures: 0,  // how many pictures were shown
    recordsStored: 0,  // how many times the records went to the browser's storage
    exitCode: null,
    print: (text) => console.log(text),
    printErr: (text) => {
      console.warn(text);
      warn(text);
    },
    onPicture: () => {
      Module.pictures += 1;
      if (big) showBig();
      if (!trace) return;
      // The picture and the frame that shows it; the frame is asked for only
      // now, so that the benchmark's watching does not make frames of its own.
      const t = window.floksiTrace;
      t.pictures.push(performance.now());
      if (!t.framePending) {
        t.framePending = true;
        requestAnimationFrame(() => {
          t.framePending = false;
          t.frames.push(performance.now());
        });
      }
    },
    onToggleFullscreen: toggleFullscreen,
    onRecordsStored: () => {
      Module.recordsStored += 1;
      say('Рекорды сохранены в браузере.');
      showReplays();
    },
    onRuntimeInitialized: () => showReplays(),
    onScreen: showTouchKeys,
    // Left in a replay: the page starts again and plays fast to that moment.
    floksiWatchFrom: (ms) => location.replace(location.pathname + '?watch=1&at=' + Math.floor(ms)),
    onStorageProblem: warn,
    onEnded: (code, farewell) => {
      Module.exitCode = code;
      document.getElementById('ended-text').textContent = watching
          ? (code === 0 ? 'Повтор окончен.' : 'Повтор остановлен (код ' + code + ').')
          : (code === 0 ? 'Программа завершена.' : 'Программа завершена с ошибкой (код ' + code + ').');
      if (watching) document.getElementById('restart').textContent = 'Играть';
      document.getElementById('ended-farewell').textContent = farewell;
      document.getElementById('ended-farewell').hidden = !farewell;
      // Exit code 1 is a record file the game cannot use.
      document.getElementById('forget').hidden = code !== 1;
      ended.hidden = false;
      document.getElementById('restart').focus();
    },
  };
})();
