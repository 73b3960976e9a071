// SPDX-License-Identifier: GPL-2.0-or-later
// The game's page in a real browser (headless Chromium), played as a player
// would, its canvas compared with floksi-script's shots of the same moments:
// the same seed, clock and parameter, the same keys, the same record file.
// Only moments that do not depend on how fast the browser runs are compared
// (a picture that stands still until the next key or the next gravity step),
// and each comparison waits until the canvas shows it or a generous time is up.
//
// Usage: node browser_test.mjs --script FLOKSI_SCRIPT --page BUILD_WEB
//          --playwright DIR --chromium PATH --out DIR [--hall FLOKSI_HALL]
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

import {
  canvasPicture, cp866, differingPixels, launch, readPng, serve, sleep, typeRussian, writePng,
} from './lib.mjs';
import { startHall } from './hall.mjs';
import { checkHallPages } from './hall_pages.mjs';
import { layoutShift, measureRows, resize, shownAsDrawn } from './picture.mjs';

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].slice(2)] = process.argv[i + 1];
for (const name of ['script', 'page', 'playwright', 'chromium', 'out'])
  if (!options[name]) throw new Error(`--${name} is missing`);

const kRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const kSeed = 1990;
const kClock = '21:15:00.00';
const kStart = `?seed=${kSeed}&clock=${kClock}`;
const kQuiet = `${kStart}&quiet=1`;
const kName = 'Ёжик';
const kRecordBytes = 760;

// The program and the page's script, under names of their content's hash
// (tools/name_page_files), as the built index.html names them.
const kIndex = fs.readFileSync(path.join(options.page, 'index.html'), 'utf8');
function namedIn(pattern) {
  const m = pattern.exec(kIndex);
  if (!m) throw new Error(`${options.page}/index.html names no ${pattern}`);
  return m[1];
}
const kScript = namedIn(/<script src="(page\.[0-9a-f]{12}\.js)" defer>/);
const kProgram = namedIn(/<script src="(floksi\.[0-9a-f]{12}\.js)" defer>/);
const kWasm = fs.readdirSync(options.page).find((n) => /^floksi\.[0-9a-f]{12}\.wasm$/.test(n));

fs.mkdirSync(options.out, { recursive: true });
// Under build/, so that what a failed run leaves is found beside its pictures.
const work = fs.mkdtempSync(path.join(path.resolve(options.out), 'work-'));
const replayFile = path.join(work, 'record.replay');

// ---- floksi-script's shots ----

// Runs floksi-script on `lines` in a fresh directory (holding `records`, if
// given, as the record file) and gives the directory with its shots.
function scripted(name, lines, { quiet = false, records = null } = {}) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir);
  if (records) fs.writeFileSync(path.join(dir, 'cgaflk.hit'), records);
  fs.writeFileSync(path.join(dir, 'run.script'), lines.join('\n') + '\n');
  const args = ['--seed', String(kSeed), '--clock', kClock, '--out', dir, 'run.script'];
  if (quiet) args.push('--', 'quiet');
  const run = spawnSync(path.resolve(options.script), args, { cwd: dir, encoding: 'utf8' });
  if (run.error) throw new Error(`cannot run ${options.script}: ${run.error.message}`);
  // 124: the script ran out while the game went on, as it should here.
  if (run.status !== 124 && run.status !== 0)
    throw new Error(`floksi-script ${name}: exit ${run.status}: ${run.stderr}`);
  return (shot) => readPng(path.join(dir, `${shot}.png`));
}

// The native verifier's word on a replay the page made: it must be proven
// (exit 0, "trust":"proven"), a start the game reaches and the outcome it
// states. Gives the outcome floksi-script derived.
function proven(file, source = 'given') {
  const run = spawnSync(path.resolve(options.script), ['--verify', '--json', file], { encoding: 'utf8' });
  assert.equal(run.status, 0, `floksi-script --verify of ${path.basename(file)}: ${run.stderr}`);
  const verdict = JSON.parse(run.stdout);
  assert.equal(verdict.trust, 'proven', `the trust in ${path.basename(file)}: ${run.stdout}`);
  assert.equal(verdict.format, 2, `the format of ${path.basename(file)}`);
  // The page was opened with its seed given, or its hall's challenge had it: the start is that seed's.
  assert.deepEqual([verdict.seed, verdict.seed_source], [kSeed, source], `the seed of ${path.basename(file)}`);
  return verdict;
}

// ---- the page ----

const server = await serve(path.resolve(options.page));
const context = await launch(options.playwright, options.chromium, path.join(work, 'profile'));
const page = context.pages()[0] || (await context.newPage());
const troubles = [];
page.on('pageerror', (e) => troubles.push(`page error: ${e.message}`));
// The game's standard error comes as console warnings: in these games it says nothing.
page.on('console', (m) => {
  // (Chromium's advice on our own getImageData calls is about the test, not the page.)
  if ((m.type() === 'error' || m.type() === 'warning') && !m.text().startsWith('Canvas2D: Multiple readback'))
    troubles.push(`console ${m.type()}: ${m.text()}`);
});
page.on('request', (r) => {
  if (!r.url().startsWith(server.url) && !r.url().startsWith('blob:') && !r.url().startsWith('data:'))
    troubles.push(`the page fetched ${r.url()}`);
});

async function open(query) {
  await page.goto(server.url + query);
}

// Waits until the canvas shows `picture`; on a timeout the canvas and the
// wanted picture are left in the out directory.
// `pictures`: one shot, or several of which any will do (a round's piece may
// have fallen a row by the time a slow machine looks).
async function expectPicture(what, pictures, timeoutMs) {
  const wanted = Array.isArray(pictures) ? pictures : [pictures];
  const until = Date.now() + timeoutMs;
  let differ = -1;
  for (;;) {
    for (const picture of wanted) {
      differ = await differingPixels(page, picture);
      if (differ === 0) return;
    }
    if (Date.now() > until) break;
    await sleep(15);
  }
  const slug = what.replace(/[^a-z0-9]+/gi, '-');
  writePng(path.join(options.out, `${slug}.page.png`), await canvasPicture(page));
  writePng(path.join(options.out, `${slug}.wanted.png`), wanted[0]);
  assert.fail(`${what}: ${differ} pixels differ from floksi-script's shot ` +
              `(see ${slug}.page.png and ${slug}.wanted.png in ${options.out})`);
}

// The name's field of a new score record in the first row (record_screens.cpp:
// a yellow bar at 220..274 x 19..27), which nothing else draws there.
async function nameFieldShown() {
  return page.evaluate(() => {
    const p = Module.floksiPicture();
    if (!p || p.width !== 320) return false;
    return [[222, 20], [247, 23], [272, 26]].every(([x, y]) => {
      const i = (y * 320 + x) * 4;
      return p.rgba[i] === 255 && p.rgba[i + 1] === 255 && p.rgba[i + 2] === 85;
    });
  });
}

// A record file of our own: the speed table slow, the score table low, so
// that any score game is a record.
function lowTables() {
  const file = Buffer.alloc(kRecordBytes);
  const put = (at, name, value) => {
    const bytes = cp866(name);
    file[at] = bytes.length;
    bytes.copy(file, at + 1);
    file.writeInt32LE(value, at + 15);
  };
  for (let i = 1; i <= 20; ++i) {
    put(38 * (i - 1), 'Черепаха', 50000 + 1000 * i);
    put(38 * (i - 1) + 19, 'Новичок', 210 - 10 * i);
  }
  return file;
}

// ---- the checks, one group a moment of the game ----

const results = [];
async function check(name, body) {
  try {
    await body();
    results.push([name, null]);
    console.log(`ok - ${name}`);
  } catch (e) {
    results.push([name, e]);
    console.log(`not ok - ${name}\n  ${String(e.message || e).split('\n').join('\n  ')}`);
  }
}

const start = scripted('start', ['wait 300', 'shot title', 'key a', 'wait 12000', 'shot menu']);
const round = scripted('round', [
  'wait 2000', 'shot menu', 'key F1', 'wait 100', 'shot round', 'key Home', 'wait 50', 'shot moved',
  'wait 1150', 'shot moved_fell',
], { quiet: true });
// The same round a gravity step later (the first comes about 0.98 s after F1).
const fallen = scripted('fallen', ['wait 2000', 'key F1', 'wait 1300', 'shot round_fell'],
  { quiet: true });
const down = scripted('down', ['wait 2000', 'key Down', 'wait 100', 'shot menu'], { quiet: true });
const loaded = scripted('loaded', ['wait 2000', 'shot menu'], { quiet: true, records: lowTables() });

