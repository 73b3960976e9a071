#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# One replay of the corpus: it must verify (exit 0), and a copy with one key
# changed and its check made good again must not (exit 1).
# Usage: check.sh PATH/TO/floksi-script PATH/TO/replay_tool REPLAY
set -u
runner=$1
inspect=$2
replay=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
"$runner" --verify "$replay" >"$work/verify.txt" 2>&1 || {
  echo "$(basename "$replay") no longer verifies:"; cat "$work/verify.txt"; fail=1; }
if "$inspect" alter-key "$replay" "$work/altered.replay" 2>"$work/tool.txt"; then
  "$runner" --verify "$work/altered.replay" >"$work/altered.txt" 2>&1
  code=$?
  [ "$code" = 1 ] || { echo "$(basename "$replay") with one key changed: exit $code, wanted 1:";
                        cat "$work/altered.txt"; fail=1; }
else
  echo "$(basename "$replay"): no key to change: $(cat "$work/tool.txt")"; fail=1
fi
exit "$fail"
