#!/usr/bin/env bash
# Configures build/ (or the folder given) as the test command builds and tests it; the run
# command builds its program there too, so a person runs the very binary the tests ran. A folder
# configured otherwise (other options, another compiler or generator) is configured afresh; one
# configured so already is left to the build, which configures again when a CMakeLists changes.
#   scripts/configure.sh [folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir=${1:-$root/build}

# Line tables only: nothing reads more of the debug information, which would double the compile
# time. The libraries' files compile in batches (WREN_BATCH), in less than half the time. The test
# programs' own files compile with clang (WREN_TEST_CLANG): at -O0 they took GCC twice as long;
# what they test, and the program, stay GCC's.
flags="-O2 -g1 -DNDEBUG"
settings=(
  CMAKE_GENERATOR=Ninja
  CMAKE_BUILD_TYPE=RelWithDebInfo
  "CMAKE_C_FLAGS_RELWITHDEBINFO=$flags"
  "CMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags"
  WREN_WERROR=ON
  WREN_BATCH=ON
  WREN_TEST_CLANG=ON
  WREN_SANITIZE=OFF
  WREN_FUZZ=OFF
  WREN_BENCH=ON
)

# The value `name` has in the folder's cache, or nothing.
cached() {
  sed -n "s/^$1:[A-Z]*=//p" "$dir/CMakeCache.txt" 2>/dev/null | head -n 1
}

configured=1
[ -f "$dir/CMakeCache.txt" ] || configured=0
for setting in "${settings[@]}"; do
  [ "$(cached "${setting%%=*}")" = "${setting#*=}" ] || configured=0
done
# The compiler CMake would take now (CXX, else c++): a cache made with another keeps it.
compiler=$(command -v "${CXX:-c++}" || true)
if [ -z "$compiler" ] || [ "$(realpath "$(cached CMAKE_CXX_COMPILER)" 2>/dev/null)" != "$(realpath "$compiler")" ]; then
  configured=0
fi
((configured)) && exit 0

rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
args=()
for setting in "${settings[@]}"; do
  case $setting in
    CMAKE_GENERATOR=*) args+=(-G "${setting#*=}") ;;
    *) args+=("-D$setting") ;;
  esac
done
cmake -S "$root" -B "$dir" "${args[@]}"
