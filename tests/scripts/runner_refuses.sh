#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# floksi-script refuses, with exit code 2 and one line, what it cannot run:
# a directory, a device, a script too large or with a line too long, more
# presses than it will keep, a seed or a clock out of their forms; and it
# shows the bytes of a bad line escaped. What it accepts still runs.
# Usage: runner_refuses.sh PATH/TO/floksi-script
set -u
runner=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail=0
say() { echo "runner refuses: $*"; fail=1; }

printf 'wait 10\n' >ok.script
printf 'bad\001\033[2J\302\233word \320\226\n' >control.script
printf 'wait 1\n%070000d\n' 0 >long-line.script
printf 'key F1 x100001\n' >repeat.script
awk 'BEGIN { for (i = 0; i < 11; i++) print "key F1 x100000" }' >many.script
truncate -s 17M huge.script
mkdir folder

# name | expected exit | a text stderr must hold | arguments
while IFS='|' read -r name want says args; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086
  timeout 60 "$runner" $args </dev/zero >out.txt 2>err.txt
  code=$?
  [ "$code" = "$want" ] || say "$name: exit code $code, wanted $want ($(head -c 300 err.txt))"
  grep -qF -- "$says" err.txt || say "$name: stderr lacks \"$says\": $(head -c 300 err.txt)"
  if [ "$want" = 2 ]; then
    [ "$(wc -l <err.txt)" = 1 ] || say "$name: stderr is not one line: $(head -c 300 err.txt)"
  fi
done <<'CASES'
a directory|2|the script folder is a directory|folder
a device|2|the script /dev/zero is a device|/dev/zero
the null device|2|is a device|/dev/null
a script over 16 MiB|2|is larger than 16 MiB|huge.script
a line too long|2|long-line.script:2: the line is longer than 65536 bytes|long-line.script
endless standard input|2|-:1: the line is longer than 65536 bytes|-
a repeat count too large|2|N from 1 to 100000|repeat.script
too many keys in all|2|many.script:11: the script presses more than 1000000 keys|many.script
a negative seed|2|--seed wants a whole number from 0 to 4294967295|--seed -1 ok.script
a seed that would wrap|2|--seed wants|--seed 4294967296 ok.script
a seed with a tail|2|--seed wants|--seed 12x ok.script
the largest seed|124|the script ran out|--seed 4294967295 ok.script
one digit of hundredths|2|--clock wants HH:MM:SS.hh|--clock 12:00:00.5 ok.script
one digit of hours|2|--clock wants|--clock 1:00:00.00 ok.script
a clock past midnight|2|--clock wants|--clock 24:00:00.00 ok.script
a clock as it should be|124|the script ran out|--clock 23:59:58.50 ok.script
a bad line, escaped|2|unknown command "bad\x01\x1b[2J\xc2\x9bword"|control.script
CASES

# Nothing raw of the bad line reaches the terminal: no control bytes at all.
"$runner" control.script 2>err.txt
if LC_ALL=C grep -q "$(printf '[\001-\011\013-\037\177]')" err.txt; then
  say "a bad line's control bytes reached stderr"
fi

[ "$fail" = 0 ] && echo "runner refuses: all good"
exit "$fail"
