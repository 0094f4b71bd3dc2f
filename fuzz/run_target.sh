#!/usr/bin/env bash
# Runs one fuzz target for the test suite.
#   run_target.sh replay <fuzzer> <corpus> <timeout>
#     every file of the corpus once, whole (inputs longer than -max_len included)
#   run_target.sh run <fuzzer> <corpus> <timeout> <max_len> <runs> <work>
#     a deterministic run from the corpus (fixed seed, no corpus reloads, fixed addresses); new inputs go to <work>/new, never into the corpus,
#     and a failing input is written to <work>/ as crash-*, leak-*, timeout-* or oom-*
set -euo pipefail
mode=$1 fuzzer=$2 corpus=$3 timeout=$4

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

case $mode in
  replay)
    shopt -s nullglob
    files=("$corpus"/*)
    if ((${#files[@]} == 0)); then
      echo "no inputs in $corpus" >&2
      exit 1
    fi
    exec "$fuzzer" -timeout="$timeout" "${files[@]}"
    ;;
  run)
    max_len=$5 runs=$6 work=$7
    # A fresh folder each time: inputs left by an earlier run would change this one.
    rm -rf "$work"
    mkdir -p "$work/new"
    # Pointer values reach the mutator through traced comparisons, so the same seed gives the
    # same run only with address randomisation off.
    fixed_addresses=()
    if setarch "$(uname -m)" -R true 2>/dev/null; then
      fixed_addresses=(setarch "$(uname -m)" -R)
    fi
    "${fixed_addresses[@]}" "$fuzzer" -seed=1 -runs="$runs" -max_len="$max_len" -timeout="$timeout" \
      -reload=0 -print_final_stats=1 -artifact_prefix="$work/" "$work/new" "$corpus" && status=0 || status=$?
    if ((status != 0)); then
      echo "failing input kept in $work/ (add it to $corpus once fixed)" >&2
    fi
    exit "$status"
    ;;
  *)
    echo "usage: $0 replay|run ..." >&2
    exit 2
    ;;
esac
