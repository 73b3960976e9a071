#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The fuzzers: builds them with clang in build/fuzz and runs them.
#
#   fuzz/run.sh build                 configure and build (build/fuzz)
#   fuzz/run.sh smoke TARGET          a short run on the seed corpus (make test)
#   fuzz/run.sh long TARGET [SECONDS] a long run (make fuzz), 300 s unless told;
#                                     what it finds stays in build/fuzz/corpus/TARGET
#   fuzz/run.sh coverage TARGET       the share of the game's lines that the corpus
#                                     (seeds and what long runs found) runs, by llvm-cov
#
# TARGET is records, script, game (the whole program, played by the input) or
# replay (a whole replay file, judged by the verifier). Exit code 77 (a skip
# for ctest) when clang or its fuzzer runtime is missing; 1 on a finding,
# whose input is kept in build/fuzz/artifacts/ (run the fuzzer on that file
# alone to see it again).
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${FLOKSI_FUZZ_BUILD:-$ROOT/build/fuzz}
JOBS=${JOBS:-$(nproc)}
CXX=${FLOKSI_FUZZ_CXX:-clang++}

skip() {
  echo "fuzz: skipped: $*"
  exit 77
}

build() {
  command -v "$CXX" >/dev/null 2>&1 || skip "no $CXX (make test installs clang and libclang-rt-14-dev as root)"
  mkdir -p "$BUILD"
  # The two smoke tests run side by side under ctest; one builds, the other waits.
  exec 9>"$BUILD/.lock"
  command -v flock >/dev/null 2>&1 && flock 9
  if [ ! -f "$BUILD/probe.ok" ]; then
    printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
      >"$BUILD/probe.cpp"
    "$CXX" -fsanitize=fuzzer,address,undefined "$BUILD/probe.cpp" -o "$BUILD/probe" >/dev/null 2>&1 ||
      skip "$CXX cannot link libFuzzer (install libclang-rt-14-dev)"
    touch "$BUILD/probe.ok"
  fi
  if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT/fuzz" -B "$BUILD" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_BUILD_TYPE=None >"$BUILD/configure.log" 2>&1 || {
      cat "$BUILD/configure.log"
      exit 1
    }
  fi
  cmake --build "$BUILD" -j "$JOBS" >"$BUILD/build.log" 2>&1 || {
    cat "$BUILD/build.log"
    exit 1
  }
  exec 9>&-
}

# run TARGET WORK_CORPUS LOG libFuzzer-options...
run() {
  target=$1 work=$2 log=$3
  shift 3
  case $target in
    records) max_len=1024 ;;
    script) max_len=4096 ;;
    game) max_len=4096 ;;
    replay) max_len=16384 ;;  # a replay of the first format has some 10 KB
    *) echo "fuzz: no target $target (records, script, game, replay)"; exit 2 ;;
  esac
  mkdir -p "$work" "$BUILD/artifacts"
  ASAN_OPTIONS=${ASAN_OPTIONS:-handle_abort=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    "$BUILD/fuzz_$target" -max_len=$max_len -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$BUILD/artifacts/$target-" "$@" "$work" "$ROOT/fuzz/corpus/$target" >"$log" 2>&1
  rc=$?
  # The figures: libFuzzer's last status line and its totals.
  grep -E '^#[0-9]+[[:space:]]+DONE|^Done [0-9]+ runs' "$log" | tail -n 2 | sed "s/^/fuzz $target: /"
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "$log" |
    sed "s/^/fuzz $target: /"
  if [ $rc -ne 0 ]; then
    echo "fuzz $target: FINDING (exit $rc); the log's end:"
    tail -n 60 "$log"
    ls "$BUILD/artifacts/" 2>/dev/null | sed "s|^|fuzz $target: kept $BUILD/artifacts/|"
    exit 1
  fi
}

case ${1:-} in
  build)
    build
    ;;
  smoke)
    [ $# -eq 2 ] || { echo "usage: $0 smoke TARGET"; exit 2; }
    build
    work=$(mktemp -d "${TMPDIR:-/tmp}/floksi-fuzz-$2-XXXXXX")
    # A fixed seed: the same runs every time, so a smoke run that fails, fails
    # again. The records target starts the program and draws both tables for
    # every input, so it gets fewer runs for the same few seconds.
    # The game target plays a whole game for every input.
    case $2 in records) runs=10000 ;; game) runs=600 ;; *) runs=20000 ;; esac
    run "$2" "$work" "$BUILD/$2-smoke.log" -runs=$runs -seed=1
    rm -rf "$work"
    ;;
  long)
    [ $# -ge 2 ] || { echo "usage: $0 long TARGET [SECONDS]"; exit 2; }
    build
    run "$2" "$BUILD/corpus/$2" "$BUILD/$2-long.log" -max_total_time="${3:-300}"
    ;;
  coverage)
    [ $# -eq 2 ] || { echo "usage: $0 coverage TARGET"; exit 2; }
    command -v llvm-profdata >/dev/null 2>&1 && command -v llvm-cov >/dev/null 2>&1 ||
      skip "no llvm-profdata or llvm-cov (package llvm)"
    BUILD=${BUILD}-coverage
    if [ ! -f "$BUILD/CMakeCache.txt" ]; then
      mkdir -p "$BUILD"
      cmake -S "$ROOT/fuzz" -B "$BUILD" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_BUILD_TYPE=None \
        -DFLOKSI_FUZZ_COVERAGE=ON >"$BUILD/configure.log" 2>&1 || { cat "$BUILD/configure.log"; exit 1; }
    fi
    cmake --build "$BUILD" -j "$JOBS" --target "fuzz_$2" >"$BUILD/build.log" 2>&1 || { cat "$BUILD/build.log"; exit 1; }
    found=${FLOKSI_FUZZ_BUILD:-$ROOT/build/fuzz}/corpus/$2
    mkdir -p "$found"
    rm -f "$BUILD"/*.profraw
    # Every input of the corpus once, no new ones.
    LLVM_PROFILE_FILE="$BUILD/run-%p.profraw" "$BUILD/fuzz_$2" -runs=0 "$found" "$ROOT/fuzz/corpus/$2" \
      >"$BUILD/$2-coverage.log" 2>&1 || { tail -n 30 "$BUILD/$2-coverage.log"; exit 1; }
    llvm-profdata merge -sparse "$BUILD"/*.profraw -o "$BUILD/$2.profdata"
    # The game's own code: the hosts but the scripted one are not in the build.
    llvm-cov report "$BUILD/fuzz_$2" -instr-profile="$BUILD/$2.profdata" \
      "$ROOT/src/game" "$ROOT/src/replay" "$ROOT/src/sound" "$ROOT/src/texts" "$ROOT/src/platform" "$ROOT/src/hosts" \
      | sed "s|$ROOT/||"
    ;;
  *)
    echo "usage: $0 build | smoke TARGET | long TARGET [SECONDS] | coverage TARGET"
    exit 2
    ;;
esac
