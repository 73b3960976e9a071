// SPDX-License-Identifier: GPL-2.0-or-later
// What the browser test and the benchmark share: the page served on
// 127.0.0.1, Chromium started the way this machine allows, PNG files read
// and written, the canvas compared with a picture, keys of a Russian layout.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';

// ---- the page, served from its folder ----

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
};

// Serves `root` on 127.0.0.1 at a free port. Every address asked for is
// written down, so a test can see that the page fetched nothing else.
// `late`: addresses answered only after `lateMs` (a slow network's scripts).
export async function serve(root, { late = [], lateMs = 0 } = {}) {
  const asked = [];
  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    asked.push(url.pathname);
    if (late.includes(url.pathname)) await new Promise((resolve) => setTimeout(resolve, lateMs));
    let file = path.join(root, path.normalize(decodeURIComponent(url.pathname)));
    if (!file.startsWith(root)) file = root;  // nothing outside the page's folder
    if (file.endsWith(path.sep) || file === root) file = path.join(file, 'index.html');
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404);
        response.end();
        return;
      }
      response.writeHead(200, {
        'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream',
        'Cache-Control': 'no-store',
      });
      response.end(data);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    asked,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// ---- the browser ----

// Chromium as this machine allows it: no network but the page's, no
// background traffic, a profile of its own. Playwright adds --no-sandbox
// itself; without it Chromium would not start as root. Chromium keeps more
// than the profile (crash reports in ~/.config/chromium, caches, NSS's
// database in ~/.pki): it gets a home of its own beside the profile, so that
// none of it lands in the home of whoever runs the test.
function chromiumOptions(playwrightDir, chromiumPath, profileDir) {
  const require = createRequire(path.join(playwrightDir, 'node_modules', 'x.js'));
  const { chromium } = require('playwright-core');
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const home = `${profileDir}-home`;
  fs.mkdirSync(home, { recursive: true });
  const env = { ...process.env, HOME: home };
  for (const [name, dir] of [['XDG_CONFIG_HOME', '.config'], ['XDG_CACHE_HOME', '.cache'],
    ['XDG_DATA_HOME', '.local/share'], ['XDG_STATE_HOME', '.local/state']])
    env[name] = path.join(home, dir);
  return { chromium, options: { executablePath: chromiumPath, env, headless: true, args } };
}

export async function launch(playwrightDir, chromiumPath, profileDir, device = {}) {
  const { chromium, options } = chromiumOptions(playwrightDir, chromiumPath, profileDir);
  return chromium.launchPersistentContext(profileDir, {
    ...options,
    viewport: { width: 1280, height: 900 },
    acceptDownloads: true,
    ...device,
  });
}

// The same Chromium as a browser that makes contexts of its own (a device
// each, or one with JavaScript off); its home is `homeDir`-home.
export async function launchBrowser(playwrightDir, chromiumPath, homeDir) {
  const { chromium, options } = chromiumOptions(playwrightDir, chromiumPath, homeDir);
  return chromium.launch(options);
}

// ---- PNG ----

function crc32(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; ++k) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

// An 8-bit RGB or RGBA PNG (as floksi-script writes them) as RGB pixels.
export function readPng(file) {
  const data = fs.readFileSync(file);
  if (data.readUInt32BE(0) !== 0x89504e47) throw new Error(`${file} is no PNG`);
  let width = 0, height = 0, channels = 0;
  const idat = [];
  for (let at = 8; at < data.length;) {
    const length = data.readUInt32BE(at);
    const type = data.toString('latin1', at + 4, at + 8);
    const body = data.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const depth = body[8], colour = body[9], interlace = body[12];
      channels = colour === 2 ? 3 : colour === 6 ? 4 : 0;
      if (depth !== 8 || !channels || interlace) throw new Error(`${file}: a PNG kind not read here`);
    } else if (type === 'IDAT') {
      idat.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? rows[y * stride + x - channels] : 0;
      const b = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? rows[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      rows[y * stride + x] = v & 255;
    }
  }
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; ++i) rows.copy(rgb, i * 3, i * channels, i * channels + 3);
  return { width, height, rgb };
}

