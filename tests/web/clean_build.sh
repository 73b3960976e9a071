#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# `make web` in a fresh copy of the tree, without -j (where the link once ran
# before build-web/ was there), and then again, which must find nothing to do;
# then `make -j web-serve` in another fresh copy, which must build the page
# and serve it. Skipped (77) without emscripten.
# Usage: clean_build.sh SOURCE-DIR
set -u
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v em++ >/dev/null 2>&1 || { echo "web clean build: skipped: no em++ (package emscripten)"; exit 77; }
"$src/tools/copy-tree" "$src" "$work"
cd "$work" || exit 1
unset MAKEFLAGS MFLAGS
make web >build.log 2>&1 || { tail -n 20 build.log; echo "web clean build: make web failed"; exit 1; }
for f in index.html sw.js manifest.webmanifest icons/floksi-192.png icons/floksi-512.png; do
  [ -s "build-web/$f" ] || { echo "web clean build: no build-web/$f"; exit 1; }
done
# The program and the script under names of their content's hash, each one
# build's alone, and named by the page.
for pattern in 'floksi.*.js' 'floksi.*.wasm' 'page.*.js'; do
  set -- build-web/$pattern
  [ "$#" = 1 ] && [ -s "$1" ] || { echo "web clean build: wanted one build-web/$pattern, found: $*"; exit 1; }
  case $1 in *.wasm) ;; *) grep -q "src=\"$(basename "$1")\"" build-web/index.html ||
    { echo "web clean build: index.html does not name $(basename "$1")"; exit 1; } ;; esac
done
make -q build-web/index.html build-web/sw.js build-web/manifest.webmanifest build-web/icons/floksi-512.png ||
  { echo "web clean build: a second make web would build again"; exit 1; }

# The player's way: `make web-serve` in a fresh copy, at full -j, serves the page.
second=$work/second
mkdir "$second"
"$src/tools/copy-tree" "$src" "$second"
cd "$second" || exit 1
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
setsid make -j"$(nproc)" web-serve WEB_PORT="$port" >serve.log 2>&1 &
server=$!
trap 'kill -- -$server 2>/dev/null; rm -rf "$work"' EXIT
served=""
for _ in $(seq 600); do
  if python3 - "$port" <<'PY'
import re, sys, urllib.request
base = f"http://127.0.0.1:{sys.argv[1]}/"
try:
    index = urllib.request.urlopen(base, timeout=5).read()
    index_text = index.decode("utf-8", "replace")
    program = re.search(r'src="(floksi\.[0-9a-f]{12}\.js)"', index_text)
    js = urllib.request.urlopen(base + program.group(1), timeout=5).read().decode("utf-8", "replace")
    wasm_name = re.search(r'"(floksi\.[0-9a-f]{12}\.wasm)"', js).group(1)
    wasm = urllib.request.urlopen(base + wasm_name, timeout=5).read()
except (OSError, AttributeError):  # not serving yet
    sys.exit(1)
sys.exit(0 if b"floksi" in index and wasm[:4] == b"\0asm" else 1)
PY
  then served=yes; break; fi
  kill -0 "$server" 2>/dev/null || break
  sleep 0.5
done
[ -n "$served" ] || { tail -n 20 serve.log; echo "web clean build: make -j web-serve served no page"; exit 1; }
echo "web clean build: all good"
