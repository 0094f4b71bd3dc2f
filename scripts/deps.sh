#!/usr/bin/env bash
# Installs every Debian package that building and testing need. Idempotent: apt runs only
# when something on the list is missing.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config
  # the linker: several times faster than the default one on the many test programs
  lld
  # fuzz targets: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # tests and benchmarks (reference implementations measured beside ours; locales: localedef)
  libgtest-dev libgmock-dev libbenchmark-dev rapidjson-dev libgumbo-dev locales
  # independent zip tools: tests check our note files with them, the benchmark times them
  zip unzip
  # the note list benchmark's reference: GNU diff, and GNU time for its peak memory
  diffutils time
  # tests: a private session bus and test schemas for the desktop-settings tests
  dbus-daemon libglib2.0-bin
  # libraries
  libicu-dev libssl-dev libsqlite3-dev libglib2.0-dev libzip-dev
  # the HTTP client of feedback, crash reports and updates
  libcurl4-openssl-dev
  # image decoding (with the WebP and HEIF loaders at run time) and PNG encoding
  libgdk-pixbuf-2.0-dev webp-pixbuf-loader heif-gdk-pixbuf libpng-dev zlib1g-dev
  # tests: an outside check of written PNG chunks
  pngcheck
  # drawing: cairo (with its FreeType and PDF backends), pixman, Pango, JPEG encoding
  libcairo2-dev libpango1.0-dev libpixman-1-dev libjpeg-dev
  # tests: outside PDF readers and a variable font with known axes
  poppler-utils fonts-inter-variable
  # tests: the structural check of exported PDFs
  qpdf
  # reference Markdown parsers for the dialect benchmark
  libmd4c-dev libcmark-dev
  # reference HTML parser for the table editor benchmark
  libxml2-dev
  # outside readers of exported notes (tests) and the export benchmark's reference
  pandoc libxml2-utils
  # outside readers of TextBundles and RTF (tests): info.json, RTF as text, an office suite
  jq unrtf libreoffice-writer-nogui
  # outside readers of exported DOCX and ODT documents (tests)
  python3-docx python3-odf
  # the editor's font: fetched with npm, integrity checked, WOFF2 turned into TrueType
  openssl woff2
  # the clipboard (GTK 3), its display tests (a virtual X server, xclip as another program),
  # speech (espeak-ng) and spell checking (Enchant 2 with the US English dictionary)
  libgtk-3-dev xvfb xauth xclip libespeak-ng-dev libenchant-2-dev hunspell-en-us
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

# The tool server's tests run the official MCP client on Node.js. Asked for only when a command
# is missing, never by package name: a Node.js from outside Debian carries its own npm, which
# Debian's npm package conflicts with.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "deps: installing nodejs npm"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends nodejs npm
fi

# Number reading and writing is tested under a German locale, whose decimal separator is a
# comma; a fresh system has no such locale, so make it once.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "deps: generating the de_DE.UTF-8 locale"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# The editor's Nunito Sans, pinned and integrity checked, decompressed to TrueType (Pango
# ignores WOFF2) into .deps/fonts, which the build puts beside the program: the build itself
# needs no network. Fetched once.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fonts_dir="$root/.deps/fonts"
nunito_version=5.3.0
nunito_integrity="Vk1PSfckNDwgw2yGcsvJP3o/0zEW8Rp6KzbD8Ql/6iRHQshnhhAjt+cSIfAUyp5vQuSlleGHFW2LfYaaex0diw=="
if [ ! -f "$fonts_dir/NunitoSans.ttf" ] || [ ! -f "$fonts_dir/NunitoSans-Italic.ttf" ]; then
  echo "deps: fetching Nunito Sans $nunito_version"
  if ! command -v npm >/dev/null 2>&1; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends nodejs npm
  fi
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && npm pack --silent "@fontsource-variable/nunito-sans@$nunito_version" >/dev/null)
  tgz="$work/fontsource-variable-nunito-sans-$nunito_version.tgz"
  if [ "$(openssl dgst -sha512 -binary "$tgz" | base64 -w0)" != "$nunito_integrity" ]; then
    echo "deps: Nunito Sans package failed its integrity check" >&2
    exit 1
  fi
  tar xzf "$tgz" -C "$work" package/files
  mkdir -p "$work/out"
  for subset in latin latin-ext cyrillic cyrillic-ext vietnamese; do
    for style in normal italic; do
      woff="$work/package/files/nunito-sans-$subset-wght-$style.woff2"
      woff2_decompress "$woff" >/dev/null
      name="NunitoSans"
      [ "$subset" = latin ] || name="$name-$subset"
      [ "$style" = normal ] || name="$name-Italic"
      mv "${woff%.woff2}.ttf" "$work/out/$name.ttf"
    done
  done
  mkdir -p "$fonts_dir"
  mv "$work/out/"*.ttf "$fonts_dir/"
fi
