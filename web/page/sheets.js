// SPDX-License-Identifier: GPL-2.0-or-later
// The record file's buttons and the replays' list, and on a touch screen
// the sheet that holds them in place of the keys.
Page.sheets = (function () {
  'use strict';
  const fileInput = document.getElementById('file');
  const replayInput = document.getElementById('replay-file');
  const kRecordBytes = 760;

  // ---- the record file ----

  Page.button('download', () => {
    const bytes = Module.floksiRecords && Module.floksiRecords();
    if (bytes) Page.download('cgaflk.hit', bytes);
    else Page.say('Рекордов ещё нет: файл появится после первого рекорда.');
  });

  Page.button('load', () => fileInput.click());
  fileInput.addEventListener('change', () => {
    const file = fileInput.files[0];
    fileInput.value = '';
    if (!file) return;
    file.arrayBuffer().then((buffer) => {
      // The game reads the first 760 bytes; a shorter file would stop it.
      if (buffer.byteLength < kRecordBytes) {
        Page.say('');
        Page.warn('В файле ' + file.name + ' ' + buffer.byteLength + ' байт, а в файле рекордов их ' +
                  kRecordBytes + '. Файл не загружен.');
        return;
      }
      Page.say('Загружаю рекорды…');
      // The game reads its tables when it starts: it starts again with these.
      Module.floksiReplaceRecords(new Uint8Array(buffer), () => location.reload());
    });
  });

  // ---- replays ----

  // The game keeps one beside the tables for each new record. One is
  // watched by starting the page again with it in the storage.
  function watch(bytes) {
    Page.say('Готовлю повтор…');
    Module.floksiPutWatched(bytes, () => location.assign(location.pathname + '?watch=1'));
  }
  // A replay's file name (recorder.cpp: date, time, game, result, name) as
  // a line of the list: "24.12.2026 22:31, на счёт 12345, Вася".
  function replayLabel(name) {
    const m = /^(\d{4})-(\d\d)-(\d\d)_(\d\d)\.(\d\d)\.\d\d_(?:score_(\d+)|time_(\d+)m(\d\d)\.(\d\d)s)(?:_(.*))?\.replay$/
      .exec(name);
    if (!m) return name;
    const result = m[6] !== undefined ? 'на счёт ' + m[6]
      : 'на скорость ' + m[7] + ':' + m[8] + ',' + m[9];
    const holder = m[10] ? ', ' + m[10].replace(/_/g, ' ') : '';
    return `${m[3]}.${m[2]}.${m[1]} ${m[4]}:${m[5]}, ${result}${holder}`;
  }
  const actions = [];  // more keys for each replay: [label, action(name)]
  function replayAction(label, act) {
    actions.push([label, act]);
    showReplays();
  }
  function showReplays() {
    const names = Module.floksiReplays ? Module.floksiReplays() : [];
    const list = document.getElementById('replay-list');
    list.textContent = '';
    for (const name of names) {
      const item = document.createElement('li');
      const label = document.createElement('span');
      label.textContent = replayLabel(name);
      item.appendChild(label);
      item.appendChild(Page.newButton('Смотреть', () => watch(Module.floksiReplay(name))));
      item.appendChild(Page.newButton('Скачать', () => Page.download(name, Module.floksiReplay(name))));
      for (const [label, act] of actions) item.appendChild(Page.newButton(label, () => act(name)));
      list.appendChild(item);
    }
    document.getElementById('replays').hidden = names.length === 0;
  }

  Page.button('load-replay', () => replayInput.click());
  replayInput.addEventListener('change', () => {
    const file = replayInput.files[0];
    replayInput.value = '';
    if (file) file.arrayBuffer().then((buffer) => watch(new Uint8Array(buffer)));
  });

  // ---- the sheet ----

  // The records' and replays' buttons have no room beside the touch keys:
  // from the menu, a key of its own (sheetKey, among the keys) shows them
  // instead of the keys, above the picture, and another brings the keys back.
  function showSheet(open) {
    document.body.classList.toggle('sheet', open);
    if (!open) document.querySelector('main').scrollTop = 0;
  }
  const sheetKey = Page.newButton('Рекорды и повторы', () => showSheet(true));
  sheetKey.className = 'wide';
  Page.button('sheet-close', () => showSheet(false));

  return { showReplays, showSheet, sheetKey, watch, replayAction };
})();
