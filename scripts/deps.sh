#!/usr/bin/env bash
# Installs every Debian package that building and testing need. Idempotent: apt runs only
# when something on the list is missing. With --run, only what building and running the
# program need (scripts/run.sh).
set -euo pipefail

mode=${1:-}

# Building (as scripts/test.sh configures it, benchmarks and tests included) and running.
run_packages=(
  # toolchain, and the generator of the string table; clang compiles the test programs' own
  # files in the one build that the tests and the run command share
  g++ clang cmake ninja-build pkg-config python3
  # the linker: several times faster than the default one on the many test programs
  lld
  # the test and benchmark frameworks and the references the benchmarks link
  libgtest-dev libgmock-dev libbenchmark-dev rapidjson-dev libgumbo-dev
  libmd4c-dev libcmark-dev libxml2-dev
  # the input benchmark sends its pointer moves and keys through the X server
  libxtst-dev
  # libraries
  libicu-dev libssl-dev libsqlite3-dev libglib2.0-dev libzip-dev
  # the HTTP client of feedback, crash reports and updates
  libcurl4-openssl-dev
  # image decoding (with the WebP and HEIF loaders at run time) and PNG encoding
  libgdk-pixbuf-2.0-dev webp-pixbuf-loader heif-gdk-pixbuf libpng-dev zlib1g-dev
  # the program icon (SVG) through GdkPixbuf; the feedback chat's symbolic glyphs
  librsvg2-common adwaita-icon-theme
  # drawing: cairo (with its FreeType and PDF backends), pixman, Pango, JPEG encoding
  libcairo2-dev libpango1.0-dev libpixman-1-dev libjpeg-dev
  # the editor's font: fetched with npm, integrity checked, WOFF2 turned into TrueType
  openssl woff2
  # the desktop shell and the clipboard (GTK 3), speech (espeak-ng) and spell checking
  # (Enchant 2 with the US English dictionary)
  libgtk-3-dev libespeak-ng-dev libenchant-2-dev hunspell-en-us
  # the embedded table, chart and formula pages
  libwebkit2gtk-4.1-dev
)

# Testing besides.
test_packages=(
  # fuzz targets and the sanitizer build: clang's libFuzzer and sanitizer runtimes
  libclang-rt-14-dev
  # a compiler cache: a second test run on the machine, from any clone, compiles little
  ccache
  # locales: localedef
  locales
  # independent zip tools: tests check our note files with them, the benchmark times them
  zip unzip
  # the note list benchmark's reference: GNU diff, and GNU time for its peak memory
  diffutils time
  # the start benchmark's peer: a notes app's resident memory after start
  gnote
  # tests: a private session bus and test schemas for the desktop-settings tests
  dbus-daemon libglib2.0-bin
  # tests: an outside check of written PNG chunks
  pngcheck
  # tests: outside PDF readers and a variable font with known axes
  poppler-utils fonts-inter-variable
  # tests: the structural check of exported PDFs
  qpdf
  # outside readers of exported notes (tests) and the export benchmark's reference
  pandoc libxml2-utils
  # outside readers of TextBundles and RTF (tests): info.json, RTF as text, an office suite
  jq unrtf libreoffice-writer-nogui
  # outside readers of exported DOCX and ODT documents (tests)
  python3-docx python3-odf
  # display tests: a virtual X server, xclip as another program, xdotool to find windows and
  # press keys, setxkbmap for a layout with dead keys, a window manager for full screen and
  # maximised windows, and xwininfo and xprop to say what a display held when a window is missing
  xvfb xauth xclip xdotool x11-xkb-utils openbox x11-utils
  # the accessibility walk: the accessibility bus, its Python client and a session bus
  at-spi2-core python3-gi gir1.2-atspi-2.0 gir1.2-gtk-3.0 dbus
  # the screen reader the accessibility walk runs, its speech logged and not played
  orca
  # the opener of a session with only a window manager, which reads the desktop entry itself,
  # and the type finder it uses there
  xdg-utils libfile-mimeinfo-perl
)

packages=("${run_packages[@]}")
[ "$mode" = "--run" ] || packages+=("${test_packages[@]}")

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
if [ "$mode" != "--run" ] && { ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; }; then
  echo "deps: installing nodejs npm"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends nodejs npm
fi

# Number reading and writing is tested under a German locale, whose decimal separator is a
# comma; a fresh system has no such locale, so make it once.
if [ "$mode" != "--run" ] && ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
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

