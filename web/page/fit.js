// SPDX-License-Identifier: GPL-2.0-or-later
// The picture's size, and fullscreen.
//
// The picture is 4:3 (each of the 320x200 pixels 5:6, as on a monitor of
// the day), as large as fits at a whole number of screen pixels per
// picture pixel across; on a touch screen as large as fits at all (the
// width of a portrait phone, the height of a landscape one), drawn at a
// whole scale and made smaller by the browser, so that its rows stay even.
Page.fit = (function () {
  'use strict';
  const frame = document.getElementById('frame');
  const canvas = document.getElementById('screen');
  const controls = document.getElementById('controls');
  const touchKeys = document.getElementById('touch');

  // On a touch screen the host's canvas stays hidden and this one shows it.
  const big = Page.touch ? document.createElement('canvas') : null;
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
    if (big) return fitTouch();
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
  Page.button('fullscreen', toggleFullscreen);

  return {
    fit,  // again, when what is around the picture changed
    toggleFullscreen,
    // The host drew a new picture.
    picture: () => {
      if (big) showBig();
    },
  };
})();