await check('the title shows, and a key brings the tables and the menu', async () => {
  await open(kStart);
  await expectPicture('title', start('title'), 15000);
  assert.equal((await page.evaluate(() => Module.floksiSound())).state, 'none',
               'the sound began before a key was pressed');
  await page.keyboard.press('KeyA');
  await expectPicture('menu after the title', start('menu'), 30000);
  // The key let the page sound: the rest of the tune and the tables' ticks were played.
  const sound = await page.evaluate(() => Module.floksiSound());
  assert.ok(sound.scheduled > 0, 'no change of the speaker reached WebAudio');
  // In the silence of the menu the sound rests, and the next tune wakes it.
  await page.waitForFunction(() => Module.floksiSound().state === 'suspended', null,
    { timeout: 5000 }).catch(() => assert.fail('the sound kept running in the silent menu'));
  await page.keyboard.press('F1');
  await page.waitForFunction((before) => {
    const now = Module.floksiSound();
    return now.state === 'running' && now.scheduled > before;
  }, sound.scheduled, { timeout: 5000 }).catch(() => assert.fail('the round\'s tune did not wake the sound'));
});

await check('F1 starts a round, and Home moves the piece', async () => {
  assert.notDeepEqual(round('round').rgb, round('moved').rgb, 'floksi-script: Home moved nothing');
  await open(kQuiet);
  await expectPicture('quiet menu', round('menu'), 15000);
  const listens = () => page.evaluate(() => Module.floksiListensForPads());
  assert.equal(await listens(), true, 'the menu listens for a game pad');
  await page.keyboard.press('F1');
  assert.equal((await page.evaluate(() => Module.floksiSound())).state, 'none', 'quiet=1 has sound');
  assert.notDeepEqual(round('round').rgb, fallen('round_fell').rgb, 'floksi-script: no fall');
  // The piece where it came in, or (on a slow machine) one row lower.
  await expectPicture('round', [round('round'), fallen('round_fell')], 5000);
  await page.keyboard.press('Home');
  await expectPicture('moved', [round('moved'), round('moved_fell')], 5000);
  // Chromium polls its pads for as long as a page listens for one.
  assert.equal(await listens(), false, 'a round begun with no pad listens for one');
});

await check('the keys the game uses stay with the game: no scrolling, no leaving the page', async () => {
  const keys = ['F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12',
    'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Alt+ArrowLeft', 'Home', 'End', 'PageUp',
    'PageDown', 'Space', 'Backspace', 'Tab', 'Escape', 'Enter', 'Numpad7', 'Numpad9', 'Shift+Slash'];
  await page.evaluate(() => {
    window.seen = [];
    // Last of all listeners: the game's have had the key.
    window.addEventListener('keydown', (e) => {
      if (!['Alt', 'Shift', 'Control'].includes(e.key)) window.seen.push([e.code, e.defaultPrevented]);
    });
  });
  for (const key of keys) await page.keyboard.press(key);
  const seen = await page.evaluate(() => window.seen);
  assert.equal(seen.length, keys.length, 'some keys never reached the page, or it was left');
  const letThrough = seen.filter(([, prevented]) => !prevented).map(([code]) => code);
  assert.deepEqual(letThrough, [], 'keys the browser acted on as well');
  assert.equal(await page.evaluate(() => window.scrollY), 0, 'the page scrolled');
});

await check('the mouse moved down over the picture is Down in the menu', async () => {
  await open(kQuiet);
  await expectPicture('quiet menu before the mouse', round('menu'), 15000);
  const box = await page.locator('#screen').boundingBox();
  // From beside the picture into it, a little to the right (no move the menu
  // takes), then down by a seventh of its height (about 50 of the driver's 350).
  await page.mouse.move(box.x - 5, box.y + box.height / 2);
  await page.mouse.move(box.x + box.width / 20, box.y + box.height / 2);
  await page.mouse.move(box.x + box.width / 20, box.y + box.height / 2 + box.height / 7);
  await expectPicture('menu after the mouse went down', down('menu'), 5000);
  await page.mouse.move(0, 0);
});

// The picture at `where`: 4:3 to a device pixel, the canvas as many pixels
// as the screen gives it and shown as they are, every game row as high as
// every other. `file`: where the screenshot goes.
async function evenPicture(p, where, file) {
  const shape = await p.evaluate(() => {
    const c = document.getElementById('screen');
    const box = c.getBoundingClientRect();
    return { W: c.width, H: c.height, css: [box.x, box.y, box.width, box.height], ratio: devicePixelRatio,
             view: [innerWidth, innerHeight] };
  });
  assert.ok(Math.abs(shape.W * 3 - shape.H * 4) <= 4, `${where}: ${shape.W}x${shape.H} is not 4:3`);
  const [x, y, w, h] = shape.css;
  assert.ok(x >= 0 && y >= 0 && x + w <= shape.view[0] + 0.01 && y + h <= shape.view[1] + 0.01,
            `${where}: the picture ${JSON.stringify(shape.css)} is not all on the screen`);
  const rows = await measureRows(p);
  assert.ok(!rows.problem, `${where}: ${rows.problem}`);
  assert.ok(rows.runs >= 20, `${where}: only ${rows.runs} runs of rows to measure`);
  // Each run of rows as high as its rows make, to a twentieth of a device row.
  assert.ok(rows.worst <= 0.05, `${where}: ${rows.perRow.toFixed(3)} device rows a game row, yet runs of ` +
            rows.heights.filter((r) => Math.abs(r.height - r.want) > 0.05)
              .map((r) => `${r.n} rows ${r.height.toFixed(2)} high`).slice(0, 5).join(', '));
  const drawn = await shownAsDrawn(p, file);
  assert.equal(drawn.differ, 0, `${where}: ${drawn.differ} of ${drawn.of} device pixels on the screen ` +
               `differ from the canvas's (the browser scaled it again; ${JSON.stringify(drawn)}, ${JSON.stringify(shape)})`);
  return shape;
}

// Opens the page in a browser of its own with this device pixel ratio (and
// a touch screen's, if `touch`), waits for the menu, and gives the page.
// The page's scripts come late from this server, so that the page is
// painted before they run, as on a slow network: nothing may move then.
const slowServer = await serve(path.resolve(options.page), { late: [`/${kScript}`, `/${kProgram}`], lateMs: 600 });
async function openAt(name, ratio, [width, height], touch) {
  const device = { viewport: { width, height }, deviceScaleFactor: ratio };
  if (touch) Object.assign(device, { isMobile: true, hasTouch: true });
  const browser = await launch(options.playwright, options.chromium, path.join(work, name), device);
  const p = browser.pages()[0] || (await browser.newPage());
  p.on('pageerror', (e) => troubles.push(`${name}: page error: ${e.message}`));
  await p.goto(slowServer.url + kQuiet);
  await p.waitForFunction(() => Module.pictures > 0, null, { timeout: 15000 });
  await sleep(1500);  // the menu, with its tables drawn
  return { browser, p };
}

await check('on desktops at device pixel ratios 1, 1.25, 2 and 3 the picture is as large as the window, ' +
            'at the device\'s own pixels, its rows even, and nothing moves as the page starts', async () => {
  for (const [ratio, sizes] of [[1, [[1366, 768], [1920, 1080]]], [1.25, [[1536, 864]]], [2, [[1366, 768]]],
    [3, [[1280, 720]]]]) {
    const { browser, p } = await openAt(`desk-${ratio}`, ratio, sizes[0], false);
    try {
      const shift = await layoutShift(p);
      assert.ok(shift < 0.01, `at ${ratio}: the layout shifted by ${shift.toFixed(3)} as the page started`);
      for (const [width, height] of sizes) {
        const where = `${width}x${height} at ${ratio}`;
        await resize(p, width, height);
        const shape = await evenPicture(p, where, path.join(options.out, `desk-${width}x${height}@${ratio}.png`));
        // The window's height less the buttons' row below, or its width.
        const [, , w, h] = shape.css;
        assert.ok(h >= height - 90 || w >= width - 40, `${where}: the picture is only ${w}x${h}`);
        // Five device rows a game row fit, with 2 to spare: taken, no row's edge blended.
        if (width === 1920 && ratio === 1) assert.equal(shape.H, 1000, `${where}: ${shape.H} device rows`);
      }
    } finally {
      await browser.close();
    }
  }
});

await check('in fullscreen the picture fills the screen\'s height or width, and Alt+Enter leaves it', async () => {
  await page.click('#fullscreen');
  await page.waitForFunction(() => document.fullscreenElement !== null, null, { timeout: 5000 });
  await page.waitForFunction(() => {
    const c = document.getElementById('screen');
    const box = c.getBoundingClientRect();
    return box.width > 0 && Math.abs(box.width * devicePixelRatio - c.width) < 0.01 &&
      (box.height >= innerHeight - 4 || box.width >= innerWidth - 4);
  }, null, { timeout: 5000 }).catch(() => assert.fail('the picture does not fill the screen in fullscreen'));
  assert.equal(await page.evaluate(() => document.fullscreenElement.id), 'frame');
  await evenPicture(page, 'in fullscreen', path.join(options.out, 'fullscreen.png'));
  // Alt+Enter leaves it again, as in the desktop's window.
  await page.keyboard.press('Alt+Enter');
  await page.waitForFunction(() => document.fullscreenElement === null, null, { timeout: 5000 });
});

