// SPDX-License-Identifier: GPL-2.0-or-later
// Figures of the game's page in headless Chromium: how soon the title shows
// after the page is asked for, how soon a key shows on the canvas, what the
// page costs while a round runs (all of Chromium's processes together), and
// how big the page is. Prints them with the targets beside them; never fails.
//
// Usage: node bench/web.mjs --script FLOKSI_SCRIPT --page BUILD_WEB
//          --playwright DIR --chromium PATH
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

import { differingPixels, launch, readPng, serve, sleep } from '../tests/web/lib.mjs';

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].slice(2)] = process.argv[i + 1];

const kStart = '?seed=1990&clock=21:15:00.00&trace=1';
const kLoads = 5;
const kPresses = 40;
const kCpuSeconds = 20;

const rows = [];
function figure(what, value, unit, target, good) {
  const text = value === null || value === undefined ? 'n/a' : `${value.toFixed(1)} ${unit}`;
  const mark = value === null || value === undefined || !good ? '' : good(value) ? '  ok' : '  OVER';
  rows.push([what, text, target || '', mark]);
}
const median = (xs) => {
  if (!xs.length) return null;
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const percentile = (xs, p) => {
  if (!xs.length) return null;
  const s = [...xs].sort((a, b) => a - b);
  // The nearest rank: the smallest value that p % of the values do not exceed.
  return s[Math.max(0, Math.min(s.length, Math.ceil((p / 100) * s.length)) - 1)];
};

// ---- size ----

const size = (f) => fs.statSync(path.join(options.page, f)).size;
const gzipped = (f) => zlib.gzipSync(fs.readFileSync(path.join(options.page, f)), { level: 9 }).length;
// The program's two files, named by their content's hash (tools/name_page_files).
const named = (ending) => fs.readdirSync(options.page).find((n) => new RegExp(`^floksi\\.[0-9a-f]{12}\\.${ending}$`).test(n));
const [wasmFile, jsFile] = [named('wasm'), named('js')];
const program = size(wasmFile) + size(jsFile);
figure('size of floksi.wasm + floksi.js', program / 1024, 'KB', '< 300 KB', (v) => v < 300);
figure('  the same, gzipped', (gzipped(wasmFile) + gzipped(jsFile)) / 1024, 'KB');
// Every file of the page, icons, manifest and service worker included (not
// the compressed copies make web keeps beside them for a server).
const all = (dir) => fs.readdirSync(dir, { withFileTypes: true })
  .filter((e) => !/\.(gz|br)$/.test(e.name))
  .reduce((n, e) => n + (e.isDirectory() ? all(path.join(dir, e.name)) : fs.statSync(path.join(dir, e.name)).size), 0);
figure('  the whole page, every file (icons included)', all(options.page) / 1024, 'KB', '< 300 KB',
       (v) => v < 300);

// ---- the browser ----

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'floksi-bench-web-'));
let title = null;
if (options.script && fs.existsSync(options.script)) {
  fs.writeFileSync(path.join(work, 'title.script'), 'wait 300\nshot title\n');
  spawnSync(path.resolve(options.script), ['--seed', '1990', '--clock', '21:15:00.00', '--out', work,
    'title.script'], { cwd: work });
  if (fs.existsSync(path.join(work, 'title.png'))) title = readPng(path.join(work, 'title.png'));
}

const server = await serve(path.resolve(options.page));
const profile = path.join(work, 'profile');
const context = await launch(options.playwright, options.chromium, profile);
const page = context.pages()[0] || (await context.newPage());

const trace = () => page.evaluate(() => window.floksiTrace);

// Page load to the title: from the navigation's start (the page's time 0) to
// the putImageData of the title's picture.
const loads = [];
let tune = null;
for (let i = 0; i < kLoads; ++i) {
  await page.goto(server.url + kStart, { waitUntil: 'commit' });
  const until = Date.now() + 15000;
  let shown = false;
  while (Date.now() < until) {
    const pictures = await page.evaluate(() => (window.floksiTrace ? window.floksiTrace.pictures.length : 0));
    if (pictures > 0 && (!title || (await differingPixels(page, title)) === 0)) {
      shown = true;
      break;
    }
    await sleep(5);
  }
  if (!shown) continue;
  const t = await trace();
  loads.push(t.pictures[t.pictures.length - 1]);
  if (i === 0) {
    // The title's tune is 660 waits of 1 to 8 ms and 10 rests, 4480 ms in
    // all in the game's time; the tables are drawn when it is over (the key
    // pressed meanwhile waits in the buffer). What it takes here tells how
    // well the page keeps the game's waits.
    await page.keyboard.press('KeyA');
    const until = Date.now() + 15000;
    while (Date.now() < until && (await trace()).pictures.length === t.pictures.length) await sleep(10);
    const after = await trace();
    if (after.pictures.length > t.pictures.length)
      tune = after.pictures[t.pictures.length] - t.pictures[t.pictures.length - 1];
  }
}
figure('page load to the title (median)', median(loads), 'ms', 'as short as can be', null);
figure("the title's tune, 4480 ms of waits in the game", tune, 'ms', '4480 ms', (v) => v < 4480 * 1.02);

