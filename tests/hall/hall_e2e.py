#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""A real floksi-hall on 127.0.0.1 (port 0) with a real SQLite file in a
temporary folder, driven over HTTP as strangers would.

Usage: hall_e2e.py SECTION FLOKSI_HALL FLOKSI_SCRIPT REPLAY_TOOL CORPUS_DIR
SECTION: options | corpus | witness | hostile | crowd | page | crash | backup | disk | full | metrics | logs
Prints one line for each fault and exits 1 if there was any."""

import base64
import concurrent.futures
import errno
import hashlib
import http.client
import json
import os
import pathlib
import random
import re
import shutil
import signal
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing of ours left in the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from hall_testing import HallRequests, check, expected_hall_state, fault, faults  # noqa: E402

MIB = 1 << 20
TOKEN = "moderator-token-for-the-tests-0123456789"
halls = []  # every hall started, so that a section out of time ends them
mounts = []  # every file system a section mounted, unmounted whatever happens



class Hall(HallRequests):
    """One floksi-hall process on a port of its own."""

    def __init__(self, exe, work, extra=(), settings=None, page=None):
        self.work = pathlib.Path(work)
        self.db = self.work / "hall.db"
        conf = self.work / "hall.conf"
        conf.write_text(settings if settings is not None else
                        f"moderator_token = {TOKEN}\nread_seconds = 2\nwrite_seconds = 5\n")
        args = [exe, f"--db=sqlite:{self.db}", "--listen=127.0.0.1:0", "--workers=2",
                f"--settings={conf}"]
        if page:
            args.append(f"--page={page}")
        args += list(extra)
        self.err = open(self.work / "hall.err", "ab")
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self.err)
        halls.append(self.proc)
        line = self.proc.stdout.readline().decode()
        prefix = "floksi-hall: listening on http://127.0.0.1:"
        if not line.startswith(prefix):
            self.proc.kill()
            raise RuntimeError(f"the hall did not start: {line!r} "
                               f"{(self.work / 'hall.err').read_text(errors='replace')}")
        self.port = int(line[len(prefix):].strip().rstrip("/"))

    def request(self, method, path, body=None, headers=None, timeout=10):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            return r.status, dict((k.lower(), v) for k, v in r.getheaders()), r.read()
        finally:
            conn.close()

    def json(self, method, path, body=None, headers=None):
        status, _, data = self.request(method, path, body, headers)
        try:
            return status, json.loads(data)
        except ValueError:
            return status, None


def raw(port, data, timeout=5.0, shut=False):
    """Sends bytes as they are and gives all that comes back until the
    server closes or `timeout` passes."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(data)
        if shut:
            s.shutdown(socket.SHUT_WR)
        return receive(s, timeout, whole=first_answer_whole)[0]
    finally:
        s.close()


def first_answer_whole(got):
    """Whether the first answer in `got` has come with all of its body."""
    if b"\r\n\r\n" not in got:
        return False
    head, _, rest = got.partition(b"\r\n\r\n")
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:") and len(rest) >= int(line.split(b":")[1]):
            return True
    return False


def receive(s, timeout, whole=None):
    """What comes on `s` until the server closes it, `timeout` passes, or
    whole(what came) says it is all; gives it and whether the server closed."""
    got = b""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        s.settimeout(max(0.05, end - time.monotonic()))
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            return got, True
        if not chunk:
            return got, True
        got += chunk
        if whole and whole(got):
            break
    return got, False


def status_of(answer):
    try:
        return int(answer.split(b" ", 2)[1])
    except (IndexError, ValueError):
        return None


def connect_from(address, port, timeout=10):
    """A connection to the hall from one of the loopback's addresses."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((address, 0))
    s.connect(("127.0.0.1", port))
    return s


def answers(port, data, timeout=5.0):
    """Sends bytes as they are; gives the statuses of the answers in the
    order they came, and whether the hall closed the connection after them
    (False: it was still open when `timeout` passed)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    got = b""
    closed = False
    try:
        s.sendall(data)
        got, closed = receive(s, timeout)
    except OSError:
        closed = True
    finally:
        s.close()
    statuses = []
    while got.startswith(b"HTTP/1.1 "):
        head, sep, rest = got.partition(b"\r\n\r\n")
        if not sep:
            break
        statuses.append(status_of(head))
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        got = rest[length:]
    if got:
        statuses.append(("left over", got[:40]))
    return statuses, closed


def shaped(payload, fmt=2):
    """Bytes shaped as a replay (magic, format, check) that no game made."""
    data = b"FLOKSIRP" + struct.pack("<H", fmt) + payload
    h = 14695981039346656037
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return data + struct.pack("<Q", h)


def verify_json(script, path):
    p = subprocess.run([script, "--verify", "--json", str(path)], capture_output=True, timeout=120)
    return p.returncode, json.loads(p.stdout.decode().strip() or "{}")


def make_record(script, round_script, folder, *options):
    """A record's round played headless by `round_script` with floksi-script's
    `options` (a seed given by hand, say); its replay's path."""
    folder.mkdir()
    # Tables any finished round beats, so that the round ends in a record.
    rows = b"".join(b"\x01" + name + b"\0" * 13 + struct.pack("<I", value)
                    for _ in range(20) for name, value in ((b"A", 599999), (b"B", 0)))
    (folder / "cgaflk.hit").write_bytes(rows)
    subprocess.run([script, *options, str(round_script), "--", "quiet"],
                   cwd=folder, check=True, capture_output=True, timeout=120)
    return next((folder / "cgaflk.replays").glob("*.replay"))


RECORD_ROUND = "score_rank5_debut3_hint_boss.script"

