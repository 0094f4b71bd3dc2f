#!/usr/bin/env bash
# Builds Wrenfolio and starts it on the user's notes, or with --sample on a data folder of its
# own inside the build (build/sample-data), which leaves the user's notes alone.
# Further arguments go to the program: files to open, --new-note, wrenfolio: links.
#   scripts/run.sh [--sample] [arguments]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

sample=0
if [ "${1:-}" = "--sample" ]; then
  sample=1
  shift
fi

"$root/scripts/deps.sh" --run
# The build the test command tests: the program started is the one its tests ran.
"$root/scripts/configure.sh" "$root/build"
cmake --build "$root/build" -j "$(nproc)" --target wrenfolio

if ((sample)); then
  mkdir -p -m 700 "$root/build/sample-data"
  export WREN_DEV_DATA_DIR="$root/build/sample-data"
fi
exec "$root/build/src/wrenfolio" "$@"
