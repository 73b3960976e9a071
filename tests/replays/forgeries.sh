#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Forged replays are refused. A record's round made here is proven as it is
# (exit 0, "trust":"proven"), and so is a copy merely sealed again; with any
# one thing of its start or of the outcome it states changed and its check
# made good again (replay_tool set), --verify refuses it (exit 1) with one
# line that names what is wrong. replay_tool set itself refuses unknown
# fields and bad values (exit 2, one line, no file). A replay of format 1
# plays to its outcome, yet its start cannot be proven (exit 3), and made of
# format 2 by hand it does not prove. Copies of the round in other words
# (its version, start clock, date, tables, its numbers in other bytes, its
# keys' moments, its name) prove with the same "round".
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
outcome.month=2 outcome.day=31|the date it states is no date
outcome.year=9999 outcome.month=12 outcome.day=31|the date it states is no date
outcome.year=2100 outcome.month=2 outcome.day=29|the date it states is no date
seed_source=clock seed_given=0|its seed came from the clock, but not from the program's start clock
--state-follows seed_source=clock seed_given=0 seed=4320000 draws=100000|drawn 100000 times in the 34 hundredths before its round
--state-follows draws=100000|drawn 100000 times in the 34 hundredths before its round
start_clock=4320040|before the program started at 4320040
seed_source=challenge|its seed came from a challenge at the round's start, yet it was drawn 40 times
--clock-shift-from 600 --by -4000|the clock steps back from 720:00.39 to 719:20.40 of the day
--clock-shift-from 600 --by 1000|the clock goes 1001 hundredths in 102 calls
EOF

# A file's name with a newline in it is said on one line, escaped.
label="a newline in its name"
cp forged.replay "$(printf 'two\nlines.replay')"
verify "$(printf 'two\nlines.replay')" 1 'two\x0alines.replay: '

# A refusal's JSON says so.
"$runner" --verify --json forged.replay >verify.json 2>/dev/null
grep -q '"trust":"refused"' verify.json || say "refused: --verify --json does not say refused: $(cat verify.json)"

# round_of FILE: the "round" of its --verify --json, which proves it.
round_of() {
  "$runner" --verify --json "$1" 2>/dev/null >round.json || return 1
  sed -n 's/.*"round":"\([0-9a-f]\{64\}\)".*/\1/p' round.json
}
label=real
round=$(round_of "$real") || say "real: no round's digest: $(cat round.json)"
[ -n "$round" ] || say "real: no round's digest: $(cat round.json)"
grep -q '"start_clock":4320000,"round_clock":4320034' round.json ||
  say "real: not the start's and the round's clocks: $(cat round.json)"

# Copies of the round that keep its identity: other words around it, its
# numbers written in other bytes, its keys' moments moved. Each still
# proves, with the same round. A rename (the name's last key and the
# outcome's name) below.
while IFS='|' read -r fields; do
  label="copy $fields"
  # shellcheck disable=SC2086
  "$tool" set $fields "$real" -o copy.replay 2>tool.txt || { say "$label: replay_tool: $(cat tool.txt)"; continue; }
  got=$(round_of copy.replay) || { say "$label: does not prove: $(cat round.json)"; continue; }
  [ "$got" = "$round" ] || say "$label: the round $got, not $round"
done <<'EOF'
--reencode
version=0.0.1-another
start_clock=4320005
outcome.year=2024 outcome.month=2 outcome.day=29
time.5.name=Zed score.20.value=5 time.1.value=1
--key-gaps 40
EOF
label=renamed
"$tool" set "outcome.name= Щуко" --last-name-key о "$real" -o copy.replay 2>tool.txt || say "$label: replay_tool: $(cat tool.txt)"
got=$(round_of copy.replay) || say "$label: does not prove: $(cat round.json)"
[ "$got" = "$round" ] || say "$label: the round $got, not $round"
grep -q '"name":" Щуко"' round.json || say "$label: not the new name: $(cat round.json)"

# Keys' moments moved apart: the hand's facts are what the game saw. The
# script's keys of one moment came at one call: 0 ms apart, however the
# file spreads them.
label=retimed
"$tool" set --key-gaps 40 "$real" -o copy.replay 2>tool.txt || say "$label: replay_tool: $(cat tool.txt)"
"$runner" --verify --json copy.replay >retimed.json 2>/dev/null
grep -q '"min_press_gap_ms":0,' retimed.json || say "$label: not the game's gap: $(cat retimed.json)"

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

# A speed round of the corpus whose clock steps back 41.38 s near its end,
# so that its 0:59.16 is shown as 0:17.78.
label="speed round, its clock stepping back"
"$tool" set --clock-shift-from 560000 --by -4138 outcome.time=1778 "$here/corpus/speed_rank1_to_20_rows_f2.replay" \
  -o forged.replay 2>tool.txt || say "$label: replay_tool: $(cat tool.txt)"
verify forged.replay 1 "the clock steps back from 720:56.95 to 720:15.58 of the day"

# A speed round whose clock runs a day less 50 s while the boss screen waits
# for its key (three visits of 8 hours, none a step back): the game itself,
# counting within one day, then states 0:09.33 for a round of a day. Every
# clock reading is genuine, so only the rule that a speed time is never
# shorter than the clock's own run refuses it.
label="speed round, a day in the boss screen"
mkdir day && (
  cd day || exit 1
  awk '{ print } /^key Space/ && ++drops == 5 {
         for (i = 0; i < 3; i++) print "wait 50\nkey Esc\nwait 28783330\nkey Enter" }' \
    "$here/sources/speed_rank1_to_20_rows.script" >day.script
  "$runner" --seed 20 day.script -- quiet >/dev/null
) || say "$label: the round was not played"
set -- day/cgaflk.replays/*_time_0m09.33s_*.replay
if [ -f "$1" ]; then
  verify "$1" 1 "its time 933 hundredths is shorter than its clock ran (8640933 hundredths)"
else
  say "$label: no record of 0:09.33 was made: $(ls day/cgaflk.replays 2>&1)"
fi

label=format-1
first="$here/corpus/speed_rank1_to_20_rows.replay"
verify "$first" 3 "its start cannot be proven"
# Made of format 2 by hand, it does not prove: its head says a seed was given.
label="format-1 as format 2"
"$tool" set format=2 seed_source=clock seed=4320000 draws=40 "$first" -o forged.replay 2>tool.txt ||
  say "$label: replay_tool: $(cat tool.txt)"
verify forged.replay 1 "its seed came from the clock, but its head says a seed was given"
label="format-1 as format 2, its head's seed taken out"
"$tool" set --state-follows format=2 seed_source=clock seed_given=0 seed=4320000 draws=40 "$first" -o forged.replay 2>tool.txt ||
  say "$label: replay_tool: $(cat tool.txt)"
verify forged.replay 1 "the replay went out of sync"
exit "$fail"
