// SPDX-License-Identifier: GPL-2.0-or-later
// The hall's own pages, / and /replay/ID, on the devices players come with:
// measured in the browser (no sideways scroll down to 320 px, text of 16 px,
// links and buttons of 44 px, one table at a time on a portrait phone, the
// replay's picture as large as the screen allows with the viewer's keys and
// nothing else, the line a browser without JavaScript gets), and judged by
// Lighthouse's accessibility and SEO audits, every one that applies passed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { launchBrowser, sleep } from './lib.mjs';
import { startHall } from './hall.mjs';

const kPhone = { isMobile: true, hasTouch: true };
export const kDevices = [
  { name: 'a portrait phone', viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, ...kPhone },
  { name: 'a landscape phone', viewport: { width: 844, height: 390 }, deviceScaleFactor: 3, ...kPhone },
  { name: 'a tablet', viewport: { width: 820, height: 1180 }, deviceScaleFactor: 2, ...kPhone },
  { name: 'a desktop', viewport: { width: 1366, height: 768 }, deviceScaleFactor: 1 },
  { name: 'a large desktop', viewport: { width: 1920, height: 1080 }, deviceScaleFactor: 1 },
];
const kNarrowest = 320;
const kViewerKeys = ['− Медленнее', 'Пауза', '+ Быстрее', '← 10 с', 'Esc Конец', '10 с →'];
const kLighthouseMs = 150000;
const kWatchedReplay = 'speed_rank4_hint_swaps_to_20_rows_f2.replay';  // one page's audits, bounded: a hung run is a failure

// A hall with the corpus's records in both tables (those a moderator must
// look at released): the hall, and one listed replay's id.
export async function hallWithRecords(hallPath, pageDir, dir, corpus) {
  fs.mkdirSync(dir, { recursive: true });
  const token = 'moderator-token-of-the-pages-test-0123456789';
  fs.writeFileSync(path.join(dir, 'hall.conf'), `moderator_token = ${token}\n`);
  const hall = await startHall(hallPath, pageDir, dir, [`--settings=${path.join(dir, 'hall.conf')}`]);
  const ids = [];
  let watched = null;
  for (const name of fs.readdirSync(corpus).filter((n) => n.endsWith('_f2.replay')).sort()) {
    const r = await hall.post('/api/replays', fs.readFileSync(path.join(corpus, name)));
    assert.equal(r.status, 202, `POST of ${name}: ${r.body}`);
    ids.push(JSON.parse(r.body).id);
    // The longest round of the corpus (about a minute): it still plays
    // while the test steers it, however slow the machine.
    if (name === kWatchedReplay) watched = ids[ids.length - 1];
  }
  assert.ok(watched, `no ${kWatchedReplay} in ${corpus}`);
  const states = async () => Promise.all(ids.map(async (id) => JSON.parse((await hall.get(`/api/replays/${id}`)).body).state));
  // The workers of the sanitized build are slow: generous.
  for (const started = Date.now(); ; await sleep(250)) {
    const now = await states();
    if (now.every((s) => s !== 'queued' && s !== 'verifying')) break;
    assert.ok(Date.now() - started < 120000, `the corpus not verified in 120 s: ${now}`);
  }
  const release = JSON.stringify({ action: 'release' });
  for (const [i, state] of (await states()).entries()) {
    if (state !== 'held') continue;
    const r = await hall.post(`/api/moderation/${ids[i]}`, Buffer.from(release),
                              { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' });
    assert.equal(r.status, 200, `the release of ${ids[i]}: ${r.body}`);
  }
  const now = await states();
  assert.ok(now.filter((s) => s === 'listed').length >= 4, `the corpus replays: ${now}`);
  assert.equal(now[ids.indexOf(watched)], 'listed', `${kWatchedReplay} is not listed`);
  return { hall, id: watched };
}

// What in a document breaks the rules for a small screen: text under 16 px,
// links and buttons under 44 px either way. Only what is shown counts.
function smallThings() {
  const shown = (e) => {
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden';
  };
  const said = (e) => `<${e.tagName.toLowerCase()}> "${e.textContent.trim().slice(0, 24)}"`;
  const small = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.textContent.trim() || !shown(n.parentElement)) continue;
    const size = parseFloat(getComputedStyle(n.parentElement).fontSize);
    if (size < 16) small.push(`${said(n.parentElement)}: ${size} px text`);
  }
  for (const e of document.querySelectorAll('a, button')) {
    if (!shown(e)) continue;
    const r = e.getBoundingClientRect();
    if (r.width < 44 || r.height < 44) small.push(`${said(e)}: ${r.width.toFixed(1)}×${r.height.toFixed(1)} px`);
  }
  return small;
}

// The page's width beside the window's (a wider page scrolls sideways).
const widths = () => [document.documentElement.scrollWidth, window.innerWidth];

