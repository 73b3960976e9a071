// SPDX-License-Identifier: GPL-2.0-or-later
// How the page shows its picture, measured in the browser: the canvas at the
// device's own pixels, its game rows all of one height, the layout around it.
import { readPng } from './lib.mjs';

// Sets the page's size, and waits until the picture was fitted to it.
export async function resize(page, width, height) {
  await page.setViewportSize({ width, height });
  // Two frames: whatever the new size set off has been done.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await page.waitForFunction(() => {
    const c = document.getElementById('screen');
    const told = Page.fit.size();
    const box = c.getBoundingClientRect();
    const ratio = window.devicePixelRatio;
    return told && c.width === told[0] && c.height === told[1] &&
      Math.abs(box.width * ratio - c.width) < 0.01 && Math.abs(box.height * ratio - c.height) < 0.01;
  }, null, { timeout: 10000 });
}

// The game's rows as the canvas shows them: a column of the game's picture
// whose neighbours are the same in every row (so nothing across mixes into
// it) and that has the most changes of colour down it, followed down the
// canvas. Each device row is one run of equal game rows, or a mix of two
// runs that follow each other; a run's height is its rows of its own colour
// and its shares of the mixed rows at its ends. Gives the runs' heights
// against what they should be (their game rows times the canvas's rows per
// game row), and what went wrong.
export async function measureRows(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const pic = Module.floksiPicture();
    const { width: sw, height: sh, rgba: src } = pic;
    const same = (i, j) => src[i] === src[j] && src[i + 1] === src[j + 1] && src[i + 2] === src[j + 2];
    const at = (x, y) => (y * sw + x) * 4;
    let column = -1, mostRuns = 0;
    for (let x = 1; x < sw - 1; ++x) {
      let ok = true, runs = 1;
      for (let y = 0; y < sh && ok; ++y) {
        ok = same(at(x - 1, y), at(x, y)) && same(at(x + 1, y), at(x, y));
        if (y > 0 && !same(at(x, y - 1), at(x, y))) ++runs;
      }
      if (ok && runs > mostRuns) [column, mostRuns] = [x, runs];
    }
    if (column < 0) return { problem: 'no column of the picture to measure' };
    const runs = [];
    for (let y = 0; y < sh; ++y) {
      const i = at(column, y);
      if (y > 0 && same(at(column, y - 1), i)) runs[runs.length - 1].n += 1;
      else runs.push({ colour: [src[i], src[i + 1], src[i + 2]], n: 1, own: 0, shares: 0 });
    }
    const W = canvas.width, H = canvas.height;
    const across = Math.floor(((column + 0.5) * W) / sw);
    const shown = canvas.getContext('2d').getImageData(across, 0, 1, H).data;
    const is = (i, c) => Math.abs(shown[i] - c[0]) <= 1 && Math.abs(shown[i + 1] - c[1]) <= 1 &&
      Math.abs(shown[i + 2] - c[2]) <= 1;
    let k = 0;
    for (let row = 0; row < H; ++row) {
      const i = row * 4;
      if (is(i, runs[k].colour)) {
        runs[k].own += 1;
        continue;
      }
      if (k + 1 >= runs.length) return { problem: `device row ${row}: a colour after the last game row` };
      const a = runs[k].colour, b = runs[k + 1].colour;
      if (is(i, b)) {
        runs[++k].own += 1;
        continue;
      }
      // A mix of the two runs: the share of the upper from the channel in
      // which they differ most; every channel must agree with it.
      let ch = 0;
      for (let c = 1; c < 3; ++c) if (Math.abs(a[c] - b[c]) > Math.abs(a[ch] - b[ch])) ch = c;
      const up = (shown[i + ch] - b[ch]) / (a[ch] - b[ch]);
      for (let c = 0; c < 3; ++c)
        if (Math.abs(shown[i + c] - (a[c] * up + b[c] * (1 - up))) > 3 || up < -0.02 || up > 1.02)
          return { problem: `device row ${row} (${Array.from(shown.slice(i, i + 3))}) is no mix of ` +
                            `the game's rows ${a} and ${b}` };
      runs[k].shares += up;
      runs[++k].shares += 1 - up;
    }
    if (k !== runs.length - 1) return { problem: `the canvas shows ${k + 1} of ${runs.length} runs of rows` };
    const perRow = H / sh;
    // The first and last run may touch the canvas's edge: the others count.
    const heights = runs.slice(1, -1).map((r) => ({ n: r.n, height: r.own + r.shares, want: r.n * perRow }));
    const worst = heights.reduce((m, h) => Math.max(m, Math.abs(h.height - h.want)), 0);
    const mixed = runs.reduce((m, r) => m + r.shares, 0);
    return { W, H, column, across, runs: runs.length, perRow, worst, heights, mixed };
  });
}

// Whether the screen shows the canvas's pixels as they are (no smoothing or
// blowing up by the browser): its middle column and row, in a screenshot
// at the device's pixels.
export async function shownAsDrawn(page, file) {
  const { x, y, W, H, column, row } = await page.evaluate(() => {
    const c = document.getElementById('screen');
    const box = c.getBoundingClientRect();
    const context = c.getContext('2d');
    const W = c.width, H = c.height;
    return { x: box.x * devicePixelRatio, y: box.y * devicePixelRatio, W, H,
             column: Array.from(context.getImageData(W >> 1, 0, 1, H).data),
             row: Array.from(context.getImageData(0, H >> 1, W, 1).data) };
  });
  await page.screenshot({ path: file });
  const shot = readPng(file);
  const x0 = Math.round(x), y0 = Math.round(y);
  let differ = 0;
  const compare = (sx, sy, canvasPixels, i) => {
    const j = (sy * shot.width + sx) * 3;
    for (let c = 0; c < 3; ++c) if (Math.abs(shot.rgb[j + c] - canvasPixels[i * 4 + c]) > 2) return 1;
    return 0;
  };
  for (let i = 0; i < H; ++i) differ += compare(x0 + (W >> 1), y0 + i, column, i);
  for (let i = 0; i < W; ++i) differ += compare(x0 + i, y0 + (H >> 1), row, i);
  return { differ, of: W + H, at: [x, y], size: [W, H], shot: [shot.width, shot.height] };
}

// The layout's shifts since the page was opened (what Lighthouse sums as CLS).
export async function layoutShift(page) {
  return page.evaluate(() => new Promise((resolve) => {
    let sum = 0;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) if (!e.hadRecentInput) sum += e.value;
    }).observe({ type: 'layout-shift', buffered: true });
    setTimeout(() => resolve(sum), 300);
  }));
}
