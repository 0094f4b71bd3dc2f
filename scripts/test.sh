#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice (a warnings-as-errors
# build and a sanitizer build), runs each benchmark once briefly so they keep working, and
# finally replays the fuzz corpora and runs every fuzz target deterministically (clang build).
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

build_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DWREN_WERROR=ON "$@"
  rm -f "$dir/ccache-stats.log"
  cmake --build "$dir" -j "$jobs"
  if [ -f "$dir/ccache-stats.log" ]; then
    CCACHE_STATSLOG="$dir/ccache-stats.log" ccache --show-log-stats | grep -E "Hits|Misses" || true
  fi
  phase_done "$dir: configure and build"
  rm -rf "$dir/test-results"
  local status=0
  # ctest's output is kept too: its closing list says why an entry failed (a crash, a timeout).
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" 2>&1 | tee "$dir/ctest-output.log" ||
    status=${PIPESTATUS[0]}
  scripts/test_counts.py "$dir/test-results" "$dir/ctest-output.log"
  ((status == 0)) || exit "$status"
  phase_done "$dir: tests"
}

# Line tables only: nothing here reads more of the debug information, which would double the
# compile time.
build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
# The sanitizer build compiles the libraries' files in batches: the first compiled each alone.
build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DWREN_SANITIZE=ON -DWREN_BENCH=OFF -DWREN_BATCH=ON

# Once through each, to keep them working; WREN_BENCH_BRIEF makes the slow inputs smaller.
# Some open windows, so all run under one virtual X server of their own, one that never resets
# (as the display tests' server: wren_xvfb in tests/CMakeLists.txt says why).
WREN_BENCH_BRIEF=1 NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" bash -c '
  set -euo pipefail
  for bench in $(find build/bench -type f -name "*_bench" -perm -u+x | sort); do
    echo "== $bench"
    "$bench" --benchmark_min_time=0.01
  done'
phase_done "benchmarks"

scripts/fuzz.sh
phase_done "fuzz targets"