let loadedOk = false;
await check('a record file loaded with the button is the table after the page starts again', async () => {
  await open(kQuiet);
  await expectPicture('quiet menu before loading', round('menu'), 15000);
  // A file shorter than the game's is refused by the page (the game would stop on it).
  const short = path.join(work, 'short.hit');
  fs.writeFileSync(short, lowTables().subarray(0, 500));
  await page.setInputFiles('#file', short);
  await page.waitForSelector('#message:not([hidden])', { timeout: 5000 });
  assert.match(await page.textContent('#message'), /500 байт/);
  const file = path.join(work, 'low.hit');
  fs.writeFileSync(file, lowTables());
  const restarted = page.waitForEvent('load');
  await page.setInputFiles('#file', file);
  await restarted;
  await expectPicture('menu with the loaded tables', loaded('menu'), 15000);
  loadedOk = true;
});

await check('a score game to a full well, a name in Cyrillic typed as an input method types it, saved, still in the table after a reload', async () => {
  assert.ok(loadedOk, 'needs the low tables of the check before');
  await page.keyboard.press('F2');
  const until = Date.now() + 180000;
  while (!(await nameFieldShown())) {
    assert.ok(Date.now() < until, 'the well never filled up, or no record was offered');
    await page.keyboard.press('Space');
    await sleep(100);
  }
  // Spaces this loop pressed once the field showed (it looks between them)
  // are the name's: away with them.
  for (let i = 0; i < 10; ++i) await page.keyboard.press('Backspace');
  // The name as an on-screen keyboard or an input method gives it: text
  // only, no key events at all; a wrong letter, taken back, first.
  await page.keyboard.insertText('Х');
  await page.evaluate(() => {
    const field = document.activeElement;
    field.dispatchEvent(new InputEvent('beforeinput', { inputType: 'deleteContentBackward', cancelable: true }));
  });
  await page.keyboard.insertText(kName);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => Module.recordsStored >= 1, null, { timeout: 10000 });
  assert.equal(await page.evaluate(() => window.scrollY), 0, 'the page scrolled');

  const download = page.waitForEvent('download');
  await page.click('#download');
  const file = path.join(work, 'downloaded.hit');
  await (await download).saveAs(file);
  const bytes = fs.readFileSync(file);
  assert.equal(bytes.length, kRecordBytes, 'the downloaded record file');
  // The first score record: the name's length, then the name in code page 866.
  const name = cp866(kName);
  assert.deepEqual(bytes.subarray(19, 20 + name.length), Buffer.concat([Buffer.from([name.length]), name]),
                   'the new record holder in the file');

  // The record kept its round: listed beside the tables, downloaded, and
  // proved by floksi-script.
  await page.waitForSelector('#replay-list li', { timeout: 15000 });
  const replayDownload = page.waitForEvent('download');
  await page.click('#replay-list li button:text("Скачать")');
  const replay = await replayDownload;
  assert.match(replay.suggestedFilename(), /_score_\d+_.*Ёжик\.replay$/, 'the replay\'s name');
  await replay.saveAs(replayFile);
  assert.equal(proven(replayFile).name, kName, 'the name in the page\'s replay');

  const saved = scripted('saved', ['wait 2000', 'shot menu'], { quiet: true, records: bytes });
  await open(kQuiet);
  await expectPicture('menu after the reload', saved('menu'), 15000);
  assert.equal(await page.locator('#replay-list li').count(), 1, 'the replay after a reload');
});

await check('a replay loaded from a file plays in the page to its end, eight times as fast', async () => {
  assert.ok(fs.existsSync(replayFile), 'needs the replay of the check before');
  const started = page.waitForEvent('load');
  await page.setInputFiles('#replay-file', replayFile);
  await started;
  await page.waitForFunction(() => Module.pictures > 0, null, { timeout: 15000 });
  assert.ok(await page.isVisible('#touch button:text("Пауза")'), 'the replay\'s keys are shown');
  // Left goes 10 s back, by starting the page again at that moment; Right
  // goes 10 s on at once.
  await sleep(1000);
  const again = page.waitForEvent('load');
  await page.keyboard.press('ArrowLeft');
  await again;
  assert.match(page.url(), /\?watch=1&at=\d+$/, 'Left starts the replay again at a moment');
  await page.waitForFunction(() => Module.pictures > 0, null, { timeout: 15000 });
  for (let i = 0; i < 3; ++i) await page.keyboard.press('+');
  await page.keyboard.press('ArrowRight');
  await page.waitForSelector('#ended:not([hidden])', { timeout: 60000 });
  assert.equal(await page.textContent('#ended-text'), 'Повтор окончен.');
  assert.equal(await page.evaluate(() => Module.exitCode), 0);
  // The round it showed saved its record in memory only: the player's are as they were.
  const back = page.waitForEvent('load');
  await page.click('#restart');
  await back;
  assert.equal(new URL(page.url()).search, '', 'Играть leaves the replay');
  await page.waitForFunction(() => Module.pictures > 0, null, { timeout: 15000 });
  assert.equal(await page.locator('#replay-list li').count(), 1, 'replays after watching one');
  await open(kQuiet);
  await page.waitForFunction(() => Module.pictures > 0, null, { timeout: 15000 });
  await sleep(2000);  // the menu, with its tables drawn
});

await check('the cross of a game pad moves the menu as the keyboard does, in the layout of the desktop game', async () => {
  // A pad of the standard layout, as the Gamepad API gives one, and its connection.
  await page.addInitScript(() => {
    const buttons = Array.from({ length: 17 }, () => ({ pressed: false, value: 0 }));
    window.floksiTestPad = { index: 0, id: 'test pad', mapping: 'standard', connected: true,
                             buttons, axes: [0, 0, 0, 0], timestamp: 0 };
    navigator.getGamepads = () => [window.floksiTestPad];
  });
  await open(kQuiet);
  await page.waitForFunction(() => Module.pictures > 0, null, { timeout: 15000 });
  await sleep(2000);
  const records = Buffer.from(await page.evaluate(() => Array.from(Module.floksiRecords())));
  const down = scripted('pad', ['wait 2000', 'key Down', 'wait 500', 'shot menu'], { quiet: true, records });
  await page.evaluate(() => window.dispatchEvent(new Event('gamepadconnected')));
  await page.evaluate(() => { window.floksiTestPad.buttons[13].pressed = true; });  // the cross's down
  await sleep(150);
  await page.evaluate(() => { window.floksiTestPad.buttons[13].pressed = false; });
  await expectPicture('the menu after the cross down', down('menu'), 10000);
  await page.keyboard.press('F1');
  await sleep(300);
  assert.equal(await page.evaluate(() => Module.floksiListensForPads()), true,
               'a round with a pad seen before listens for pads');
});

await check('installable, and with the network off a reload plays from what the service worker keeps', async () => {
  const manifest = await page.evaluate(async () => (await fetch('manifest.webmanifest')).json());
  assert.equal(manifest.start_url, './');
  assert.ok(manifest.icons.some((i) => i.sizes === '512x512'), 'an icon of 512x512');
  assert.ok(manifest.icons.some((i) => i.purpose === 'maskable'), 'an icon a phone may cut to its shape');
  assert.equal(manifest.id, './', 'the manifest\'s id');
  await page.evaluate(() => navigator.serviceWorker.ready);
  await open(kQuiet);
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 10000 });
  await context.setOffline(true);
  try {
    await open(kQuiet);
    await page.waitForFunction(() => Module.pictures > 0, null, { timeout: 15000 });
    await sleep(2000);  // the menu, drawn with no network
    assert.equal(await page.evaluate(() => navigator.onLine), false);
  } finally {
    await context.setOffline(false);
  }
});

// tools/serve_web.py (make web-serve) serving `dir`; gives its address and a stop.
async function serveWeb(dir) {
  const serving = spawn('python3', [path.join(kRoot, 'tools', 'serve_web.py'), '--port', '0', dir],
                        { stdio: ['ignore', 'pipe', 'ignore'] });
  const base = await new Promise((resolve, reject) => {
    let said = '';
    serving.stdout.on('data', (d) => {
      said += d;
      const m = /http:\/\/127\.0\.0\.1:\d+\//.exec(said);
      if (m) resolve(m[0]);
    });
    serving.on('exit', (code) => reject(new Error(`serve_web.py ended with ${code}`)));
    setTimeout(() => reject(new Error('serve_web.py said no address')), 10000);
  });
  return { base, stop: () => serving.kill() };
}

