#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# make install, then make uninstall (tools/uninstall on CMake's manifest):
# the prefix is as it was, what was there before untouched.
# Usage: uninstall.sh SOURCE-DIR BUILD-DIR
set -u
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix" "$prefix.before" "$prefix.after" "$prefix.manifest"' EXIT
fail=0
mkdir -p "$prefix/share/applications" "$prefix/bin"
echo mine >"$prefix/share/applications/other.desktop"
echo mine >"$prefix/bin/other"
(cd "$prefix" && find . | sort) >"$prefix.before"
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "uninstall: the install failed"; exit 1; }
[ -x "$prefix/bin/floksi" ] || { echo "uninstall: the install put no floksi in bin"; fail=1; }
[ -x "$prefix/libexec/floksi/floksi-send" ] || { echo "uninstall: the install put no floksi-send in libexec/floksi"; fail=1; }
cp "$build/install_manifest.txt" "$prefix.manifest"
"$src/tools/uninstall" "$prefix.manifest" >/dev/null
(cd "$prefix" && find . | sort) >"$prefix.after"
if ! cmp -s "$prefix.before" "$prefix.after"; then
  echo "uninstall: the prefix differs from before:"; diff "$prefix.before" "$prefix.after"; fail=1
fi
[ "$fail" = 0 ] && echo "uninstall: all good"
exit "$fail"
