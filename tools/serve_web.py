#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Serves the page (build-web/) on 127.0.0.1, as a web server should: each
file precompressed by make web (.br, else .gz) when the browser takes it,
with Vary, its type, an ETag and cache lifetimes, as the hall's /play/ sends
them: the program and the page's script have their content's hash in their
names (floksi.HASH.js, floksi.HASH.wasm, page.HASH.js), so a browser keeps
them a year and never asks again (immutable); the page itself, its manifest
and its service worker name them, so those are asked for again at each
visit (no-cache, a 304 when unchanged); the icons keep a week. Only files
under the folder are served.

Usage: serve_web.py [--port N] [FOLDER]   (port 0: any free one; the address
is printed once the server listens)
"""
import argparse
import email.utils
import http.server
import os
import re
from urllib.parse import unquote
import sys

TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".wasm": "application/wasm",
    ".png": "image/png",
    ".webmanifest": "application/manifest+json",
}
WEEK_S = 7 * 24 * 3600
YEAR_S = 365 * 24 * 3600
# A name with its content's hash in it (tools/name_page_files).
HASHED = re.compile(r"^(floksi|page)\.[0-9a-f]{12}\.(js|wasm)$")
# What the browser may take, best first: our suffix and the Content-Encoding.
ENCODINGS = (("br", ".br"), ("gzip", ".gz"))


def accepted(header):
    """The codings an Accept-Encoding header allows (q=0 refuses one)."""
    codings = set()
    for part in (header or "").split(","):
        name, _, params = part.strip().partition(";")
        q = 1.0
        for p in params.split(";"):
            key, _, value = p.strip().partition("=")
            if key == "q":
                try:
                    q = float(value)
                except ValueError:
                    q = 0.0
        if name and q > 0:
            codings.add(name.strip().lower())
    return codings


class Handler(http.server.BaseHTTPRequestHandler):
    root = "."

    def version_string(self):
        return "floksi"

    def log_message(self, format, *args):  # one line a request, on stderr
        sys.stderr.write("%s %s\n" % (self.command, format % args))

    def file_for(self):
        """The file asked for under the root, or None."""
        path = self.path.split("?", 1)[0].split("#", 1)[0]
        try:
            path = unquote(path, errors="strict")
        except UnicodeDecodeError:
            return None
        if "\0" in path or not path.startswith("/"):
            return None
        if path.endswith("/"):
            path += "index.html"
        full = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
        if not full.startswith(self.root + os.sep):
            return None
        ext = os.path.splitext(full)[1]
        if ext not in TYPES or not os.path.isfile(full):
            return None
        return full

    def do_HEAD(self):
        self.answer(head=True)

    def do_GET(self):
        self.answer(head=False)

    def answer(self, head):
        full = self.file_for()
        if full is None:
            self.send_error(404)
            return
        ext = os.path.splitext(full)[1]
        sent, coding = full, None
        if ext != ".png":
            allowed = accepted(self.headers.get("Accept-Encoding"))
            for name, suffix in ENCODINGS:
                if name in allowed and os.path.isfile(full + suffix):
                    sent, coding = full + suffix, name
                    break
        stat = os.stat(sent)
        etag = '"%x-%x%s"' % (stat.st_mtime_ns, stat.st_size, "-" + coding if coding else "")
        self.send_response(304 if self.headers.get("If-None-Match") == etag else 200)
        self.send_header("Content-Type", TYPES[ext])
        if ext != ".png":
            self.send_header("Vary", "Accept-Encoding")
        if coding:
            self.send_header("Content-Encoding", coding)
        if HASHED.match(os.path.basename(full)):
            self.send_header("Cache-Control", "public, max-age=%d, immutable" % YEAR_S)
        elif ext == ".png":
            self.send_header("Cache-Control", "public, max-age=%d" % WEEK_S)
        else:
            self.send_header("Cache-Control", "no-cache")
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", email.utils.formatdate(stat.st_mtime, usegmt=True))
        self.send_header("X-Content-Type-Options", "nosniff")
        if self.headers.get("If-None-Match") == etag:
            self.end_headers()
            return
        self.send_header("Content-Length", str(stat.st_size))
        self.end_headers()
        if not head:
            with open(sent, "rb") as f:
                self.wfile.write(f.read())


def main():
    parser = argparse.ArgumentParser(description="Serves the page on 127.0.0.1.")
    parser.add_argument("--port", type=int, default=8000)
    parser.add_argument("folder", nargs="?", default="build-web")
    args = parser.parse_args()
    Handler.root = os.path.realpath(args.folder)
    if not os.path.isfile(os.path.join(Handler.root, "index.html")):
        sys.exit("serve_web.py: no page in %s (make web builds it)" % Handler.root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    print("floksi: http://127.0.0.1:%d/ (Ctrl+C stops it)" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
