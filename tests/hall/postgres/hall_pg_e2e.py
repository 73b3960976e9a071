#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Two real floksi-halls on one PostgreSQL database (the one with_postgres.sh
started), spoken to over HTTP on 127.0.0.1: the corpus sent to both, each
replay verified once and listed or held as `floksi-script --verify --json`
derives it, both halls showing the same tables, and all of it there again
after the halls are stopped and started; PostgreSQL restarted with
`pg_ctl -m immediate` while replays are sent to both: the halls find it
again by themselves, and every replay acknowledged has its verdict. Then a hall on SQLite moved with
`floksi-hall copy` to a database of its own, read the same there.

Usage (under with_postgres.sh): hall_pg_e2e.py FLOKSI_HALL FLOKSI_SCRIPT CORPUS_DIR
Prints one line for each fault and exits 1 if there was any."""

import http.client
import json
import os
import pathlib
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing of ours left in the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from hall_corpus import expected_hall_state  # noqa: E402

faults = []


def check(condition, text):
    if not condition:
        faults.append(text)
        print("FAULT:", text, flush=True)
    return condition



class Hall:
    """One floksi-hall process on a port of its own."""

    def __init__(self, exe, db, work, name, replays=True):
        self.log = pathlib.Path(work) / f"{name}.err"
        self.err = open(self.log, "ab")
        # The replays' bytes in a folder both halls share, beside the database.
        extra = [f"--replays={pathlib.Path(work) / 'replays'}"] if replays else []
        # A short wall limit: a claim lost with the database is taken again after it and 30 s.
        conf = pathlib.Path(work) / "hall.conf"
        conf.write_text("verify_wall_seconds = 5\n")
        extra.append(f"--settings={conf}")
        self.proc = subprocess.Popen([exe, f"--db={db}", "--listen=127.0.0.1:0", "--workers=2"] + extra,
                                     stdout=subprocess.PIPE, stderr=self.err)
        line = self.proc.stdout.readline().decode()
        prefix = "floksi-hall: listening on http://127.0.0.1:"
        if not line.startswith(prefix):
            self.proc.kill()
            raise RuntimeError(f"the hall did not start: {line!r} {self.log.read_text(errors='replace')}")
        self.port = int(line[len(prefix):].strip().rstrip("/"))

    def json(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            data = r.read()
        finally:
            conn.close()
        try:
            return r.status, json.loads(data)
        except ValueError:
            return r.status, None

    def post_replay(self, data):
        return self.json("POST", "/api/replays", data, {"Content-Type": "application/octet-stream"})

    def wait_verdict(self, rid, seconds=120):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            status, e = self.json("GET", f"/api/replays/{rid}")
            if status == 200 and e["state"] not in ("queued", "verifying"):
                return e
            time.sleep(0.05)
        return None

    def file(self, rid):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            conn.request("GET", f"/api/replays/{rid}/file")
            r = conn.getresponse()
            return r.status, r.read()
        finally:
            conn.close()

    def tables(self):
        seen = {}
        for game in ("speed", "score"):
            status, t = self.json("GET", f"/api/tables?game={game}&period=all&limit=100")
            seen[game] = t["entries"] if status == 200 else None
        return seen

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
        finally:
            self.err.close()


def verify_json(script, path):
    p = subprocess.run([script, "--verify", "--json", str(path)], capture_output=True, timeout=120)
    return p.returncode, json.loads(p.stdout.decode().strip() or "{}")


def shaped(payload):
    """Bytes shaped as a replay (magic, format, check) that no game made: the
    verifier refuses them, which is a verdict as good as any."""
    data = b"FLOKSIRP" + struct.pack("<H", 2) + payload
    h = 14695981039346656037
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return data + struct.pack("<Q", h)


def restart_under_load(halls, pg_dir):
    """Sends replays to both halls while the server is restarted at once."""
    acknowledged, answers, stop = set(), {}, threading.Event()
    lock = threading.Lock()

    def send(h, first):
        n = first
        while not stop.is_set():
            data = shaped(b"restart %d" % n)
            try:
                status, answer = h.post_replay(data)
            except OSError:
                status, answer = "no answer", None
            with lock:
                answers[status] = answers.get(status, 0) + 1
                if status in (200, 202):
                    acknowledged.add(answer["id"])
            if status in (200, 202):
                n += 2
            time.sleep(0.02)

    senders = [threading.Thread(target=send, args=(h, i)) for i, h in enumerate(halls)]
    for t in senders:
        t.start()
    time.sleep(1.5)
    as_owner = ["runuser", "-u", "postgres", "--"] if os.getuid() == 0 else []
    # Its log to the cluster's own file: the server would hold a pipe open.
    p = subprocess.run(as_owner + ["/usr/lib/postgresql/15/bin/pg_ctl", "-D", f"{pg_dir}/data", "-l",
                                   f"{pg_dir}/server.log", "-m", "immediate", "-w", "-t", "60", "restart"],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=90)
    check(p.returncode == 0, f"pg_ctl restart: {p.returncode} {p.stderr.decode()!r}")
    time.sleep(1.5)
    stop.set()
    for t in senders:
        t.join()
    print(f"answers while PostgreSQL restarted: {answers}", flush=True)
    # While the database is away a sender is told to come back (503), never that the hall failed.
    if not check(not set(answers) - {200, 202, 503}, f"answers while PostgreSQL restarted: {answers}"):
        for h in halls:
            print(h.log.read_text(errors="replace")[-3000:], flush=True)
    check(len(acknowledged) >= 10, f"only {len(acknowledged)} replays acknowledged around the restart")
    # A claim lost with its connection waits for its lease (verify_wall_seconds + 30 s).
    for rid in sorted(acknowledged):
        e = halls[0].wait_verdict(rid, seconds=100)
        check(e is not None and e["state"] == "refused", f"{rid[:12]}, acknowledged, has no verdict: {e}")
    for h in halls:
        status, health = h.json("GET", "/api/health")
        check(status == 200 and health.get("queued") == 0, f"health after the restart: {status} {health}")


def seen(h, ids):
    """All a reader sees of a hall: its tables and each entry."""
    entries = {rid: h.json("GET", f"/api/replays/{rid}") for rid in ids}
    return h.tables(), entries


def copy_hall(exe, admin, psql, corpus, sent, work):
    sqlite = f"sqlite:{pathlib.Path(work) / 'hall.db'}"
    h = Hall(exe, sqlite, work, "sqlite", replays=False)
    try:
        for rid, (path, _, _, _) in sent.items():
            status, _ = h.post_replay(path.read_bytes())
            check(status == 202, f"{path.name} to the SQLite hall: {status}")
        for rid in sent:
            check(h.wait_verdict(rid) is not None, f"{rid[:12]}: no verdict on the SQLite hall")
        before = seen(h, sent)
    finally:
        check(h.stop() == 0, "the SQLite hall: SIGTERM did not end it with 0")
    subprocess.run([psql, "-q", admin, "-c", "CREATE DATABASE hall_copy"], check=True, timeout=60)
    moved = admin.replace("/postgres?", "/hall_copy?")
    for turn, want in (("first", len(sent)), ("again", 0)):
        p = subprocess.run([exe, "copy", f"--from={sqlite}", f"--to={moved}"], capture_output=True, timeout=120)
        out = p.stdout.decode()
        check(p.returncode == 0 and f"{len(sent)} replays, {want} of them new" in out,
              f"copy ({turn}): exit {p.returncode}: {out!r} {p.stderr.decode()!r}")
    p = subprocess.run([exe, "copy", f"--from={sqlite}"], capture_output=True, timeout=60)
    check(p.returncode == 2 and b"--to" in p.stderr, f"copy without --to: {p.returncode} {p.stderr!r}")
    h = Hall(exe, moved, work, "moved", replays=False)
    try:
        after = seen(h, sent)
        check(after == before, f"the moved hall reads otherwise: {after} / {before}")
        for rid, (path, _, _, _) in sent.items():
            status, data = h.file(rid)
            check(status == 200 and data == path.read_bytes(), f"{path.name}: its file on the moved hall: {status}")
    finally:
        check(h.stop() == 0, "the moved hall: SIGTERM did not end it with 0")


def main():
    exe, script, corpus = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    admin = os.environ.get("FLOKSI_HALL_TEST_POSTGRES")
    if not admin:
        print("no FLOKSI_HALL_TEST_POSTGRES: run under tests/hall/postgres/with_postgres.sh")
        return 77
    # The whole run stops itself well inside ctest's limit.
    threading.Timer(240, lambda: (print("FAULT: out of time", flush=True), os._exit(1))).start()
    psql = "/usr/lib/postgresql/15/bin/psql"
    subprocess.run([psql, "-q", admin, "-c", "CREATE DATABASE hall_e2e"], check=True, timeout=60)
    db = admin.replace("/postgres?", "/hall_e2e?")

    with tempfile.TemporaryDirectory(prefix="floksi-hall-pg-e2e-") as work:
        halls = [Hall(exe, db, work, "a"), Hall(exe, db, work, "b")]
        try:
            sent = {}
            for i, path in enumerate(sorted(corpus.glob("*_f2.replay"))):
                code, facts = verify_json(script, path)
                status, answer = halls[i % 2].post_replay(path.read_bytes())
                if check(status == 202 and answer["id"] == facts["sha256"], f"{path.name}: POST gave {status} {answer}"):
                    sent[answer["id"]] = (path, code, facts, i % 2)
            check(len(sent) >= 6, f"only {len(sent)} of the corpus was sent")
            for rid, (path, code, facts, to) in sent.items():
                # Asked of the hall it was not sent to.
                e = halls[1 - to].wait_verdict(rid)
                if not check(e is not None, f"{path.name}: no verdict"):
                    continue
                print(f"{path.name}: {e['state']} {e.get('reason') or ''}", flush=True)
                want = expected_hall_state(path.name)
                check(code == 0 and e["state"] == want, f"{path.name}: --verify exit {code}, the hall says "
                      f"{e['state']} ({e.get('reason')}), wanted {want}")
                out = e.get("outcome", {})
                for key in ("game", "rank", "debut", "score", "time", "rows", "name", "rules", "version"):
                    check(out.get(key) == facts.get(key),
                          f"{path.name}: outcome {key} is {out.get(key)!r}, --verify gives {facts.get(key)!r}")
                status, data = halls[1 - to].file(rid)
                check(status == 200 and data == path.read_bytes(), f"{path.name}: its file gave {status}")
                # Sent again to the other hall: the same entry.
                status, again = halls[1 - to].post_replay(path.read_bytes())
                check(status == 200 and again.get("state") == e["state"], f"{path.name} sent twice: {status} {again}")

            kept = sorted(p.name for p in (pathlib.Path(work) / "replays").iterdir())
            check(kept == sorted(sent), f"the replays' folder holds {kept}")
            a, b = halls[0].tables(), halls[1].tables()
            check(a == b, f"the halls show different tables: {a} / {b}")
            listed = {rid for rid, (path, _, _, _) in sent.items() if expected_hall_state(path.name) == "listed"}
            shown = [x["id"] for game in ("speed", "score") for x in (a[game] or [])]
            check(sorted(shown) == sorted(listed), f"the tables show {shown}, the listed are {sorted(listed)}")
            for h in halls:
                status, health = h.json("GET", "/api/health")
                check(status == 200 and health.get("queued") == 0, f"health after the corpus: {status} {health}")
            restart_under_load(halls, os.environ["FLOKSI_HALL_TEST_POSTGRES_DIR"])
        finally:
            for name, h in zip("ab", halls):
                check(h.stop() == 0, f"hall {name}: SIGTERM did not end it with 0")

        # Stopped and started again: all of it is in the database.
        again = Hall(exe, db, work, "c")
        try:
            check(again.tables() == a, "the tables changed across a restart")
            for rid in sent:
                status, e = again.json("GET", f"/api/replays/{rid}")
                check(status == 200 and e["state"] in ("listed", "held"), f"{rid[:12]} after the restart: {status} {e}")
        finally:
            check(again.stop() == 0, "the restarted hall: SIGTERM did not end it with 0")
        copy_hall(exe, admin, psql, corpus, sent, work)
        for name in "abc":
            log = (pathlib.Path(work) / f"{name}.err").read_text(errors="replace")
            check("password" not in log.lower(), f"hall {name}'s log speaks of a password")
    print(f"{len(faults)} faults", flush=True)
    return 1 if faults else 0


if __name__ == "__main__":
    code = main()
    sys.stdout.flush()
    os._exit(code)
