// SPDX-License-Identifier: GPL-2.0-or-later
// A real floksi-hall for the browser test: on 127.0.0.1 at a port the
// kernel picks, with an SQLite file, a home and XDG folders of its own in
// `dir`, serving the built page at /play/. It is stopped by close(), and
// killed if the test ends any other way; `timeout` ends it in any case,
// should the test itself be killed.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const kLongestLifeS = 900;  // longer than the browser test may take
// A hall stops in well under a second; on a loaded machine, with the
// sanitizers, the workers' verifications it lets finish take longer. A
// systemd unit gives a service 90 s.
const kLongestStopS = 60;

// `args`: more of its command line (a settings file, say).
export async function startHall(hallPath, pageDir, dir, args = []) {
  fs.mkdirSync(dir, { recursive: true });
  const env = { ...process.env, HOME: dir };
  for (const [name, sub] of [['XDG_CONFIG_HOME', '.config'], ['XDG_CACHE_HOME', '.cache'],
    ['XDG_DATA_HOME', '.local/share'], ['XDG_STATE_HOME', '.local/state']])
    env[name] = path.join(dir, sub);
  // `timeout` arms its --kill-after on any signal it passes on, the close's
  // SIGTERM too: it must be no shorter than close() gives the hall to stop.
  const child = spawn('timeout', [`--kill-after=${kLongestStopS}`, String(kLongestLifeS), path.resolve(hallPath),
    '--listen=127.0.0.1:0', `--db=sqlite:${path.join(dir, 'hall.db')}`, `--page=${path.resolve(pageDir)}`,
    '--workers=2', ...args], { cwd: dir, env, stdio: ['ignore', 'pipe', 'pipe'] });
  let said = '';
  child.stdout.on('data', (d) => { said += d; });
  child.stderr.on('data', (d) => { said += d; });
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  // `timeout` leads a process group of its own, the hall in it: both go.
  const killer = () => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch (e) {
      // already ended
    }
  };
  process.on('exit', killer);

  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`floksi-hall said no address in 20 s: ${said}`)), 20000);
    child.stdout.on('data', () => {
      const m = /floksi-hall: listening on (http:\/\/127\.0\.0\.1:\d+)\//.exec(said);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    ended.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`floksi-hall ended (${code ?? signal}) before it listened: ${said}`));
    });
  }).catch((e) => {
    killer();
    throw e;
  });

  // GET of one of the hall's addresses: its status and its body as text.
  const get = (address) => new Promise((resolve, reject) => {
    const request = http.get(url + address, (r) => {
      const parts = [];
      r.on('data', (d) => parts.push(d));
      r.on('end', () => resolve({ status: r.statusCode, body: Buffer.concat(parts).toString('utf8') }));
    });
    request.setTimeout(10000, () => request.destroy(new Error(`GET ${address}: no answer in 10 s`)));
    request.on('error', reject);
  });

  // POST of bytes to one of the hall's addresses, with `headers`: its status and its body as text.
  const post = (address, bytes, headers = {}) => new Promise((resolve, reject) => {
    const request = http.request(url + address, {
      method: 'POST', headers: { ...headers, 'Content-Length': bytes.length },
    }, (r) => {
      const parts = [];
      r.on('data', (d) => parts.push(d));
      r.on('end', () => resolve({ status: r.statusCode, body: Buffer.concat(parts).toString('utf8') }));
    });
    request.setTimeout(10000, () => request.destroy(new Error(`POST ${address}: no answer in 10 s`)));
    request.on('error', reject);
    request.end(bytes);
  });

  // SIGTERM, as an operator stops it; SIGKILL if it has not ended in time.
  // Gives how it ended, how long it took, and all it said.
  async function close() {
    const started = Date.now();
    child.kill('SIGTERM');
    const late = setTimeout(killer, (kLongestStopS + 5) * 1000);
    const end = await ended;
    clearTimeout(late);
    process.off('exit', killer);
    const stopMs = Date.now() - started;
    if (stopMs > 2000) console.log(`  (floksi-hall took ${stopMs} ms to stop)`);
    return { ...end, stopMs, said };
  }

  return { url, get, post, close, said: () => said };
}