await check('a new build reaches a returning player at the first reload, its service worker and all', async () => {
  const dir = path.join(work, 'update-page');
  fs.cpSync(path.resolve(options.page), dir, { recursive: true });
  const served = await serveWeb(dir);
  const browser = await launch(options.playwright, options.chromium, path.join(work, 'update-profile'));
  try {
    const p = browser.pages()[0] || (await browser.newPage());
    await p.goto(served.base + kQuiet);
    await p.evaluate(() => navigator.serviceWorker.ready);
    await p.waitForFunction(() => navigator.serviceWorker.controller !== null && Module.pictures > 0, null,
                            { timeout: 15000 });
    // A new build, as make web leaves it: the script with a line more under
    // the name of its new content, the page and the worker naming it.
    const fresh = fs.readFileSync(path.join(dir, kScript), 'utf8') + '\nwindow.floksiBuild = "new";\n';
    const hash = crypto.createHash('sha256').update(fresh).digest('hex').slice(0, 12);
    fs.writeFileSync(path.join(dir, `page.${hash}.js`), fresh);
    for (const f of ['index.html', 'sw.js']) {
      const text = fs.readFileSync(path.join(dir, f), 'utf8').replaceAll(kScript, `page.${hash}.js`)
        .replace(/floksi-[0-9a-f]{16}/, `floksi-${hash}0000`);
      fs.writeFileSync(path.join(dir, f), text);
      for (const packed of ['.gz', '.br']) fs.rmSync(path.join(dir, f + packed), { force: true });
    }
    await p.reload();
    await p.waitForFunction(() => window.floksiBuild === 'new', null, { timeout: 15000 })
      .catch(() => assert.fail('the page still runs the old build after a reload'));
    await p.waitForFunction(() => Module.pictures > 0, null, { timeout: 15000 });
  } finally {
    await browser.close();
    served.stop();
  }
});

await check('on a phone: the picture across the screen, keys for the screen in front (held, one repeats as a held pad cross), a record played by taps, its name typed and its replay downloaded, then turned to landscape', async () => {
  const phone = await launch(options.playwright, options.chromium, path.join(work, 'phone'), {
    viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true,
  });
  try {
    const p = phone.pages()[0] || (await phone.newPage());
    p.on('pageerror', (e) => troubles.push(`phone: page error: ${e.message}`));
    await p.goto(server.url + kQuiet);
    await p.waitForFunction(() => Module.pictures > 0, null, { timeout: 15000 });
    const key = (label) => p.locator('#touch button', { hasText: label });
    await key('На счёт').waitFor({ timeout: 10000 });
    const shift = await layoutShift(p);
    assert.ok(shift < 0.01, `the layout shifted by ${shift.toFixed(3)} as the page started on the phone`);
    const box = await p.locator('#screen').boundingBox();
    assert.ok(box && box.width >= 385 && Math.abs(box.height - box.width * 3 / 4) <= 1,
              `the picture across the phone, 4:3: ${JSON.stringify(box)}`);
    for (const label of ['На скорость', 'Правила', '↑', '↓', '←', '→', 'Звук', 'Начальник'])
      assert.ok(await key(label).isVisible(), `the menu's key ${label}`);
    const keysBox = await p.locator('#touch').boundingBox();
    assert.ok(keysBox.y >= box.y + box.height - 1, 'the keys never cover the picture');
    assert.ok(await p.evaluate(() => document.documentElement.scrollHeight <= window.innerHeight + 1),
              'the page does not scroll');
    await p.screenshot({ path: path.join(options.out, 'phone-menu.png') });

    // A key held down repeats at the pace of a held pad cross (the host's):
    // half a second, then about eleven a second.
    await p.evaluate(() => {
      window.heldPresses = [];
      const call = Module.ccall;
      Module.ccall = (name, type, types, values) => {
        if (name === 'floksi_touch_key' && values[1] === 80) window.heldPresses.push(performance.now());
        return call(name, type, types, values);
      };
    });
    const downKey = await key('↓').boundingBox();
    await p.mouse.move(downKey.x + downKey.width / 2, downKey.y + downKey.height / 2);
    await p.mouse.down();
    await sleep(1300);
    await p.mouse.up();
    const held = await p.evaluate(() => window.heldPresses);
    const gaps = held.slice(1).map((t, i) => t - held[i]);
    const later = gaps.slice(1).sort((a, b) => a - b);
    assert.ok(gaps.length >= 3 && gaps[0] >= 450 && gaps[0] <= 1500 &&
              later[later.length >> 1] >= 60 && later[later.length >> 1] <= 250,
              `a held key's presses came after ${gaps.map(Math.round).join(', ')} ms`);

    // The records' and replays' buttons come from a key of the menu's own,
    // in place of the game's keys: low tables are loaded there, so that the
    // round below is a record.
    await key('Рекорды и повторы').tap();
    await p.locator('#sheet-close').waitFor({ timeout: 5000 });
    assert.equal(await key('На скорость').isVisible(), false, 'the game\'s keys beside the records');
    await p.locator('#download').tap();
    assert.match(await p.textContent('#status'), /Рекордов ещё нет/);
    const low = path.join(work, 'phone-low.hit');
    fs.writeFileSync(low, lowTables());
    const restarted = p.waitForEvent('load');
    await p.setInputFiles('#file', low);
    await restarted;
    await key('На счёт').waitFor({ timeout: 15000 });

    await key('На счёт').tap();
    await key('Сбросить').waitFor({ timeout: 10000 });
    await p.screenshot({ path: path.join(options.out, 'phone-round.png') });
    for (const label of ['Повернуть', 'Отразить', 'Обмен', 'Подсказка', '←', '→'])
      assert.ok(await key(label).isVisible(), `the round's key ${label}`);
    const before = await p.evaluate(() => Module.pictures);
    await key('→').tap();
    await p.waitForFunction((n) => Module.pictures > n, before, { timeout: 5000 });
    // Drops, a tap every 150 ms (faster than the round reads keys after a
    // drop), until the well is full: then, with those tables, a name.
    const until = Date.now() + 120000;
    while (!(await key('Готово').isVisible())) {
      assert.ok(Date.now() < until, 'the round never ended');
      assert.equal(await key('На скорость').isVisible(), false, 'the round was no record');
      const next = Date.now() + 150;
      // The round may end between the look and the tap, and its keys go:
      // the loop looks again instead of waiting for a key that is gone.
      await key('Сбросить').tap({ timeout: 2000 }).catch(() => {});
      await sleep(next - Date.now());
    }
    // "Готово" with no name asks first (once its first second is over), a
    // quick second tap saves nothing, and the name screen stays.
    await sleep(1100);
    await key('Готово').tap();
    await key('Без имени').waitFor({ timeout: 5000 });
    await key('Без имени').tap();
    await sleep(300);
    assert.ok(await key('Без имени').isVisible(), 'an empty name was saved without asking, or by a quick second tap');
    // The name's field, tapped, takes the focus (a phone's keyboard comes with it).
    const field = p.locator('#typing');
    assert.ok(await field.isVisible(), 'no field for the name on the phone');
    const fieldFont = await field.evaluate((f) => parseFloat(getComputedStyle(f).fontSize));
    assert.ok(fieldFont >= 16, `the name's field has ${fieldFont} px letters: a phone zooms in below 16`);
    await p.evaluate(() => document.activeElement.blur());
    await field.tap();
    assert.equal(await p.evaluate(() => document.activeElement.id), 'typing', 'the tapped field has no focus');
    await p.keyboard.insertText('Тап');
    await key('Готово').tap();
    await key('На скорость').waitFor({ timeout: 15000 });
    assert.ok(await field.evaluate((f) => f.getBoundingClientRect().right <= 0),
              'the name\'s field on the screen after the name screen');

    // The record and its replay, downloaded on the phone.
    await key('Рекорды и повторы').tap();
    await p.locator('#sheet-close').waitFor({ timeout: 5000 });
    const records = p.waitForEvent('download');
    await p.locator('#download').tap();
    const recordsFile = path.join(work, 'phone.hit');
    await (await records).saveAs(recordsFile);
    const saved = fs.readFileSync(recordsFile);
    assert.equal(saved.length, kRecordBytes, 'the records downloaded on the phone');
    // The score table's names (each 19 bytes a record, after the speed's):
    // the one typed is there exactly, with no taps typed into it.
    const names = Array.from({ length: 20 }, (_, i) => saved.subarray(38 * i + 19, 38 * i + 34))
      .map((r) => r.subarray(1, 1 + r[0]).toString('latin1'));
    assert.ok(names.includes(cp866('Тап').toString('latin1')),
              `the name typed on the phone is not in the records as typed: ${JSON.stringify(names.slice(0, 3))}`);
    const item = p.locator('#replay-list li', { hasText: 'Тап' });
    await item.waitFor({ timeout: 5000 });
    // The newest record's buttons in sight as the sheet opens, with no scrolling.
    const sheet = await p.locator('#side').boundingBox();
    for (const b of await item.locator('button').all()) {
      const k = await b.boundingBox();
      assert.ok(k.y >= sheet.y && k.y + k.height <= sheet.y + sheet.height + 1,
                `the newest record's ${await b.textContent()} is out of the sheet's sight: ${JSON.stringify(k)} in ${JSON.stringify(sheet)}`);
    }
    // The sheet for fingers: in Russian, with nothing about tools of a
    // computer's command line; its buttons 44 px high at least, and apart.
    const label = await item.locator('span').textContent();
    assert.match(label, /^\d\d\.\d\d\.\d{4} \d\d:\d\d, на счёт \d+, Тап$/, 'the replay\'s line');
    assert.ok(!(await p.locator('#side').innerText()).includes('floksi-script'), 'the sheet speaks of floksi-script');
    const buttons = [];
    for (const b of await p.locator('#side button').all())
      if (await b.isVisible()) buttons.push([await b.textContent(), await b.boundingBox()]);
    assert.ok(buttons.length >= 5, `the sheet's buttons: ${buttons.map(([t]) => t).join(', ')}`);
    for (const [i, [text, b]] of buttons.entries()) {
      assert.ok(b.height >= 44 && b.width >= 44, `the sheet's button ${text} is ${b.width}x${b.height}`);
      for (const [other, o] of buttons.slice(i + 1)) {
        const apart = b.x + b.width + 2 <= o.x || o.x + o.width + 2 <= b.x ||
                      b.y + b.height + 2 <= o.y || o.y + o.height + 2 <= b.y;
        assert.ok(apart, `the sheet's buttons ${text} and ${other} touch`);
      }
    }
    const replay = p.waitForEvent('download');
    await item.locator('button', { hasText: 'Скачать' }).tap();
    assert.match((await replay).suggestedFilename(), /Тап\.replay$/);
    const phoneReplay = path.join(work, 'phone.replay');
    await (await replay).saveAs(phoneReplay);
    const round = proven(phoneReplay);
    assert.equal(round.name, 'Тап', 'the name in the phone\'s replay');
    assert.equal(round.game, 'score', 'the game in the phone\'s replay');
    assert.ok(round.score > 0 && round.time > 0, `the points and time in the phone's replay: ${JSON.stringify(round)}`);
    await p.screenshot({ path: path.join(options.out, 'phone-records.png') });
    await p.locator('#sheet-close').tap();
    await key('На скорость').waitFor({ timeout: 5000 });
    assert.ok(await p.evaluate(() => document.documentElement.scrollHeight <= window.innerHeight + 1),
              'the page scrolls after the records');

    // Turned to landscape: the picture down the screen, the keys beside it, all of them on it.
    await p.setViewportSize({ width: 844, height: 390 });
    await p.waitForFunction(() => document.getElementById('screen').getBoundingClientRect().height >= 385,
      null, { timeout: 5000 }).catch(() => assert.fail('the picture does not fill a landscape phone\'s height'));
    const wide = await p.locator('#screen').boundingBox();
    for (const b of await p.locator('#touch button').all()) {
      const k = await b.boundingBox();
      assert.ok(k.x >= wide.x + wide.width - 1 && k.y >= 0 && k.y + k.height <= 390 + 1 && k.x + k.width <= 844 + 1,
                `the key ${await b.textContent()} beside the picture, on the screen: ${JSON.stringify(k)}`);
    }
    await p.screenshot({ path: path.join(options.out, 'phone-landscape.png') });

    // The record's replay watched on the phone: its keys steer the replay.
    await key('Рекорды и повторы').tap();
    await item.locator('button', { hasText: 'Смотреть' }).tap();
    await key('Пауза').waitFor({ timeout: 15000 });
    for (const label of ['Медленнее', 'Быстрее', '← 10 с', '10 с →'])
      assert.ok(await key(label).isVisible(), `the replay's key ${label}`);
    assert.equal(await key('Сбросить').isVisible(), false, 'the round\'s keys while a replay is watched');
    await key('Быстрее').tap();
    await key('Esc Конец').tap();
    await p.waitForSelector('#ended:not([hidden])', { timeout: 10000 });
    assert.equal(await p.textContent('#ended-text'), 'Повтор окончен.');
    // Its end takes the viewer's keys away, and gives the page's own.
    assert.equal(await key('Пауза').isVisible(), false, 'the replay\'s keys after its end');
    assert.ok(await key('Играть').isVisible(), 'no key to play after the replay');
    assert.ok(await key('Рекорды и повторы').isVisible(), 'no key of the records after the replay');
  } finally {
    await phone.close();
  }
});

