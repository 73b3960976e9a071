#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# `make web` in a fresh copy of the tree, without -j (where the link once ran
# before build-web/ was there), and then again, which must find nothing to do.
# Skipped (77) without emscripten where it cannot be installed.
# Usage: clean_build.sh SOURCE-DIR
set -u
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! command -v em++ >/dev/null 2>&1; then
  [ "$(id -u)" = 0 ] || { echo "web clean build: skipped: no em++"; exit 77; }
  "$src/tools/need-packages" emscripten || exit 77
fi
"$src/tools/copy-tree" "$src" "$work"
cd "$work" || exit 1
unset MAKEFLAGS MFLAGS
make web >build.log 2>&1 || { tail -n 20 build.log; echo "web clean build: make web failed"; exit 1; }
for f in index.html floksi.js floksi.wasm page.js floksi.css sw.js manifest.webmanifest \
         icons/floksi-192.png icons/floksi-512.png; do
  [ -s "build-web/$f" ] || { echo "web clean build: no build-web/$f"; exit 1; }
done
make -q build-web/floksi.js build-web/index.html build-web/page.js build-web/floksi.css \
  build-web/sw.js build-web/manifest.webmanifest build-web/icons/floksi-512.png ||
  { echo "web clean build: a second make web would build again"; exit 1; }
echo "web clean build: all good"