def section_options(exe, work):
    def run(*args):
        return subprocess.run([exe, *args], capture_output=True, timeout=30, cwd=work,
                              env={**os.environ, "XDG_DATA_HOME": str(work / "data")})

    p = run("--help")
    check(p.returncode == 0 and b"--listen=ADDR:PORT" in p.stdout, f"--help: {p.returncode} {p.stdout!r}")
    p = run("--version")
    check(p.returncode == 0 and p.stdout.startswith(b"floksi-hall "), f"--version: {p.stdout!r}")
    (work / "hall.conf").write_text("# a hall\nlisten = 127.0.0.1:0\nworkers = zz\n")
    (work / "secret.conf").write_text("moderator_token = zq9shorty\n")
    (work / "unknown.conf").write_text("colour = red\n")
    (work / "proxies.conf").write_text("trusted_proxies = 127.0.0.1 localhost\n")
    (work / "short.conf").write_text("moderator_tokens = alice:zq9shorty\n")
    (work / "twice.conf").write_text("moderator_tokens = alice:zq9shorty-long-enough bob:zq9shorty-long-enough\n")
    (work / "nameless.conf").write_text("moderator_tokens = zq9shorty-long-enough\n")
    # What reveals something is turned on by "on" alone, never guessed from "yes".
    (work / "metrics.conf").write_text("metrics = yes\n")
    (work / "addresses.conf").write_text("log_addresses = 1\n")
    # argv | the start of the error it must give (exit 2)
    cases = [
        (["--workers=zz"], "floksi-hall: --workers=zz: "),
        (["--workers=0"], "floksi-hall: --workers=0: "),
        (["--listen=127.0.0.1:70000"], "floksi-hall: --listen=127.0.0.1:70000: "),
        (["--listen=localhost"], "floksi-hall: --listen=localhost: "),
        (["--db=mysql:x"], "floksi-hall: --db=mysql:x: "),
        (["--colour=red"], "floksi-hall: --colour: "),
        (["--settings=hall.conf"], "floksi-hall: hall.conf:3: workers: "),
        (["--settings=unknown.conf"], "floksi-hall: unknown.conf:1: colour: "),
        (["--settings=secret.conf"], "floksi-hall: secret.conf:1: moderator_token: "),
        (["--settings=missing.conf"], "floksi-hall: missing.conf: "),
        (["--settings=proxies.conf"], "floksi-hall: proxies.conf:1: trusted_proxies: "),
        (["--settings=short.conf"], "floksi-hall: short.conf:1: moderator_tokens: "),
        (["--settings=twice.conf"], "floksi-hall: twice.conf:1: moderator_tokens: "),
        (["--settings=nameless.conf"], "floksi-hall: nameless.conf:1: moderator_tokens: "),
        (["--settings=metrics.conf"], "floksi-hall: metrics.conf:1: metrics: is neither on nor off"),
        (["--settings=addresses.conf"], "floksi-hall: addresses.conf:1: log_addresses: is neither on nor off"),
    ]
    for args, want in cases:
        p = run(*args)
        err = p.stderr.decode(errors="replace")
        check(p.returncode == 2 and err.startswith(want) and err.count("\n") == 1,
              f"{args}: exit {p.returncode}, stderr {err!r}, wanted 2 and {want!r}")
        check("zq9shorty" not in err, f"{args}: the moderator's token is in the error: {err!r}")
    # The command line wins over the file.
    h = Hall(exe, work, settings="listen = 127.0.0.1:1\nworkers = 3\n")
    check(h.port != 1, "the settings file's listen won over --listen")
    # A port someone listens on is refused, whether it is another hall (whose
    # threads share their port among themselves) or any other program; the
    # hall there keeps every connection.
    other = socket.socket()
    other.bind(("127.0.0.1", 0))
    other.listen(1)
    try:
        for label, port in (("another hall", h.port), ("another program", other.getsockname()[1])):
            p = run(f"--db=sqlite:{work / 'second.db'}", f"--listen=127.0.0.1:{port}", "--workers=1")
            err = p.stderr.decode(errors="replace")
            check(p.returncode == 1 and err.startswith(f"floksi-hall: cannot listen on 127.0.0.1:{port}: "),
                  f"a port {label} listens on: exit {p.returncode}, stderr {err!r}")
    finally:
        other.close()
    check(all(h.request("GET", "/api/health")[0] == 200 for _ in range(20)), "the first hall stopped answering")
    check(h.stop() == 0, "SIGTERM did not end the hall with 0")
    # With no --db, the database goes into XDG_DATA_HOME, its folder 0700.
    env = {**os.environ, "XDG_DATA_HOME": str(work / "data")}
    proc = subprocess.Popen([exe, "--listen=127.0.0.1:0", "--workers=1"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)
    halls.append(proc)
    line = proc.stdout.readline()
    check(line.startswith(b"floksi-hall: listening on http://127.0.0.1:"), f"default db: {line!r}")
    proc.send_signal(signal.SIGINT)
    check(proc.wait(30) == 0, "SIGINT did not end the hall with 0")
    folder = work / "data" / "floksi-hall"
    check((folder / "hall.db").exists(), "no database in $XDG_DATA_HOME/floksi-hall/")
    check(folder.exists() and (folder.stat().st_mode & 0o777) == 0o700,
          "the database's folder is not 0700")


# ---- the corpus, forgeries, duplicates, moderation ----

def section_corpus(exe, script, tool, corpus, work):
    h = Hall(exe, work)
    try:
        outcomes = {}
        for path in sorted(corpus.glob("*_f2.replay")):
            code, facts = verify_json(script, path)
            status, answer = h.post_replay(path.read_bytes())
            if not check(status == 202 and answer["state"] == "queued" and answer["id"] == facts["sha256"],
                         f"{path.name}: POST gave {status} {answer}"):
                continue
            outcomes[answer["id"]] = (path.name, code, facts)
        tables = {}
        for rid, (name, code, facts) in outcomes.items():
            e = h.wait_verdict(rid)
            if not check(e is not None, f"{name}: no verdict"):
                continue
            print(f"{name}: {e['state']} {e.get('reason') or ''}", flush=True)
            want = (expected_hall_state(name),)
            check(code == 0 and e["state"] in want, f"{name}: verify exit {code}, hall says {e['state']}"
                  f" ({e.get('reason')}), wanted {want}")
            out = e.get("outcome", {})
            for key in ("game", "rank", "debut", "score", "time", "rows", "name", "rules", "version"):
                check(out.get(key) == facts.get(key),
                      f"{name}: outcome {key} is {out.get(key)!r}, --verify gives {facts.get(key)!r}")
            check(e.get("trust") == "verified", f"{name}: trust {e.get('trust')!r}")
            if e["state"] in ("listed", "held"):
                tables.setdefault(facts["game"], []).append((rid, e["state"]))
        for game, rows in tables.items():
            status, t = h.json("GET", f"/api/tables?game={game}&period=all&limit=100")
            ids = [x["id"] for x in t["entries"]] if status == 200 else []
            for rid, state in rows:
                check(ids.count(rid) == (1 if state == "listed" else 0),
                      f"{game}: {rid[:12]} ({state}) is {ids.count(rid)} times in the table")

        # A duplicate is the same entry: 200 with its state, once in the table.
        if outcomes:
            rid, (name, _, facts) = next(iter(outcomes.items()))
            status, answer = h.post_replay((corpus / name).read_bytes())
            check(status == 200 and answer.get("id") == rid and answer.get("state") != "queued",
                  f"duplicate {name}: {status} {answer}")
            status, t = h.json("GET", f"/api/tables?game={facts['game']}&period=all&limit=100")
            ids = [x["id"] for x in t["entries"]]
            check(ids.count(rid) <= 1, f"duplicate {name} is {ids.count(rid)} times in the table")

        # Copies of one round in other files (another version string, another
        # start clock): the verifier's "round" makes them copies of the entry,
        # which answer with its id and show nothing of their own. A verifier
        # that gives no "round" judges each as before, an entry of its own.
        judged = [(rid, name) for rid, (name, code, _) in outcomes.items()
                  if h.json("GET", f"/api/replays/{rid}")[1]["state"] in ("listed", "held")]
        if judged:
            rid, name = judged[0]
            for field in ("version=9.9", "start_clock=1234"):
                copy = work / "copy.replay"
                subprocess.run([tool, "set", field, str(corpus / name), "-o", str(copy)], check=True, timeout=60)
                code, copy_facts = verify_json(script, copy)
                status, answer = h.post_replay(copy.read_bytes())
                if not check(status == 202, f"copy {field} of {name}: POST gave {status} {answer}"):
                    continue
                e = h.wait_verdict(answer["id"])
                if not check(e is not None, f"copy {field}: no verdict"):
                    continue
                if "round" in copy_facts:
                    check(e["state"] == "copy" and e.get("entry") == rid
                          and e.get("reason") == f"the same round as {rid}" and "outcome" not in e,
                          f"copy {field} of {name}: {e}")
                    status, t = h.json("GET", f"/api/tables?game={copy_facts['game']}&period=all&limit=100")
                    check(answer["id"] not in [x["id"] for x in t["entries"]], f"copy {field} is in the table")
                else:
                    check(code == 0 and e["state"] in ("listed", "held"), f"copy {field} of {name}: {e}")

        # A challenge witnesses one round, seeded from it by the game: a record
        # played with the challenge's seed given by hand is verified, and a
        # second round sent with the same token is told which round used it.
        status, challenge = h.json("GET", "/api/challenge")
        if check(status == 200 and "token" in challenge and "seed" in challenge, f"challenge: {status} {challenge}"):
            sent = []
            for k, seed in enumerate((challenge["seed"], challenge["seed"] ^ 1)):
                record = make_record(script, corpus.parent / "sources" / RECORD_ROUND, work / f"record{k}",
                                     "--seed", str(seed))
                status, answer = h.post_replay(record.read_bytes(), {"Floksi-Challenge": challenge["token"]})
                if check(status == 202, f"record {k} with a challenge: {status} {answer}"):
                    sent.append(answer["id"])
            reasons = ["its round was not seeded from the challenge at its start",
                       f"its challenge was used by {sent[0] if sent else ''}"]
            for rid, reason in zip(sent, reasons):
                e = h.wait_verdict(rid)
                check(e is not None and e["state"] in ("listed", "held") and e.get("trust") == "verified"
                      and e.get("witness_reason") == reason, f"{rid[:12]} with a challenge: {e}, wanted {reason!r}")

        # Format 1 and forgeries: refused (at once or by the verifier) with the reason.
        refusals = []
        for path in sorted(corpus.glob("*.replay")):
            if not path.name.endswith("_f2.replay") and not path.name.startswith("window_whole"):
                refusals.append((path.name, path.read_bytes(), None))
        base = sorted(corpus.glob("*_f2.replay"))[0]
        _, facts = verify_json(script, base)
        for field in (f"outcome.score={facts['score'] + 1}", f"outcome.rows={facts['rows'] + 1}",
                      "rules=2", "draws=4294967296"):
            forged = work / "forged.replay"
            subprocess.run([tool, "set", field, str(base), "-o", str(forged)], check=True, timeout=60)
            code, forged_facts = verify_json(script, forged)
            check(code == 1, f"forgery {field}: --verify exited {code}")
            refusals.append((f"forgery {field}", forged.read_bytes(), forged_facts.get("reason")))
        for label, data, reason in refusals:
            status, answer = h.post_replay(data)
            if status == 400:
                check(bool(answer.get("error")), f"{label}: 400 without an error")
                continue
            if not check(status == 202, f"{label}: POST gave {status} {answer}"):
                continue
            e = h.wait_verdict(answer["id"])
            check(e is not None and e["state"] == "refused" and e.get("reason"),
                  f"{label}: {e}")
            if e and reason:
                check(reason in e.get("reason", ""), f"{label}: reason {e.get('reason')!r}, --verify: {reason!r}")

        # Moderation: without the token 401, a wrong one 403, the right one acts.
        listed = [(rid, facts) for rid, (_, _, facts) in outcomes.items()
                  if h.json("GET", f"/api/replays/{rid}")[1]["state"] == "listed"]
        if check(listed, "nothing of the corpus was listed"):
            rid, facts = listed[0]
            body = json.dumps({"action": "hide"})
            for headers, want in (({}, 401), ({"Authorization": "Bearer wrong"}, 403),
                                  ({"Authorization": "Basic " + TOKEN}, 401)):
                status, _ = h.json("POST", f"/api/moderation/{rid}", body, headers)
                check(status == want, f"moderation with {headers}: {status}, wanted {want}")
            auth = {"Authorization": "Bearer " + TOKEN}
            for bad in ("{", "[]", '{"action": "delete"}', ""):
                status, _ = h.json("POST", f"/api/moderation/{rid}", bad, auth)
                check(status == 400, f"moderation body {bad!r}: {status}, wanted 400")
            status, _ = h.json("POST", f"/api/moderation/{rid}", json.dumps({"action": "release"}), auth)
            check(status == 409, f"release of a listed entry: {status}, wanted 409")
            status, _ = h.json("POST", f"/api/moderation/{rid}", body, auth)
            check(status == 200, f"moderation hide: {status}")
            status, t = h.json("GET", f"/api/tables?game={facts['game']}&period=all&limit=100")
            check(rid not in [x["id"] for x in t["entries"]], "a hidden entry is still in the table")
            if len(listed) > 1:
                rid2, facts2 = listed[1]
                status, _ = h.json("POST", f"/api/moderation/{rid2}", json.dumps({"action": "anonymise"}), auth)
                check(status == 200, f"moderation anonymise: {status}")
                status, t = h.json("GET", f"/api/tables?game={facts2['game']}&period=all&limit=100")
                names = [x["name"] for x in t["entries"] if x["id"] == rid2]
                check(names and names[0] != facts2["name"], f"an anonymised entry shows {names}")
            held = [rid for rid in outcomes if h.json("GET", f"/api/replays/{rid}")[1]["state"] == "held"]
            if check(len(held) > 1, f"{len(held)} of the corpus were held, wanted two at least"):
                moderate_on_the_page(h, held[-1])
            for rid in held[:1]:
                status, _ = h.json("POST", f"/api/moderation/{rid}", json.dumps({"action": "release"}), auth)
                check(status == 200, f"moderation release: {status}")
                status, e = h.json("GET", f"/api/replays/{rid}")
                check(e["state"] == "listed", f"a released entry is {e['state']}")
                status, t = h.json("GET", f"/api/tables?game={e['outcome']['game']}&period=all&limit=100")
                check(rid in [x["id"] for x in t["entries"]], "a released entry is not in the table")
            status, _ = h.json("POST", "/api/moderation/" + "0" * 64, body, auth)
            check(status == 404, f"moderation of an unknown id: {status}")
        err = (work / "hall.err").read_bytes()
        check(TOKEN.encode() not in err, "the moderator's token is in the hall's log")
    finally:
        check(h.stop() == 0, "SIGTERM did not end the hall with 0")


PHONE = ("Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/126.0 Mobile Safari/537.36")


def moderate_on_the_page(h, rid):
    """A moderator on a phone: logs in with the browser's own login, finds
    the held entry in the queue, opens its replay, and releases it."""
    login = {"Authorization": "Basic " + base64.b64encode(f"moderator:{TOKEN}".encode()).decode(),
             "User-Agent": PHONE}
    status, headers, _ = h.request("GET", "/moderation", headers={"User-Agent": PHONE})
    check(status == 401 and headers.get("www-authenticate", "").startswith("Basic "),
          f"/moderation without a login: {status} {headers}")
    status, q = h.json("GET", "/api/moderation?state=held&limit=200", headers={"Authorization": "Bearer " + TOKEN})
    check(status == 200 and rid in [x["id"] for x in q["entries"]], f"the held entry is not in the queue: {q}")
    status, headers, page = h.request("GET", "/moderation", headers=login)
    page = page.decode()
    check(status == 200 and f'action="/moderation/{rid}"' in page, f"/moderation: {status}, no form for {rid}")
    check("<script" not in page and "script-src" not in headers.get("content-security-policy", ""),
          "the moderator's page runs a script")
    replay = f"/play/?replay=/api/replays/{rid}/file"
    check(replay in page, "the entry's replay is not a click away")
    status, _, data = h.request("GET", f"/api/replays/{rid}/file")
    check(status == 200 and data.startswith(b"FLOKSIRP"), f"the replay's file: {status}")
    found = re.search(r'name="csrf" value="([0-9a-f]{64})"', page)
    if not check(found, "the page's form has no token"):
        return
    form = {"Content-Type": "application/x-www-form-urlencoded", **login}
    body = f"action=release&why=a+person+after+all&state=held&csrf={found.group(1)}"
    origin = f"http://127.0.0.1:{h.port}"
    status, _, _ = h.request("POST", f"/moderation/{rid}", body, {**form, "Origin": "https://elsewhere.example"})
    check(status == 403, f"a form from another site: {status}, wanted 403")
    status, _, _ = h.request("POST", f"/moderation/{rid}", body.replace(found.group(1), "0" * 64),
                             {**form, "Origin": origin})
    check(status == 403, f"a form without the page's token: {status}, wanted 403")
    status, headers, _ = h.request("POST", f"/moderation/{rid}", body,
                                   {**form, "Origin": origin, "Sec-Fetch-Site": "same-origin"})
    check(status == 303 and headers.get("location") == "/moderation?state=held",
          f"release on the page: {status} {headers.get('location')}")
    status, e = h.json("GET", f"/api/replays/{rid}")
    check(e["state"] == "listed", f"an entry released on the page is {e['state']}")
    status, _, entry_page = h.request("GET", f"/replay/{rid}")
    check("выпущено модератором" in entry_page.decode(), "the entry's page does not say a moderator released it")
    _, _, page = h.request("GET", "/moderation", headers=login)
    check(f"/moderation/{rid}" not in page.decode(), "a released entry is still in the queue")
    db = sqlite3.connect(f"file:{h.db}?mode=ro", uri=True)
    try:
        rows = db.execute("SELECT moderator, action, why FROM moderations WHERE replay_id = ?", (rid,)).fetchall()
    finally:
        db.close()
    check(rows == [("moderator", "release", "a person after all")], f"the record of moderations: {rows}")


# ---- hostile requests ----

def section_witness(exe, script, corpus, work):
    """A record's round whose name is typed 30 s (of the script's time) after
    its well fills, seeded from a challenge of the hall's as the game seeds
    it, sent as a client sends it: with the mark of its well's end at the
    moment the well filled, it is witnessed however late the replay comes;
    without, it came more than 10 s after its round's length and is verified,
    saying so. The hall's wall time is real, so this waits the round's
    length and the slack (about 20 s)."""
    h = Hall(exe, work)
    try:
        source = (corpus.parent / "sources" / RECORD_ROUND).read_text()
        check("type Щука" in source, "the round's script types no name")
        slow = work / "slow_name.script"
        slow.write_text(source.replace("type Щука", "wait 30000\ntype Щука", 1))
        rounds = {}
        # The marked round last, so that only its own playing and proving
        # come between its challenge and its mark.
        for how in ("unmarked", "marked"):
            status, challenge = h.json("GET", "/api/challenge")
            # Taken once the challenge is here: the hall issued it before, so
            # whatever waits are counted from this moment the hall's wall
            # time is at least as long (a loaded machine may take seconds to
            # answer, which would otherwise bring the unmarked round's
            # arrival back within the slack).
            started = time.monotonic()
            if not check(status == 200, f"challenge: {status} {challenge}"):
                return
            folder = work / how
            replay = make_record(script, slow, folder, "--challenge-seed", str(challenge["seed"]),
                                 "--round-end", "end.bin")
            _, facts = verify_json(script, replay)
            check(facts.get("seed_source") == "challenge" and facts.get("draws") == 0,
                  f"{how}: the round was not seeded as from a challenge: {facts}")
            rounds[how] = (started, challenge["token"], replay.read_bytes(), (folder / "end.bin").read_bytes(), facts)
        # The wall time of the round: its length on its clock, then the mark
        # of its well's end.
        started, token, _, end, facts = rounds["marked"]
        length_s = facts["length_clock_ms"] / 1000
        check(length_s > 5, f"the round is too short to tell the wall from the clock: {facts}")
        time.sleep(max(0.0, started + length_s + 0.5 - time.monotonic()))
        status, _, body = h.request("POST", "/api/challenge/end", end, {"Floksi-Challenge": token})
        check(status == 204 and body == b"", f"the mark of the well's end: {status} {body!r}")
        # The name is typed well after the slack: the replay comes then. Its
        # own length, not the marked round's: each round's pieces are its
        # challenge's, and so is its length.
        unmarked_s = rounds["unmarked"][4]["length_clock_ms"] / 1000
        time.sleep(max(0.0, rounds["unmarked"][0] + unmarked_s + 12 - time.monotonic()))
        ids = {}
        for how, (_, token, replay, _, _) in rounds.items():
            status, answer = h.post_replay(replay, {"Floksi-Challenge": token})
            if check(status == 202, f"{how}: POST gave {status} {answer}"):
                ids[how] = answer["id"]
        for how, rid in ids.items():
            e = h.wait_verdict(rid)
            if not check(e is not None and e["state"] in ("listed", "held"), f"{how}: {e}"):
                continue
            if how == "marked":
                check(e.get("trust") == "witnessed" and "witness_reason" not in e
                      and e.get("witness", {}).get("until") == "mark", f"{how}: {e}")
            else:
                check(e.get("trust") == "verified" and e.get("witness", {}).get("until") == "arrival"
                      and "from its challenge to its arrival" in e.get("witness_reason", "")
                      and "more passed than its round lasted" in e.get("witness_reason", ""), f"{how}: {e}")
    finally:
        check(h.stop() == 0, "SIGTERM did not end the hall with 0")


def section_hostile(exe, work):
    h = Hall(exe, work)
    port = h.port
    try:
        post = "POST /api/replays HTTP/1.1\r\nHost: t\r\nContent-Type: application/octet-stream\r\n"
        # what is sent | the statuses it may get (None: the connection closed unanswered)
        cases = [
            ("a body of 0 bytes", (post + "Content-Length: 0\r\n\r\n").encode(), {400}),
            ("not a replay", (post + "Content-Length: 5\r\n\r\nhello").encode(), {400}),
            ("1 MiB + 1", (post + f"Content-Length: {MIB + 1}\r\n\r\n").encode(), {413}),
            ("Content-Length with letters", (post + "Content-Length: 12abc\r\n\r\n").encode(), {400}),
            ("Content-Length below 0", (post + "Content-Length: -1\r\n\r\n").encode(), {400}),
            ("two Content-Lengths", (post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!").encode(),
             {400}),
            ("a Content-Length past 2^64", (post + "Content-Length: 99999999999999999999999\r\n\r\n").encode(),
             {400}),
            ("chunked past 1 MiB",
             (post + "Transfer-Encoding: chunked\r\n\r\n").encode() + (b"100000\r\n" + b"x" * MIB + b"\r\n") * 2,
             {413}),
            ("bad id", b"GET /api/replays/zz HTTP/1.1\r\nHost: t\r\n\r\n", {404, 400}),
            ("id one hex too long", ("GET /api/replays/" + "a" * 65 + " HTTP/1.1\r\nHost: t\r\n\r\n").encode(),
             {404, 400}),
            ("id with a path in it", b"GET /api/replays/..%2f..%2fetc%2fpasswd/file HTTP/1.1\r\nHost: t\r\n\r\n",
             {404, 400}),
            ("a broken escape", b"GET /api/replays/%zz HTTP/1.1\r\nHost: t\r\n\r\n", {400, 404}),
            ("SQL in the query",
             b"GET /api/tables?game=speed%27%3BDROP%20TABLE%20replays%3B--&period=all HTTP/1.1\r\nHost: t\r\n\r\n",
             {400}),
            ("SQL in the limit", b"GET /api/tables?game=speed&period=all&limit=1%20OR%201=1 HTTP/1.1\r\nHost: t\r\n\r\n",
             {400}),
            ("a limit over 100", b"GET /api/tables?game=speed&period=all&limit=101 HTTP/1.1\r\nHost: t\r\n\r\n",
             {400}),
            ("a URL of 100 kB", b"GET /" + b"a" * 100000 + b" HTTP/1.1\r\nHost: t\r\n\r\n", {414}),
            ("a header of 100 kB", b"GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + b"b" * 100000 + b"\r\n\r\n",
             {431}),
            ("not HTTP", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + b"\0" * 64, {400}),
            (".. under /play/", b"GET /play/../../../../etc/passwd HTTP/1.1\r\nHost: t\r\n\r\n", {404, 400}),
            ("%2e%2e under /play/", b"GET /play/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: t\r\n\r\n", {404, 400}),
        ]
        for label, data, want in cases:
            answer = raw(port, data, timeout=5)
            got = status_of(answer) if answer else None
            check(got in want, f"{label}: got {got} ({answer[:80]!r}), wanted one of {want}")
            check(b"root:" not in answer, f"{label}: a file outside the page was sent")

        # 50 MB announced: 413 at once, and the hall closes before the body is in.
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        start = time.monotonic()
        s.sendall((post + f"Content-Length: {50 * MIB}\r\n\r\n").encode())
        answer = s.recv(4096)
        check(answer.startswith(b"HTTP/1.1 413 Content Too Large\r\n"), f"50 MB: {answer[:80]!r}")
        sent = 0
        try:
            chunk = b"z" * MIB
            while sent < 50 * MIB and time.monotonic() - start < 10:
                sent += s.send(chunk)
        except OSError:
            pass
        s.close()
        check(sent < 50 * MIB and time.monotonic() - start < 10,
              f"50 MB: the hall took {sent >> 20} MiB in {time.monotonic() - start:.1f} s")

        # Requests sent together, and heads no two readers may read two ways:
        # the answers come in the order of the requests, and a refused one
        # closes the connection after the answers before it. The last request
        # of each sequence that is not refused asks for the close itself.
        health = b"GET /api/health HTTP/1.1\r\nHost: t\r\n\r\n"
        last = b"GET /api/health HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"
        big = (post + "Content-Length: 2000000\r\n\r\n").encode()
        get = lambda target, fields=b"": b"GET " + target + b" HTTP/1.1\r\nHost: t\r\n" + fields + b"\r\n"
        chunked = (post + "Transfer-Encoding: chunked\r\n\r\n").encode()
        # what is sent | the statuses in order
        sequences = [
            ("health, then 2 MB", health + big, [200, 413]),
            ("the tables, then 2 MB", get(b"/api/tables?game=speed&period=all") + big, [200, 413]),
            ("the front page, then 2 MB", get(b"/") + big, [200, 413]),
            ("two, then a length with letters", health + health + (post + "Content-Length: 12abc\r\n\r\n").encode(),
             [200, 200, 400]),
            ("health, then 100-continue", health + (post + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\nhello")
             .encode() + last, [200, 100, 400, 200]),
            ("kept alive", health + health + last, [200, 200, 200]),
            ("a space before the colon", health + (post + "Content-Length : 5\r\n\r\nhello").encode() + last,
             [200, 400]),
            ("a body with its length behind a space, read as a head",
             health + b"POST /api/replays HTTP/1.1\r\nHost: t\r\nContent-Length : 46\r\n\r\n" + health, [200, 400]),
            ("bare LF ends", health + b"GET /api/health HTTP/1.1\nHost: t\n\n" + last, [200, 400]),
            ("bare LF before a body", health + (post.replace("\r\n", "\n") + "Content-Length: 2000000\n\n").encode(),
             [200, 400]),
            ("a CR alone", health + b"GET /api/health HTTP/1.1\r\nHost: t\rX: y\r\n\r\n", [200, 400]),
            ("a folded line", health + get(b"/api/health", b"X: a\r\n b\r\n") + last, [200, 400]),
            ("a NUL in a field", health + get(b"/api/health", b"X: a\0b\r\n") + last, [200, 400]),
            ("an ESC in a field", health + get(b"/api/health", b"X: \x1b[2J\r\n") + last, [200, 400]),
            ("a field without a colon", health + get(b"/api/health", b"Xyz\r\n") + last, [200, 400]),
            ("two lengths", health + (post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello").encode(),
             [200, 400]),
            ("a length and chunked", health + (post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
                                               "0\r\n\r\n").encode(), [200, 400]),
            ("a URL over 8 KiB", health + get(b"/" + b"a" * 8200) + last, [200, 414]),
            ("a URL of 100 kB", get(b"/" + b"a" * 100000), [414]),
            ("a field over 8 KiB", health + get(b"/", b"X-Big: " + b"b" * 8200 + b"\r\n") + last, [200, 431]),
            ("a field of 100 kB", get(b"/", b"X-Big: " + b"b" * 100000 + b"\r\n"), [431]),
            ("a field's name over 256 bytes", get(b"/", b"X" * 300 + b": 1\r\n"), [431]),
            ("65 fields", health + get(b"/", b"".join(b"X-%d: 1\r\n" % i for i in range(64))) + last, [200, 431]),
            ("63 fields and Host", get(b"/api/health", b"".join(b"X-%d: 1\r\n" % i for i in range(62))) + last,
             [200, 200]),
            ("a head over 80 KiB", get(b"/", b"".join(b"X-%d: %s\r\n" % (i, b"h" * 7000) for i in range(12))), [431]),
            ("chunked past 1 MiB", health + chunked + (b"100000\r\n" + b"x" * MIB + b"\r\n") * 2, [200, 413]),
            ("chunked, then 50 MB", chunked + b"5\r\nhello\r\n0\r\n\r\n" +
             (post + f"Content-Length: {50 * MIB}\r\n\r\n").encode(), [400, 413]),
            ("chunked, then kept alive", chunked + b"5\r\nhello\r\n0\r\n\r\n" + last, [400, 200]),
            ("not HTTP after a request", health + b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + b"\0" * 64,
             [200, 400]),
        ]
        for label, data, want in sequences:
            got, closed = answers(port, data)
            check(got == want and closed, f"{label}: got {got}, closed {closed}; wanted {want} and a close")
        # Ordered every time, not by luck of the threads.
        for i in range(20):
            got, _ = answers(port, health + big)
            if got != [200, 413]:
                check(False, f"health, then 2 MB, time {i + 1}: {got}")
                break
        # "bearer" in any case is the scheme (a token is asked, then refused).
        status, _ = h.json("POST", "/api/moderation/" + "0" * 64, b'{"action": "hide"}',
                           {"Authorization": "bEaReR not-the-token-at-all"})
        check(status == 403, f"a token under \"bEaReR\": {status}")

        # A name with HTML in it is shown as text.
        status, _, page = h.request("GET", "/replay/%3Cscript%3Ealert(1)%3C%2Fscript%3E")
        check(b"<script>alert(1)" not in page, "a path with HTML in it came back as HTML")

        # The tables still answer after the SQL.
        status, t = h.json("GET", "/api/tables?game=speed&period=all")
        check(status == 200 and t["entries"] == [], f"tables after the SQL: {status} {t}")

        # Slow clients: 300 connections that began a head and never end it hold
        # no thread, the hall answers meanwhile, and drops them within its
        # read time (2 s here).
        # They come from 127.0.0.2 to .6, within the hall's cap on one
        # address; the hall is asked from 127.0.0.1 meanwhile.
        slow = []
        for i in range(300):
            c = connect_from(f"127.0.0.{2 + i % 5}", port)
            c.sendall(b"GET /api/health HTTP/1.1\r\nHo")
            slow.append(c)
        start = time.monotonic()
        answered = 0
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            for status, _ in pool.map(lambda _: h.json("GET", "/api/health"), range(40)):
                answered += status == 200
        took = time.monotonic() - start
        check(answered == 40 and took < 5, f"under 300 slow clients: {answered}/40 answered in {took:.1f} s")
        # Trickling a byte at a time does not make the time longer: it is
        # for the whole request.
        for _ in range(7):
            time.sleep(0.5)
            for c in slow[:20]:
                try:
                    c.send(b"s")
                except OSError:
                    pass
        closed = 0
        for c in slow:
            c.settimeout(2)
            try:
                c.send(b"s")
                closed += c.recv(1) == b""
            except OSError:
                closed += 1
            c.close()
        check(closed == len(slow), f"{len(slow) - closed} slow clients still held after the read time")
    finally:
        check(h.stop() == 0, "SIGTERM did not end the hall with 0")


# ---- a crowd of idle connections ----

PER_ADDRESS = 64  # the hall's max_connections_per_address by default


def hold_crowd(port, addresses, per_address, seconds):
    """Holds per_address idle connections from each of `addresses` for
    `seconds`, opening each again as soon as the hall drops it."""
    import selectors
    chosen = selectors.DefaultSelector()

    def open_one(address):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.bind((address, 0))
        s.connect_ex(("127.0.0.1", port))
        chosen.register(s, selectors.EVENT_READ, address)

    for address in addresses:
        for _ in range(per_address):
            open_one(address)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for key, _ in chosen.select(timeout=0.1):
            try:
                if key.fileobj.recv(1):
                    continue
            except BlockingIOError:
                continue
            except OSError:
                pass
            chosen.unregister(key.fileobj)
            key.fileobj.close()
            open_one(key.data)
    for key in list(chosen.get_map().values()):
        key.fileobj.close()


def count_dropped(connections):
    """How many of the connections the hall has closed (or reset), without
    waiting for any."""
    dropped = 0
    for c in connections:
        c.setblocking(False)
        try:
            dropped += c.recv(1) == b""
        except BlockingIOError:
            pass
        except OSError:
            dropped += 1
    return dropped


def section_crowd(exe, work):
    import multiprocessing
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = min(hard, 16384)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
    h = Hall(exe, work, settings=f"moderator_token = {TOKEN}\nread_seconds = 6\nwrite_seconds = 5\n")
    port = h.port
    try:
        # One address holds at most its share: the rest are closed at once.
        held = [connect_from("127.0.0.50", port) for _ in range(PER_ADDRESS + 36)]
        deadline = time.monotonic() + 4
        while True:
            dropped = count_dropped(held)
            if dropped >= 36 or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        check(dropped == 36, f"of {len(held)} idle connections from one address the hall dropped {dropped}, "
                             f"not the 36 past {PER_ADDRESS}")
        for c in held:
            c.close()
        # Their places are given back as they close.
        deadline = time.monotonic() + 4
        while True:
            c = connect_from("127.0.0.50", port, timeout=2)
            try:
                c.sendall(b"GET /api/health HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
                back = status_of(c.recv(4096)) == 200
            except OSError:
                back = False
            c.close()
            if back or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        check(back, "an address whose connections all closed is still refused")

        # 6000 idle connections from 8 addresses, opened again as they are
        # dropped: the hall answers another client meanwhile. (Fewer if this
        # process may not open that many.)
        each = max(PER_ADDRESS + 1, min(750, (wanted - 256) // 8))
        crowd = multiprocessing.Process(target=hold_crowd,
                                        args=(port, [f"127.0.0.{i}" for i in range(2, 10)], each, 10))
        crowd.start()
        time.sleep(2)  # the crowd opened
        took = []
        failed = 0
        end = time.monotonic() + 6
        while time.monotonic() < end:
            start = time.monotonic()
            try:
                status, _ = h.json("GET", "/api/health")
            except OSError:
                status = None
            if status == 200:
                took.append(time.monotonic() - start)
            else:
                failed += 1
        crowd.join(20)
        if crowd.is_alive():
            crowd.kill()
        check(failed == 0 and took, f"beside {8 * each} idle connections {len(took)} asks answered, {failed} not")
        if took:
            took.sort()
            p99 = took[min(len(took) - 1, int(len(took) * 0.99))]
            print(f"crowd: {len(took)} asks beside {8 * each} idle connections from 8 addresses, "
                  f"p50 {took[len(took) // 2] * 1000:.1f} ms, p99 {p99 * 1000:.1f} ms", flush=True)
    finally:
        check(h.stop() == 0, "SIGTERM did not end the hall with 0")

    # With the cap at 0 an address holds as many as max_connections.
    h = Hall(exe, work, settings="read_seconds = 6\nmax_connections_per_address = 0\n")
    try:
        held = [connect_from("127.0.0.50", h.port) for _ in range(PER_ADDRESS + 36)]
        time.sleep(1)
        dropped = count_dropped(held)
        for c in held:
            c.close()
        check(dropped == 0, f"with no cap the hall dropped {dropped} of {len(held)} idle connections")
    finally:
        check(h.stop() == 0, "SIGTERM did not end the hall with 0")


# ---- the page under /play/ ----

def section_page(exe, work):
    page = work / "page"
    (page / "sub").mkdir(parents=True)
    (page / "index.html").write_text("<!doctype html><title>floksi</title>")
    (page / "sw.js").write_text("// worker")
    (page / "floksi.js").write_text("// plain")
    (page / "floksi.js.gz").write_bytes(b"gz bytes")
    (page / "floksi.js.br").write_bytes(b"br bytes")
    (page / "floksi.wasm").write_bytes(b"\0asm")
    (page / "floksi.0123456789ab.wasm").write_bytes(b"\0asm named")
    (page / "page.0123456789ab.js").write_text("// named")
    (page / "page.0123456789AB.js").write_text("// no hash of ours")
    (page / "manifest.webmanifest").write_text("{}")
    (page / "sub" / "a.css").write_text("p{}")
    (page / ".hidden").write_text("hidden")
    (work / "outside.txt").write_text("outside")
    os.symlink(work / "outside.txt", page / "out.txt")
    os.symlink(work / "outside.txt", page / "floksi.wasm.gz")
    h = Hall(exe, work, page=page)
    try:
        # path | Accept-Encoding | status | body | content type | cache | encoding
        cases = [
            ("/play", "", 301, None, None, None, None),
            ("/play/", "", 200, b"<!doctype html><title>floksi</title>", "text/html; charset=utf-8", "no-cache", None),
            ("/play/index.html", "gzip", 200, b"<!doctype", "text/html", "no-cache", None),
            ("/play/sw.js", "", 200, b"// worker", "text/javascript", "no-cache", None),
            ("/play/floksi.js", "", 200, b"// plain", "text/javascript", "max-age", None),
            ("/play/floksi.js", "gzip, deflate", 200, b"gz bytes", "text/javascript", "max-age", "gzip"),
            ("/play/floksi.js", "gzip, br", 200, b"br bytes", "text/javascript", "max-age", "br"),
            ("/play/floksi.js", "br;q=0, gzip", 200, b"gz bytes", "text/javascript", "max-age", "gzip"),
            ("/play/floksi.wasm", "gzip", 200, b"\0asm", "application/wasm", "max-age", None),
            # Named by their content's hash: never asked for again.
            ("/play/floksi.0123456789ab.wasm", "", 200, b"\0asm named", "application/wasm",
             "public, max-age=31536000, immutable", None),
            ("/play/page.0123456789ab.js", "", 200, b"// named", "text/javascript",
             "public, max-age=31536000, immutable", None),
            ("/play/page.0123456789AB.js", "", 200, b"// no hash", "text/javascript", "max-age=604800", None),
            ("/play/manifest.webmanifest", "", 200, b"{}", "application/manifest+json", "no-cache", None),
            ("/play/sub", "", 301, None, None, None, None),
            ("/play/sub/", "", 404, None, None, None, None),
            ("/play/sub/a.css", "", 200, b"p{}", "text/css", "max-age", None),
            ("/play/out.txt", "", 404, None, None, None, None),
            ("/play/.hidden", "", 404, None, None, None, None),
            ("/play/missing.js", "", 404, None, None, None, None),
            ("/play/?replay=/api/replays/x/file", "", 200, b"<!doctype", "text/html", "no-cache", None),
        ]
        for path, accept, want, body, ctype, cache, encoding in cases:
            status, headers, data = h.request("GET", path, headers={"Accept-Encoding": accept})
            label = f"{path} ({accept or 'identity'})"
            check(status == want, f"{label}: {status}, wanted {want}")
            if want == 301:
                check(headers.get("location") == path.split("?")[0] + "/",
                      f"{label}: Location {headers.get('location')}")
            if want != 200:
                check(b"outside" not in data and b"hidden" not in data, f"{label}: sent what it must not")
                continue
            check(data.startswith(body), f"{label}: body {data[:40]!r}")
            check(headers.get("content-type", "").startswith(ctype), f"{label}: {headers.get('content-type')}")
            check(cache in headers.get("cache-control", ""), f"{label}: Cache-Control {headers.get('cache-control')}")
            check(headers.get("content-encoding") == encoding, f"{label}: Content-Encoding {headers.get('content-encoding')}")
            check(headers.get("vary") == "Accept-Encoding", f"{label}: Vary {headers.get('vary')}")
        # The page, its manifest and its worker are asked for again at each
        # visit: the ETag of what the browser holds brings a 304 while it is
        # the same, the new file once it changed; the tag is of the bytes sent.
        for path, accept, change in (("/play/", "", page / "index.html"),
                                     ("/play/floksi.js", "gzip", page / "floksi.js.gz"),
                                     ("/play/sw.js", "", page / "sw.js")):
            status, headers, first = h.request("GET", path, headers={"Accept-Encoding": accept})
            tag = headers.get("etag", "")
            check(status == 200 and tag.startswith('"'), f"{path}: {status}, ETag {tag!r}")
            status, headers, data = h.request("GET", path, headers={"Accept-Encoding": accept, "If-None-Match": tag})
            check(status == 304 and data == b"" and headers.get("etag") == tag,
                  f"{path} again with its ETag: {status}, {len(data)} bytes, ETag {headers.get('etag')!r}")
            status, _, _ = h.request("GET", path, headers={"Accept-Encoding": accept, "If-None-Match": '"other", W/' + tag})
            check(status == 304, f"{path} with its ETag second in a list: {status}")
            change.write_bytes(change.read_bytes() + b" ")
            status, headers, data = h.request("GET", path, headers={"Accept-Encoding": accept, "If-None-Match": tag})
            check(status == 200 and data == first + b" " and headers.get("etag") != tag,
                  f"{path} changed, with the old ETag: {status}, {data[:40]!r}")
        status, _, _ = h.request("POST", "/play/index.html", body=b"x")
        check(status == 405, f"POST under /play/: {status}")
        # SIGTERM with connections open: one kept alive after its answer, one
        # in the middle of its head.
        kept = http.client.HTTPConnection("127.0.0.1", h.port, timeout=10)
        kept.request("GET", "/play/sw.js")
        kept.getresponse().read()
        half = socket.create_connection(("127.0.0.1", h.port), timeout=10)
        half.sendall(b"GET /play/ HTTP/1.1\r\nHo")
        time.sleep(0.2)
        check(h.stop() == 0, "SIGTERM with connections open did not end the hall with 0")
        kept.close()
        half.close()
    finally:
        if h.proc.poll() is None:
            check(h.stop() == 0, "SIGTERM did not end the hall with 0")


# ---- kill -9 under load ----

def section_crash(exe, corpus, work):
    real = [p.read_bytes() for p in sorted(corpus.glob("*_f2.replay"))]
    fakes = [shaped(b"crash %d " % i + os.urandom(16)) for i in range(400)]
    bodies = real + fakes
    acked = {}
    lock = threading.Lock()
    h = Hall(exe, work)
    stop = threading.Event()

    def client(k):
        for i in range(k, len(bodies), 6):
            if stop.is_set():
                return
            try:
                status, answer = h.post_replay(bodies[i])
            except OSError:
                return
            if status in (200, 202):
                with lock:
                    acked[answer["id"]] = status

    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        futures = [pool.submit(client, k) for k in range(6)]
        deadline = time.monotonic() + 30
        while len(acked) < 150 and time.monotonic() < deadline:
            time.sleep(0.01)
        h.proc.kill()  # kill -9, clients still posting
        h.proc.wait()
        h.err.close()
        stop.set()
        for f in futures:
            f.result()
    print(f"{len(acked)} acknowledged before kill -9", flush=True)
    check(len(acked) >= 150, f"only {len(acked)} submissions acknowledged before the kill")
    h = Hall(exe, work)
    try:
        verdicts = {}
        for rid in acked:
            status, e = h.json("GET", f"/api/replays/{rid}")
            check(status == 200, f"acknowledged {rid[:12]} is gone after kill -9: {status}")
        for rid in acked:
            e = h.wait_verdict(rid, seconds=120)
            if check(e is not None, f"{rid[:12]}: no verdict after the restart"):
                verdicts[rid] = (e["state"], e.get("reason"))
        # A verdict is given once: asked again, each says the same.
        for rid, verdict in verdicts.items():
            status, e = h.json("GET", f"/api/replays/{rid}")
            check((e["state"], e.get("reason")) == verdict, f"{rid[:12]}: verdict changed {verdict} -> {e}")
        ids = []
        for game in ("speed", "score"):
            status, t = h.json("GET", f"/api/tables?game={game}&period=all&limit=100")
            ids += [x["id"] for x in t["entries"]]
        check(len(ids) == len(set(ids)), "an entry is twice in the tables after kill -9")
    finally:
        check(h.stop() == 0, "SIGTERM did not end the restarted hall with 0")



# ---- backups: taken while clients post, restored as the operator's page says ----

# The operator's page's own commands (docs/hall-operator.md), run here as it
# gives them, its paths moved into the test's folder.
OPERATOR_PAGE = pathlib.Path(__file__).resolve().parents[2] / "docs/hall-operator.md"
OPERATOR_CHECK = "floksi-hall check --settings=/etc/floksi-hall/hall.conf"
OPERATOR_BACKUP = ("floksi-hall backup --settings=/etc/floksi-hall/hall.conf "
                   "--to=/var/lib/floksi-hall/backups/hall-before.db --to-replays=/var/lib/floksi-hall/backups/replays")
OPERATOR_CHECK_BACKUP = ("floksi-hall check --db=sqlite:/var/lib/floksi-hall/backups/hall-before.db "
                         "--replays=/var/lib/floksi-hall/backups/replays")
OPERATOR_RESTORE = """cd /var/lib/floksi-hall
mkdir before-restore && mv hall.db* before-restore/
cp backups/hall-before.db hall.db
cp -a -n backups/replays/. replays/
chown -R floksi-hall:floksi-hall hall.db replays"""


def operator_line(exe, var, line):
    """One of the page's lines with the test's paths and program."""
    line = line.replace("/etc/floksi-hall/hall.conf", str(var / "hall.conf")).replace("/var/lib/floksi-hall", str(var))
    line = line.replace("floksi-hall:floksi-hall", f"{os.getuid()}:{os.getgid()}")
    return re.sub(r"^floksi-hall ", exe.replace("\\", "\\\\") + " ", line, flags=re.M)


def run_command(line, timeout=120):
    p = subprocess.run(line.split(" "), capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def check_counts(out, label):
    """The states `check` counted, or None when its lines are not what it prints."""
    states = dict((m[0], int(m[1])) for m in re.findall(r"^  (\w+): (\d+)$", out, re.M))
    total = re.search(r"^replays: (\d+)$", out, re.M)
    if not check(total and sum(states.values()) == int(total[1]) and re.search(r"^schema: \d+", out, re.M),
                 f"{label}: check printed {out!r}"):
        return None
    return states


class Posting:
    """Clients posting `bodies` until stopped; every acknowledged id, with the
    moment its answer came (time.monotonic())."""

    def __init__(self, h, bodies, clients=6):
        self.acked = {}
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.pool = concurrent.futures.ThreadPoolExecutor(clients)
        self.futures = [self.pool.submit(self.client, h, bodies[k::clients]) for k in range(clients)]

    def client(self, h, bodies):
        for body in bodies:
            if self.stop.is_set():
                return
            status, answer = h.post_replay(body)
            if status in (200, 202):
                with self.lock:
                    self.acked[answer["id"]] = (time.monotonic(), body)

    def wait_for(self, n, seconds=60):
        end = time.monotonic() + seconds
        while len(self.acked) < n and time.monotonic() < end:
            time.sleep(0.01)
        return len(self.acked) >= n

    def acked_before(self, moment):
        with self.lock:
            return {rid: body for rid, (at, body) in self.acked.items() if at < moment}

    def sending(self):
        """Whether a client still has replays to send."""
        return not all(f.done() for f in self.futures)

    def end(self):
        self.stop.set()
        for f in self.futures:
            f.result()
        self.pool.shutdown()


def section_backup(exe, work):
    page = OPERATOR_PAGE.read_text()
    for line in (OPERATOR_CHECK, OPERATOR_BACKUP, OPERATOR_CHECK_BACKUP, *OPERATOR_RESTORE.splitlines()):
        check(line in page, f"the operator's page no longer says {line!r}")
    var = work / "var"
    var.mkdir()
    settings = (f"db = sqlite:{var / 'hall.db'}\nreplays = {var / 'replays'}\n"
                f"moderator_token = {TOKEN}\nread_seconds = 2\n")
    (var / "backups").mkdir()

    # The page's way: the hall's replays in a folder, a backup of both while
    # six clients post, checked, and restored over the hall once it stopped.
    h = Hall(exe, var, settings=settings)
    posting = Posting(h, [shaped(b"backup %d " % i + os.urandom(2000)) for i in range(1500)])
    try:
        check(posting.wait_for(150), f"only {len(posting.acked)} replays acknowledged before the backup")
        started = time.monotonic()
        code, out, err = run_command(operator_line(exe, var, OPERATOR_BACKUP))
        # A backup that starts again whenever the hall writes ends only once
        # the clients have nothing left to send.
        check(posting.sending(), "the page's backup ended only once the clients had sent everything")
        during = len(posting.acked) - len(posting.acked_before(started))
        print(f"backup beside the clients: {out.strip()}{err.strip()} ({during} acknowledged meanwhile)", flush=True)
        check(code == 0, f"the page's backup: exit {code}: {out!r} {err!r}")
        code, out, err = run_command(operator_line(exe, var, OPERATOR_CHECK))
        check(code == 0 and out.endswith("ok\n"), f"the page's check of the running hall: exit {code}: {out!r} {err!r}")
        check_counts(out, "the running hall")
    finally:
        posting.end()
        check(h.stop() == 0, "SIGTERM did not end the hall posted to")
    before = posting.acked_before(started)
    code, out, err = run_command(operator_line(exe, var, OPERATOR_CHECK_BACKUP))
    states = check_counts(out, "the backup")
    check(code == 0 and out.endswith("ok\n") and states is not None and sum(states.values()) >= len(before),
          f"the page's check of the backup: exit {code}: {out!r} {err!r}, {len(before)} acknowledged before it")
    p = subprocess.run(["bash", "-ec", operator_line(exe, var, OPERATOR_RESTORE)], capture_output=True, timeout=120)
    check(p.returncode == 0, f"the page's restore: exit {p.returncode}: {p.stderr!r}")
    h = Hall(exe, var, settings=settings)
    try:
        for rid, body in before.items():
            status, _ = h.json("GET", f"/api/replays/{rid}")
            got, _, data = h.request("GET", f"/api/replays/{rid}/file")
            check(status == 200 and got == 200 and data == body,
                  f"{rid[:12]}, acknowledged before the backup, restored: {status}, its file {got}")
        for rid in before:
            check(h.wait_verdict(rid) is not None, f"{rid[:12]}: no verdict in the restored hall")
    finally:
        check(h.stop() == 0, "SIGTERM did not end the restored hall")

    # The bytes in the database, bigger, backed up again and again while
    # clients post: each copy holds every replay acknowledged before it began.
    inside = work / "inside"
    inside.mkdir()
    h = Hall(exe, inside)
    posting = Posting(h, [shaped(b"inside %d " % i + os.urandom(200_000)) for i in range(400)])
    try:
        check(posting.wait_for(100), f"only {len(posting.acked)} big replays acknowledged")
        for turn in range(3):
            copy = work / f"inside-{turn}.db"
            started = time.monotonic()
            code, out, err = run_command(f"{exe} backup --db=sqlite:{h.db} --to={copy}")
            check(posting.sending(), f"backup {turn} ended only once the clients had sent everything")
            during = len(posting.acked) - len(posting.acked_before(started))
            print(f"backup {turn} beside the clients: {out.strip()}{err.strip()} ({during} acknowledged meanwhile)",
                  flush=True)
            if not check(code == 0, f"backup {turn}: exit {code}: {out!r} {err!r}"):
                continue
            with sqlite3.connect(copy) as db:
                ids = {row[0] for row in db.execute("SELECT r.id FROM replays r JOIN replay_bytes b ON b.sha256 = r.id")}
            lost = set(posting.acked_before(started)) - ids
            check(not lost, f"backup {turn}: {len(lost)} replays acknowledged before it are not in it")
    finally:
        posting.end()
        check(h.stop() == 0, "SIGTERM did not end the hall of big replays")

    # What a backup or a check refuses, and what a check finds wrong.
    damaged = work / "damaged.db"
    shutil.copy(work / "inside-0.db", damaged)
    with open(damaged, "r+b") as f:
        f.seek(4096 * 3)
        f.write(os.urandom(4096 * 4))
    missing = work / "missing-replays"
    shutil.copytree(var / "backups/replays", missing)
    next(missing.iterdir()).unlink()
    backup_db = var / "backups/hall-before.db"
    cases = [
        ("a backup over one", ["backup", f"--db=sqlite:{var / 'hall.db'}", f"--replays={var / 'replays'}",
                               f"--to={backup_db}", f"--to-replays={work / 'again'}"], 1, "never written over"),
        ("the folder left out", ["backup", f"--db=sqlite:{var / 'hall.db'}", f"--replays={var / 'replays'}",
                                 f"--to={work / 'no-folder.db'}"], 1, "--to-replays"),
        ("the folder not named", ["backup", f"--db=sqlite:{var / 'hall.db'}", f"--to={work / 'no-folder.db'}"],
         1, "--replays=DIR"),
        ("no --to", ["backup", f"--db=sqlite:{var / 'hall.db'}"], 2, "--to=FILE"),
        ("an unknown option", ["check", "--to=x"], 2, "not an option"),
        ("a damaged file", ["check", f"--db=sqlite:{damaged}"], 1, "damaged: "),
        ("a replay's file gone", ["check", f"--db=sqlite:{backup_db}", f"--replays={missing}"], 1,
         "damaged: 1 replays have no file"),
        ("the bytes not in the database", ["check", f"--db=sqlite:{backup_db}"], 1, "have no bytes in the database"),
    ]
    for label, args, want, says in cases:
        p = subprocess.run([exe, *args], capture_output=True, timeout=120)
        said = p.stdout.decode(errors="replace") + p.stderr.decode(errors="replace")
        check(p.returncode == want and says in said, f"{label}: exit {p.returncode} (wanted {want}): {said!r}")
    check(not (work / "no-folder.db").exists() and not (work / "no-folder.db.partial").exists(),
          "a refused backup left a file behind")


# ---- the disk: a damaged database, what is not a replay in the replays' folder ----

def start_fails(exe, db, work):
    """Starts a hall that must refuse to: its exit code, stdout and stderr."""
    proc = subprocess.Popen([exe, f"--db=sqlite:{db}", "--listen=127.0.0.1:0", "--workers=1"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=work)
    halls.append(proc)
    line = proc.stdout.readline()  # "listening" when it started, nothing when it ended
    if line:
        proc.kill()
    out, err = proc.communicate(timeout=60)
    return proc.returncode, (line + out).decode(errors="replace"), err.decode(errors="replace")


def section_disk(exe, corpus, work):
    real = sorted(corpus.glob("*_f2.replay"))
    # A hall's real file: the corpus verified, and replays still queued.
    first = work / "first"
    first.mkdir()
    h = Hall(exe, first)
    try:
        ids = [h.post_replay(p.read_bytes())[1]["id"] for p in real]
        everyone = list(ids)
        for i in range(60):
            status, answer = h.post_replay(shaped(b"queued %d " % i + random.Random(i).randbytes(3000)))
            if check(status == 202, f"a replay for the database: {status}"):
                everyone.append(answer["id"])
        for rid in ids:
            check(h.wait_verdict(rid) is not None, f"{rid[:12]}: no verdict")
    finally:
        check(h.stop() == 0, "SIGTERM did not end the first hall with 0")
    whole = first / "hall.db"
    data = whole.read_bytes()
    page = int.from_bytes(data[16:18], "big")
    page = 65536 if page == 1 else page
    pages = len(data) // page
    check(pages >= 60, f"the hall's file has {pages} pages only")
    with sqlite3.connect(whole) as db:  # SQLite's own map of its pages
        bytes_pages = [n for (n,) in db.execute("SELECT pageno FROM dbstat WHERE name = 'replay_bytes' "
                                                "AND pagetype = 'leaf' ORDER BY pageno")]
    check(len(bytes_pages) >= 20, f"the replays' bytes fill {len(bytes_pages)} pages only")
    # Which 20 pages are overwritten (numbered from 1, as SQLite does): each
    # must be found before the hall serves. A copy out of the file takes
    # what can be read; whether anything can is up to where its tables'
    # pages fell, but never with 20 of the bytes' pages.
    for label, numbers, copies in [
            ("the first 20 pages", range(1, 21), False),
            ("20 pages after the first", range(2, 22), None),
            ("20 pages in the middle", range(pages // 2 - 10, pages // 2 + 10), None),
            ("the last 20 pages", range(pages - 19, pages + 1), None),
            ("20 pages of the replays' bytes", bytes_pages[:20], True)]:
        start = numbers[0]
        damaged = work / f"damaged-{start}.db"
        broken = bytearray(data)
        for n in numbers:
            broken[(n - 1) * page:n * page] = random.Random(n).randbytes(page)
        damaged.write_bytes(broken)
        code, out, err = start_fails(exe, damaged, work)
        print(f"{label}: {err.strip()}", flush=True)
        check(code == 1 and "listening" not in out, f"{label}: the hall started on it ({code}, {out!r})")
        check(err.count("\n") == 1 and str(damaged) in err and "damaged" in err, f"{label}: stderr {err!r}")
        check("floksi-hall copy" in err and "backup" in err, f"{label}: no way back named: {err!r}")
        # The way back it names: what can be read is copied into a new file,
        # the rest counted, and a hall starts on the new one.
        new = work / f"new-{start}.db"
        p = subprocess.run([exe, "copy", f"--from=sqlite:{damaged}", f"--to=sqlite:{new}"],
                           capture_output=True, timeout=120)
        out = p.stdout.decode(errors="replace")
        print(f"{label}: copy: exit {p.returncode}: {out.strip()}{p.stderr.decode(errors='replace').strip()}", flush=True)
        counts = re.fullmatch(r"floksi-hall copy: (\d+) replays, \d+ of them new"
                              r"(?:; (\d+) could not be read and were left behind)?\n", out)
        if not counts:
            check(copies is not True and p.returncode == 1 and not out and p.stderr.count(b"\n") == 1,
                  f"{label}: copy: exit {p.returncode}, {out!r} {p.stderr!r}")
            continue
        check(copies is not False, f"{label}: copied {out!r}")
        copied, lost = int(counts[1]), int(counts[2] or 0)
        check(copied + lost == len(everyone) and p.returncode == (1 if lost else 0),
              f"{label}: copy: exit {p.returncode}, {out!r}, of {len(everyone)} replays")
        if copies:
            check(copied > 0 and lost > 0, f"{label}: copy: {out!r}")
        (work / f"hall-{start}").mkdir()
        h = Hall(exe, work / f"hall-{start}", extra=[f"--db=sqlite:{new}"])
        try:
            there = sum(1 for rid in everyone if h.json("GET", f"/api/replays/{rid}")[0] == 200)
            check(there == copied, f"{label}: {there} replays in the hall on the copy, {copied} copied")
            status, _, _ = h.request("GET", "/api/tables?game=score&period=all")
            check(status == 200, f"{label}: the tables of the hall on the copy: {status}")
        finally:
            check(h.stop() == 0, f"{label}: SIGTERM did not end the hall on the copy with 0")
    code, out, err = start_fails(exe, work / "no-such-folder" / "hall.db", work)
    check(code == 1 and err.count("\n") == 1, f"a database that cannot be made: {code} {err!r}")

    # The replays' folder: a FIFO or a socket under a hash's name is no
    # replay, opened by nobody; a replay sent under such a name is kept
    # there all the same.
    second = work / "second"
    second.mkdir()
    replays = second / "replays"
    h = Hall(exe, second, extra=[f"--replays={replays}"])
    stopped = False
    try:
        kept = h.post_replay(real[0].read_bytes())[1]["id"]
        check(h.wait_verdict(kept) is not None, "no verdict for a replay in the folder")
        os.unlink(replays / kept)
        os.mkfifo(replays / kept)
        comers = [p.read_bytes() for p in real[1:3]]
        planted = [hashlib.sha256(b).hexdigest() for b in comers]
        os.mkfifo(replays / planted[0])
        unix = socket.socket(socket.AF_UNIX)
        unix.bind(str(work / "s"))  # the folder's whole path is too long for a socket's name
        unix.close()
        os.rename(work / "s", replays / planted[1])
        status, _, _ = h.request("GET", f"/api/replays/{kept}/file", timeout=10)
        check(status == 404, f"a FIFO under a kept replay's name: {status}")
        status, _, _ = h.request("GET", "/api/tables?game=speed&period=all", timeout=10)
        check(status == 200, f"the tables beside a FIFO: {status}")
        for rid, body, what in zip(planted, comers, ("FIFO", "socket")):
            status, _ = h.post_replay(body)
            check(status == 202, f"a replay sent where a {what} stood: {status}")
            e = h.wait_verdict(rid)
            check(e is not None and e["state"] in ("listed", "held"), f"{rid[:12]} where a {what} stood: {e}")
            status, _, got = h.request("GET", f"/api/replays/{rid}/file")
            check(status == 200 and got == body, f"{rid[:12]} where a {what} stood: its file: {status}")
        stopped = True
        code = h.stop(seconds=10)
        check(code == 0, f"SIGTERM beside a FIFO in the replays' folder: {code}, wanted 0 within 10 s")
    finally:
        if not stopped:
            h.stop(seconds=10)

    # What a killed hall left as it wrote: removed at the next start, with
    # nothing else of the folder.
    def temporary(rid):
        return "." + rid + "." + os.urandom(8).hex()
    left = [temporary(kept), temporary(planted[0]), temporary(planted[1])]
    for name in left[:2]:
        (replays / name).write_bytes(b"half a replay")
    os.mkfifo(replays / left[2])
    (replays / ".keep").write_text("not the hall's")
    before = set(os.listdir(replays))
    h = Hall(exe, second, extra=[f"--replays={replays}"])
    try:
        after = set(os.listdir(replays))
        check(after == before - set(left), f"after the start the folder holds {sorted(after ^ before)} "
                                           f"differently from {sorted(before - set(left))}")
        status, _, got = h.request("GET", f"/api/replays/{planted[0]}/file")
        check(status == 200 and got == comers[0], f"a replay's file after the start: {status}")
    finally:
        check(h.stop() == 0, "SIGTERM did not end the hall with 0")


# ---- a full disk ----

def mount_small(where, size):
    """A tmpfs of `size` at `where`, or the reason there can be none here."""
    where.mkdir()
    p = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0700", "floksi-hall-test", str(where)],
                       capture_output=True, timeout=30)
    if p.returncode != 0:
        return (p.stderr.decode(errors="replace").strip().splitlines() or [f"mount exited {p.returncode}"])[0]
    mounts.append(where)
    return None


def unmount_all():
    while mounts:
        where = mounts.pop()
        # Lazily when something still holds it (a hall that would not die):
        # it goes with the last of them.
        if subprocess.run(["umount", str(where)], capture_output=True, timeout=30).returncode != 0:
            subprocess.run(["umount", "-l", str(where)], capture_output=True, timeout=30)


def fill(folder):
    """Fills the file system of `folder` to its last byte; the filler's path."""
    filler = folder / "filler"
    with open(filler, "wb", buffering=0) as f:
        for size in (1 << 20, 4096, 1):
            while True:
                try:
                    f.write(b"\0" * size)
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
                    break
    return filler


def section_full(exe, corpus, work):
    if os.geteuid() != 0:
        print("skipped: a tmpfs can be mounted by root alone, and this test is not root", flush=True)
        sys.exit(77)
    if not shutil.which("mount") or not shutil.which("umount"):
        print("skipped: no mount and umount here (package mount)", flush=True)
        sys.exit(77)
    real = [p.read_bytes() for p in sorted(corpus.glob("*_f2.replay"))]
    # Which part of the hall the small disk holds: the database (the bytes
    # in it) or the replays' folder (the database elsewhere).
    for label, on_small in [("the database", "db"), ("the replays' folder", "replays")]:
        case = work / on_small
        case.mkdir()
        small = case / "small"
        why = mount_small(small, "4m")
        if why:
            print(f"skipped: cannot mount a tmpfs here: {why}", flush=True)
            sys.exit(77)
        try:
            full_case(exe, real, case, small, label, on_small)
        finally:
            unmount_all()


def full_case(exe, real, case, small, label, on_small):
    extra = [f"--replays={small / 'replays'}"] if on_small == "replays" else []
    if on_small == "db":
        extra = [f"--db=sqlite:{small / 'hall.db'}"]
    # A short lease, so that a verdict the full disk refused is taken again soon.
    settings = "read_seconds = 2\nwrite_seconds = 5\nverify_wall_seconds = 10\n"
    h = Hall(exe, case, extra=extra, settings=settings)
    try:
        acked = {}
        for body in real[:3]:
            status, answer = h.post_replay(body)
            if check(status == 202, f"{label}: a replay before the disk is full: {status}"):
                acked[answer["id"]] = body
        if on_small == "db":
            # Replays and their verdicts make the WAL grow before the disk
            # fills (to about half of it: each commit writes several pages).
            for i in range(24):
                status, answer = h.post_replay(shaped(b"before %d " % i + os.urandom(2000)))
                if check(status == 202, f"{label}: a replay before the disk is full: {status}"):
                    acked[answer["id"]] = None
        for rid in acked:
            check(h.wait_verdict(rid) is not None, f"{label}: {rid[:12]}: no verdict")
        wal = small / "hall.db-wal"
        wal_before = wal.stat().st_size if wal.exists() else 0
        filler = fill(small)
        bodies = real[3:] + [shaped(b"full %d " % i + os.urandom(200)) for i in range(8)]
        statuses = []
        for body in bodies:
            status, headers, data = h.request("POST", "/api/replays", body,
                                              {"Content-Type": "application/octet-stream"})
            statuses.append(status)
            if status == 503:
                check(headers.get("retry-after", "").isdigit(), f"{label}: a 503 without Retry-After: {headers}")
            elif status == 202:
                acked[json.loads(data)["id"]] = body
        print(f"{label}, full: {statuses}", flush=True)
        check(503 in statuses and set(statuses) <= {202, 503},
              f"{label}: sent to a full disk, answered {statuses}, wanted 503 (or 202)")
        # What is kept can still be read.
        for path in ("/api/tables?game=speed&period=all", "/", f"/api/replays/{next(iter(acked))}"):
            status, _, _ = h.request("GET", path)
            check(status == 200, f"{label}: GET {path} on a full disk: {status}")
        if on_small == "replays":
            left = [n for n in os.listdir(small / "replays") if n.startswith(".")]
            check(not left, f"{label}: temporaries left on the full disk: {left}")
        # Space again: the same replays are taken, and every one acknowledged
        # gets its verdict.
        filler.unlink()
        for i, body in enumerate(bodies):
            status, answer = h.post_replay(body)
            if check(status in (200, 202), f"{label}: a replay after space was freed: {status}"):
                acked[answer["id"]] = body
            if on_small == "db" and i == 0:
                # The first commit after the full disk checkpointed the WAL
                # and cut it: what it held is the disk's again.
                wal_after = wal.stat().st_size if wal.exists() else 0
                print(f"{label}: the WAL before the disk was full {wal_before} bytes, "
                      f"after the first commit since {wal_after}", flush=True)
                check(wal_after < wal_before // 4, f"{label}: the WAL held {wal_after} bytes after space was "
                                                   f"back, {wal_before} before the disk was full")
        for rid in acked:
            check(h.wait_verdict(rid, seconds=120) is not None, f"{label}: {rid[:12]}: no verdict after the disk was full")
    finally:
        check(h.stop() == 0, f"{label}: SIGTERM did not end the hall with 0")


# ---- metrics: the operator's scrape, read as strictly as a scraper reads it ----

PROM_NAME = re.compile(r"[a-zA-Z_:][a-zA-Z0-9_:]*")
PROM_LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\\n]|\\[\\"n])*)"')
PROM_TYPES = ("counter", "gauge", "histogram", "summary", "untyped")


def prom_number(text):
    if text in ("+Inf", "-Inf", "NaN"):
        return float(text.replace("Inf", "inf").replace("NaN", "nan"))
    if not re.fullmatch(r"[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", text):
        raise ValueError(f"not a number: {text!r}")
    return float(text)


def parse_metrics(text):
    """Prometheus's text format (0.0.4), strictly: every line a comment, a HELP
    or TYPE line or a sample; a family's TYPE before its samples and its samples
    together; no series twice; counters named _total and never negative; each
    histogram's buckets in order, cumulative, ending in +Inf, with _count the
    +Inf bucket. Gives {(name, ((label, value), ...)): value} and the families'
    types; raises ValueError naming the first line wrong."""
    if not text.endswith("\n"):
        raise ValueError("the text does not end with a newline")
    types, helps, series, done, current = {}, set(), {}, set(), None

    def family_of(name):
        for suffix in ("_bucket", "_sum", "_count"):
            base = name[: -len(suffix)]
            if name.endswith(suffix) and types.get(base) == "histogram":
                return base
        return name

    for number, line in enumerate(text[:-1].split("\n"), 1):
        where = f"line {number} {line!r}"
        if line.startswith("#"):
            parts = line.split(" ", 3)
            if len(parts) >= 3 and parts[1] in ("HELP", "TYPE"):
                name = parts[2]
                if not PROM_NAME.fullmatch(name):
                    raise ValueError(f"{where}: not a metric's name")
                if parts[1] == "TYPE":
                    if name in types or len(parts) != 4 or parts[3] not in PROM_TYPES:
                        raise ValueError(f"{where}: a second or unknown TYPE")
                    if name in done or any(family_of(n) == name for n, _ in series):
                        raise ValueError(f"{where}: TYPE after the family's samples")
                    types[name] = parts[3]
                else:
                    if name in helps or len(parts) != 4:
                        raise ValueError(f"{where}: a second or empty HELP")
                    helps.add(name)
            continue
        m = re.fullmatch(r"([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})? (\S+)( -?\d+)?", line)
        if not m:
            raise ValueError(f"{where}: not a sample")
        name, labels_text = m[1], m[3] or ""
        labels = []
        at = 0
        while at < len(labels_text):
            lm = PROM_LABEL.match(labels_text, at)
            if not lm:
                raise ValueError(f"{where}: a label is not name=\"value\"")
            labels.append((lm[1], lm[2]))
            at = lm.end()
            if at < len(labels_text):
                if labels_text[at] != ",":
                    raise ValueError(f"{where}: labels are not apart by commas")
                at += 1
        if len(set(k for k, _ in labels)) != len(labels):
            raise ValueError(f"{where}: a label twice")
        value = prom_number(m[4])
        family = family_of(name)
        if family != current:
            if family in done:
                raise ValueError(f"{where}: the family {family}'s samples are not together")
            if current is not None:
                done.add(current)
            current = family
        if family not in types:
            raise ValueError(f"{where}: a sample without its family's TYPE")
        key = (name, tuple(labels))
        if key in series:
            raise ValueError(f"{where}: the same series twice")
        if types[family] == "counter" and (not name.endswith("_total") or value < 0):
            raise ValueError(f"{where}: a counter not named _total, or negative")
        series[key] = value
    for family, kind in types.items():
        if family not in helps:
            raise ValueError(f"{family} has no HELP")
        if kind != "histogram":
            continue
        sets = {}
        for (name, labels), value in series.items():
            if name == family + "_bucket":
                rest = tuple(x for x in labels if x[0] != "le")
                les = [v for k, v in labels if k == "le"]
                if len(les) != 1:
                    raise ValueError(f"{family}: a bucket without its le")
                sets.setdefault(rest, []).append((prom_number(les[0]), value))
        for rest, buckets in sets.items():
            bounds = [b for b, _ in buckets]
            counts = [c for _, c in buckets]
            if bounds != sorted(bounds) or bounds[-1] != float("inf") or counts != sorted(counts):
                raise ValueError(f"{family}{rest}: buckets out of order, not cumulative or without +Inf")
            if series.get((family + "_count", rest)) != counts[-1] or (family + "_sum", rest) not in series:
                raise ValueError(f"{family}{rest}: _count is not the +Inf bucket, or no _sum")
    return series, types


def series_value(series, name, **labels):
    return series.get((name, tuple(labels.items())), 0.0)


def scrape(h, headers=None):
    status, head, body = h.request("GET", "/metrics", headers=headers)
    if not check(status == 200 and head.get("content-type", "").startswith("text/plain; version=0.0.4"),
                 f"the scrape: {status} {head.get('content-type')}"):
        return {}, {}
    try:
        return parse_metrics(body.decode())
    except ValueError as e:
        fault(f"the scrape is not Prometheus's text format: {e}")
        return {}, {}


def operator_blocks(page, language):
    """The page's fenced blocks of one language (```yaml ... ```)."""
    return re.findall(r"^```" + language + r"\n(.*?)^```$", page, re.M | re.S)


def section_metrics(exe, work):
    # Off unless the settings say so: then no such page, as any unknown path.
    (work / "off").mkdir()
    h = Hall(exe, work / "off")
    try:
        status, _, body = h.request("GET", "/metrics")
        check(status == 404 and body == h.request("GET", "/no-such-page")[2], f"/metrics while off: {status}")
    finally:
        check(h.stop() == 0, "SIGTERM did not end the hall with 0")

    (work / "on").mkdir()
    h = Hall(exe, work / "on", settings="metrics = on\ntrusted_proxies = 127.0.0.1\nread_seconds = 2\n")
    try:
        before, types = scrape(h)
        # A stranger's request the proxy on this machine passes on is not the
        # scraper's, though it comes from the loopback.
        status, _, _ = h.request("GET", "/metrics", headers={"X-Forwarded-For": "198.51.100.7"})
        check(status == 404, f"/metrics for a stranger through the proxy: {status}")
        for family, kind in (("floksi_hall_submissions_total", "counter"), ("floksi_hall_verdicts_total", "counter"),
                             ("floksi_hall_queue_jobs", "gauge"), ("floksi_hall_queue_oldest_age_seconds", "gauge"),
                             ("floksi_hall_verify_seconds", "histogram"),
                             ("floksi_hall_verifiers_killed_total", "counter"),
                             ("floksi_hall_http_answers_total", "counter"),
                             ("floksi_hall_http_answer_seconds", "histogram"),
                             ("floksi_hall_store_errors_total", "counter"),
                             ("floksi_hall_store_reconnections_total", "counter"),
                             ("floksi_hall_open_connections", "gauge")):
            check(types.get(family) == kind, f"the scrape has no {kind} {family}: {types.get(family)}")
        # Traffic of each kind, counted exactly: nobody else speaks to this hall.
        for _ in range(20):
            h.request("GET", "/api/tables?game=speed&period=all")
        for _ in range(5):
            h.request("GET", "/api/tables?game=nope")
        for path in ("/nope", "/wp-login.php", "/a/b/c", "/%2e%2e/x", "/api/replays/x/y/z/file/no", "/?" + "q" * 100,
                     "/metrics/"):
            h.request("GET", path)
        check(status_of(raw(h.port, b"GET / HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n")) == 400,
              "a malformed head was not refused")
        status, answer = h.post_replay(shaped(b"metrics " + os.urandom(64)))
        check(status == 202, f"a replay was not taken: {status}")
        if status == 202:
            check(h.wait_verdict(answer["id"]) is not None, "no verdict")
        # A worker counts its verdict once it is stored, a moment after the
        # replay's state shows it; and the hall takes the connections in as it
        # gets to them. Both within seconds.
        idle = [socket.create_connection(("127.0.0.1", h.port)) for _ in range(5)]
        try:
            end = time.monotonic() + 10
            scrapes = 0  # before this loop's; each is counted in the next
            while True:
                after, _ = scrape(h)
                scrapes += 1
                settled = (series_value(after, "floksi_hall_open_connections") >= 6 and
                           series_value(after, "floksi_hall_verdicts_total", state="refused", trust="none") >
                           series_value(before, "floksi_hall_verdicts_total", state="refused", trust="none"))
                if settled or time.monotonic() > end:
                    break
                time.sleep(0.05)
        finally:
            for s in idle:
                s.close()
        expected = [
            (("floksi_hall_http_answers_total", {"route": "/api/tables", "status": "200"}), 20),
            (("floksi_hall_http_answers_total", {"route": "/api/tables", "status": "400"}), 5),
            (("floksi_hall_http_answers_total", {"route": "other", "status": "404"}), 5),
            (("floksi_hall_http_answers_total", {"route": "/", "status": "200"}), 1),
            (("floksi_hall_http_answers_total", {"route": "/metrics", "status": "404"}), 1),
            (("floksi_hall_http_answers_total", {"route": "unread", "status": "400"}), 1),
            (("floksi_hall_http_answers_total", {"route": "/api/replays", "status": "202"}), 1),
            (("floksi_hall_http_answers_total", {"route": "/metrics", "status": "200"}), scrapes),
            (("floksi_hall_http_answer_seconds_count", {"route": "/api/tables"}), 25),
            (("floksi_hall_submissions_total", {"answer": "accepted"}), 1),
            (("floksi_hall_verdicts_total", {"state": "refused", "trust": "none"}), 1),
            (("floksi_hall_verify_seconds_count", {}), 1),
        ]
        for (name, labels), want in expected:
            moved = series_value(after, name, **labels) - series_value(before, name, **labels)
            check(moved == want, f"{name}{labels} moved by {moved}, not {want}")
        # The URLs asked for are no labels: only the routes' patterns are.
        routes = set(dict(labels).get("route") for (name, labels) in after if name.startswith("floksi_hall_http_"))
        check(not any(r for r in routes if "nope" in r or "wp-login" in r or "qqq" in r), f"raw URLs as labels: {routes}")
        open_now = series_value(after, "floksi_hall_open_connections")
        check(open_now >= 6, f"{open_now} connections counted open with 6 open")
        check(series_value(after, "floksi_hall_queue_jobs") == 0, "a job is left in the queue")
        # Closed, they are counted closed (the scrape's own stays).
        # Each scrape is a connection of its own, and the one before it may be
        # closed by the client a moment before the hall sees it: the count is
        # looked at until it is the scrape's own alone.
        end = time.monotonic() + 10
        open_now = None
        while time.monotonic() < end:
            open_now = series_value(scrape(h)[0], "floksi_hall_open_connections")
            if open_now == 1:
                break
            time.sleep(0.05)
        check(open_now == 1, f"closed connections still counted open: {open_now}")

        # The operator's page: its scrape config names this path, and every
        # series its alerting rules ask for is one the hall gives.
        page = OPERATOR_PAGE.read_text()
        configs = [b for b in operator_blocks(page, "yaml") if "scrape_configs:" in b]
        rules = [b for b in operator_blocks(page, "yaml") if "alert:" in b]
        check(len(configs) == 1 and "metrics_path: /metrics" in configs[0] and "127.0.0.1:8866" in configs[0],
              "the operator's page has no scrape config for 127.0.0.1:8866/metrics")
        alerts = re.findall(r"^\s*- alert: (\w+)$", "".join(rules), re.M)
        check(len(alerts) >= 3, f"the operator's page's alerts: {alerts}")
        names = set(re.findall(r"\bfloksi_hall_\w+", "".join(rules)))
        given = set(name for name, _ in after)
        for name in sorted(names):
            check(name in given, f"the operator's page's rules ask for {name}, which the hall does not give")
        for rule in re.findall(r"expr: (.*)", "".join(rules)):
            check(rule.count("(") == rule.count(")") and rule.count("{") == rule.count("}"),
                  f"an unbalanced rule: {rule}")
    finally:
        check(h.stop() == 0, "SIGTERM did not end the hall with 0")


# ---- logs: one event a line, no secret, no address unless asked ----

LOG_LINE = re.compile(r'time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z level=(info|warning|error) event=[a-z_]+'
                      r'( [a-z_]+=([^ "=\\\x00-\x20\x7f]+|"([^"\\\x00-\x1f\x7f]|\\[\\"nrt]|\\x[0-9a-f]{2})*"))*')


def log_lines(path):
    """The hall's stderr, each line checked as the log's own grammar."""
    text = path.read_text(errors="replace")
    lines = text.splitlines()
    check(text.endswith("\n") or not text, "the log does not end a line")
    for line in lines:
        check(LOG_LINE.fullmatch(line), f"a line of the log is not key=value pairs: {line!r}")
    return lines


def fields_of(line):
    return dict((k, v.strip('"')) for k, v in re.findall(r' ([a-z_]+)=("(?:[^"\\]|\\.)*"|\S+)', line))


def section_logs(exe, work):
    unknown = "0" * 64
    auth = {"Authorization": f"Bearer {TOKEN}"}
    basic = {"Authorization": "Basic " + base64.b64encode(f"moderator:{TOKEN}".encode()).decode()}
    stranger = "198.51.100.7"
    via_proxy = {"X-Forwarded-For": stranger}
    (work / "quiet").mkdir()
    h = Hall(exe, work / "quiet", settings=f"moderator_token = {TOKEN}\ntrusted_proxies = 127.0.0.1\nread_seconds = 2\n")
    try:
        status, answer = h.post_replay(shaped(b"logs " + os.urandom(64)))
        check(status == 202, f"a replay was not taken: {status}")
        rid = answer["id"] if status == 202 else unknown
        check(h.wait_verdict(rid) is not None, "no verdict")
        # (method, path, body, headers, status): each carries the token, an
        # address or a line's break somewhere a log could take it from.
        cases = [
            ("POST", f"/api/moderation/{unknown}", b'{"action": "hide"}', {"Authorization": "Bearer " + TOKEN[::-1]}, 403),
            ("POST", f"/api/moderation/{unknown}", b'{"action": "hide"}', auth, 404),
            ("POST", f"/api/moderation/{rid}", json.dumps({"action": "hide", "why": TOKEN + "\nevent=forged"}).encode(),
             auth, 200),
            ("GET", "/moderation", None, basic, 200),
            ("GET", f"/api/tables?token={TOKEN}", None, None, 400),
            ("GET", f"/api/moderation/{TOKEN}", None, auth, 404),
            ("POST", f"/moderation/{unknown}", f"csrf={TOKEN}&action=hide".encode(),
             {**basic, "Content-Type": "application/x-www-form-urlencoded"}, 403),
            ("GET", "/replay/%0Atime=x%20level=error%20event=forged", None, None, 404),
            ("GET", "/nope", None, {**via_proxy, "X-Request-Id": "from-the-proxy-42"}, 404),
            ("GET", "/nope", None, {**via_proxy, "X-Request-Id": "two words"}, 404),
            ("POST", "/api/replays", b"not a replay", via_proxy, 400),
        ]
        for method, path, body, headers, want in cases:
            status, _, _ = h.request(method, path, body, headers)
            check(status == want, f"{method} {path[:40]}: {status}, not {want}")
        # One sender failing a thousand times, on one connection.
        conn = http.client.HTTPConnection("127.0.0.1", h.port, timeout=10)
        for _ in range(1000):
            conn.request("GET", "/no-such-page")
            r = conn.getresponse()
            r.read()
        conn.close()
    finally:
        check(h.stop() == 0, "SIGTERM did not end the hall with 0")
    lines = log_lines(work / "quiet" / "hall.err")
    text = "\n".join(lines)
    check(TOKEN not in text and TOKEN[::-1] not in text, "the moderator's token is in the log")
    check("forged" not in text, "a stranger's words reached the log")
    check(stranger not in text and "addr=" not in text, "an address is in the log without log_addresses")
    check("127.0.0.1" not in "\n".join(x for x in lines if "event=started" not in x),
          "the loopback's address is in the log without log_addresses")
    events = [fields_of(x) for x in lines]
    check(any(e.get("event") == "submitted" and e.get("replay") == rid for e in events), "no line of the submission")
    check(any(e.get("event") == "verdict" and e.get("replay") == rid and e.get("verdict") for e in events),
          "no line of the verdict")
    check(any(e.get("event") == "changed" and e.get("route") == "/api/moderation/:id" and e.get("replay") == rid
              for e in events), "no line of the moderation")
    check(any(e.get("request") == "from-the-proxy-42" for e in events), "the proxy's request id is not the line's")
    check(not any(e.get("request", "").startswith("two") for e in events), "a request id with a space was taken")
    refused = [e for e in events if e.get("event") == "refused" and e.get("route") == "other"]
    check(len(refused) <= 5, f"1000 refusals of one sender gave {len(refused)} lines")
    summaries = [e for e in events if e.get("event") == "repeated" and e.get("of") == "refused"]
    check(any(int(e.get("count", 0)) >= 1000 for e in summaries), f"no summary of the 1000 refusals: {summaries}")
    check(len(lines) < 40, f"{len(lines)} lines for a few dozen events")
    check(events and events[0].get("event") == "started" and events[-1].get("event") in ("stopped", "repeated"),
          "the log does not begin with the start and end with the stop")

    # Asked for, the sender's address is written: the one the proxy saw.
    (work / "addresses").mkdir()
    h = Hall(exe, work / "addresses", settings="log_addresses = on\ntrusted_proxies = 127.0.0.1\n")
    try:
        h.request("GET", "/nope", headers=via_proxy)
    finally:
        check(h.stop() == 0, "SIGTERM did not end the hall with 0")
    lines = log_lines(work / "addresses" / "hall.err")
    check(any(fields_of(x).get("addr") == stranger for x in lines), f"no addr={stranger} with log_addresses = on")

    # The operator's page's journalctl lines, run on this log as the journal
    # would give it: each finds what the page says it does.
    page = OPERATOR_PAGE.read_text()
    commands = re.findall(r"^    (journalctl -u floksi-hall.*)$", page, re.M)
    check(len(commands) >= 3, f"the operator's page's journalctl lines: {commands}")
    quiet = work / "quiet" / "hall.err"
    for command in commands:
        line = re.sub(r"^journalctl -u floksi-hall[^|]*", f"cat {quiet} ", command)
        p = subprocess.run(["sh", "-c", line], capture_output=True, timeout=30)
        out = p.stdout.decode(errors="replace")
        check(p.returncode == 0 and out.strip(), f"the page's {command!r} found nothing: {p.returncode} {p.stderr!r}")


def main():
    section, exe, script, tool, corpus = sys.argv[1:6]
    corpus = pathlib.Path(corpus)
    # Nothing here may run on: the whole section stops by itself.
    work = pathlib.Path(tempfile.mkdtemp(prefix=f"floksi-hall-{section}-"))

    def out_of_time(*_):
        print("FAULT: the section took too long", flush=True)
        for proc in halls:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        unmount_all()
        shutil.rmtree(work, ignore_errors=True)
        os._exit(1)

    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(240)
    try:
        if section == "options":
            section_options(exe, work)
        elif section == "corpus":
            section_corpus(exe, script, tool, corpus, work)
        elif section == "witness":
            section_witness(exe, script, corpus, work)
        elif section == "hostile":
            section_hostile(exe, work)
        elif section == "crowd":
            section_crowd(exe, work)
        elif section == "page":
            section_page(exe, work)
        elif section == "crash":
            section_crash(exe, corpus, work)
        elif section == "backup":
            section_backup(exe, work)
        elif section == "disk":
            section_disk(exe, corpus, work)
        elif section == "full":
            section_full(exe, corpus, work)
        elif section == "metrics":
            section_metrics(exe, work)
        elif section == "logs":
            section_logs(exe, work)
        else:
            fault(f"no section {section}")
    except Exception as e:  # a broken answer is a fault of the hall, named
        fault(f"{type(e).__name__}: {e}")
    finally:
        for proc in halls:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        unmount_all()
        if faults:
            for err in sorted(work.rglob("hall.err")):
                sys.stdout.write(err.read_text(errors="replace")[-4000:])
        shutil.rmtree(work, ignore_errors=True)
    print(f"{section}: {len(faults)} faults")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