export function writePng(file, { width, height, rgb }) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; ++y) rgb.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  fs.writeFileSync(file, Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
  ]));
}

// ---- the canvas ----

// The picture as the game drew it (320x200, or 640x200 in the text mode),
// before the host blew it up for the screen: what floksi-script's shots show.
export async function canvasPicture(page) {
  const { width, height, base64 } = await page.evaluate(() => {
    const p = Module.floksiPicture && Module.floksiPicture();
    if (!p) return { width: 0, height: 0, base64: '' };
    let text = '';
    for (let i = 0; i < p.rgba.length; i += 4)
      text += String.fromCharCode(p.rgba[i], p.rgba[i + 1], p.rgba[i + 2]);
    return { width: p.width, height: p.height, base64: btoa(text) };
  });
  return { width, height, rgb: Buffer.from(base64, 'base64') };
}

// How many pixels differ between the game's picture and `picture` (all of
// them when the sizes differ). Compared in the page: only the count comes back.
export async function differingPixels(page, picture) {
  return page.evaluate(({ width, height, base64 }) => {
    const p = Module.floksiPicture && Module.floksiPicture();
    if (!p || p.width !== width || p.height !== height) return width * height;
    const want = atob(base64);
    const data = p.rgba;
    let differ = 0;
    for (let i = 0, j = 0; i < data.length; i += 4, j += 3)
      if (data[i] !== want.charCodeAt(j) || data[i + 1] !== want.charCodeAt(j + 1) ||
          data[i + 2] !== want.charCodeAt(j + 2))
        ++differ;
    return differ;
  }, { width: picture.width, height: picture.height, base64: picture.rgb.toString('base64') });
}

// ---- keys ----

// The keys of the Russian layout (ЙЦУКЕН) by their places, so that a letter
// comes as a real key of that layout would: .code the place, .key the letter.
const kRussianPlaces = {
  'й': 'KeyQ', 'ц': 'KeyW', 'у': 'KeyE', 'к': 'KeyR', 'е': 'KeyT', 'н': 'KeyY', 'г': 'KeyU',
  'ш': 'KeyI', 'щ': 'KeyO', 'з': 'KeyP', 'х': 'BracketLeft', 'ъ': 'BracketRight', 'ф': 'KeyA',
  'ы': 'KeyS', 'в': 'KeyD', 'а': 'KeyF', 'п': 'KeyG', 'р': 'KeyH', 'о': 'KeyJ', 'л': 'KeyK',
  'д': 'KeyL', 'ж': 'Semicolon', 'э': 'Quote', 'я': 'KeyZ', 'ч': 'KeyX', 'с': 'KeyC',
  'м': 'KeyV', 'и': 'KeyB', 'т': 'KeyN', 'ь': 'KeyM', 'б': 'Comma', 'ю': 'Period', 'ё': 'Backquote',
};

// Types Cyrillic text through the browser's own input, one key at a time.
export async function typeRussian(page, text) {
  const cdp = await page.context().newCDPSession(page);
  for (const letter of text) {
    const lower = letter.toLowerCase();
    const code = kRussianPlaces[lower];
    if (!code) throw new Error(`no key for ${letter} on the Russian layout`);
    const modifiers = letter === lower ? 0 : 8;  // 8: Shift
    const key = { key: letter, code, modifiers };
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', text: letter, unmodifiedText: lower, ...key });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key });
  }
  await cdp.detach();
}

// Code page 866 of the Cyrillic letters and ASCII: what the record file holds.
export function cp866(text) {
  const bytes = [];
  for (const ch of text) {
    const u = ch.codePointAt(0);
    if (u < 0x80) bytes.push(u);
    else if (u >= 0x410 && u <= 0x42f) bytes.push(0x80 + u - 0x410);
    else if (u >= 0x430 && u <= 0x43f) bytes.push(0xa0 + u - 0x430);
    else if (u >= 0x440 && u <= 0x44f) bytes.push(0xe0 + u - 0x440);
    else if (u === 0x401) bytes.push(0xf0);
    else if (u === 0x451) bytes.push(0xf1);
    else throw new Error(`${ch} is not written here in code page 866`);
  }
  return Buffer.from(bytes);
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
