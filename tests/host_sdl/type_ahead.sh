#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Spaces pressed to drop pieces as fast as they come, every 30, 150 or 250 ms,
# go on a moment after the well is full; in the window those the round left
# unread never become the record's name. The trace tells when the name's
# field showed (its "screen name" line, with how many keys of the round it
# kept out): the Spaces pressed after it are the name's, those before it are
# the round's. The record's replay, which holds the keys the game was
# handed, is proven by the runner with the name so typed.
# Usage: type_ahead.sh PATH/TO/floksi PATH/TO/floksi-script
test_name="type-ahead"
. "$(dirname "$0")/test_setup.sh"
runner=$(abs "$2")
. "$here/own_display.sh"
. "$here/../replays/easy_tables.sh"

for pace in 0.03 0.15 0.25; do
  rm -rf cgaflk.replays trace.txt
  easy_tables
  # The sound on (F9), so that the fanfare takes its time before the name.
  FLOKSI_TRACE=trace.txt "$floksi" --scale=2 quiet >out.txt 2>err.txt &
  pid=$!
  window=$(floksi_window)
  sleep 1.5
  xdotool windowfocus --sync "$window"
  for _ in $(seq 11); do xdotool key Down; sleep 0.05; done
  xdotool key F9 F2
  # One xdotool for all the Spaces, fed as they are due: a process a key
  # would not keep a 30 ms pace on a busy machine.
  PACE=$pace python3 - <<'PY' || say "Space every ${pace} s: no name's field after a minute of Spaces"
import os, subprocess, sys, time
pace = float(os.environ['PACE'])
keys = subprocess.Popen(['xdotool', '-'], stdin=subprocess.PIPE, text=True)
until = time.monotonic() + 60
shown = False
while not shown and time.monotonic() < until:
    keys.stdin.write('key space\n')
    keys.stdin.flush()
    time.sleep(pace)
    with open('trace.txt', encoding='utf-8', errors='replace') as t:
        shown = any(' screen name' in l for l in t)
keys.stdin.close()
keys.wait()
sys.exit(0 if shown else 1)
PY
  # The name, with no Backspace: what the field holds is what came to it.
  floksi_name_and_leave tester "$pid" 0 || say "Space every ${pace} s: the game did not end"
  wait "$pid"
  code=$?
  [ "$code" = 0 ] || say "Space every ${pace} s: the game ended with $code (stderr: $(head -c 500 err.txt))"

  set -- cgaflk.replays/*.replay
  if [ "$#" != 1 ] || [ ! -f "$1" ]; then
    say "Space every ${pace} s: wanted one replay, found: $(ls cgaflk.replays 2>&1)"
    continue
  fi
  "$runner" --verify --json "$1" >verify.json 2>verify.txt ||
    say "Space every ${pace} s: --verify refused the record's replay: $(cat verify.txt)"
  python3 - <<'PY' || say "Space every ${pace} s: $(cat check.txt)"
import json, re, sys
lines = [l.split(' ', 1)[1].strip() for l in open('trace.txt', encoding='utf-8', errors='replace')]
shown = next((i for i, l in enumerate(lines) if l.startswith('screen name')), len(lines))
kept = re.search(r'(\d+) keys of the round kept out', lines[shown]) if shown < len(lines) else None
# The name's keys: from the field's showing to its Enter.
typed = 0
for l in lines[shown + 1:]:
    if l == 'bios 32 57':
        typed += 1
    if l.startswith('bios 13 '):
        break
want = (' ' * typed + 'tester')[:9]
v = json.load(open('verify.json'))
problems = []
if v.get('name') != want:
    problems.append(f"the name is {v.get('name')!r}, wanted {want!r}")
if not kept or int(kept.group(1)) < 1:
    problems.append('no key of the round was kept out: nothing was typed ahead')
if problems:
    open('check.txt', 'w').write('; '.join(problems))
    sys.exit(1)
PY
done

exit "$fail"
