# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=sh
# Sourced by the tests and scripts that set a record: easy_tables writes a
# cgaflk.hit in the current directory that any finished round beats (times
# 99:59.99, scores 0), so that the round ends in a record and keeps a replay.
easy_tables() {
  # Each row: the name's length (1), the name, 13 bytes of nothing, the value
  # (little-endian 599999, then 0); printf's format holds only escapes of bytes.
  zeros='\000\000\000\000\000\000\000\000\000\000\000\000\000'
  i=0
  while [ "$i" -lt 20 ]; do
    # shellcheck disable=SC2059
    printf "\\001A$zeros\\277\\047\\011\\000\\001B$zeros\\000\\000\\000\\000"
    i=$((i + 1))
  done >cgaflk.hit
}
