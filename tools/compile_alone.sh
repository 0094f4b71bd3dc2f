#!/usr/bin/env bash
# compile_alone.sh <compiler> <arguments ...>: one library source checked alone, with the
# build's own flags, syntax only, and the object it stands for marked as made, so that the build
# checks the source again only when it or a header it reads changes. Folders outside the project
# are searched as the system's, as they are in the library's own build, where they come from
# imported targets: their headers' warnings are not ours.
set -eu
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
made=
previous=
args=()
for arg in "$@"; do
  [ "$previous" = -o ] && made=$arg
  previous=$arg
  case $arg in
    -I"$root" | -I"$root"/*) ;;
    -I*) arg=-isystem${arg#-I} ;;
  esac
  args+=("$arg")
done
"${args[@]}" -fsyntax-only
touch "$made"
