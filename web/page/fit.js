// SPDX-License-Identifier: GPL-2.0-or-later
// The picture's size, and fullscreen.
//
// The picture is 4:3 (each of the 320x200 pixels 5:6, as on a monitor of
// the day), as large as the page's style lets it be (floksi.css: the whole
// window on a desktop, beside or above the keys on a touch screen). Here
// that size becomes a whole number of device pixels, and the host is told
// it: the host blows the picture up to exactly those pixels, sharp, so that
// the browser only copies them and every row is as high as every other.
Page.fit = (function () {
  'use strict';
  const frame = document.getElementById('frame');
  const canvas = document.getElementById('screen');

  let told = null;  // the size the host was told, in device pixels
  let running = false;
  function tell(width, height) {
    if (!running || (told && told[0] === width && told[1] === height)) return;
    told = [width, height];
    Module.ccall('floksi_display_size', null, ['number', 'number'], [width, height]);
  }

  // Whether v CSS pixels are a whole number of device pixels too.
  const whole = (v) => Math.abs(v - Math.round(v)) < 1e-6;
  // Some browsers place boxes on whole CSS pixels, whatever the device's:
  // so the picture's size and place are whole in both, as near as can be.
  function onPixels(v, ratio) {
    for (let d = 0; d <= 16; ++d)
      for (const at of [Math.round(v) - d, Math.round(v) + d])
        if (whole(at * ratio)) return at;
    return Math.round(v);
  }

  // A box a little taller than a whole number of the game's 200 rows (1002
  // device pixels, say, where 1000 are five each) is taken down to them: then
  // every row is as high as every other with no row where two meet blended.
  // Only by a little (2% at most), and with the width within 2 device pixels
  // of 4:3 for that height, both sides still whole in CSS and device pixels.
  function wholeRows(across, down, ratio) {
    const rows = Math.floor((down * ratio) / 200 + 1e-6) * 200;
    if (rows === 0 || down * ratio - rows > 0.02 * down * ratio || !whole(rows / ratio)) return [across, down];
    const wide = (rows * 4) / 3 / ratio;
    for (let d = 0; d <= 2; ++d)
      for (const w of [Math.round(wide) - d, Math.round(wide) + d])
        if (w <= across && whole(w * ratio) && Math.abs(w * ratio - (rows * 4) / 3) <= 2) return [w, rows / ratio];
    return [across, down];
  }

  function fit() {
    const ratio = window.devicePixelRatio || 1;
    // The style's size first, then the largest 4:3 box in it whose sides
    // are whole numbers of CSS and of device pixels.
    canvas.style.width = '';
    canvas.style.height = '';
    canvas.style.margin = '0';
    const box = canvas.getBoundingClientRect();
    let across = Math.max(4, Math.floor(box.width / 4) * 4);
    for (let k = across; k >= 4 && k > across - 256; k -= 4) {
      if (whole(k * ratio) && whole((k * 3 / 4) * ratio)) {
        across = k;
        break;
      }
    }
    let down = (across * 3) / 4;
    [across, down] = wholeRows(across, down, ratio);
    canvas.style.width = across + 'px';
    canvas.style.height = down + 'px';
    // Centred in its frame, and there on a pixel: begun between two, it
    // would be blown up again by the browser.
    const room = frame.getBoundingClientRect();
    const left = onPixels(room.left + Math.max(0, (room.width - across) / 2), ratio) - room.left;
    const top = onPixels(room.top + Math.max(0, (room.height - down) / 2), ratio) - room.top;
    canvas.style.margin = `${Math.max(0, top)}px 0 0 ${Math.max(0, left)}px`;
    tell(Math.round(across * ratio), Math.round(down * ratio));
  }
  window.addEventListener('resize', fit);
  // The room may change with no resize event, or only after it (a phone
  // turned, the viewport's units updated a frame later).
  if (window.ResizeObserver) new ResizeObserver(() => fit()).observe(frame);
  // A change of the device pixel ratio (a zoom, another screen) is no resize.
  (function watchRatio() {
    if (!window.matchMedia) return;
    const query = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    query.addEventListener('change', () => {
      fit();
      watchRatio();
    }, { once: true });
  })();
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
    // The program runs: it can be told the size now.
    started: () => {
      running = true;
      told = null;
      fit();
    },
    size: () => told,
  };
})();
