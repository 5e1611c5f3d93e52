#!/bin/bash
# Cross-builds the Windows client's libraries from Debian's own source packages into
# a prefix inside the build folder: OpenSSL 3, nghttp2, curl, libzip and GoogleTest,
# all static. The JSON and formatting libraries are header-only and come from the
# host's -dev packages.
#
# Each library has a stamp of its own (<prefix>/.stamp-<library>) naming what it was built
# from: its recipe below, the helpers the recipe uses, the toolchain, the Debian version of
# its source, its patches under scripts/windows-deps-patches/<library>/, and the stamps of
# the libraries it is built against. A later run rebuilds only the libraries whose stamp
# differs, so a change to curl's patches rebuilds curl alone and OpenSSL stays.
#
#   scripts/windows-deps.sh <deps-folder>      (the prefix is <deps-folder>/prefix)
#   scripts/windows-deps.sh <deps-folder> --adopt <library>...
#       One-time move from the older whole-prefix stamp (<prefix>/.stamp): writes the named
#       libraries' stamps without building them, provided that stamp names today's toolchain
#       and package versions. Only for libraries whose recipe has not changed since.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="$(mkdir -p "$1" && cd "$1" && pwd)"
shift
prefix="$deps/prefix"
src="$deps/src"
patches="$root/scripts/windows-deps-patches"
toolchain="$root/cmake/mingw-w64.cmake"
triple=x86_64-w64-mingw32
mingw_zlib="/usr/$triple/lib/libz.a"
jobs="$(nproc)"

libraries=(openssl nghttp2 curl libzip googletest)
# The binary package whose version names the source each library is built from: the sources
# are Debian's for this suite, so a security update of any of them rebuilds that library.
declare -A version_package=(
  [openssl]=libssl-dev [nghttp2]=libnghttp2-dev [curl]=libcurl4-openssl-dev
  [libzip]=libzip-dev [googletest]=googletest
)
# Libraries compiled against another's headers are rebuilt when that one is.
declare -A built_against=([curl]="openssl nghttp2")

