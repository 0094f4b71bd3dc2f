#!/usr/bin/env bash
# Installs every Debian package that building and testing need. Idempotent: apt runs only
# when something on the list is missing.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config
  # fuzz targets: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # tests and benchmarks (reference implementations measured beside ours; locales: localedef)
  libgtest-dev libgmock-dev libbenchmark-dev rapidjson-dev libgumbo-dev locales
  # independent zip tools: tests check our note files with them, the benchmark times them
  zip unzip
  # tests: a private session bus and test schemas for the desktop-settings tests
  dbus-daemon libglib2.0-bin
  # libraries
  libicu-dev libssl-dev libsqlite3-dev libglib2.0-dev libzip-dev
  # image decoding (with the WebP and HEIF loaders at run time) and PNG encoding
  libgdk-pixbuf-2.0-dev webp-pixbuf-loader heif-gdk-pixbuf libpng-dev zlib1g-dev
  # tests: an outside check of written PNG chunks
  pngcheck
  # drawing: cairo (with its FreeType and PDF backends), pixman, Pango, JPEG encoding
  libcairo2-dev libpango1.0-dev libpixman-1-dev libjpeg-dev
  # tests: outside PDF readers and a variable font with known axes
  poppler-utils fonts-inter-variable
  # reference Markdown parsers for the dialect benchmark
  libmd4c-dev libcmark-dev
  # reference HTML parser for the table editor benchmark
  libxml2-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Number reading and writing is tested under a German locale, whose decimal separator is a
# comma; a fresh system has no such locale, so make it once.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "deps: generating the de_DE.UTF-8 locale"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
