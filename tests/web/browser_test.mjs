// SPDX-License-Identifier: GPL-2.0-or-later
// The game's page in a real browser (headless Chromium), played as a player
// would, its canvas compared with floksi-script's shots of the same moments:
// the same seed, clock and parameter, the same keys, the same record file.
// Only moments that do not depend on how fast the browser runs are compared
// (a picture that stands still until the next key or the next gravity step),
// and each comparison waits until the canvas shows it or a generous time is up.
//
// Usage: node browser_test.mjs --script FLOKSI_SCRIPT --page BUILD_WEB
//          --playwright DIR --chromium PATH --out DIR
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {
  canvasPicture, cp866, differingPixels, launch, readPng, serve, sleep, typeRussian, writePng,
} from './lib.mjs';

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].slice(2)] = process.argv[i + 1];
for (const name of ['script', 'page', 'playwright', 'chromium', 'out'])
  if (!options[name]) throw new Error(`--${name} is missing`);

const kSeed = 1990;
const kClock = '21:15:00.00';
const kStart = `?seed=${kSeed}&clock=${kClock}`;
const kQuiet = `${kStart}&quiet=1`;
const kName = 'Ёжик';
const kRecordBytes = 760;

fs.mkdirSync(options.out, { recursive: true });
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'floksi-web-'));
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
function proven(file) {
  const run = spawnSync(path.resolve(options.script), ['--verify', '--json', file], { encoding: 'utf8' });
  assert.equal(run.status, 0, `floksi-script --verify of ${path.basename(file)}: ${run.stderr}`);
  const verdict = JSON.parse(run.stdout);
  assert.equal(verdict.trust, 'proven', `the trust in ${path.basename(file)}: ${run.stdout}`);
  assert.equal(verdict.format, 2, `the format of ${path.basename(file)}`);
  // The page was opened with its seed given: the start is that seed's.
  assert.deepEqual([verdict.seed, verdict.seed_source], [kSeed, 'given'], `the seed of ${path.basename(file)}`);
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
    const canvas = document.getElementById('screen');
    if (canvas.width !== 320) return false;
    const context = canvas.getContext('2d');
    return [[222, 20], [247, 23], [272, 26]].every(([x, y]) => {
      const [r, g, b] = context.getImageData(x, y, 1, 1).data;
      return r === 255 && g === 255 && b === 85;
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

await check('the picture is 4:3 at a whole scale, on the page and in fullscreen', async () => {
  const shape = () => page.evaluate(() => {
    const box = document.getElementById('screen').getBoundingClientRect();
    return { width: box.width, height: box.height, ratio: window.devicePixelRatio,
             full: document.fullscreenElement ? document.fullscreenElement.id : null,
             screen: [window.innerWidth, window.innerHeight] };
  });
  const whole = (s, what) => {
    assert.ok(Math.abs(s.width * 3 - s.height * 4) < 0.01, `${what}: ${s.width}x${s.height} is not 4:3`);
    const scale = (s.width * s.ratio) / 320;
    assert.ok(scale >= 1 && Math.abs(scale - Math.round(scale)) < 1e-6, `${what}: scale ${scale}`);
    return Math.round(scale);
  };
  const normal = whole(await shape(), 'on the page');
  await page.click('#fullscreen');
  await page.waitForFunction(() => document.fullscreenElement !== null, null, { timeout: 5000 });
  await page.waitForFunction(() => document.getElementById('screen').getBoundingClientRect().width > 0);
  const full = await shape();
  assert.equal(full.full, 'frame');
  const bigger = whole(full, 'in fullscreen');
  assert.ok(bigger >= normal, `fullscreen scale ${bigger} is below the page's ${normal}`);
  assert.ok(full.width <= full.screen[0] && full.height <= full.screen[1], 'larger than the screen');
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
  // Spaces pressed as the round ended went into the name: away with them.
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
  assert.ok(await page.isVisible('#watching'), 'the replay\'s keys are shown');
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
    const box = await p.locator('#big').boundingBox();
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
    // Drops until the well is full: then, with those tables, a name.
    const until = Date.now() + 120000;
    while (!(await key('Готово').isVisible())) {
      assert.ok(Date.now() < until, 'the round never ended');
      assert.equal(await key('На скорость').isVisible(), false, 'the round was no record');
      // The round may end between the look and the tap, and its keys go:
      // the loop looks again instead of waiting for a key that is gone.
      await key('Сбросить').tap({ timeout: 2000 }).catch(() => {});
      await sleep(120);
    }
    await p.locator('#big').tap();  // the phone's keyboard comes with a tap
    await p.keyboard.insertText('Тап');
    await key('Готово').tap();
    await key('На скорость').waitFor({ timeout: 15000 });

    // The record and its replay, downloaded on the phone.
    await key('Рекорды и повторы').tap();
    await p.locator('#sheet-close').waitFor({ timeout: 5000 });
    const records = p.waitForEvent('download');
    await p.locator('#download').tap();
    const recordsFile = path.join(work, 'phone.hit');
    await (await records).saveAs(recordsFile);
    const saved = fs.readFileSync(recordsFile);
    assert.equal(saved.length, kRecordBytes, 'the records downloaded on the phone');
    assert.ok(saved.includes(cp866('Тап')), 'the name typed on the phone is in the records');
    const item = p.locator('#replay-list li', { hasText: 'Тап' });
    await item.waitFor({ timeout: 5000 });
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
    await p.waitForFunction(() => document.getElementById('big').getBoundingClientRect().height >= 385,
      null, { timeout: 5000 }).catch(() => assert.fail('the picture does not fill a landscape phone\'s height'));
    const wide = await p.locator('#big').boundingBox();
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
  } finally {
    await phone.close();
  }
});

await check('the quit key ends the program with its farewell line', async () => {
  await typeRussian(page, 'Й');
  await page.waitForSelector('#ended:not([hidden])', { timeout: 10000 });
  assert.equal(await page.textContent('#ended-farewell'), 'Program terminate normally.');
  assert.equal(await page.evaluate(() => Module.exitCode), 0);
});

await check('the page fetched nothing but its own files, and had no error to tell', async () => {
  const own = new Set(['/', '/index.html', '/page.js', '/floksi.js', '/floksi.wasm', '/floksi.css', '/favicon.ico',
                       '/sw.js', '/manifest.webmanifest', '/icons/floksi-192.png', '/icons/floksi-512.png']);
  const strange = server.asked.filter((p) => !own.has(p));
  assert.deepEqual(strange, [], 'addresses asked of the page\'s server');
  assert.deepEqual(troubles, []);
});

await context.close();
await server.close();
const failed = results.filter(([, e]) => e).length;
if (failed) console.log(`floksi-script's runs and the browser's profile are kept in ${work}`);
else fs.rmSync(work, { recursive: true, force: true });

console.log(`web: ${results.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