// The replay's frame, once its replay plays.
async function viewerOf(p) {
  const frame = await (await p.locator('iframe').elementHandle()).contentFrame();
  await frame.waitForURL(/\/play\/\?watch=1$/, { timeout: 20000 });
  await frame.waitForFunction(() => Module.pictures > 0, null, { timeout: 20000 });
  return frame;
}

// Each device: / and /replay/ID at its own size and at 320 px.
export async function checkHallPages(check, options, work, troubles) {
  if (!options.hall) {
    console.log('  (no floksi-hall was given: --hall PATH)');
    return;
  }
  const corpus = path.join(options.root, 'tests', 'replays', 'corpus');
  const { hall, id } = await hallWithRecords(options.hall, options.page, path.join(work, 'pages-hall'), corpus);
  const browser = await launchBrowser(options.playwright, options.chromium, path.join(work, 'pages-browser'));
  try {
    await check('the hall\'s robots.txt lets / and the replays be found, and not the API or the moderator\'s page',
      async () => {
        const r = await hall.get('/robots.txt');
        assert.equal(r.status, 200);
        const lines = r.body.split('\n').filter((l) => l && !l.startsWith('#'));
        assert.deepEqual(lines, ['User-agent: *', 'Disallow: /api/', 'Disallow: /moderation'], r.body);
      });

    for (const device of kDevices) {
      await check(`${device.name} (${device.viewport.width}×${device.viewport.height}): the hall's / and ` +
                  '/replay/ID with 16 px text, 44 px targets, no sideways scroll down to 320 px, the tables ' +
                  'whole, the replay as large as the screen allows with the viewer\'s keys only', async () => {
        const { name, ...settings } = device;
        const context = await browser.newContext(settings);
        try {
          const p = await context.newPage();
          p.on('pageerror', (e) => troubles.push(`${name}: the hall's page: ${e.message}`));
          const { width, height } = device.viewport;
          const portrait = width < 640;

          await p.goto(`${hall.url}/`);
          assert.deepEqual(await p.evaluate(smallThings), [], `${name}: / has what is too small`);
          const [scrolled, inner] = await p.evaluate(widths);
          assert.ok(scrolled <= inner, `${name}: / is ${scrolled} px wide in ${inner}`);
          // Every row whole in the window: its trust too.
          const tableShown = async (table) => {
            const section = p.locator(`section#${table}`);
            if (!(await section.isVisible())) return false;
            const cells = await section.locator('tbody td').evaluateAll((tds) =>
              tds.map((td) => td.getBoundingClientRect().right));
            assert.ok(cells.length >= 10, `${name}: the ${table} table has ${cells.length} cells`);
            const right = Math.max(...cells);
            assert.ok(right <= width, `${name}: the ${table} table reaches ${right} px of ${width}`);
            return true;
          };
          if (portrait) {
            // One table at a time, the other a tab away (links, no script).
            assert.deepEqual([await tableShown('speed'), await tableShown('score')], [true, false],
                             `${name}: the speed table first, alone`);
            const tab = async (label, hash) => {
              await p.locator('nav.games a', { hasText: label }).tap();
              await p.waitForFunction((h) => location.hash === h, hash, { timeout: 5000 });
            };
            await tab('По очкам', '#score');
            assert.deepEqual([await tableShown('speed'), await tableShown('score')], [false, true],
                             `${name}: the score table's tab`);
            await tab('По времени', '#speed');
            assert.deepEqual([await tableShown('speed'), await tableShown('score')], [true, false],
                             `${name}: the speed table's tab`);
          } else {
            assert.deepEqual([await tableShown('speed'), await tableShown('score')], [true, true],
                             `${name}: both tables`);
            assert.equal(await p.locator('nav.games').isVisible(), false, `${name}: tabs for tables shown together`);
          }

          await p.goto(`${hall.url}/replay/${id}`);
          const frame = await viewerOf(p);
          assert.deepEqual(await p.evaluate(smallThings), [], `${name}: /replay/ID has what is too small`);
          assert.deepEqual(await frame.evaluate(smallThings), [], `${name}: the replay's frame has what is too small`);
          assert.equal(await p.locator('noscript').isVisible(), false, `${name}: the line for no JavaScript shows`);
          // The viewer's keys and nothing else: no record file's buttons.
          const keys = frame.locator('button:visible');
          await frame.locator('#touch button').first().waitFor({ timeout: 10000 });
          assert.deepEqual(await keys.allTextContents(), kViewerKeys, `${name}: the frame's buttons`);
          // Its moment and speed beside the keys, as the keys change them.
          const moment = (pattern, what) => frame.waitForFunction(
            (source) => new RegExp(source).test(document.getElementById('moment').textContent), pattern.source,
            { timeout: 10000 }).catch(async () => assert.fail(`${name}: the replay's moment after ${what}: ` +
                                                               `"${await frame.textContent('#moment')}"`));
          await moment(/^\d+:\d\d ×1$/, 'its start');
          const key = (label) => frame.locator('#touch button', { hasText: label }).click();
          // Each key's effect before the next key.
          for (const [label, after] of [['Пауза', /пауза$/], ['Пауза', /×1$/], ['Быстрее', /×2$/],
            ['Медленнее', /×1$/], ['Медленнее', /×½$/]]) {
            await key(label);
            await moment(new RegExp('^\\d+:\\d\\d ' + after.source), label);
          }
          const momentBox = await frame.locator('#moment').boundingBox();
          assert.ok(momentBox.y + momentBox.height <= height, `${name}: the replay's moment is below the window`);
          const picture = await frame.locator('#screen').boundingBox();
          const box = await p.locator('iframe').boundingBox();
          const keyBoxes = await Promise.all((await keys.all()).map((k) => k.boundingBox()));
          const keysBottom = Math.max(...keyBoxes.map((b) => b.y + b.height));
          const keysLeft = Math.min(...keyBoxes.map((b) => b.x));
          const keysTop = Math.min(...keyBoxes.map((b) => b.y));
          console.log(`  (${name}: the replay's picture ${picture.width}×${picture.height} CSS px ` +
                      `in a frame of ${box.width}×${box.height})`);
          assert.ok(Math.abs(picture.width / picture.height - 4 / 3) < 0.02,
                    `${name}: the picture is ${picture.width}×${picture.height}, not 4:3`);
          assert.ok(keysBottom <= height, `${name}: the viewer's keys end at ${keysBottom} px, below the window's ${height}`);
          // As large as the screen allows: the frame's width, or its height
          // less the keys (under it, or beside it on a landscape phone).
          const beside = keysLeft >= picture.x + picture.width - 1;
          const roomW = (beside ? keysLeft : box.x + box.width) - box.x;
          const roomH = (beside ? box.y + box.height : keysTop) - box.y;
          assert.ok(picture.width >= roomW - 28 || picture.height >= roomH - 28,
                    `${name}: the picture ${picture.width}×${picture.height} in ${roomW}×${roomH} of room`);
          assert.ok(box.width >= width - 48 || box.y + box.height >= height - 48,
                    `${name}: the frame ${box.width}×${box.height} leaves the window unused`);
          if (portrait) assert.ok(picture.width >= 360, `${name}: the picture is ${picture.width} px wide`);

          // Down to 320 px, nothing scrolls sideways.
          await p.setViewportSize({ width: kNarrowest, height });
          for (const address of ['/', `/replay/${id}`]) {
            await p.goto(`${hall.url}${address}`);
            const [w, inside] = await p.evaluate(widths);
            assert.ok(w <= inside, `${name} at ${kNarrowest} px: ${address} is ${w} px wide`);
            assert.deepEqual(await p.evaluate(smallThings), [], `${name} at ${kNarrowest} px: ${address}`);
          }
          const viewer = await viewerOf(p);
          assert.deepEqual(await viewer.evaluate(smallThings), [],
                           `${name} at ${kNarrowest} px: the replay's frame has what is too small`);
          // Ended on a touch screen, the replay leaves the page's own keys, and
          // they stay, the tap that ended it taken by none of them (it would
          // leave for the game, or open the sheet); their sheet of records
          // opens, and closes again.
          if (device.hasTouch) {
            await viewer.locator('#touch button', { hasText: 'Esc Конец' }).tap();
            const records = viewer.locator('#touch button', { hasText: 'Рекорды и повторы' });
            await records.waitFor({ timeout: 10000 }).catch(async () => assert.fail(
              `${name}: Esc did not end the replay: ${JSON.stringify(await viewer.evaluate(() => [
                [...document.querySelectorAll('#touch button')].map((b) => b.textContent),
                document.getElementById('moment').textContent, Module.exitCode, location.search,
                document.getElementById('ended').hidden]))}`));
            await sleep(1000);
            assert.deepEqual(await viewer.evaluate(() => [location.search, document.body.classList.contains('sheet'),
              [...document.querySelectorAll('#touch button')].map((b) => b.textContent)]),
            ['?watch=1', false, ['Играть', 'Рекорды и повторы']], `${name}: a second after the replay's end`);
            await records.tap();
            const close = viewer.locator('#sheet-close');
            await close.waitFor({ timeout: 5000 }).catch(() => assert.fail(`${name}: the sheet has no way back`));
            await close.tap();
            await viewer.waitForFunction(() => !document.body.classList.contains('sheet'), null, { timeout: 5000 });
          }
        } finally {
          await context.close();
        }
      });
    }

    await check('with no JavaScript, /replay/ID says in one line that watching needs it, and gives the file',
      async () => {
        const { name, ...phone } = kDevices[0];
        const context = await browser.newContext({ ...phone, javaScriptEnabled: false });
        try {
          const p = await context.newPage();
          await p.goto(`${hall.url}/replay/${id}`);
          const line = p.locator('p', { hasText: 'нужен JavaScript' });
          assert.equal(await line.isVisible(), true, 'no line about JavaScript');
          assert.equal(await p.locator('iframe').isVisible(), false, 'the frame that cannot play is shown');
          const link = line.locator('a');
          assert.equal(await link.getAttribute('href'), `/api/replays/${id}/file`);
          assert.equal(await link.getAttribute('download'), `${id}.replay`);
          const file = await hall.get(`/api/replays/${id}/file`);
          assert.ok(file.body.startsWith('FLOKSIRP'), 'the link gives no replay');
          assert.deepEqual(await p.evaluate(smallThings), [], 'the page with no JavaScript');
        } finally {
          await context.close();
        }
      });

    await check('Lighthouse: / and /replay/ID pass every accessibility and SEO audit that applies, on each device',
      async () => {
        try {
          for (const device of kDevices)
            for (const address of ['/', `/replay/${id}`])
              await lighthouse(options, work, `${hall.url}${address}`, device);
        } finally {
          closeLighthouse();
        }
      });
  } finally {
    await browser.close();
    const end = await hall.close();
    if (end.code !== 0) troubles.push(`floksi-hall of the pages ended with ${end.code ?? end.signal}: ${end.said}`);
  }
}

