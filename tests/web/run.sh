#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The game's page in a real browser (ctest: web.browser). Builds the page if
# needed, installs what is missing when root (Debian's chromium and
# emscripten, playwright-core from npm), and skips with exit 77 when a
# browser cannot be had.
# Usage: tests/web/run.sh FLOKSI_SCRIPT [FLOKSI_HALL]
# With FLOKSI_HALL the page is also played in a real hall of fame's /play/.
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
script=${1:?usage: run.sh FLOKSI_SCRIPT [FLOKSI_HALL]}
hall=${2:-}
. "$ROOT/tests/web/prepare.sh"
out=$ROOT/build/web-test-out
rm -rf "$out"
set -- --script "$script" --page "$ROOT/build-web" --playwright "$PLAYWRIGHT_DIR" --chromium "$CHROMIUM" --out "$out"
[ -z "$hall" ] || set -- "$@" --hall "$hall"
exec "$NODE" "$ROOT/tests/web/browser_test.mjs" "$@"
