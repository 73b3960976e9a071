// SPDX-License-Identifier: GPL-2.0-or-later
// What the page's parts share: how the page was opened, its two lines of
// news, its buttons, a file handed to the player, and the game's keyboard.
// The parts are the files of web/page/, put together into one page.js by
// `make web` in the Makefile's order; each adds itself to Page and uses only
// those before it.
const Page = (function () {
  'use strict';
  const query = new URLSearchParams(location.search);
  const status = document.getElementById('status');
  const message = document.getElementById('message');

  // A touch screen (or ?touch=1) gets keys on the screen: index.html knew
  // it before the first paint, and said so by the body's class.
  const touch = document.body.classList.contains('touch');

  // A button clicked keeps no focus: Space and Enter are the game's.
  // `target`: the button or its id.
  function button(target, action) {
    const b = typeof target === 'string' ? document.getElementById(target) : target;
    b.addEventListener('click', () => {
      b.blur();
      action();
    });
    return b;
  }

  // A new button, doing `action` when clicked if there is one.
  function newButton(label, action) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    return action ? button(b, action) : b;
  }

  // Hands the player a file, as a download.
  function download(name, bytes) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }

  return {
    touch,
    watching: query.get('watch') === '1',  // a replay, not a game
    trace: query.get('trace') === '1',  // the moments of keys and pictures, for the benchmark
    button,
    newButton,
    download,
    // The line beside the buttons; the messages that stay, under them.
    say: (text) => {
      status.textContent = text;
    },
    warn: (text) => {
      message.hidden = false;
      message.textContent += (message.textContent ? '\n' : '') + text;
    },
    // Typed text, and a key as its character and scan code, to the game once it runs.
    text: (t) => Module.ccall && Module.ccall('floksi_text', null, ['string'], [t]),
    keyByte: (c, s) => Module.ccall && Module.ccall('floksi_key_byte', null, ['number', 'number'], [c, s]),
    // A touch key: dropped while the game has a key unread (no pile of taps).
    touchKey: (c, s) => Module.ccall && Module.ccall('floksi_touch_key', null, ['number', 'number'], [c, s]),
  };
})();
