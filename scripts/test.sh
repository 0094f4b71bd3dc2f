#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice (a warnings-as-errors
# build and a sanitizer build), runs each benchmark once briefly so they keep working, and
# finally replays the fuzz corpora and runs every fuzz target deterministically (clang build).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
# The official MCP client the tool server's tests run, as its lockfile pins it.
(cd tests/mcp/client && npm ci --ignore-scripts --no-audit --no-fund)

jobs=$(nproc)

build_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DWREN_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# Line tables only: nothing here reads more of the debug information, which would double the
# compile time.
build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DWREN_SANITIZE=ON -DWREN_BENCH=OFF

# Once through each, to keep them working; WREN_BENCH_BRIEF makes the slow inputs smaller.
# Some open windows, so all run under one virtual X server of their own.
WREN_BENCH_BRIEF=1 NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1920x1200x24" bash -c '
  set -euo pipefail
  for bench in $(find build/bench -type f -name "*_bench" -perm -u+x | sort); do
    echo "== $bench"
    "$bench" --benchmark_min_time=0.01
  done'

scripts/fuzz.sh
