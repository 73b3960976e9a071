#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Two real floksi-halls on one PostgreSQL database (the one with_postgres.sh
started), spoken to over HTTP on 127.0.0.1: the corpus sent to both, each
replay verified once and listed or held as `floksi-script --verify --json`
derives it, both halls showing the same tables, and all of it there again
after the halls are stopped and started; PostgreSQL restarted with
`pg_ctl -m immediate` while replays are sent to both: the halls find it
again by themselves, and every replay acknowledged has its verdict. Then a hall on SQLite moved with
`floksi-hall copy` to a database of its own, read the same there, and
that one backed up into SQLite with `floksi-hall backup` while it runs: a
hall on the backup reads the same again.

With --faults, a section of its own, on a database of its own, while replays
are sent to both halls: a verifier killed mid-job (the job verified again,
never refused for it), a hall stopped with SIGSTOP until the other finds it
dead (it verifies the stopped one's jobs; the late verdict is dropped), a hall killed with SIGKILL
and started again, and a minute of ten times the replays the workers verify
(503 with Retry-After past the queue's bound, which holds across both halls); at the end every replay
acknowledged has one verdict, and both halls show the same tables.

Usage (under with_postgres.sh): hall_pg_e2e.py FLOKSI_HALL FLOKSI_SCRIPT CORPUS_DIR
                                hall_pg_e2e.py --faults FLOKSI_HALL FLOKSI_SCRIPT
Prints one line for each fault and exits 1 if there was any."""

import http.client
import json
import os
import pathlib
import re
import shlex
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing of ours left in the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from hall_testing import HallRequests, check, expected_hall_state, faults  # noqa: E402


class Hall(HallRequests):
    """One floksi-hall process on a port of its own."""

    verdict_seconds = 120  # its halls verify while faults and loads run
    stop_seconds = 60

    def __init__(self, exe, db, work, name, replays=True, settings="verify_wall_seconds = 5\nmetrics = on\n"):
        self.log = pathlib.Path(work) / f"{name}.err"
        self.err = open(self.log, "ab")
        # The replays' bytes in a folder both halls share, beside the database.
        extra = [f"--replays={pathlib.Path(work) / 'replays'}"] if replays else []
        # A short wall limit: a claim lost with the database is taken again after it and 30 s.
        conf = pathlib.Path(work) / "hall.conf"
        conf.write_text(settings)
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
        # Each hall counts its own: the connections the restart dropped, made again.
        conn = http.client.HTTPConnection("127.0.0.1", h.port, timeout=30)
        try:
            conn.request("GET", "/metrics")
            scrape = conn.getresponse().read().decode()
        finally:
            conn.close()
        found = re.search(r"^floksi_hall_store_reconnections_total (\d+)$", scrape, re.M)
        check(found and int(found[1]) >= 1, f"no reconnection counted after PostgreSQL's restart: {found and found[0]}")


def seen(h, ids):
    """All a reader sees of a hall: its tables and each entry."""
    entries = {rid: h.json("GET", f"/api/replays/{rid}") for rid in ids}
    return h.tables(), entries


OPERATOR_DB = "postgresql://floksi-hall@/floksi-hall?host=/run/postgresql"
OPERATOR_COPY = f"floksi-hall copy --from=sqlite:/var/lib/floksi-hall/hall.db --to={OPERATOR_DB}"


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
    # The operator's page's own line, its paths and database moved to the test's.
    page = (pathlib.Path(__file__).resolve().parents[3] / "docs/hall-operator.md").read_text()
    check(OPERATOR_COPY in page, f"the operator's page no longer says {OPERATOR_COPY!r}")
    line = [exe] + [arg.replace("sqlite:/var/lib/floksi-hall/hall.db", sqlite).replace(OPERATOR_DB, moved)
                    for arg in shlex.split(OPERATOR_COPY)[1:]]
    for turn, want in (("first", len(sent)), ("again", 0)):
        p = subprocess.run(line, capture_output=True, timeout=120)
        out = p.stdout.decode()
        check(p.returncode == 0 and f"{len(sent)} replays, {want} of them new" in out,
              f"copy ({turn}): exit {p.returncode}: {out!r} {p.stderr.decode()!r}")
    p = subprocess.run([exe, "copy", f"--from={sqlite}"], capture_output=True, timeout=60)
    check(p.returncode == 2 and b"--to" in p.stderr, f"copy without --to: {p.returncode} {p.stderr!r}")
    h = Hall(exe, moved, work, "moved", replays=False)
    backup = pathlib.Path(work) / "pg-backup.db"
    try:
        after = seen(h, sent)
        check(after == before, f"the moved hall reads otherwise: {after} / {before}")
        for rid, (path, _, _, _) in sent.items():
            status, data = h.file(rid)
            check(status == 200 and data == path.read_bytes(), f"{path.name}: its file on the moved hall: {status}")
        # A backup of the hall on PostgreSQL, while it runs, into SQLite.
        for args in (["backup", f"--db={moved}", f"--to={backup}"], ["check", f"--db={moved}"]):
            p = subprocess.run([exe, *args], capture_output=True, timeout=120)
            check(p.returncode == 0 and b"password" not in p.stdout + p.stderr,
                  f"{args[0]} on PostgreSQL: exit {p.returncode}: {p.stdout!r} {p.stderr!r}")
            check(args[0] != "check" or p.stdout.endswith(b"ok\n") and f"replays: {len(sent)}\n".encode() in p.stdout,
                  f"check on PostgreSQL: {p.stdout!r}")
    finally:
        check(h.stop() == 0, "the moved hall: SIGTERM did not end it with 0")
    p = subprocess.run([exe, "check", f"--db=sqlite:{backup}"], capture_output=True, timeout=120)
    check(p.returncode == 0 and p.stdout.endswith(b"ok\n"), f"check of the backup: {p.returncode} {p.stdout!r} {p.stderr!r}")
    h = Hall(exe, f"sqlite:{backup}", work, "restored", replays=False)
    try:
        after = seen(h, sent)
        check(after == before, f"the hall on the backup of PostgreSQL reads otherwise: {after} / {before}")
    finally:
        check(h.stop() == 0, "the hall on the backup: SIGTERM did not end it with 0")


# ---- Faults while replays are sent: a worker killed, a hall stopped until
# the other finds it dead, a hall killed and started again, ten times more replays than
# the workers verify. Run alone: hall_pg_e2e.py --faults FLOKSI_HALL FLOKSI_SCRIPT

# One second of wall limit: a claim lasts it and 30 s more, the shortest lease a hall takes.
FAULT_SETTINGS = "verify_wall_seconds = 1\nqueue_bound = 40\n"
OVERLOAD_S = 60
WAITING = "SELECT count(*) FROM replays WHERE state IN ('queued', 'verifying')"
LEASE_S = 31
ALIVE_S = 5


def good_replays(script, count, work):
    """Rounds a script plays to a record from seeds of their own: each a new
    replay the verifier proves (held: the script types at a machine's pace)."""
    source = pathlib.Path(__file__).resolve().parents[3] / "tests/replays/sources/score_rank5_debut3_hint_boss.script"
    row = lambda name, v: bytes([len(name)]) + name.ljust(14, b"\0") + struct.pack("<i", v)
    easy = b"".join(row(b"A", 599999) + row(b"B", 0) for _ in range(20))
    made = []
    for seed in range(1000, 1000 + count):
        d = pathlib.Path(work) / f"round{seed}"
        d.mkdir()
        (d / "cgaflk.hit").write_bytes(easy)
        subprocess.run([script, "--seed", str(seed), str(source), "--", "quiet"], cwd=d, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        kept = list((d / "cgaflk.replays").glob("*.replay")) if (d / "cgaflk.replays").is_dir() else []
        if check(len(kept) == 1, f"seed {seed}: the script left {len(kept)} replays"):
            made.append(kept[0].read_bytes())
    return made


def children(pid):
    """The verifier processes a hall started, zombies among them."""
    found = []
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
        except OSError:
            continue
        # pid (comm) state ppid ...: comm may hold spaces, so split after its ')'.
        name = text[text.index("(") + 1:text.rindex(")")]
        ppid = int(text[text.rindex(")") + 2:].split()[1])
        if ppid == pid and name.startswith("floksi-hall-ver"):
            found.append(int(stat.parent.name))
    return found


def signal_all(pids, sig):
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def sql(psql, db, query):
    p = subprocess.run([psql, "-qAt", db, "-c", query], capture_output=True, timeout=60)
    check(p.returncode == 0, f"psql {query!r}: {p.stderr.decode()!r}")
    return [line.split("|") for line in p.stdout.decode().splitlines() if line]


class Senders:
    """Threads that keep sending new replays to the halls, each from
    addresses of its own on 127.0.0.0/8, and note every answer; the ones
    acknowledged must each get a verdict. The hall's limit is per sender (a
    burst of 1000, then 20 a second): a flooding thread goes round 32
    addresses, so that no sender meets it however fast the machine lets a
    thread send, and what the flood meets is the queue's bound alone."""

    def __init__(self, halls, threads, pause_s, tag):
        self.halls, self.stop, self.lock = halls, threading.Event(), threading.Lock()
        self.acknowledged, self.answers, self.without_retry_after = set(), {}, 0
        self.threads = [threading.Thread(target=self.send, args=(i, threads, pause_s, tag)) for i in range(threads)]
        for t in self.threads:
            t.start()

    def send(self, i, every, pause_s, tag):
        n, sent = i, 0
        while not self.stop.is_set():
            if tag == b"steady":
                address = f"127.0.1.{1 + i}"
            else:
                address = f"127.{10 + sent % 32}.{10 + i // 200}.{1 + i % 200}"
            sent += 1
            h = self.halls[n % len(self.halls)]
            data = shaped(b"%s %d" % (tag, n))
            conn = http.client.HTTPConnection("127.0.0.1", h.port, timeout=30, source_address=(address, 0))
            try:
                conn.request("POST", "/api/replays", body=data, headers={"Content-Type": "application/octet-stream"})
                r = conn.getresponse()
                body = r.read()
                status, retry_after = r.status, r.getheader("Retry-After")
            except OSError:
                status, retry_after, body = "no answer", None, b""
            finally:
                conn.close()
            with self.lock:
                self.answers[status] = self.answers.get(status, 0) + 1
                if status == 202:
                    self.acknowledged.add(json.loads(body)["id"])
                if status == 503 and not (retry_after or "").isdigit():
                    self.without_retry_after += 1
            # A hall killed or stopped answers nothing: this sender tries the other one.
            n += every
            if pause_s:
                time.sleep(pause_s)

    def finish(self):
        self.stop.set()
        for t in self.threads:
            t.join()
        return self.acknowledged


def wait_drained(halls, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if all(h.json("GET", "/api/health")[1].get("queued") == 0 for h in halls):
            return True
        time.sleep(0.2)
    return False


running_halls = []


def kill_running_halls():
    """Out of time or told to stop: no hall, stopped or not, outlives the test."""
    for h in running_halls:
        signal_all(children(h.proc.pid), signal.SIGKILL)
        signal_all([h.proc.pid], signal.SIGKILL)


def faults_main(exe, script, admin):
    psql = "/usr/lib/postgresql/15/bin/psql"
    sql(psql, admin, "CREATE DATABASE hall_faults")
    db = admin.replace("/postgres?", "/hall_faults?")
    with tempfile.TemporaryDirectory(prefix="floksi-hall-pg-faults-") as work:
        rounds = good_replays(script, 10, work)
        good = {}  # id -> bytes, every one must end "held"
        halls = [Hall(exe, db, work, "fa", settings=FAULT_SETTINGS), Hall(exe, db, work, "fb", settings=FAULT_SETTINGS)]
        running_halls.extend(halls)
        stopped = []
        steady = None
        try:
            # A worker killed mid-job: the job is verified again, never refused for it.
            started = time.monotonic()
            for i, data in enumerate(rounds[:6]):
                status, answer = halls[i % 2].post_replay(data)
                if check(status == 202, f"good round {i}: POST gave {status} {answer}"):
                    good[answer["id"]] = data
            kills = 0
            end = time.monotonic() + 10
            while kills < 3 and time.monotonic() < end:
                for h in halls:
                    for pid in children(h.proc.pid)[:1]:
                        signal_all([pid], signal.SIGKILL)
                        kills += 1
                time.sleep(0.005)
            print(f"verifiers killed mid-job: {kills}", flush=True)
            check(kills >= 1, "no verifier was seen at work to be killed")
            for rid in good:
                e = halls[1].wait_verdict(rid, seconds=30)
                check(e is not None and e["state"] == "held",
                      f"{rid[:12]}, a good round whose verifier may have been killed: {e}")
            print(f"worker killed: {time.monotonic() - started:.1f} s", flush=True)

            # Submissions run from here on, to both halls.
            steady = Senders(halls, 2, 0.1, b"steady")
            # A whole hall stopped while it verifies: once it no longer says it
            # is alive the other takes its jobs; its late verdict (the wall limit
            # passed while it stood) is dropped.
            started = time.monotonic()
            held_by_a = []
            for attempt in range(200):
                for data in rounds[6:]:
                    status, answer = halls[0].post_replay(data)
                    if status == 202:
                        good[answer["id"]] = data
                os.kill(halls[0].proc.pid, signal.SIGSTOP)
                stopped_at = time.monotonic()
                stopped = [halls[0].proc.pid]
                kids = children(halls[0].proc.pid)
                if kids:
                    signal_all(kids, signal.SIGSTOP)
                    stopped += kids
                    break
                os.kill(halls[0].proc.pid, signal.SIGCONT)
                stopped = []
                time.sleep(0.01)
            check(len(stopped) > 1, "the hall was never caught verifying")
            # Whatever the other hall had in hand is done in a moment; what is
            # still being verified after that is the stopped hall's.
            time.sleep(2)
            held_by_a = [r[0] for r in sql(psql, db, "SELECT id FROM replays WHERE state = 'verifying'")]
            check(held_by_a, "the stopped hall held no job")
            # Not heard of for 5 s, a hall is dead to the others: they take its
            # jobs before their leases run out. Looked at until then, not at one
            # moment: on a loaded machine the other's verifications (of its own
            # jobs among these too) take longer than on a quiet one.
            time.sleep(ALIVE_S + 3)
            for rid in held_by_a:
                e = halls[1].wait_verdict(rid, seconds=max(1.0, stopped_at + LEASE_S - 2 - time.monotonic()))
                check(e is not None, f"{rid[:12]}: the stopped hall's job is not verified by the other "
                                     f"within its lease: {halls[1].json('GET', f'/api/replays/{rid}')}")
            before = {rid: halls[1].json("GET", f"/api/replays/{rid}") for rid in held_by_a + list(good)}
            signal_all(reversed(stopped), signal.SIGCONT)
            stopped = []
            time.sleep(2)
            after = {rid: halls[1].json("GET", f"/api/replays/{rid}") for rid in before}
            check(after == before, f"a late verdict changed an entry: {before} / {after}")
            print(f"hall stopped till the other took its jobs ({len(held_by_a)} jobs, "
                  f"{sum(1 for r in held_by_a if r in good)} good rounds): {time.monotonic() - started:.1f} s", flush=True)

            # A hall killed outright while it verifies, and started again.
            started = time.monotonic()
            for attempt in range(200):
                if children(halls[1].proc.pid):
                    break
                time.sleep(0.005)
            halls[1].proc.kill()
            halls[1].proc.wait()
            halls[1].err.close()
            halls[1] = Hall(exe, db, work, "fb", settings=FAULT_SETTINGS)
            running_halls.append(halls[1])
            print(f"hall killed and started again: {time.monotonic() - started:.1f} s", flush=True)

            # Overload for a minute: the queue's bound lets in what the workers
            # verify and a few more, so what was acknowledged is their pace. The
            # queue is counted in the database meanwhile: the bound holds across
            # both halls, never a replay past it.
            flood = Senders(halls, 48, 0, b"flood")
            flood_end, most_queued = time.monotonic() + OVERLOAD_S, 0
            while time.monotonic() < flood_end:
                most_queued = max([most_queued] + [int(row[0]) for row in sql(psql, db, WAITING)])
                time.sleep(0.5)
            flood_acknowledged = flood.finish()
            offered = sum(flood.answers.values()) / OVERLOAD_S
            verified_per_s = max(1, len(flood_acknowledged) - 40) / OVERLOAD_S
            print(f"overload: the workers verify {verified_per_s:.0f}/s, sent {offered:.0f}/s: {flood.answers}; "
                  f"at most {most_queued} waiting", flush=True)
            check(most_queued <= 40, f"{most_queued} replays waiting, past the bound of 40")
            check(offered >= 2 * verified_per_s, f"the overload was only {offered / verified_per_s:.1f} times")
            if offered < 10 * verified_per_s:
                print(f"note: the overload was {offered / verified_per_s:.1f} times, short of ten", flush=True)
            check(not set(flood.answers) - {202, 503}, f"answers under overload: {flood.answers}")
            check(flood.answers.get(503, 0) > 0, "no 503 past the queue's bound")
            check(flood.without_retry_after == 0, f"{flood.without_retry_after} 503s without Retry-After")
            steady_acknowledged = steady.finish()
            # A hall stopped or killed answers nothing, or too late; the others say 503 or take it.
            print(f"steady senders: {steady.answers}", flush=True)
            check(not set(steady.answers) - {202, 503, "no answer"}, f"answers while faults ran: {steady.answers}")
            steady_answers, steady = steady, None
            # The killed hall's jobs wait until it is found dead (a lease at most).
            check(wait_drained(halls, LEASE_S + 30), "the queue did not drain")

            acknowledged = set(good) | flood_acknowledged | steady_acknowledged
            for rid in sorted(acknowledged):
                status, e = halls[rid[0] in "01234567"].json("GET", f"/api/replays/{rid}")
                want = "held" if rid in good else "refused"
                check(status == 200 and e["state"] == want, f"{rid[:12]}, acknowledged: {status} {e}, wanted {want}")
            missing = sql(psql, db, "SELECT count(*) FROM replays r LEFT JOIN verdicts v ON v.replay_id = r.id "
                                    "WHERE v.replay_id IS NULL OR r.state IN ('queued', 'verifying')")
            check(missing == [["0"]], f"replays without a verdict: {missing}")
            kept = int(sql(psql, db, "SELECT count(*) FROM verdicts")[0][0])
            # A replay whose answer never came (a hall stopped past the sender's
            # patience) may be in too, with its verdict: never one too few.
            lost_answers = steady_answers.answers.get("no answer", 0) + flood.answers.get("no answer", 0)
            check(len(acknowledged) <= kept <= len(acknowledged) + lost_answers,
                  f"{kept} verdicts for {len(acknowledged)} acknowledged replays and {lost_answers} unanswered")
            check(halls[0].tables() == halls[1].tables(), "the halls show different tables")
            print(f"{len(acknowledged)} acknowledged, each with one verdict", flush=True)
        finally:
            signal_all(reversed(stopped), signal.SIGCONT)
            if steady:
                steady.finish()
            for name, h in zip(("fa", "fb"), halls):
                if h.proc.poll() is None:
                    check(h.stop() == 0, f"hall {name}: SIGTERM did not end it with 0")
    print(f"{len(faults)} faults", flush=True)
    return 1 if faults else 0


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
    if sys.argv[1] == "--faults":
        if not os.environ.get("FLOKSI_HALL_TEST_POSTGRES"):
            print("no FLOKSI_HALL_TEST_POSTGRES: run under tests/hall/postgres/with_postgres.sh")
            os._exit(77)
        # The section stops itself well inside ctest's limit, and takes its halls with it.
        threading.Timer(200, lambda: (print("FAULT: out of time", flush=True), kill_running_halls(),
                                      os._exit(1))).start()
        signal.signal(signal.SIGTERM, lambda *_: (kill_running_halls(), os._exit(143)))
        code = faults_main(sys.argv[2], sys.argv[3], os.environ["FLOKSI_HALL_TEST_POSTGRES"])
    else:
        code = main()
    sys.stdout.flush()
    os._exit(code)
