#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice (a warnings-as-errors
# build and a sanitizer build), runs each benchmark once briefly so they keep working, and
# beside them replays the fuzz corpora and runs every fuzz target deterministically (clang build).
# Each phase says how long it took; each build how much came from the compiler cache (ccache,
# when installed: CMakeLists.txt sets it up). WREN_TEST_SEED=random gives the tests that draw
# random cases a fresh seed (a soak run); without it they draw from a fixed one.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
phase_started=$SECONDS
phase_done() {
  echo "== $1: $((SECONDS - phase_started)) s (all so far: $((SECONDS - started)) s)"
  phase_started=$SECONDS
}

scripts/deps.sh
# The official MCP client the tool server's tests run, as its lockfile pins it.
(cd tests/mcp/client && npm ci --ignore-scripts --no-audit --no-fund)
phase_done "dependencies"

jobs=$(nproc)

# The tests' own files go to a memory file system where the machine has one: they test what the
# program writes, not how fast the disk flushes it, and waits on the disk's flushes left the
# processors idle. Tests that need a full disk mount file systems of their own.
test_files=
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ]; then
  test_files=$(mktemp -d /dev/shm/wren-tests.XXXXXX)
  # Passable by others, as /tmp is: some tests write as another user into folders of their own.
  chmod 711 "$test_files"
fi

# A build started early, beside another build and tests, at a low priority: it takes what they
# leave idle (a build's last links, tests waiting on windows, pages and the bus), and they keep
# the processor when they want it. In a session of its own, stopped whole if the script ends
# first; the kernel shares the processor between sessions first, so the session itself takes
# the low priority.
early=
trap '[ -n "$early" ] && kill -- "-$early" 2>/dev/null; [ -n "$test_files" ] && rm -rf "$test_files"; true' EXIT
start_early() {
  local log=$1
  shift
  setsid bash -c 'echo 15 >/proc/self/autogroup 2>/dev/null; exec nice -n 15 "$@"' _ "$@" \
    >"$log" 2>&1 &
  early=$!
}
# The early build's end: its failure shows again, in full, when the build is finished below.
finish_early() {
  wait "$early" || true
  early=
}

configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DWREN_WERROR=ON "$@"
  rm -f "$dir/ccache-stats.log"
}

build() {
  local dir=$1 phase=$2
  cmake --build "$dir" -j "$jobs"
  if [ -f "$dir/ccache-stats.log" ]; then
    CCACHE_STATSLOG="$dir/ccache-stats.log" ccache --show-log-stats | grep -E "Hits|Misses" || true
  fi
  phase_done "$dir: $phase"
}

run_tests() {
  local dir=$1
  rm -rf "$dir/test-results"
  local status=0
  # ctest's output is kept too: its closing list says why an entry failed (a crash, a timeout).
  TMPDIR=${test_files:-${TMPDIR:-/tmp}} ctest --test-dir "$dir" --output-on-failure -j "$jobs" 2>&1 |
    tee "$dir/ctest-output.log" || status=${PIPESTATUS[0]}
  scripts/test_counts.py "$dir/test-results" "$dir/ctest-output.log"
  ((status == 0)) || exit "$status"
  phase_done "$dir: tests"
}

# The normal build, configured as the run command's own (scripts/configure.sh says how): the
# program the tests run is the one a person starts.
scripts/configure.sh build
rm -f build/ccache-stats.log
# The sanitizer build, its libraries' files in batches too, by clang: with the sanitizers on it
# compiled the test programs in under half of GCC's time and the libraries in two thirds. It
# starts at once, beside the normal build and then its tests.
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DWREN_SANITIZE=ON -DWREN_BENCH=OFF -DWREN_BATCH=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
start_early build-asan/early-build.log cmake --build build-asan -j "$jobs"
build build "configure and build"
run_tests build
finish_early
build build-asan "the rest of its build"
# The fuzz targets are built, then their corpora replayed and each run deterministically, at the
# low priority beside the sanitizer tests and then the benchmarks, which leave processors idle.
start_early build-asan/fuzz-run.log scripts/fuzz.sh
run_tests build-asan

# Once through each, to keep them working; WREN_BENCH_BRIEF makes the slow inputs smaller.
# Two lanes take them in turn, each under a virtual X server of its own that never resets (as
# the display tests' server: wren_xvfb in tests/CMakeLists.txt says why): one at a time they
# mostly waited on windows and pages and left the processors half idle. Each server picks a
# free display itself and says which (-displayfd), so two never race for one as xvfb-run -a
# would. A lane claims a benchmark by making its folder, so each runs once; a lane stops at the
# first that fails.
bench_lane() {
  local claims=$1 display status=0
  coproc server { exec Xvfb -displayfd 1 -screen 0 1920x1200x24 -noreset -nolisten tcp 2>/dev/null; }
  read -r display <&"${server[0]}"
  for bench in $(find build/bench -type f -name "*_bench" -perm -u+x | sort); do
    mkdir "$claims/${bench//\//_}" 2>/dev/null || continue
    echo "== $bench"
    DISPLAY=:$display WREN_BENCH_BRIEF=1 NO_AT_BRIDGE=1 "$bench" --benchmark_min_time=0.01 ||
      { status=$?; break; }
  done
  kill "$server_PID" 2>/dev/null || true
  return "$status"
}
claims=$(mktemp -d)
bench_lane "$claims" >build/bench-lane-1.log 2>&1 &
lane=$!
bench_status=0
bench_lane "$claims" >build/bench-lane-2.log 2>&1 || bench_status=$?
wait "$lane" || bench_status=$?
rm -rf "$claims"
cat build/bench-lane-1.log build/bench-lane-2.log
((bench_status == 0)) || exit "$bench_status"
phase_done "benchmarks"

fuzz_status=0
wait "$early" || fuzz_status=$?
early=
cat build-asan/fuzz-run.log
((fuzz_status == 0)) || exit "$fuzz_status"
phase_done "fuzz targets (what was left after the benchmarks)"
