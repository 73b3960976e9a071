#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes a replay of the corpus from each script in sources/ that has none yet:
# the script is played by floksi-script in a fresh directory, and the replay
# its record leaves becomes corpus/NAME_f2.replay (the game writes format 2).
# A replay once in the corpus is never made again: it is there to prove that
# later versions still play it. The format-1 files corpus/NAME.replay, made
# from the same scripts by an older floksi, are left as they are.
#   #! run: ARGS     floksi-script's arguments, SCRIPT for the script
#   #! tables: easy  start with tables anybody beats (times 99:59.99, scores 0)
# Usage: make_corpus.sh PATH/TO/floksi-script
set -eu
runner=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/easy_tables.sh"
for script in "$here"/sources/*.script; do
  name=$(basename "$script" .script)_f2
  [ -e "$here/corpus/$name.replay" ] && continue
  work=$(mktemp -d)
  (
    cd "$work"
    if grep -q '^#! tables: easy' "$script"; then
      easy_tables
    fi
    args=$(sed -n 's/^#! run: //p' "$script" | sed "s|SCRIPT|$script|")
    # shellcheck disable=SC2086
    "$runner" $args >/dev/null
    set -- cgaflk.replays/*.replay
    [ "$#" = 1 ] && [ -f "$1" ] || { echo "$name: no single replay was left" >&2; exit 1; }
    cp "$1" "$here/corpus/$name.replay"
    echo "$name: $(basename "$1")"
  )
  rm -rf "$work"
done