// The screen in front as the page hears it, kept where a test can look
// (the host calls Module.onScreen anew each time).
async function watchScreens(p) {
  await p.evaluate(() => {
    const heard = Module.onScreen;
    window.screenInFront = null;
    Module.onScreen = (name) => {
      window.screenInFront = name;
      heard(name);
    };
  });
}

// The replays' lines of the list (the page's clock is given, so a later
// round may well be listed below an earlier one).
const replayLines = (p) => p.locator('#replay-list li span').allTextContents();

// The name of the one replay listed that was not among `before`, as its line
// ends (", на счёт N, NAME", or no name).
async function newReplayName(p, before) {
  await p.waitForFunction((n) => document.querySelectorAll('#replay-list li').length > n, before.length,
                          { timeout: 15000 });
  const added = (await replayLines(p)).filter((l) => !before.includes(l));
  assert.equal(added.length, 1, `the replays listed anew: ${JSON.stringify(added)}`);
  const m = /, на счёт \d+(?:, (.*))?$/.exec(added[0]);
  assert.ok(m, `the replay's line ${added[0]}`);
  return m[1] || '';
}

await check('type-ahead as the well fills never becomes a record\'s name: Spaces every 30, 150 and 250 ms ' +
            'on a desktop\'s keyboard, and taps on "Сбросить" at those paces on a landscape phone, going on after ' +
            'the name\'s field came; the name\'s key is away from the finger and takes its taps only after a pause', async () => {
  const low = path.join(work, 'ahead-low.hit');
  fs.writeFileSync(low, lowTables());
  const paces = [[30, 'Раз'], [150, 'Два'], [250, 'Три']];

  // The keyboard: the Spaces come from the page itself, each while the round
  // is in front, so that none is pressed on the name screen.
  await open(kQuiet);
  await page.waitForFunction(() => Module.pictures > 0, null, { timeout: 15000 });
  for (const [i, [paceMs, name]] of paces.entries()) {
    const restarted = page.waitForEvent('load');
    await page.setInputFiles('#file', low);
    await restarted;
    await page.waitForFunction(() => Module.pictures > 0, null, { timeout: 15000 });
    await watchScreens(page);
    const listed = await replayLines(page);
    await page.waitForFunction(() => window.screenInFront === 'menu', null, { timeout: 15000 });
    for (let d = 0; d < 11; ++d) await page.keyboard.press('ArrowDown');  // rank 12: the well fills fast
    await page.keyboard.press('F2');
    const spaces = await page.evaluate((every) => new Promise((done) => {
      let sent = 0, seenRound = false;
      const timer = setInterval(() => {
        if (window.screenInFront === 'round') seenRound = true;
        if (seenRound && window.screenInFront !== 'round') {
          clearInterval(timer);
          done(sent);
        } else if (seenRound) {
          document.dispatchEvent(new KeyboardEvent('keydown', { code: 'Space', key: ' ', bubbles: true, cancelable: true }));
          sent += 1;
        }
      }, every);
    }), paceMs);
    assert.equal(await page.evaluate(() => window.screenInFront), 'name', `a Space every ${paceMs} ms: no record`);
    assert.ok(spaces > 8, `a Space every ${paceMs} ms: only ${spaces} Spaces`);
    await sleep(300);
    await page.keyboard.insertText(name);
    await page.keyboard.press('Enter');
    assert.equal(await newReplayName(page, listed), name, `a Space every ${paceMs} ms on a desktop: the name`);
    if (i === 1) {
      const replayDownload = page.waitForEvent('download');
      await page.locator('#replay-list li', { hasText: `, ${name}` }).locator('button:text("Скачать")').click();
      const file = path.join(work, 'ahead.replay');
      await (await replayDownload).saveAs(file);
      assert.equal(proven(file).name, name, 'the name in the replay of a round typed ahead');
    }
  }

  // The phone, turned: real taps where "Сбросить" is, at the pace, until a
  // second and a half after the name's field came.
  const phone = await launch(options.playwright, options.chromium, path.join(work, 'ahead-phone'), {
    viewport: { width: 844, height: 390 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true,
  });
  try {
    const p = phone.pages()[0] || (await phone.newPage());
    p.on('pageerror', (e) => troubles.push(`landscape phone: page error: ${e.message}`));
    await p.goto(server.url + kQuiet);
    await p.waitForFunction(() => Module.pictures > 0, null, { timeout: 15000 });
    const key = (label) => p.locator('#touch button', { hasText: label });
    for (const [i, [paceMs, name]] of paces.entries()) {
      const restarted = p.waitForEvent('load');
      await p.setInputFiles('#file', low);
      await restarted;
      await p.waitForFunction(() => Module.pictures > 0, null, { timeout: 15000 });
      await watchScreens(p);
      const listed = await replayLines(p);
      await key('На счёт').waitFor({ timeout: 15000 });
      for (let d = 0; d < 11; ++d) {
        await key('↓').tap();
        await sleep(60);
      }
      await key('На счёт').tap();
      await key('Сбросить').waitFor({ timeout: 10000 });
      const drop = await key('Сбросить').boundingBox();
      const [x, y] = [drop.x + drop.width / 2, drop.y + drop.height / 2];
      const stored = await p.evaluate(() => Module.recordsStored);
      let nameSince = null;
      const until = Date.now() + 120000;
      while (nameSince === null || Date.now() < nameSince + 1500) {
        assert.ok(Date.now() < until, `a tap every ${paceMs} ms: the round never ended`);
        const next = Date.now() + paceMs;
        await p.touchscreen.tap(x, y);
        const screen = await p.evaluate(() => window.screenInFront);
        if (screen === 'name' && nameSince === null) nameSince = Date.now();
        assert.notEqual(screen, 'menu', `a tap every ${paceMs} ms: the round was no record, or a tap saved it`);
        await sleep(next - Date.now());
      }
      assert.equal(await p.evaluate(() => window.screenInFront), 'name', `a tap every ${paceMs} ms: the name screen went`);
      assert.equal(await p.evaluate(() => Module.recordsStored), stored, `a tap every ${paceMs} ms saved a record`);
      assert.equal(await key('Без имени').count(), 0, `a tap every ${paceMs} ms made the name's key ask`);
      const done = await key('Готово').boundingBox();
      assert.ok(done.y >= drop.y + drop.height || done.y + done.height <= drop.y ||
                done.x >= drop.x + drop.width || done.x + done.width <= drop.x,
                `"Готово" where "Сбросить" was: ${JSON.stringify(done)}, ${JSON.stringify(drop)}`);
      if (i === 0) {
        // The field's hint is whole in the narrow column beside the picture.
        const fits = await p.locator('#typing').evaluate((f) => {
          f.value = f.placeholder;
          const whole = f.scrollHeight <= f.clientHeight + 1 && f.scrollWidth <= f.clientWidth + 1;
          f.value = '';
          return whole;
        });
        assert.ok(fits, 'the name field\'s hint is cut off in landscape');
      }
      if (i < 2) {
        await p.locator('#typing').tap();
        await p.keyboard.insertText(name);
        await key('Готово').tap();
        assert.equal(await newReplayName(p, listed), name, `a tap every ${paceMs} ms on a phone: the name`);
      } else {
        // No name, saved by a second tap after a pause.
        await key('Готово').tap();
        await key('Без имени').waitFor({ timeout: 5000 });
        await sleep(1100);
        await key('Без имени').tap();
        await p.waitForFunction((n) => Module.recordsStored > n, stored, { timeout: 10000 });
        assert.equal(await newReplayName(p, listed), '', 'the name saved on purpose with no letter');
      }
    }
  } finally {
    await phone.close();
  }
});

await check('on phones and tablets, upright and turned, at device pixel ratios 1, 2 and 3: the picture at the ' +
            'device\'s pixels, its rows even, the keys at the bottom or beside it and never over it; ' +
            'the sheet leaves the picture where it was', async () => {
  for (const [ratio, sizes] of [[1, [[412, 915], [1180, 820]]], [2, [[375, 667], [915, 412]]],
    [3, [[667, 375], [820, 1180], [390, 844]]]]) {
    const { browser, p } = await openAt(`touch-${ratio}`, ratio, sizes[0], true);
    try {
      const shift = await layoutShift(p);
      assert.ok(shift < 0.01, `at ${ratio}: the layout shifted by ${shift.toFixed(3)} as the page started`);
      const key = (label) => p.locator('#touch button', { hasText: label });
      await key('На счёт').waitFor({ timeout: 15000 });
      for (const [width, height] of sizes) {
        const where = `${width}x${height} at ${ratio}`;
        await resize(p, width, height);
        const shape = await evenPicture(p, where, path.join(options.out, `touch-${width}x${height}@${ratio}.png`));
        const [x, y, w, h] = shape.css;
        const keys = [];
        for (const b of await p.locator('#touch button').all()) keys.push([await b.textContent(), await b.boundingBox()]);
        assert.ok(keys.length >= 8, `${where}: the menu's keys`);
        for (const [text, k] of keys) {
          assert.ok(k.x >= -0.5 && k.y >= -0.5 && k.x + k.width <= width + 0.5 && k.y + k.height <= height + 0.5,
                    `${where}: the key ${text} is off the screen: ${JSON.stringify(k)}`);
          const clear = height > width ? k.y >= y + h - 0.5 : k.x >= x + w - 0.5;
          assert.ok(clear, `${where}: the key ${text} ${JSON.stringify(k)} over the picture ${shape.css}`);
        }
        if (height > width) {
          const lowest = Math.max(...keys.map(([, k]) => k.y + k.height));
          assert.ok(lowest >= height - 16, `${where}: the keys end ${height - lowest} px above the bottom`);
          assert.ok(w >= width - 8, `${where}: the picture is ${w} px of the screen's ${width}`);
        } else {
          assert.ok(h >= height * 0.9, `${where}: the picture is ${h} px of the screen's ${height}`);
        }
        if (width === 667) {
          // A small phone turned: the sheet in the keys' place, the picture where it was.
          await key('Рекорды и повторы').tap();
          await p.locator('#sheet-close').waitFor({ timeout: 5000 });
          const still = await p.locator('#screen').boundingBox();
          assert.deepEqual([still.x, still.y, still.width, still.height], shape.css,
                           `${where}: the sheet moved the picture`);
          await p.locator('#sheet-close').tap();
          await key('На счёт').waitFor({ timeout: 5000 });
        }
      }
    } finally {
      await browser.close();
    }
  }
});

await check('make web-serve sends the page compressed (brotli or gzip, as the browser takes it), with its ' +
            'type and cache headers, and nothing outside the page', async () => {
  const served = await serveWeb(path.resolve(options.page));
  const base = served.base;
  try {
    const ask = (file, headers = {}) => new Promise((resolve, reject) => {
      http.get(base + file, { headers }, (r) => {
        const parts = [];
        r.on('data', (d) => parts.push(d));
        r.on('end', () => resolve({ status: r.statusCode, headers: r.headers, body: Buffer.concat(parts) }));
      }).on('error', reject);
    });
    const brotli = fs.existsSync(path.join(options.page, `${kWasm}.br`));
    let sent = 0, whole = 0;
    // The files named by their content are kept a year, never asked for
    // again; those that name them are asked for at each visit.
    const kept = /^public, max-age=31536000, immutable$/, asked = /^no-cache$/;
    for (const [file, type, cache] of [['', 'text/html', asked], [kScript, 'text/javascript', kept],
      [kProgram, 'text/javascript', kept], [kWasm, 'application/wasm', kept], ['sw.js', 'text/javascript', asked],
      ['manifest.webmanifest', 'application/manifest+json', asked]]) {
      const r = await ask(file, { 'Accept-Encoding': 'gzip, deflate, br' });
      assert.equal(r.status, 200, `/${file}`);
      assert.ok(r.headers['content-type'].startsWith(type), `/${file}: ${r.headers['content-type']}`);
      assert.equal(r.headers['content-encoding'], brotli ? 'br' : 'gzip', `/${file}: its coding`);
      assert.equal(r.headers.vary, 'Accept-Encoding', `/${file}: Vary`);
      assert.match(r.headers['cache-control'] || '', cache, `/${file}: Cache-Control`);
      const body = brotli ? zlib.brotliDecompressSync(r.body) : zlib.gunzipSync(r.body);
      assert.deepEqual(body, fs.readFileSync(path.join(options.page, file || 'index.html')), `/${file} unpacked`);
      // Unchanged, it is not sent again.
      const again = await ask(file, { 'Accept-Encoding': 'gzip, deflate, br', 'If-None-Match': r.headers.etag });
      assert.equal(again.status, 304, `/${file} asked again with its ETag`);
      sent += r.body.length;
      whole += body.length;
    }
    // gzip for a browser that takes no brotli; none for one that takes neither.
    assert.equal((await ask(kWasm, { 'Accept-Encoding': 'gzip' })).headers['content-encoding'], 'gzip');
    assert.equal((await ask(kWasm)).headers['content-encoding'], undefined);
    const icon = await ask('icons/floksi-512.png', { 'Accept-Encoding': 'gzip, br' });
    assert.match(icon.headers['cache-control'], /max-age=[1-9]/, 'the icon\'s lifetime');
    for (const strange of ['../Makefile', '%2e%2e/Makefile', `${kWasm}.gz/`, 'nothing.html'])
      assert.equal((await ask(strange)).status, 404, `/${strange}`);
    console.log(`  the page as sent: ${(sent / 1024).toFixed(1)} KB of ${(whole / 1024).toFixed(1)} KB`);
    assert.ok(sent < 300 * 1024, `the page as sent is ${sent} bytes`);
  } finally {
    served.stop();
  }
});

// A stand-in for a hall of fame: its API as the page uses it, and the page
// at /play/. Each replay sent is kept, with the challenge's token it came with.
async function standInHall() {
  const sent = [];
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const parts = [];
    request.on('data', (d) => parts.push(d));
    request.on('end', () => {
      const answer = (status, value) => {
        response.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' });
        response.end(JSON.stringify(value));
      };
      if (url.pathname === '/api/health') return answer(200, { ok: true, queued: 0 });
      if (url.pathname === '/api/challenge')
        return answer(200, { token: 'challenge-1990', seed: kSeed, expires: '2026-12-26T00:00:00Z' });
      if (url.pathname === '/api/replays' && request.method === 'POST') {
        const body = Buffer.concat(parts);
        const id = crypto.createHash('sha256').update(body).digest('hex');
        sent.push({ id, token: request.headers['floksi-challenge'], body });
        return answer(202, { id, state: 'queued' });
      }
      // A replay's entry: queued at the first asking, then listed, verified
      // but not witnessed.
      const entry = /^\/api\/replays\/([0-9a-f]{64})$/.exec(url.pathname);
      const asked = entry && sent.find((r) => r.id === entry[1]);
      if (asked) {
        asked.asked = (asked.asked || 0) + 1;
        return answer(200, asked.asked < 2 ? { id: asked.id, state: 'queued' }
          : { id: asked.id, state: 'listed', place: 3, trust: 'verified', witness_reason: 'its seed was given by hand' });
      }
      const file = /^\/api\/replays\/([0-9a-f]{64})\/file$/.exec(url.pathname);
      const kept = file && sent.find((r) => r.id === file[1]);
      if (kept) {
        response.writeHead(200, { 'Content-Type': 'application/octet-stream' });
        return response.end(kept.body);
      }
      if (url.pathname.startsWith('/play/')) {
        const name = url.pathname.slice('/play/'.length) || 'index.html';
        const full = path.join(path.resolve(options.page), path.normalize(name));
        if (full.startsWith(path.resolve(options.page)) && fs.existsSync(full) && fs.statSync(full).isFile()) {
          const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
          response.writeHead(200, { 'Content-Type': types[path.extname(full)] || 'application/octet-stream' });
          return response.end(fs.readFileSync(full));
        }
      }
      response.writeHead(404);
      response.end();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, sent,
           close: () => new Promise((resolve) => server.close(resolve)) };
}

// The start a round seeded from a challenge has in its replay: seed source
// 2, the seed, no draw, and the state the machine spreads that seed to.
function challengeStart(seed) {
  let z = (seed + 0x9E3779B9) >>> 0;
  z = Math.imul(z ^ (z >>> 16), 0x85EBCA6B) >>> 0;
  z = Math.imul(z ^ (z >>> 13), 0xC2B2AE35) >>> 0;
  z = (z ^ (z >>> 16)) >>> 0;
  const start = Buffer.alloc(17);
  start.writeUInt8(2, 0);
  start.writeUInt32LE(seed, 1);
  start.writeBigUInt64LE(0n, 5);
  start.writeUInt32LE(z || 1, 13);
  return start;
}

await check('served by a hall: each round takes a fresh challenge\'s seed, a new record\'s replay goes to the ' +
            'hall with its token, "Отправить" sends one again, and ?replay= plays one of the hall\'s', async () => {
  const hall = await standInHall();
  const hp = await context.newPage();
  hp.on('pageerror', (e) => troubles.push(`hall: page error: ${e.message}`));
  const shown = (name, timeout) => hp.waitForFunction((n) => Page.hall.shown() === n, name, { timeout })
    .catch(() => assert.fail(`the page never showed its ${name}`));
  try {
    // No seed in the address: the program seeds itself from the clock, and
    // the round from the challenge the page holds as it begins.
    await hp.goto(`${hall.url}/play/?clock=${kClock}&quiet=1`);
    await shown('menu', 15000);
    await hp.keyboard.press('F1');
    await shown('round', 5000);
    assert.equal(await hp.evaluate(() => Page.hall.roundToken()), 'challenge-1990',
                 'the round took no challenge of the hall\'s');

    // A record: low tables, a score game to a full well, a name.
    const low = path.join(work, 'hall-low.hit');
    fs.writeFileSync(low, lowTables());
    const restarted = hp.waitForEvent('load');
    await hp.setInputFiles('#file', low);
    await restarted;
    await shown('menu', 15000);
    await hp.keyboard.press('F2');
    const fieldShown = () => hp.evaluate(() => {
      const p = Module.floksiPicture();
      return !!p && p.width === 320 && [[222, 20], [247, 23], [272, 26]].every(([x, y]) => {
        const i = (y * 320 + x) * 4;
        return p.rgba[i] === 255 && p.rgba[i + 1] === 255 && p.rgba[i + 2] === 85;
      });
    });
    const until = Date.now() + 180000;
    while (!(await fieldShown())) {
      assert.ok(Date.now() < until, 'the well never filled up, or no record was offered');
      await hp.keyboard.press('Space');
      await sleep(100);
    }
    for (let i = 0; i < 10; ++i) await hp.keyboard.press('Backspace');
    await hp.keyboard.insertText('Зал');
    await hp.keyboard.press('Enter');
    await hp.waitForFunction(() => Module.recordsStored >= 1, null, { timeout: 10000 });
    for (let i = 0; i < 100 && hall.sent.length < 1; ++i) await sleep(100);
    assert.equal(hall.sent.length, 1, 'the new record\'s replay was not sent to the hall');
    assert.equal(hall.sent[0].token, 'challenge-1990', 'the replay went without the challenge\'s token');
    const file = path.join(work, 'hall.replay');
    fs.writeFileSync(file, hall.sent[0].body);
    assert.ok(hall.sent[0].body.includes(challengeStart(kSeed)), 'the replay sent does not start from the challenge\'s seed');
    assert.equal(proven(file, 'challenge').name, 'Зал', 'the name in the replay sent');

    // The hall's verdict, followed until it comes: its place, its trust and
    // why it is not witnessed, and the entry's page.
    const status = () => hp.textContent('#status');
    await hp.waitForFunction(() => /место/.test(document.getElementById('status').textContent), null,
                             { timeout: 20000 }).catch(async () => assert.fail(`no verdict: ${await status()}`));
    assert.match(await status(), /в таблице зала славы, 3-е место; проверен, но не засвидетельствован: its seed was given by hand/);
    assert.equal(await hp.getAttribute('#status a', 'href'), `../replay/${hall.sent[0].id}`);

    // The list's key sends it again; with no network it waits, and goes on
    // its own once the network is back.
    await context.setOffline(true);
    try {
      await hp.click('#replay-list li button:text("Отправить")');
      assert.match(await status(), /Нет связи/);
      await sleep(300);
      assert.equal(hall.sent.length, 1, 'a replay sent with no network');
    } finally {
      await context.setOffline(false);
    }
    for (let i = 0; i < 100 && hall.sent.length < 2; ++i) await sleep(100);
    assert.equal(hall.sent.length, 2, 'the replay kept with no network was not sent once it came back');
    assert.deepEqual(hall.sent[1].body, hall.sent[0].body, 'the replay "Отправить" sent');

    // The hall's replay, by its address: watched in the page's viewer.
    const watched = hp.waitForURL(/\?watch=1$/, { timeout: 15000 });
    await hp.goto(`${hall.url}/play/?replay=/api/replays/${hall.sent[0].id}/file`);
    await watched;
    await hp.waitForFunction(() => Module.pictures > 0, null, { timeout: 15000 });
    assert.ok(await hp.isVisible('#touch button:text("Пауза")'), 'the replay\'s keys are not shown');
    // One from elsewhere is not fetched.
    const asked = [];
    hp.on('request', (r) => asked.push(r.url()));
    await hp.goto(`${hall.url}/play/?replay=${encodeURIComponent('http://127.0.0.2:9/x.replay')}&quiet=1`);
    await hp.waitForSelector('#message:not([hidden])', { timeout: 10000 });
    assert.match(await hp.textContent('#message'), /не с этого сайта/);
    assert.ok(!asked.some((u) => u.startsWith('http://127.0.0.2')), 'the page fetched a replay from elsewhere');
  } finally {
    await hp.close();
    await hall.close();
  }
});

// A real hall of fame: its /play/ on a phone, a record played there by
// taps, sent by the page and listed on the hall's own front page as
// witnessed (the round was seeded by the hall's challenge), and its
// /replay/ID page playing it, though the name was typed 12 s after the well
// filled (the page marked the round's end). The hall holds rounds whose keys no hand
// presses (keys under 3 ms apart, over 30 in a second): the taps and the
// name's letters come at a hand's pace, as a player's would.
const kWitnessName = 'Очевидец';
await check('a real hall: a record set by taps in its /play/ on a phone, its name typed 12 s after the well ' +
            'filled, is sent, verified and listed on its / as witnessed, and its /replay/ID page plays it', async () => {
  if (!options.hall) {
    console.log('  (no floksi-hall was given: --hall PATH)');
    return;
  }
  const hall = await startHall(options.hall, options.page, path.join(work, 'real-hall'));
  const phone = await launch(options.playwright, options.chromium, path.join(work, 'real-hall-phone'), {
    viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true,
  });
  try {
    const p = phone.pages()[0] || (await phone.newPage());
    p.on('pageerror', (e) => troubles.push(`real hall: page error: ${e.message}`));
    const key = (label) => p.locator('#touch button', { hasText: label });
    await p.goto(`${hall.url}/play/?quiet=1`);
    await key('На счёт').waitFor({ timeout: 15000 });

    // Tables any score beats, loaded from the sheet (the page starts again,
    // and asks the hall for a new challenge).
    await key('Рекорды и повторы').tap();
    await p.locator('#sheet-close').waitFor({ timeout: 5000 });
    const low = path.join(work, 'real-hall-low.hit');
    fs.writeFileSync(low, lowTables());
    const restarted = p.waitForEvent('load');
    await p.setInputFiles('#file', low);
    await restarted;
    await key('На счёт').waitFor({ timeout: 15000 });
    const challenge = await p.evaluate(() => Page.hall.challenge());
    assert.ok(challenge && challenge.token, 'the page served by the hall holds no challenge of it in the menu');

    // A score game by taps, a drop every 200 ms, to a full well and a name.
    await key('На счёт').tap();
    await key('Сбросить').waitFor({ timeout: 10000 });
    const until = Date.now() + 120000;
    while (!(await key('Готово').isVisible())) {
      assert.ok(Date.now() < until, 'the round never ended');
      assert.equal(await key('На скорость').isVisible(), false, 'the round was no record');
      const next = Date.now() + 200;
      await key('Сбросить').tap({ timeout: 2000 }).catch(() => {});
      await sleep(next - Date.now());
    }
    // The player thinks over the name for 12 s, more than the witness's
    // slack: the page told the hall the moment the well filled, and the
    // name's time does not count against the round.
    await sleep(12000);
    assert.equal(await p.evaluate(() => Page.hall.marks()), 1, 'the hall took no mark of the round\'s end');
    await p.locator('#typing').tap();
    for (const letter of kWitnessName) {
      await p.keyboard.insertText(letter);
      await sleep(150);
    }
    // The round took the challenge held as it began (one asked for a moment before).
    const taken = await p.evaluate(() => Page.hall.roundToken());
    assert.ok(taken, 'the round took no challenge of the hall\'s');
    const posted = p.waitForResponse((r) => new URL(r.url()).pathname === '/api/replays' &&
                                            r.request().method() === 'POST', { timeout: 15000 });
    await key('Готово').tap();
    const answer = await posted;
    assert.equal(answer.request().headers()['floksi-challenge'], taken,
                 'the replay went without the token of the challenge its round took');
    assert.equal(answer.status(), 202, `the hall's answer to the replay: ${await answer.text()}`);
    const { id, state } = await answer.json();
    assert.match(id, /^[0-9a-f]{64}$/, 'the id the hall gave');
    assert.equal(state, 'queued');

    // Verified in the hall's worker; generous, since a worker of the test
    // build runs with the sanitizers.
    let entry = null;
    for (const started = Date.now(); Date.now() - started < 60000; await sleep(200)) {
      const r = await hall.get(`/api/replays/${id}`);
      assert.equal(r.status, 200, `GET /api/replays/${id}: ${r.body}`);
      entry = JSON.parse(r.body);
      if (entry.state !== 'queued' && entry.state !== 'verifying') break;
    }
    assert.equal(entry.state, 'listed', `the hall did not list the record: ${JSON.stringify(entry)}`);
    assert.equal(entry.trust, 'witnessed', `the trust the hall gave: ${JSON.stringify(entry)}`);
    // The wall's end was the mark of the well's end, not the late replay.
    // The figures are what the witness's tolerances are measured from.
    assert.equal(entry.witness && entry.witness.until, 'mark', `the wall's end: ${JSON.stringify(entry.witness)}`);
    console.log(`  (witnessed: ${entry.witness.wall_ms} ms on the wall, ${entry.witness.clock_ms} ms on the ` +
                `round's clock, ${entry.witness.wall_ms - entry.witness.clock_ms} ms of the slack)`);
    assert.equal(entry.outcome.name, kWitnessName, 'the name the hall read from the replay');
    assert.equal(entry.outcome.game, 'score');
    assert.equal(entry.place, 1, 'the only score of the hall is not its first');

    // The front page: the name in the score table (the right one), the
    // trust beside it, a link to its replay; nothing in the speed table.
    await p.goto(`${hall.url}/`);
    const table = (title) => p.locator('section', { has: p.locator('h1', { hasText: title }) });
    const row = table('Рекордсмены по очкам').locator('tr', { hasText: kWitnessName });
    assert.equal(await row.count(), 1, `the name on the hall's /: ${await p.content()}`);
    assert.equal(await row.locator('td.trust').textContent(), 'засвидетельствовано', 'the trust on the hall\'s /');
    assert.equal(await row.locator('a').getAttribute('href'), `/replay/${id}`, 'the link to the replay\'s page');
    assert.equal(await table('Рекордсмены по времени').locator('tr', { hasText: kWitnessName }).count(), 0,
                 'the score record in the speed table');

    // Its page: the replay in the page's own viewer, in a frame. On the
    // phone the score table is a tab away from the speed table.
    assert.equal(await row.isVisible(), false, 'the score table beside the speed table on a phone');
    await p.locator('nav.games a', { hasText: 'По очкам' }).tap();
    await row.locator('a').tap();
    await p.waitForURL(`${hall.url}/replay/${id}`, { timeout: 10000 });
    const iframe = p.locator('iframe');
    assert.equal(await iframe.getAttribute('src'), `/play/?replay=/api/replays/${id}/file`, 'the frame\'s address');
    const frame = await (await iframe.elementHandle()).contentFrame();
    await frame.waitForURL(/\/play\/\?watch=1$/, { timeout: 15000 });
    await frame.waitForFunction(() => Module.pictures > 0, null, { timeout: 15000 });
    assert.equal(await frame.evaluate(() => Page.watching), true, 'the frame plays no replay');
    // It plays on: pictures keep coming.
    const shown = await frame.evaluate(() => Module.pictures);
    await frame.waitForFunction((n) => Module.pictures > n + 5, shown, { timeout: 10000 });
  } finally {
    await phone.close();
    const end = await hall.close();
    if (end.code !== 0) troubles.push(`floksi-hall ended with ${end.code ?? end.signal}: ${end.said}`);
  }
});

// The hall's own pages on phones, a tablet and desktops, and Lighthouse's word on them.
await checkHallPages(check, { ...options, root: kRoot }, work, troubles);

await check('the quit key ends the program with its farewell line', async () => {
  await typeRussian(page, 'Й');
  await page.waitForSelector('#ended:not([hidden])', { timeout: 10000 });
  assert.equal(await page.textContent('#ended-farewell'), 'Program terminate normally.');
  assert.equal(await page.evaluate(() => Module.exitCode), 0);
});

await check('the page fetched nothing but its own files, and had no error to tell', async () => {
  const own = new Set(['/', '/index.html', `/${kScript}`, `/${kProgram}`, `/${kWasm}`, '/favicon.ico',
                       '/sw.js', '/manifest.webmanifest', '/icons/floksi-192.png', '/icons/floksi-512.png',
                       '/icons/floksi-maskable-512.png']);
  const strange = server.asked.filter((p) => !own.has(p));
  assert.deepEqual(strange, [], 'addresses asked of the page\'s server');
  assert.deepEqual(troubles, []);
});

await context.close();
await server.close();
await slowServer.close();
const failed = results.filter(([, e]) => e).length;
if (failed) console.log(`floksi-script's runs and the browser's profile are kept in ${work}`);
else fs.rmSync(work, { recursive: true, force: true });

console.log(`web: ${results.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
