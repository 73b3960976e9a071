# SPDX-License-Identifier: GPL-2.0-or-later
# Sourced first by the tests of the real program, with the program as $1 and
# the test's name for its messages in test_name:
#   floksi  the program, as an absolute path (abs makes others so)
#   here    this folder
#   work    a fresh folder, the current one, gone when the test ends
#   say     reports a fault; the test fails at its end (fail is 1)
# The test has a home of its own in $work: HOME and the XDG folders, where
# the program keeps its window and reads its settings, and where the system's
# libraries keep what they keep. So nothing lands in the home of whoever runs
# the tests, and nothing kept there changes what a test sees; neither do the
# game's settings in the environment. No message box waits for a click.
set -u
abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
floksi=$(abs "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail=0
say() { echo "$test_name: $*"; fail=1; }

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
  XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME"
unset $(env | sed -n 's/^\(FLOKSI_[A-Z0-9_]*\)=.*/\1/p')
export FLOKSI_MESSAGE_BOX=0 LSAN_OPTIONS="suppressions=$here/lsan.supp"