fetch() {  # package -> prints the unpacked source folder
  local package="$1" dir="$src/$1"
  rm -rf "$dir"
  mkdir -p "$dir"
  # One package per call: apt-get source stops at the first package that fails.
  # Downloads land in a folder _apt may write, so apt fetches them in its sandbox.
  chown _apt "$dir" 2>/dev/null || true
  if ! (cd "$dir" && apt-get source -qq "$package" >/dev/null 2>&1); then
    # Debian's patch series sometimes names a file the tarball lacks; the upstream
    # tarball alone is enough for a library build.
    rm -rf "${dir:?}"/*
    (cd "$dir" && apt-get source -qq --tar-only "$package" >/dev/null 2>&1)
    for archive in "$dir"/*.orig.tar.*; do
      case "$archive" in *.asc) ;; *) tar -xf "$archive" -C "$dir" ;; esac
    done
  fi
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1
}

apply_patches() {  # library source-folder
  local patch
  [ -d "$patches/$1" ] || return 0
  for patch in "$patches/$1"/*.patch; do
    [ -e "$patch" ] || continue
    logged "$1" patch -d "$2" -p1 --forward --batch -i "$patch"
  done
}

logged() {  # name command... : the command's output goes to <name>.log, shown only on failure
  local name="$1"
  shift
  if ! "$@" >>"$deps/$name.log" 2>&1; then
    echo "windows-deps: $name failed; the end of $deps/$name.log:" >&2
    tail -n 40 "$deps/$name.log" >&2
    exit 1
  fi
}

cmake_build() {  # source-folder name extra-cmake-args...
  local source="$1" name="$2"
  shift 2
  logged "$name" cmake -S "$source" -B "$deps/build-$name" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKV_WIN_DEPS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF "$@"
  logged "$name" cmake --build "$deps/build-$name" -j "$jobs"
  logged "$name" cmake --install "$deps/build-$name"
}

# A rebuilt library first takes its older files out of the prefix, so nothing of the old
# version is left for the client to pick up. Only files inside this prefix: a deps folder
# copied from another keeps that one's paths in its install manifests.
uninstall() {  # library
  local file
  if [ "$1" = openssl ]; then
    rm -rf "$prefix/include/openssl" "$prefix/lib/libssl.a" "$prefix/lib/libcrypto.a" \
      "$prefix/lib/pkgconfig/libssl.pc" "$prefix/lib/pkgconfig/libcrypto.pc" "$prefix/lib/pkgconfig/openssl.pc"
  elif [ -f "$deps/build-$1/install_manifest.txt" ]; then
    while IFS= read -r file; do
      case "$file" in "$prefix"/*) rm -f "$file" ;; esac
    done <"$deps/build-$1/install_manifest.txt"
  fi
  rm -rf "$deps/build-$1"
  rm -f "$deps/$1.log"
}

build_openssl() {
  local source="$1"
  logged openssl bash -c 'cd "$1" && shift && "$@"' openssl "$source" ./Configure mingw64 \
    --cross-compile-prefix="$triple-" --prefix="$prefix" --libdir=lib no-shared no-tests no-module no-engine no-dso -static
  logged openssl make -C "$source" -j "$jobs" build_libs
  logged openssl make -C "$source" install_dev
}

build_nghttp2() {
  cmake_build "$1" nghttp2 -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
    -DHAVE_CLOCK_GETTIME=OFF -DENABLE_DOC=OFF
}

build_curl() {
  cmake_build "$1" curl -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
    -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$prefix/include" -DNGHTTP2_LIBRARY="$prefix/lib/libnghttp2.a" \
    -DCMAKE_C_FLAGS="-DNGHTTP2_STATICLIB" -DZLIB_LIBRARY="$mingw_zlib" -DZLIB_INCLUDE_DIR="/usr/$triple/include" \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_DISABLE_LDAP=ON -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_STATICLIB=ON
}

build_libzip() {
  cmake_build "$1" libzip -DZLIB_LIBRARY="$mingw_zlib" -DZLIB_INCLUDE_DIR="/usr/$triple/include" \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

build_googletest() {
  cmake_build "$1" googletest -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
}

toolchain_text() {
  echo "toolchain $(sha256sum "$toolchain" | cut -d' ' -f1)"
  echo "compiler $(dpkg-query -W -f '${Version}' g++-mingw-w64-x86-64-posix 2>/dev/null || true)"
}

stamp_text() {  # library -> what it is built from, one line per input
  local library="$1" patch dependency
  echo "recipe $(declare -f "build_$library" fetch apply_patches logged cmake_build | sha256sum | cut -d' ' -f1)"
  toolchain_text
  echo "source ${version_package[$library]} $(dpkg-query -W -f '${Version}' "${version_package[$library]}" 2>/dev/null || true)"
  for patch in "$patches/$library"/*.patch; do
    if [ -e "$patch" ]; then
      echo "patch $(basename "$patch") $(sha256sum "$patch" | cut -d' ' -f1)"
    fi
  done
  for dependency in ${built_against[$library]:-}; do
    echo "against $dependency $(sha256sum "$prefix/.stamp-$dependency" 2>/dev/null | cut -d' ' -f1)"
  done
}

up_to_date() {  # library
  [ -f "$prefix/.stamp-$1" ] && [ "$(cat "$prefix/.stamp-$1")" = "$(stamp_text "$1")" ]
}

if [ "${1:-}" = --adopt ]; then
  shift
  # The older stamp: the old script's digest, the toolchain's digest, then the versions of
  # these packages as dpkg-query lists them.
  old_inputs="$(sha256sum "$toolchain" | cut -d' ' -f1) $(dpkg-query -W -f '${Version} ' g++-mingw-w64-x86-64-posix libssl-dev libnghttp2-dev libcurl4-openssl-dev libzip-dev googletest)"
  if [ ! -f "$prefix/.stamp" ] || [ "$(cut -d' ' -f2- "$prefix/.stamp")" != "$old_inputs" ]; then
    echo "windows-deps: $prefix/.stamp is missing or names another toolchain or other sources; nothing adopted" >&2
    exit 1
  fi
  for library in "${libraries[@]}"; do
    for wanted in "$@"; do
      if [ "$wanted" = "$library" ]; then
        stamp_text "$library" >"$prefix/.stamp-$library"
        echo "windows-deps: adopted $library as built"
      fi
    done
  done
  exit 0
fi

# In build order; a library built against a stale one is stale too (its stamp will name the
# rebuilt one's new stamp).
stale=()
for library in "${libraries[@]}"; do
  needed=false
  up_to_date "$library" || needed=true
  for dependency in ${built_against[$library]:-}; do
    [[ " ${stale[*]} " == *" $dependency "* ]] && needed=true
  done
  if $needed; then stale+=("$library"); fi
done
if [ "${#stale[@]}" -eq 0 ]; then
  echo "windows-deps: reusing $prefix"
  exit 0
fi
mkdir -p "$prefix" "$src"
# The whole-prefix stamp of older versions of this script no longer says anything.
rm -f "$prefix/.stamp"

# Source packages come from the same suites as the binary ones; the deb-src entries
# live only as long as this script needs them.
sources_file=/etc/apt/sources.list.d/kelvora-deb-src.sources
cleanup() {
  if [ -f "$sources_file" ]; then
    rm -f "$sources_file"
    apt-get update -qq >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT
cat >"$sources_file" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt-get update -qq

declare -A source_of
for library in "${stale[@]}"; do
  source_of[$library]="$(fetch "$library")"
done
cleanup
trap - EXIT

for library in "${stale[@]}"; do
  echo "windows-deps: $library"
  rm -f "$prefix/.stamp-$library"
  uninstall "$library"
  apply_patches "$library" "${source_of[$library]}"
  "build_$library" "${source_of[$library]}"
  stamp_text "$library" >"$prefix/.stamp-$library"
done

# Header-only libraries: the host's copies are the same versions the Linux build uses.
rm -rf "$prefix/include/nlohmann" "$prefix/include/fmt"
cp -r /usr/include/nlohmann "$prefix/include/"
cp -r /usr/include/fmt "$prefix/include/"

echo "windows-deps: done in $prefix"
