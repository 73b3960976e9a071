#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# One replay of the corpus, judged by what it is (bytes 8..9 its format,
# byte 10 its kind):
#   a record's round of format 2: --verify proves it (exit 0, "trust":"proven");
#   a record's round of format 1: it plays to its outcome, yet its start
#     cannot be proven (exit 3, "trust":"unproven");
#   either round, with one key changed and its check made good again, is
#     refused (exit 1);
#   a whole run: --verify refuses it, for it proves no record (exit 1), yet
#     --replay plays it to its end (exit 0) and not with one key changed.
# Usage: check.sh PATH/TO/floksi-script PATH/TO/replay_tool REPLAY
set -u
runner=$1
inspect=$2
replay=$3
name=$(basename "$replay")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
say() { echo "$name: $*"; fail=1; }

set -- $(od -An -tu1 -j8 -N3 "$replay")
[ "$#" = 3 ] || { say "too short to be a replay"; exit 1; }
format=$(( $1 + 256 * $2 ))
kind=$3

altered() {  # the altered copy in $work/altered.replay, or 1
  "$inspect" alter-key "$replay" "$work/altered.replay" 2>"$work/tool.txt" && return 0
  say "no key to change: $(cat "$work/tool.txt")"
  return 1
}

case "$kind/$format" in
  1/1) want=3 trust=unproven ;;
  1/2) want=0 trust=proven ;;
  2/1|2/2)
    "$runner" --verify "$replay" >"$work/verify.txt" 2>&1
    code=$?
    [ "$code" = 1 ] || say "--verify of a whole run exited $code, wanted 1: $(cat "$work/verify.txt")"
    timeout 300 "$runner" --replay "$replay" >"$work/replay.txt" 2>&1 ||
      say "no longer plays to its end: $(cat "$work/replay.txt")"
    if altered; then
      timeout 300 "$runner" --replay "$work/altered.replay" >"$work/altered.txt" 2>&1 &&
        say "plays to its end with one key changed"
    fi
    exit "$fail" ;;
  *) say "kind $kind, format $format: no replay the corpus knows"; exit 1 ;;
esac

"$runner" --verify --json "$replay" >"$work/verify.json" 2>"$work/verify.txt"
code=$?
[ "$code" = "$want" ] || say "--verify exited $code, wanted $want: $(cat "$work/verify.txt")"
grep -q "\"trust\":\"$trust\"" "$work/verify.json" ||
  say "--verify --json does not say \"trust\":\"$trust\": $(cat "$work/verify.json")"
if altered; then
  "$runner" --verify "$work/altered.replay" >"$work/altered.txt" 2>&1
  code=$?
  [ "$code" = 1 ] || say "with one key changed: exit $code, wanted 1: $(cat "$work/altered.txt")"
fi
exit "$fail"
