#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The game's page in a real browser (ctest: web.browser). Builds the page if
# needed, fetches playwright-core from npm, and skips with exit 77 when a
# browser is missing. What the test makes is in build/web-test-out (kept
# there when it fails); what the browser and its libraries leave in the
# temporary folder goes with the test, whatever its end.
# Usage: tests/web/run.sh FLOKSI_SCRIPT [FLOKSI_HALL]
# With FLOKSI_HALL the page is also played in a real hall of fame's /play/.
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
script=${1:?usage: run.sh FLOKSI_SCRIPT [FLOKSI_HALL]}
hall=${2:-}
. "$ROOT/tests/web/prepare.sh"
out=$ROOT/build/web-test-out
rm -rf "$out"
scraps=$(mktemp -d "${TMPDIR:-/tmp}/floksi-web-tmp.XXXXXX") || exit 1
trap 'rm -rf "$scraps"' EXIT
trap 'exit 143' TERM INT HUP
set -- --script "$script" --page "$ROOT/build-web" --playwright "$PLAYWRIGHT_DIR" --chromium "$CHROMIUM" --out "$out"
[ -z "$hall" ] || set -- "$@" --hall "$hall"
TMPDIR=$scraps "$NODE" "$ROOT/tests/web/browser_test.mjs" "$@"
