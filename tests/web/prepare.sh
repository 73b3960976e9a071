# SPDX-License-Identifier: GPL-2.0-or-later
# Sourced by tests/web/run.sh and bench/web: finds or installs what the
# page's test in a browser needs, or skips (exit 77, or $WEB_SKIP_CODE) when
# it cannot be had.
#   in:  ROOT (the source tree)
#   out: CHROMIUM, NODE, PLAYWRIGHT_DIR; the page built in $ROOT/build-web
# Debian's chromium and emscripten are installed when we are root (as CI
# is); playwright-core, at the version pinned in package.json, goes into
# build/web-node with npm, never `npx playwright install` (it downloads a
# browser of its own, which this machine cannot).

am_root() { [ "$(id -u)" = 0 ]; }

# As root (CI) everything can be installed, so what is missing is a failure;
# elsewhere the test is skipped with what to install.
skip() {
  if am_root && [ -z "${WEB_SKIP_CODE:-}" ]; then
    echo "web: FAILED: $*"
    exit 1
  fi
  echo "web: SKIP: $*"
  exit "${WEB_SKIP_CODE:-77}"
}

need_debian() {  # PACKAGE COMMAND
  command -v "$2" >/dev/null 2>&1 && return 0
  am_root || skip "no $2 here; it comes with: sudo apt-get install $1"
  "$ROOT/tools/need-packages" "$1" >&2 || skip "$1 could not be installed"
  command -v "$2" >/dev/null 2>&1 || skip "$1 installed, yet no $2"
}

CHROMIUM=${FLOKSI_CHROMIUM:-}
if [ -z "$CHROMIUM" ]; then
  CHROMIUM=$(command -v chromium || command -v chromium-browser || true)
  if [ -z "$CHROMIUM" ]; then
    need_debian chromium chromium
    CHROMIUM=$(command -v chromium)
  fi
fi
[ -x "$CHROMIUM" ] || skip "FLOKSI_CHROMIUM=$CHROMIUM is no program"

need_debian emscripten em++
need_debian nodejs node
NODE=$(command -v node)
node_major=$("$NODE" -e 'process.stdout.write(String(process.versions.node.split(".")[0]))')
[ -n "$node_major" ] || skip "$NODE does not run"
pinned=$("$NODE" -e 'process.stdout.write(require(process.argv[1]).dependencies["playwright-core"])' \
  "$ROOT/tests/web/package.json")
# The pinned playwright-core is the last that runs on Node 18, Debian 12's own.
[ "$node_major" -ge 18 ] || skip "playwright-core $pinned needs Node 18 or later; this is $("$NODE" --version)"

PLAYWRIGHT_DIR=$ROOT/build/web-node
have=$("$NODE" -e 'try { process.stdout.write(require(process.argv[1]).version) } catch (e) {}' \
  "$PLAYWRIGHT_DIR/node_modules/playwright-core/package.json")
if [ "$have" != "$pinned" ]; then
  need_debian npm npm  # a fresh Debian has Node without npm
  mkdir -p "$PLAYWRIGHT_DIR"
  echo "web: installing playwright-core $pinned into $PLAYWRIGHT_DIR" >&2
  # No lock file and no package.json there: the one package, at the one
  # version; npm's cache beside it, not in the home of whoever runs the test.
  npm install --prefix "$PLAYWRIGHT_DIR" --cache "$PLAYWRIGHT_DIR/npm-cache" \
    --no-save --no-package-lock --no-audit --no-fund \
    --loglevel=error "playwright-core@$pinned" >&2 ||
    skip "playwright-core $pinned could not be installed from the npm registry"
fi

echo "web: $("$NODE" --version) with playwright-core $pinned and $("$CHROMIUM" --version 2>/dev/null)" >&2

# The page, built if anything changed (make knows). Our caller may be a make
# of its own (make test): its job server is not ours.
env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -C "$ROOT" --no-print-directory -j"$(nproc)" web >&2 ||
  { echo "web: make web failed"; exit 1; }
