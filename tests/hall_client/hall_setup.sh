# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=sh
# Sourced by the hall client's tests after host_sdl/test_setup.sh: a stand-in
# hall of the test's own on 127.0.0.1 (stand_in_hall.py), gone when the test
# ends, and no proxy of whoever runs the tests between the game and it.
#   start_hall KEEP [ARGS...]  starts it (ARGS as stand_in_hall.py takes them),
#                              keeping what it is sent in KEEP; sets hall_pid,
#                              hall_port, hall_url. --port=$hall_port brings one
#                              back on the port of the one before.
#   stop_hall                  ends it
#   wait_for FILES... [-n N]   waits up to 20 s until the glob has N files (1)
export LSAN_OPTIONS="suppressions=$here/../host_sdl/lsan.supp"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
command -v python3 >/dev/null 2>&1 || { echo "skipped: no python3"; exit 77; }
hall_pid=
trap 'stop_hall; rm -rf "$work"' EXIT

start_hall() {
  keep=$1
  shift
  rm -f "$work/hall-port"
  python3 "$here/stand_in_hall.py" --port-file "$work/hall-port" --keep "$keep" "$@" &
  hall_pid=$!
  for _ in $(seq 200); do [ -s "$work/hall-port" ] && break; sleep 0.05; done
  hall_port=$(cat "$work/hall-port" 2>/dev/null)
  [ -n "$hall_port" ] || { say "the stand-in hall did not start"; exit 1; }
  hall_url=http://127.0.0.1:$hall_port
}

stop_hall() {
  [ -n "$hall_pid" ] || return 0
  kill "$hall_pid" 2>/dev/null
  wait "$hall_pid" 2>/dev/null
  hall_pid=
}

# count_files GLOB: how many files the glob names.
count_files() {
  n=0
  for f in "$@"; do [ -f "$f" ] && n=$((n + 1)); done
  echo "$n"
}