// Key to visible pixels: from the key event's time to the next frame the
// browser makes after the putImageData that follows it (what a player can
// see), and to the putImageData itself.
async function latencies(keys, pause) {
  await page.evaluate(() => {
    for (const list of ['keys', 'pictures', 'frames']) window.floksiTrace[list].length = 0;
  });
  for (let i = 0; i < kPresses; ++i) {
    await page.keyboard.press(keys[i % keys.length]);
    await sleep(pause);
  }
  const { keys: pressed, pictures, frames } = await trace();
  const toPicture = [], toFrame = [];
  for (const k of pressed) {
    const p = pictures.find((t) => t >= k);
    if (p === undefined) continue;
    toPicture.push(p - k);
    const f = frames.find((t) => t >= p);
    if (f !== undefined) toFrame.push(f - k);
  }
  return { toPicture, toFrame };
}

await page.goto(server.url + kStart + '&quiet=1');
await sleep(1500);  // the tables and the menu drawn
const menu = await latencies(['ArrowDown'], 120);
figure('key to visible pixels in the menu (the frame after the canvas changed; median)',
       median(menu.toFrame), 'ms', '<= 10 ms', (v) => v <= 10);
figure('  95th percentile', percentile(menu.toFrame, 95), 'ms');
figure('  key to the canvas call (median)', median(menu.toPicture), 'ms');

await page.keyboard.press('F1');
await sleep(500);
const round = await latencies(['Home', 'PageUp'], 60);
figure('key to visible pixels in a round (Home, PgUp; the frame after; median)',
       median(round.toFrame), 'ms', '<= 10 ms', (v) => v <= 10);
figure('  95th percentile', percentile(round.toFrame, 95), 'ms');
figure('  key to the canvas call (median)', median(round.toPicture), 'ms');

// CPU: every process of this Chromium (the browser and all below it).
function chromiumProcesses() {
  const parent = new Map();
  let root = null;
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      const cmdline = fs.readFileSync(`/proc/${name}/cmdline`, 'utf8');
      if (!root && cmdline.includes(profile) && !cmdline.includes('--type=')) root = Number(name);
    } catch (e) {
      // gone meanwhile
    }
  }
  if (root === null) return [];
  const all = [root];
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of parent)
      if (all.includes(ppid) && !all.includes(pid)) {
        all.push(pid);
        grew = true;
      }
  }
  return all;
}
function cpuTicks(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);  // utime, stime
    } catch (e) {
      // gone meanwhile
    }
  }
  return ticks;
}
const ticksPerSecond = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout) || 100;
// Chromium keeps pages of its own user interface in renderers of their own
// (the omnibox's popup, "chrome://*.top-chrome"), which wake now and then for
// the browser's own reasons, a tenth of a second at a time. They are counted
// apart: they are not the page's.
function ownUi(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--top-chrome-webui');
  } catch (e) {
    return false;
  }
}
async function cpuPercent(seconds) {
  const split = () => {
    const pids = chromiumProcesses();
    return { page: pids.filter((p) => !ownUi(p)), ui: pids.filter(ownUi) };
  };
  const first = split();
  if (!first.page.length) return null;
  const before = { page: cpuTicks(first.page), ui: cpuTicks(first.ui) }, start = Date.now();
  await sleep(seconds * 1000);
  const last = split();
  const percent = (ticks) => (ticks / ticksPerSecond) / ((Date.now() - start) / 1000) * 100;
  return { page: percent(cpuTicks(last.page) - before.page), ui: percent(cpuTicks(last.ui) - before.ui) };
}

// The menu, waiting for a key once the title's tune is over: the page
// listens for a game pad there, so Chromium polls its pads meanwhile.
await page.goto(server.url + kStart + '&quiet=1');
await sleep(1500);
await page.keyboard.press('KeyA');  // the tables and the menu come when the tune ends
await sleep(5000);
const menuCpu = await cpuPercent(5);
// A speed game at rank 1, no keys pressed: the pieces fall, the clock runs.
await page.keyboard.press('F1');
await sleep(500);
const roundCpu = await cpuPercent(kCpuSeconds);
figure('CPU while a round runs (the browser, the page\'s renderer, the GPU process)', roundCpu && roundCpu.page,
       '% of a core', '<= 3 %', (v) => v <= 3);
figure('  Chromium\'s own interface meanwhile (not the page)', roundCpu && roundCpu.ui, '% of a core');
figure('CPU in the menu, waiting for a key (Chromium polls game pads)', menuCpu && menuCpu.page, '% of a core');

await context.close();
await server.close();
fs.rmSync(work, { recursive: true, force: true });

const width = Math.max(...rows.map((r) => r[0].length));
console.log('floksi in the browser (headless Chromium)');
for (const [what, value, target, mark] of rows)
  console.log(`  ${what.padEnd(width)}  ${value.padStart(14)}  ${target}${mark}`);