// Lighthouse's accessibility and SEO categories on one page as `device`
// shows it, in Debian's Chromium (started by Lighthouse's own launcher, for
// its debugging port), bounded in time.
let launched = null;
async function lighthouse(options, work, url, device) {
  const modules = path.join(options.playwright, 'node_modules');
  const { default: run } = await import(pathToFileURL(path.join(modules, 'lighthouse', 'core', 'index.js')));
  if (!launched) {
    const launcher = await import(pathToFileURL(path.join(modules, 'chrome-launcher', 'dist', 'index.js')));
    const home = path.join(work, 'lighthouse-home');
    fs.mkdirSync(home, { recursive: true });
    fs.mkdirSync(path.join(work, 'lighthouse-profile'), { recursive: true });
    const flags = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'];
    if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
    launched = await launcher.launch({
      chromePath: options.chromium, chromeFlags: flags, userDataDir: path.join(work, 'lighthouse-profile'),
      envVars: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
                 XDG_CACHE_HOME: path.join(home, '.cache') },
      logLevel: 'silent',
    });
    process.on('exit', () => launched && launched.kill());
  }
  const { width, height } = device.viewport;
  const mobile = !!device.isMobile;
  const flags = {
    port: launched.port, output: 'json', logLevel: 'error', onlyCategories: ['accessibility', 'seo'],
    formFactor: mobile ? 'mobile' : 'desktop',
    screenEmulation: { mobile, width, height, deviceScaleFactor: device.deviceScaleFactor, disabled: false },
    // The replay's frame plays on, so its page is never idle: Lighthouse
    // looks once it has waited this long.
    throttlingMethod: 'provided', maxWaitForLoad: 15000,
  };
  let timer;
  const timeout = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`Lighthouse on ${url} gave nothing in ${kLighthouseMs / 1000} s`)),
      kLighthouseMs);
  });
  const result = await Promise.race([run(url, flags), timeout]).finally(() => clearTimeout(timer));
  const { lhr } = result;
  if (lhr.runtimeError) assert.fail(`Lighthouse on ${url}: ${lhr.runtimeError.code} ${lhr.runtimeError.message}`);
  const failed = [];
  for (const category of ['accessibility', 'seo']) {
    for (const ref of lhr.categories[category].auditRefs) {
      const audit = lhr.audits[ref.id];
      if (['notApplicable', 'manual', 'informative'].includes(audit.scoreDisplayMode)) continue;
      if (audit.score !== 1) {
        const items = audit.details && audit.details.items ? audit.details.items.slice(0, 3).map((i) =>
          (i.node && (i.node.snippet || i.node.selector)) || JSON.stringify(i).slice(0, 120)).join('; ') : '';
        failed.push(`${category}/${ref.id}: ${audit.title} ${audit.explanation || ''} ${items}`);
      }
    }
  }
  const scores = ['accessibility', 'seo'].map((c) => `${c} ${lhr.categories[c].score}`).join(', ');
  console.log(`  (Lighthouse ${lhr.lighthouseVersion}, ${device.name}, ${new URL(url).pathname}: ${scores})`);
  assert.deepEqual(failed, [], `Lighthouse on ${device.name}, ${url}`);
}

function closeLighthouse() {
  if (launched) launched.kill();
  launched = null;
}
