# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=sh
# Sourced by the replay tests. It makes their work folder ($work, gone at
# the end) and say(), which prints a line and fails the test.
# record_here RUNNER HERE makes a record's round
# in the current directory, headless, and prints the path of the replay it
# left (format 2: HERE/sources/score_rank5_debut3_hint_boss.script, seed 7).
# The tables it starts with are easy (times 99:59.99, scores 0), so that the
# round sets a record.
. "$here/easy_tables.sh"
record_here() {
  easy_tables
  "$1" --seed 7 "$2/sources/score_rank5_debut3_hint_boss.script" -- quiet >/dev/null ||
    return 1
  set -- cgaflk.replays/*.replay
  [ "$#" = 1 ] && [ -f "$1" ] || return 1
  echo "$PWD/$1"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
say() { echo "$*"; fail=1; }
