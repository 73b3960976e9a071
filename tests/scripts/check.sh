#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs one end-to-end script through floksi-script and checks what its
# "#!" lines ask for:
#   #! run: ARGS      arguments of floksi-script; SCRIPT stands for the script
#                     (default: SCRIPT -- quiet, i.e. with a parameter, no title)
#   #! stdin          feed the script on standard input (SCRIPT becomes -)
#   #! exit: N        the exit code (default 0)
#   #! stdout: TEXT   standard output, all of it, lines joined by " | ";
#                     "(nothing)" for none
#   #! stderr-has: T  standard error holds T
#   #! shot-has: NAME TEXT   the text shot NAME.txt holds the line TEXT
#   #! same: A B      the files A and B of the run are the same
#   #! differ: A B    the files A and B of the run differ
#   #! speaker-has: T      a line of the speaker log ("T on HZ" / "T off") ends in T
#                          ("on 85" is not "on 850")
#   #! speaker-lacks: T    no line of the speaker log ends in T
#   #! speaker-lines: N    the speaker log has N lines
# The run happens in a fresh directory, which is the game's current directory.
set -u
runner=$1
script=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

directive() { sed -n "s/^#! $1:\{0,1\} \{0,1\}//p" "$script"; }

args=$(directive run)
[ -n "$args" ] || args="SCRIPT -- quiet"
args="--speaker-log speaker.log $args"
if grep -q '^#! stdin' "$script"; then
  args=$(echo "$args" | sed 's/SCRIPT/-/')
  # shellcheck disable=SC2086
  "$runner" $args <"$script" >stdout.txt 2>stderr.txt
else
  args=$(echo "$args" | sed "s|SCRIPT|$script|")
  # shellcheck disable=SC2086
  "$runner" $args >stdout.txt 2>stderr.txt
fi
code=$?
fail=0
say() { echo "$(basename "$script"): $*"; fail=1; }

want_exit=$(directive exit)
[ -n "$want_exit" ] || want_exit=0
[ "$code" = "$want_exit" ] || say "exit code $code, wanted $want_exit"

want_out=$(directive stdout)
if [ -n "$want_out" ]; then
  got=$(awk 'NR>1{printf " | "}{printf "%s",$0}' stdout.txt)
  [ -n "$got" ] || got="(nothing)"
  [ "$got" = "$want_out" ] || say "stdout was \"$got\", wanted \"$want_out\""
fi

directive stderr-has | while IFS= read -r t; do
  grep -qF -- "$t" stderr.txt || { echo "$(basename "$script"): stderr lacks \"$t\""; exit 1; }
done || fail=1

directive shot-has | while IFS= read -r line; do
  name=${line%% *}
  text=${line#* }
  grep -qxF -- "$text" "$name.txt" 2>/dev/null || { echo "$(basename "$script"): $name.txt lacks the line \"$text\""; exit 1; }
done || fail=1

directive same | while IFS= read -r line; do
  cmp -s "${line%% *}" "${line#* }" || { echo "$(basename "$script"): ${line%% *} and ${line#* } differ"; exit 1; }
done || fail=1

directive differ | while IFS= read -r line; do
  cmp -s "${line%% *}" "${line#* }" && { echo "$(basename "$script"): ${line%% *} and ${line#* } are the same"; exit 1; }
  exit 0
done || fail=1

# A line of the speaker log that ends in the words T.
log_has() {
  awk -v t="$1" '{ n = length($0) - length(t)
                   if (n >= 0 && substr($0, n + 1) == t && (n == 0 || substr($0, n, 1) == " ")) f = 1 }
                 END { exit !f }' speaker.log
}

directive speaker-has | while IFS= read -r t; do
  log_has "$t" || { echo "$(basename "$script"): the speaker log lacks \"$t\""; exit 1; }
done || fail=1

directive speaker-lacks | while IFS= read -r t; do
  log_has "$t" && { echo "$(basename "$script"): the speaker log has \"$t\""; exit 1; }
  exit 0
done || fail=1

want_lines=$(directive speaker-lines)
if [ -n "$want_lines" ]; then
  got_lines=$(wc -l <speaker.log)
  [ "$got_lines" = "$want_lines" ] || say "the speaker log has $got_lines lines, wanted $want_lines"
fi

if [ "$fail" != 0 ]; then
  echo "--- stdout"; cat stdout.txt; echo "--- stderr"; cat stderr.txt
fi
exit $fail
