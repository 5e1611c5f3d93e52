#!/usr/bin/env bash
# Installs everything the client's build and its tests need on a fresh Debian 12 machine.
# Run as root. Safe to run again: apt skips what is already there.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "setup.sh must run as root (it installs Debian packages)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive

packages=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git
  # clang with its sanitizer and libFuzzer runtimes: the fuzz targets and the ThreadSanitizer build
  clang libclang-rt-14-dev
  # the linter behind scripts/tidy.sh
  clang-tidy
  # compiler cache: rebuilds of unchanged files come from a cache outside the checkout
  ccache
  # libraries
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libzip-dev libfmt-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libsecret-1-dev libx11-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # test rig: display, node service, network namespaces, TLS tooling
  xvfb xauth x11-utils xdotool imagemagick dbus-x11
  nodejs openssl iproute2 procps curl
  # the system trust store (libcurl's default roots; the run command's trust bundle)
  ca-certificates
  # system proxy settings (GNOME schema; gsettings reads them from another process in tests)
  gsettings-desktop-schemas libglib2.0-bin
  # the VLESS server end the stand-in core relays to
  v2ray
  # fonts so the window and page render Chinese text
  fonts-noto-cjk fonts-noto-color-emoji
  # browser the page's UI tests drive (playwright-core comes from npm, see tests/ui)
  chromium
  # the Windows build: mingw-w64 GCC with POSIX threads, its zlib, the tools that fetch and
  # build Debian's source packages of the other libraries, and Wine to run the result
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  dpkg-dev patch perl make wine wine64
  # the desktop package (scripts/package-deb.sh): icons out of the Windows icon group, the
  # desktop entry and AppStream validators, and Debian's package checker
  icoutils desktop-file-utils appstream lintian
)

# npm installs the browser tests' playwright-core. Debian ships it apart from nodejs; a
# Node.js build that brings its own npm (and conflicts with Debian's package) needs nothing.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
