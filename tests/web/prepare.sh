# SPDX-License-Identifier: GPL-2.0-or-later
# Sourced by tests/web/run.sh and bench/web: finds what the page's test in a
# browser needs, or skips (exit 77, or $WEB_SKIP_CODE) when it is missing.
#   in:  ROOT (the source tree)
#   out: CHROMIUM, NODE, PLAYWRIGHT_DIR; the page built in $ROOT/build-web
# Debian's chromium, emscripten, nodejs and npm come from `make test` (as
# root), never from here: tests run side by side, and apt-get takes one lock.
# playwright-core and Lighthouse, at the versions pinned in package.json, go
# into build/web-node with npm, never `npx playwright install` (it downloads a
# browser of its own, which this machine cannot).

# The same under any locale or none (a minimal system has none): a file
# name in Cyrillic is one in UTF-8, which without a locale Chromium saves as
# "download". C.UTF-8 is in every Debian.
export LANG=C.UTF-8
unset LC_ALL LC_CTYPE LANGUAGE

am_root() { [ "$(id -u)" = 0 ]; }

skip() {
  echo "web: skipped: $*"
  exit "${WEB_SKIP_CODE:-77}"
}
# What only the network can give (the npm registry): as root, where CI runs
# and everything else could be had, its lack is a failure.
fail_as_root() {
  if am_root && [ -z "${WEB_SKIP_CODE:-}" ]; then
    echo "web: FAILED: $*"
    exit 1
  fi
  skip "$@"
}

need_debian() {  # PACKAGE COMMAND
  command -v "$2" >/dev/null 2>&1 || skip "no $2 (package $1)"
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
# Each package of package.json at its pinned version (playwright-core, and
# Lighthouse for the hall's pages): "name@version" a line, and those not
# installed at that version.
wanted=$("$NODE" -e 'const d = require(process.argv[1]).dependencies;
  process.stdout.write(Object.keys(d).map((n) => n + "@" + d[n]).join(" "))' "$ROOT/tests/web/package.json")
missing=$("$NODE" -e 'const path = require("path");
  const missing = process.argv.slice(2).filter((w) => {
    const at = w.lastIndexOf("@");
    try {
      return require(path.resolve(process.argv[1], "node_modules", w.slice(0, at), "package.json")).version !== w.slice(at + 1);
    } catch (e) {
      return true;
    }
  });
  process.stdout.write(missing.join(" "))' "$PLAYWRIGHT_DIR" $wanted)
if [ -n "$missing" ]; then
  need_debian npm npm  # a fresh Debian has Node without npm
  mkdir -p "$PLAYWRIGHT_DIR"
  echo "web: installing $wanted into $PLAYWRIGHT_DIR" >&2
  # No lock file and no package.json there: the packages, at their
  # versions; npm's cache beside them, not in the home of whoever runs the
  # test. All of them at once: an install of one alone removes the others.
  # shellcheck disable=SC2086
  npm install --prefix "$PLAYWRIGHT_DIR" --cache "$PLAYWRIGHT_DIR/npm-cache" \
    --no-save --no-package-lock --no-audit --no-fund \
    --loglevel=error $wanted >&2 ||
    fail_as_root "$wanted could not be installed from the npm registry"
fi

echo "web: $("$NODE" --version) with playwright-core $pinned and $("$CHROMIUM" --version 2>/dev/null)" >&2

# The page, built if anything changed (make knows). Our caller may be a make
# of its own (make test): its job server is not ours.
env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -C "$ROOT" --no-print-directory -j"$(nproc)" web >&2 ||
  { echo "web: make web failed"; exit 1; }
