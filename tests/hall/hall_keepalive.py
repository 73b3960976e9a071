#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Connections kept alive: a real floksi-hall on 127.0.0.1 (port 0) with an
SQLite file in a temporary folder answers every request of a connection it
keeps open, whenever the next one's bytes come.

The fault this guards against: the library under the hall emptied its
parser once more after an answer had been written, so that a next request
whose first bytes had come in before that moment was forgotten and its rest
read as a request of its own, a parse error that closes the connection
without a word. A client that sends its next request the moment it has its
answer, or sends it along with the last one, met it. And a HEAD on a kept
connection says the length of GET's body without sending it. The tables
and the front page, written from bytes made once, are the same bytes as
the long way gives, and close the connection when the client asks.

Usage: hall_keepalive.py FLOKSI_HALL CORPUS_DIR
Prints one line for each fault and exits 1 if there was any; stops itself
after 120 s."""

import concurrent.futures
import pathlib
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing of ours left in the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from hall_testing import check, faults  # noqa: E402


def post_head(length):
    return (f"POST /api/replays HTTP/1.1\r\nHost: t\r\nContent-Type: application/octet-stream\r\n"
            f"Content-Length: {length}\r\n\r\n").encode()


GET = b"GET /api/health HTTP/1.1\r\nHost: t\r\n\r\n"


def connect(port, source="127.0.0.1"):
    s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
    # Each send its own segment, as a client's head and body often are.
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def answers_on(s, count, seconds=5.0):
    """Up to `count` whole answers on `s` (head and body), in order; fewer
    when the hall closed the connection or kept silent for `seconds`."""
    got, answers = b"", []
    end = time.monotonic() + seconds
    while len(answers) < count and time.monotonic() < end:
        head_end = got.find(b"\r\n\r\n")
        if head_end >= 0:
            head = got[:head_end].decode("latin-1")
            m = re.search(r"^content-length:\s*(\d+)", head, re.I | re.M)
            size = head_end + 4 + (int(m.group(1)) if m else 0)
            if len(got) >= size:
                answers.append(got[:size])
                got = got[size:]
                continue
        s.settimeout(max(0.05, end - time.monotonic()))
        try:
            chunk = s.recv(65536)
        except (socket.timeout, ConnectionResetError):
            break
        if not chunk:
            break
        got += chunk
    return answers


def read_answers(s, count, seconds=5.0):
    """The statuses of up to `count` answers on `s`, in order."""
    return [int(a.split(None, 2)[1]) for a in answers_on(s, count, seconds)]


def pipelined(port, replay, other):
    """Requests whose bytes come together with the last one's, or split
    across the moment it is answered: each answered, in order."""
    cases = [
        # what | what is sent, each part after a pause | the statuses wanted
        ("the next head begun with the last request, its end later",
         [GET + b"GET /api/health HTTP/1.1\r\n", b"Host: t\r\n\r\n"], [200, 200]),
        ("the next head whole with the last request, its body later",
         [GET + post_head(len(replay)), replay], [200, 202]),
        ("a body's first half with the last request, its second later",
         [GET + post_head(len(other)) + other[:100], other[100:]], [200, 202]),
        ("two whole requests at once", [GET + GET], [200, 200]),
        ("three at once, the third's head split",
         [GET + GET + b"GET /api/he", b"alth HTTP/1.1\r\nHost: t\r\n\r\n"], [200, 200, 200]),
    ]
    for label, parts, want in cases:
        s = connect(port)
        try:
            for i, part in enumerate(parts):
                if i:
                    time.sleep(0.3)  # long past the last answer's writing
                s.sendall(part)
            got = read_answers(s, len(want))
        finally:
            s.close()
        check(got == want, f"{label}: answered {got}, wanted {want}")


def head_then_get(port):
    """HEAD says the length GET's body has and sends no body: the next
    answer on the connection follows its head at once."""
    s = connect(port)
    got = b""
    try:
        s.sendall(b"HEAD / HTTP/1.1\r\nHost: t\r\n\r\n" + b"GET / HTTP/1.1\r\nHost: t\r\n\r\n")
        end = time.monotonic() + 5
        while time.monotonic() < end and got.count(b"\r\n\r\n") < 2:
            s.settimeout(max(0.05, end - time.monotonic()))
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            got += chunk
        first_end = got.find(b"\r\n\r\n")
        second = got[first_end + 4:]
        lengths = [re.search(rb"^content-length:\s*(\d+)", h, re.I | re.M) for h in (got[:first_end], second)]
        if not check(first_end > 0 and second.startswith(b"HTTP/1.1 200") and all(lengths),
                     f"HEAD then GET: {got[:300]!r}"):
            return
        head_length, get_length = (int(m.group(1)) for m in lengths)
        while len(second) < second.find(b"\r\n\r\n") + 4 + get_length and time.monotonic() < end:
            chunk = s.recv(65536)
            if not chunk:
                break
            second += chunk
        body = second[second.find(b"\r\n\r\n") + 4:]
        check(head_length == get_length == len(body) > 0,
              f"HEAD's Content-Length {head_length}, GET's {get_length} with {len(body)} bytes")
    finally:
        s.close()


def kept_answers(port):
    """The tables and the front page are written from bytes made once: the
    same bytes as the long way gives (a path that is theirs only once
    decoded), several at once on one connection, and Connection: close
    where the client asks for it."""
    tables = b"GET /api/tables?game=speed HTTP/1.1\r\nHost: t\r\n\r\n"
    front = b"GET /?period=week HTTP/1.1\r\nHost: t\r\n\r\n"
    s = connect(port)
    try:
        s.sendall(tables + b"GET /api/%74ables?game=sp%65ed HTTP/1.1\r\nHost: t\r\n\r\n" + front + front + tables)
        got = answers_on(s, 5)
    finally:
        s.close()
    if not check(len(got) == 5 and all(a.startswith(b"HTTP/1.1 200 OK\r\n") for a in got),
                 f"five kept answers on one connection: {[a[:40] for a in got]}"):
        return
    check(got[0] == got[1] == got[4], f"the kept table and the long way's differ: {got[0][:300]!r} {got[1][:300]!r}")
    check(got[2] == got[3] and b"Connection: keep-alive\r\n" in got[2] and b"<html" in got[2].lower(),
          f"the front page twice: {got[2][:300]!r}")
    for label, request in (("Connection: close", tables.replace(b"\r\n\r\n", b"\r\nConnection: close\r\n\r\n")),
                           ("HTTP/1.0", tables.replace(b"HTTP/1.1", b"HTTP/1.0"))):
        s = connect(port)
        try:
            s.sendall(request)
            closed = answers_on(s, 1)
            after = s.recv(1)  # the hall closes the connection after its answer
        except OSError:
            after = b""
        finally:
            s.close()
        check(closed == [got[0].replace(b"Connection: keep-alive\r\n", b"Connection: close\r\n")] and after == b"",
              f"{label}: {closed[:1]!r}, then {after!r}")


def kept_alive(port, bodies, clients=8, each=150):
    """Clients that send their next replay the moment they have their
    answer, head and body apart, each from an address of its own (so that
    the per-sender limit stays out of it): every request answered."""
    def client(i):
        problems = []
        s = connect(port, f"127.0.0.{2 + i}")
        try:
            for k in range(each):
                body = bodies[(i + k) % len(bodies)]
                s.sendall(post_head(len(body)))
                s.sendall(body)
                got = read_answers(s, 1)
                if not got or got[0] not in (200, 202):
                    problems.append(f"client {i}, request {k + 1} on its connection: {got or 'no answer'}")
                    s.close()
                    s = connect(port, f"127.0.0.{2 + i}")
        finally:
            s.close()
        return problems

    with concurrent.futures.ThreadPoolExecutor(clients) as pool:
        problems = [p for part in pool.map(client, range(clients)) for p in part]
    check(not problems, f"{len(problems)} of {clients * each} kept-alive requests unanswered: "
                        + "; ".join(problems[:5]))


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    exe, corpus = sys.argv[1], pathlib.Path(sys.argv[2])
    bodies = [p.read_bytes() for p in sorted(corpus.glob("*_f2.replay"))]
    if not check(len(bodies) >= 2, f"not two format-2 replays in {corpus}"):
        return 1
    with tempfile.TemporaryDirectory(prefix="floksi-hall-keepalive-") as work:
        proc = subprocess.Popen([exe, f"--db=sqlite:{work}/hall.db", "--listen=127.0.0.1:0", "--workers=1"],
                                stdout=subprocess.PIPE, stderr=open(f"{work}/hall.err", "wb"))

        def out_of_time():
            print("FAULT: out of time", flush=True)
            proc.kill()
            signal.raise_signal(signal.SIGKILL)

        timer = threading.Timer(120, out_of_time)
        timer.daemon = True
        timer.start()
        try:
            line = proc.stdout.readline().decode()
            m = re.match(r"floksi-hall: listening on http://127\.0\.0\.1:(\d+)/", line)
            if not check(m, f"the hall did not start: {line!r}"):
                return 1
            port = int(m.group(1))
            pipelined(port, bodies[0], bodies[1])
            head_then_get(port)
            kept_answers(port)
            kept_alive(port, bodies)
        finally:
            proc.send_signal(signal.SIGTERM)
            try:
                check(proc.wait(30) == 0, "SIGTERM did not end the hall with 0")
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                check(False, "SIGTERM did not end the hall within 30 s")
    print(f"{len(faults)} fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
