#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Files a stranger could hand the verifier: each must end with its exit code
# and one line on stderr that says why, stop by itself, and write no file
# (it runs in an empty directory, TMPDIR and HOME empty directories too,
# which must stay empty). Besides things that are no replay, the crafted
# ones keep the head of a record's round made here and carry a log of their
# own, their check made good again (hostile_files.py): only the log's rules
# and the verifier's budget of work can refuse them. Each case's CPU seconds
# are printed, for whoever watches what a file may cost (a benchmark is the
# place for a limit on them; here a case only has to end).
# Usage: hostile.sh PATH/TO/floksi-script PATH/TO/python3
set -u
runner=$1
python=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/record_here.sh"
mkdir "$work/make" "$work/files" "$work/run" "$work/tmp" "$work/home"

real=$(cd "$work/make" && record_here "$runner" "$here") || { echo "no record's replay was made"; exit 1; }
"$python" "$here/hostile_files.py" "$runner" "$real" "$work/files" || { echo "hostile_files.py failed"; exit 1; }
files=$work/files
mkfifo "$files/fifo"
mkdir "$files/directory"
truncate -s $((4 << 20)) "$files/at_the_limit"          # 4 MiB of nothing: read, and no replay
truncate -s $(((4 << 20) + 1)) "$files/over_the_limit"  # refused before a byte is read

# The CPU seconds of the shell's children between two `times` written to
# files (its second line: user, then system; a subshell would count its own).
cpu_between() {
  awk 'FNR == 2 {
    for (i = 1; i <= 2; i++) { split($i, t, "m"); n[FILENAME] += t[1] * 60 + t[2] }
  } END { printf "%.3f", n[ARGV[2]] - n[ARGV[1]] }' "$1" "$2"
}

# name|file|exit|what its one line says
while IFS='|' read -r name file want words; do
  case $file in /*) ;; *) file=$files/$file ;; esac
  times >"$work/before.txt"
  (cd "$work/run" && exec env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CACHE_HOME \
     TMPDIR="$work/tmp" HOME="$work/home" timeout 120 "$runner" --verify "$file") \
    >"$work/out.txt" 2>"$work/err.txt"
  code=$?
  times >"$work/after.txt"
  seconds=$(cpu_between "$work/before.txt" "$work/after.txt")
  echo "$name: exit $code, $seconds s of CPU: $(head -c 300 "$work/err.txt")"
  [ "$code" = 124 ] && say "$name: did not end within 20 s"
  [ "$code" = "$want" ] || say "$name: exited $code, wanted $want"
  # shellcheck disable=SC2015 # either test failing is the fault
  [ "$(wc -l <"$work/err.txt")" = 1 ] && [ ! -s "$work/out.txt" ] ||
    say "$name: not one line on stderr alone: $(cat "$work/out.txt" "$work/err.txt" | head -c 600)"
  grep -qF -- "$words" "$work/err.txt" || say "$name: the line does not say \"$words\""
  for dir in run tmp home; do
    [ -z "$(ls -A "$work/$dir")" ] || { say "$name: wrote into $dir: $(ls -A "$work/$dir")"; rm -rf "${work:?}/$dir"/* "$work/$dir"/.[!.]*; }
  done
done <<EOF
fifo|fifo|2|it is not a regular file
directory|directory|2|it is a directory
/dev/zero|/dev/zero|2|it is not a regular file
4 MiB of zeros|at_the_limit|2|it is not a replay of floksi
one byte over 4 MiB|over_the_limit|2|more than a replay may have
its log twice over|doubled_log.replay|1|bytes follow the log's last record
a whole run|$here/corpus/window_whole_run_with_mouse.replay|1|it is a whole run
a hundredth every 4096 calls, 32 a byte|slow_clock.replay|1|the replay's log has no check where one is due
a clock that stands still, its checks right|still_clock.replay|1|the replay makes more calls than a round makes in the 0:00.00 its clock shows
a leap of 25 minutes in one call|clock_leaps_far.replay|1|the clock goes 150000 hundredths in 1 calls
a leap as far as a call allows, then still|clock_leaps_then_stands.replay|1|the replay makes more calls than a round makes in the 0:01.02 its clock shows
Esc and Enter, over and over, after the leap|boss_screen_flood.replay|1|the replay makes more calls than a round makes in the 0:01.02 its clock shows
keys by the thousand, the clock still|idle_keys.replay|1|the replay makes more calls than a round makes in the 0:00.00 its clock shows
a key 5000 calls on|stretched_key.replay|1|a record further from the one before than any check allows
a clock reading 4097 calls on|stretched_clock.replay|1|a record further from the one before than any check allows
its checks taken out|no_checks.replay|1|the replay's log has no check where one is due
EOF
exit "$fail"
