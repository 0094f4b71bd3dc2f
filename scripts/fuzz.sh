#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer in build-fuzz/ (only the libraries they
# link), then:
#   scripts/fuzz.sh                    replays every committed input and runs each target
#                                      deterministically, as the test command does
#   scripts/fuzz.sh --build-only       only builds them
#   scripts/fuzz.sh <target> [seconds] fuzzes one target for longer (default 600 s) with a
#                                      random seed, on every core; failing inputs and new
#                                      corpus entries land in build-fuzz/fuzz/long/<target>/
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DWREN_FUZZ=ON -DWREN_BATCH=ON -DCMAKE_BUILD_TYPE=
start=$SECONDS
rm -f build-fuzz/ccache-stats.log
cmake --build build-fuzz -j "$jobs"
if [ -f build-fuzz/ccache-stats.log ]; then
  CCACHE_STATSLOG=build-fuzz/ccache-stats.log ccache --show-log-stats | grep -E "Hits|Misses" || true
fi
echo "fuzz: the build took $((SECONDS - start)) s"
[ "${1:-}" = --build-only ] && exit 0

if (($# == 0)); then
  start=$SECONDS
  ctest --test-dir build-fuzz --output-on-failure -j "$jobs"
  echo "fuzz: replays and deterministic runs took $((SECONDS - start)) s"
  exit 0
fi

target=$1
seconds=${2:-600}
max_len=$(awk -v t="$target" '$1 == t { print $2 }' build-fuzz/fuzz/targets.txt)
if [ -z "$max_len" ]; then
  echo "unknown fuzz target: $target (see build-fuzz/fuzz/targets.txt)" >&2
  exit 2
fi
long=build-fuzz/fuzz/long/$target
mkdir -p "$long/new"
echo "fuzz: $target for $seconds s; commit what it finds to fuzz/corpus/$target/ once fixed"
exec "build-fuzz/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=25 \
  -fork="$jobs" -artifact_prefix="$long/" "$long/new" "fuzz/corpus/$target"
