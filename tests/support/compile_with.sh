#!/usr/bin/env bash
# compile_with.sh <compiler> [launcher ...] -- <the build's compiler> <arguments ...>
# Runs one compile of the build with <compiler> (clang++) in place of the build's own, through
# the launcher (the compiler cache) when one is given. The build writes GCC's precompiled-header
# flags, which clang reads as well; but clang would load the header it is remaking, so that is
# removed first, and it leaves out the file's time so that the cache can reuse what uses it.
# The header itself is never taken from the cache: clang's names the folder it was made in and
# reads from there, so one made by a clone since removed breaks every file that uses it.
set -eu
compiler=$1
shift
launcher=()
while [ "$1" != -- ]; do
  launcher+=("$1")
  shift
done
shift 2
made=
header=0
previous=
for arg in "$@"; do
  case $previous in
    -x) [ "$arg" = c++-header ] && header=1 ;;
    -o) made=$arg ;;
  esac
  previous=$arg
done
if ((header)) && [ -n "$made" ]; then
  rm -f "$made"
  launcher=()
fi
# The build's options for GCC's own warnings mean nothing to clang.
exec "${launcher[@]}" "$compiler" -Wno-unknown-warning-option -Xclang -fno-pch-timestamp "$@"
