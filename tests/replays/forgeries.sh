#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Forged replays are refused. A record's round made here is proven as it is
# (exit 0, "trust":"proven"), and so is a copy merely sealed again; with any
# one thing of its start or of the outcome it states changed and its check
# made good again (replay_tool set), --verify refuses it (exit 1) with one
# line that names what is wrong. replay_tool set itself refuses unknown
# fields and bad values (exit 2, one line, no file). A replay of format 1
# plays to its outcome, yet its start cannot be proven (exit 3).
# Usage: forgeries.sh PATH/TO/floksi-script PATH/TO/replay_tool
set -u
runner=$1
tool=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/record_here.sh"
cd "$work" || exit 1

real=$(record_here "$runner" "$here") || { echo "no record's replay was made"; exit 1; }

# verify FILE WANT WORDS: --verify exits WANT with one line that holds WORDS,
# on stderr for a refusal, on stdout for a verdict of 0 or 3.
verify() {
  "$runner" --verify "$1" >out.txt 2>err.txt
  code=$?
  [ "$code" = "$2" ] || say "$label: --verify exited $code, wanted $2: $(cat err.txt out.txt)"
  said=err.txt silent=out.txt
  case $2 in 0|3) said=out.txt silent=err.txt ;; esac
  # shellcheck disable=SC2015 # either test failing is the fault
  [ "$(wc -l <"$said")" = 1 ] && [ ! -s "$silent" ] ||
    say "$label: not one line on $said alone: $(cat err.txt out.txt)"
  grep -qF -- "$3" "$said" || say "$label: the reason does not say \"$3\": $(cat "$said")"
}

label=real
verify "$real" 0 "it gives what it states"
"$runner" --verify --json "$real" >verify.json 2>/dev/null
grep -q '"trust":"proven"' verify.json || say "real: --verify --json does not say proven: $(cat verify.json)"
label=resealed
"$tool" set "$real" -o resealed.replay || say "resealed: replay_tool set failed"
cmp -s "$real" resealed.replay || say "resealed: sealing again changed the file"

# FIELD=VALUE ...|what the refusal says. The round: seed 7 given, 40 draws,
# 317 points, 0 rows in 0:08.88, place 1 in the score table, for " Щука".
while IFS='|' read -r fields words; do
  label=$fields
  # shellcheck disable=SC2086
  "$tool" set $fields "$real" -o forged.replay 2>tool.txt || { say "$label: replay_tool: $(cat tool.txt)"; continue; }
  verify forged.replay 1 "$words"
done <<'EOF'
random=305419896|the random generator's state is not the one seed 7 gives after 40 draws
draws=41|the random generator's state is not the one seed 7 gives after 41 draws
draws=4294967296|more than any run draws
seed=8|its seed was given, but not the one its head gives the program
head_seed=8|its seed was given, but not the one its head gives the program
seed_given=0|its seed was given, but not the one its head gives the program
seed_source=clock|its seed came from the clock, but its head says a seed was given
seed_source=clock seed_given=0 seed=8640000|no clock shows 8640000
outcome.score=318|the score: the replay gives 317, its file states 318
outcome.time=887|the time: the replay gives 0:08.88, its file states 0:08.87
outcome.rows=1|the rows: the replay gives 0, its file states 1
outcome.table=1|the table: the replay gives 2, its file states 1
outcome.place=2|the place: the replay gives 1, its file states 2
outcome.name=Щуко|the name: the replay gives " Щука", its file states "Щуко"
outcome.month=13|the date it states is no date
rules=2|made under the game's rules 2
game=1|the round was over before the replay was
EOF

# Refused by the tool itself: exit 2, one line, nothing written.
while read -r fields; do
  label="set $fields"
  # shellcheck disable=SC2086
  "$tool" set $fields "$real" -o refused.replay 2>tool.txt
  code=$?
  [ "$code" = 2 ] || say "$label: exited $code, wanted 2"
  [ "$(wc -l <tool.txt)" = 1 ] || say "$label: not one line on stderr: $(cat tool.txt)"
  [ -e refused.replay ] && say "$label: wrote its file" && rm -f refused.replay
done <<'EOF'
speed=1
draws=-1
draws=forty
random=4294967296
seed_source=moon
outcome.name=名前
outcome.score=2147483648
keys=32:57,
time.21.name=A
time.1.name=Ивановский-Петров
EOF

label=format-1
verify "$here/corpus/speed_rank1_to_20_rows.replay" 3 "its start cannot be proven"
exit "$fail"