# The script libraries of the table, chart and formula pages, pinned and integrity checked
# (the registry's dist.integrity), into .deps/web, which the build puts beside the program with
# our own page files. Only the listed members are kept; no package script ever runs. Fetched
# again only when the pin list changes.
web_dir="$root/.deps/web"
web_pins=(
  # package@version  integrity  member:name-beside-the-program ...
  "jquery@3.3.1 sha512-Ubldcmxp5np52/ENotGxlLe6aGMvmF4R8S6tZjsP6Knsaxd/xp3Zrh50cG93lR6nPXyUFwzN3ZSOQI0wRJNdGg== dist/jquery.min.js:jquery-3.3.1.min.js"
  "jquery.finger@0.1.6 sha512-P51XLwLZY8e+yBPYFp+R0OHz5NII22Isyk/nC2rcEVb/I49ejNIZ5CuuMX8R8IWLlweKDeP2f0Fs29hWnfTlzA== dist/jquery.finger.js:jquery.finger.js"
  "undo-manager@1.1.1 sha512-2YitjSKYyYVJi4Gs5+uJmcju/tCPTJvSMSQxvXVRNjRzQPMYu0aX7TSevo8OV5dc+GrIzSlYU7fZsvta/T1cCw== lib/undomanager.js:undomanager.js"
  "chart.js@2.9.4 sha512-B07aAzxcrikjAPyV+01j7BmOpxtQETxTSlQ26BEYJ+3iUkbNKaOJ/nDbT6JjyqYxseM0ON12COHYdU2cTIjC7A== dist/Chart.bundle.min.js:chart.bundle.min.js"
  "mathjax@2.7.4 sha512-B6SLtoETmV08kqTepRyz8eqMRGFzllPy2QASKFdFl0g0YB6SNgQVnWae11RaF3/y8ZKLTJNJ7hLbMIqmBEkLzw== MathJax.js:mathjax/ config/TeX-AMS_CHTML.js:mathjax/ extensions:mathjax/ jax/input/TeX:mathjax/ jax/element:mathjax/ jax/output/CommonHTML:mathjax/ fonts/HTML-CSS/TeX/woff:mathjax/"
)
web_versions="$(printf '%s\n' "${web_pins[@]}")"
if [ ! -f "$web_dir/VERSIONS" ] || [ "$(cat "$web_dir/VERSIONS")" != "$web_versions" ]; then
  if ! command -v npm >/dev/null 2>&1; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends nodejs npm
  fi
  web_work="$(mktemp -d)"
  trap 'rm -rf "${work:-}" "$web_work"' EXIT
  mkdir -p "$web_work/out/licenses"
  for pin in "${web_pins[@]}"; do
    read -r package integrity members <<<"$pin"
    name="${package%@*}"
    version="${package##*@}"
    echo "deps: fetching $package"
    pkg="$web_work/$name"
    mkdir -p "$pkg"
    (cd "$pkg" && npm pack --silent --ignore-scripts "$package" >/dev/null)
    tgz="$pkg/$name-$version.tgz"
    if [ "sha512-$(openssl dgst -sha512 -binary "$tgz" | base64 -w0)" != "$integrity" ]; then
      echo "deps: $package failed its integrity check" >&2
      exit 1
    fi
    wanted=()
    for m in $members; do wanted+=("package/${m%%:*}"); done
    tar xzf "$tgz" -C "$pkg" "${wanted[@]}"
    tar xzf "$tgz" -C "$pkg" --wildcards 'package/LICEN[CS]E*'
    for lic in "$pkg"/package/LICEN[CS]E*; do cp "$lic" "$web_work/out/licenses/$name-$(basename "$lic")"; done
    for m in $members; do
      from="${m%%:*}"
      to="${m#*:}"
      if [ "${to%/}" != "$to" ]; then
        # a folder beside the program: the member keeps its path inside it
        mkdir -p "$web_work/out/$to$(dirname "$from")"
        cp -r "$pkg/package/$from" "$web_work/out/$to$(dirname "$from")/"
      else
        cp "$pkg/package/$from" "$web_work/out/$to"
      fi
    done
  done
  # The formula page's accessibility extensions load more scripts than the page needs.
  rm -rf "$web_work/out/mathjax/extensions/a11y"
  printf '%s\n' "${web_pins[@]}" >"$web_work/out/VERSIONS"
  rm -rf "$web_dir"
  mkdir -p "$(dirname "$web_dir")"
  mv "$web_work/out" "$web_dir"
fi
