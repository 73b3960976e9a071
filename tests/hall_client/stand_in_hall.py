#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""A stand-in hall of fame for the desktop client's tests, on 127.0.0.1 only.

It answers as the hall does: GET /api/challenge gives a token and a seed
(the seed --seed each time, the token stand-in-token-SEED-N for the Nth);
POST /api/replays takes a replay's bytes (202 with its SHA-256 as the id, 200
for one it has), refuses a body that is no replay (400) or one over 1 MiB
(413). --mode changes that: "busy" answers 503 with Retry-After to the first
--busy posts, "refuse" answers 400 to every post, "silent" closes each post's
connection without a word, "hang" keeps each post waiting for a minute. Each replay taken is kept in --keep as ID.replay,
with the Floksi-Challenge header it came with in ID.token. POST
/api/challenge/end (a round's end, marked) keeps its body in TOKEN.end and
answers 204 (the token is the stand-in's own, safe as a name); each request is a
line of --keep/requests.txt (the time, the method, the path, the status).
The port it listens on goes into --port-file (0 picks a free one).
"""
import argparse
import hashlib
import http.server
import json
import os
import threading
import time

LARGEST = 1 << 20


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file", required=True)
    p.add_argument("--keep", required=True)
    p.add_argument("--mode", choices=["ok", "busy", "refuse", "silent", "hang"], default="ok")
    p.add_argument("--busy", type=int, default=1)
    p.add_argument("--retry-after", default="1")
    p.add_argument("--seed", type=int, default=4242)
    p.add_argument("--challenge-delay", type=float, default=0.0)
    args = p.parse_args()
    os.makedirs(args.keep, exist_ok=True)
    lock = threading.Lock()
    state = {"posts": 0, "challenges": 0}

    class Hall(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def note(self, status):
            with lock, open(os.path.join(args.keep, "requests.txt"), "a") as f:
                f.write(f"{time.time():.3f} {self.command} {self.path} {status}\n")

        def answer(self, status, body, headers=()):
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(data)
            self.note(status)

        def do_GET(self):
            if self.path == "/api/challenge":
                time.sleep(args.challenge_delay)
                with lock:
                    state["challenges"] += 1
                    n = state["challenges"]
                self.answer(200, {"token": f"stand-in-token-{args.seed}-{n}", "seed": args.seed,
                                  "expires": "2099-01-01T00:00:00Z"})
            elif self.path == "/api/health":
                self.answer(200, {"ok": True, "queued": 0})
            else:
                self.answer(404, {"error": "no such thing"})

        def do_POST(self):
            if self.path == "/api/challenge/end":
                token = self.headers.get("Floksi-Challenge", "")
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                if not token.startswith("stand-in-token-") or "/" in token or not body:
                    self.answer(400, {"error": "no challenge of this hall's"})
                    return
                with open(os.path.join(args.keep, token + ".end"), "wb") as f:
                    f.write(body)
                self.send_response(204)
                self.end_headers()
                self.note(204)
                return
            if self.path != "/api/replays":
                self.answer(404, {"error": "no such thing"})
                return
            with lock:
                state["posts"] += 1
                post = state["posts"]
            if args.mode == "hang":
                self.note("hang")
                time.sleep(60)
                return
            if args.mode == "silent":
                self.note("silent")
                self.close_connection = True
                return
            if args.mode == "busy" and post <= args.busy:
                self.answer(503, {"error": "busy"}, [("Retry-After", args.retry_after)])
                return
            length = int(self.headers.get("Content-Length", "0"))
            if length > LARGEST:
                self.answer(413, {"error": "the file is over 1 MiB"})
                return
            body = self.rfile.read(length)
            if self.headers.get("Content-Type") != "application/octet-stream":
                self.answer(400, {"error": "not application/octet-stream"})
                return
            if args.mode == "refuse" or body[:8] != b"FLOKSIRP":
                self.answer(400, {"error": "this is not a replay"})
                return
            sha = hashlib.sha256(body).hexdigest()
            path = os.path.join(args.keep, sha + ".replay")
            known = os.path.exists(path)
            if not known:
                with open(path + ".part", "wb") as f:
                    f.write(body)
                token = self.headers.get("Floksi-Challenge")
                if token is not None:
                    with open(os.path.join(args.keep, sha + ".token"), "w") as f:
                        f.write(token)
                os.rename(path + ".part", path)
            self.answer(200 if known else 202, {"id": sha, "state": "queued"})

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Hall)
    with open(args.port_file + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(args.port_file + ".part", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
