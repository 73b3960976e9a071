#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a command beside a PostgreSQL of its own: a throwaway cluster in a
# temporary folder, listening on a Unix socket in that folder only, gone
# afterwards whatever happens. The command finds it in
# FLOKSI_HALL_TEST_POSTGRES (a postgresql:// URL of its database "postgres").
# Without Debian's postgresql-15 (`make test` installs it, as root): exit
# 77, skipped.
# Usage: with_postgres.sh SOURCE_DIR COMMAND [ARGS...]
# (with_postgres.sh --watch PID DIR is its own watcher: see below)
set -u
bin=/usr/lib/postgresql/15/bin
# initdb refuses to run as root: the cluster is the postgres user's then.
as_owner() { "$@"; }
if [ "$(id -u)" = 0 ]; then
  as_owner() { runuser -u postgres -- "$@"; }
fi
cleanup() {
  as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1
  rm -rf "$dir"
}
if [ "${1:-}" = --watch ]; then
  dir=$3
  case $dir in /tmp/floksi-hall-pg-*) ;; *) exit 2 ;; esac  # only a cluster of ours
  while kill -0 "$2" 2>/dev/null && [ -d "$dir" ]; do sleep 2; done
  [ -d "$dir/data" ] && cleanup
  exit 0
fi
source_dir=$1
shift
if [ ! -x "$bin/initdb" ]; then
  echo "with_postgres: skipped: no PostgreSQL 15 (package postgresql-15)"
  exit 77
fi

dir=$(mktemp -d /tmp/floksi-hall-pg-XXXXXX) || exit 1
[ "$(id -u)" = 0 ] && chown postgres: "$dir"
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

as_owner "$bin/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --no-locale >"$dir/initdb.log" 2>&1 || {
  cat "$dir/initdb.log"
  exit 1
}
# No TCP at all; the socket in the folder itself. fsync off: the cluster is
# thrown away, and a server stopped with -m immediate loses nothing the
# kernel was given.
as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
  -o "-c listen_addresses='' -k $dir -c fsync=off -c max_connections=300" start >/dev/null || {
  cat "$dir/server.log"
  exit 1
}
# A shell killed outright (SIGKILL, or its parent gone) runs no trap: a
# watcher outside its process group removes the cluster once the shell is
# gone, and ends by itself when the shell removed it first.
setsid sh "$0" --watch "$$" "$dir" </dev/null >/dev/null 2>&1 &
export FLOKSI_HALL_TEST_POSTGRES="postgresql://postgres@/postgres?host=$dir"
export FLOKSI_HALL_TEST_POSTGRES_DIR="$dir"
# Bounded here, so that the cluster is removed even when the command hangs.
timeout -k 10 270 "$@"
