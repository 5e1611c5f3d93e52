#!/bin/bash
# Cross-builds the Windows client's libraries from Debian's own source packages into
# a prefix inside the build folder: OpenSSL 3, nghttp2, curl, libzip and GoogleTest,
# all static. The JSON and formatting libraries are header-only and come from the
# host's -dev packages. A stamp that names this script's content and the toolchain's
# version lets a later run reuse the prefix.
#
#   scripts/windows-deps.sh <deps-folder>      (the prefix is <deps-folder>/prefix)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="$(mkdir -p "$1" && cd "$1" && pwd)"
prefix="$deps/prefix"
src="$deps/src"
toolchain="$root/cmake/mingw-w64.cmake"
triple=x86_64-w64-mingw32
mingw_zlib="/usr/$triple/lib/libz.a"
jobs="$(nproc)"

# The sources are Debian's for this suite: the versions of the matching binary packages name
# them, so a security update of any of them rebuilds the prefix.
stamp_text="$(sha256sum "${BASH_SOURCE[0]}" "$toolchain" | cut -d' ' -f1 | tr '\n' ' ')$(dpkg-query -W -f '${Version} ' g++-mingw-w64-x86-64-posix libssl-dev libnghttp2-dev libcurl4-openssl-dev libzip-dev googletest 2>/dev/null || true)"
if [ -f "$prefix/.stamp" ] && [ "$(cat "$prefix/.stamp")" = "$stamp_text" ]; then
  echo "windows-deps: reusing $prefix"
  exit 0
fi

rm -rf "$prefix" "$src"
mkdir -p "$prefix" "$src"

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

fetch() {  # package -> prints the unpacked source folder
  local package="$1" dir="$src/$1"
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

openssl_src="$(fetch openssl)"
nghttp2_src="$(fetch nghttp2)"
curl_src="$(fetch curl)"
libzip_src="$(fetch libzip)"
googletest_src="$(fetch googletest)"
cleanup
trap - EXIT

echo "windows-deps: OpenSSL"
logged openssl bash -c 'cd "$1" && shift && "$@"' openssl "$openssl_src" ./Configure mingw64 \
  --cross-compile-prefix="$triple-" --prefix="$prefix" --libdir=lib no-shared no-tests no-module no-engine no-dso -static
logged openssl make -C "$openssl_src" -j "$jobs" build_libs
logged openssl make -C "$openssl_src" install_dev

echo "windows-deps: nghttp2"
cmake_build "$nghttp2_src" nghttp2 -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
  -DHAVE_CLOCK_GETTIME=OFF -DENABLE_DOC=OFF

echo "windows-deps: curl"
cmake_build "$curl_src" curl -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$prefix/include" -DNGHTTP2_LIBRARY="$prefix/lib/libnghttp2.a" \
  -DCMAKE_C_FLAGS="-DNGHTTP2_STATICLIB" -DZLIB_LIBRARY="$mingw_zlib" -DZLIB_INCLUDE_DIR="/usr/$triple/include" \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_DISABLE_LDAP=ON -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_STATICLIB=ON

echo "windows-deps: libzip"
cmake_build "$libzip_src" libzip -DZLIB_LIBRARY="$mingw_zlib" -DZLIB_INCLUDE_DIR="/usr/$triple/include" \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_COMMONCRYPTO=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF

echo "windows-deps: GoogleTest"
cmake_build "$googletest_src" googletest -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON

# Header-only libraries: the host's copies are the same versions the Linux build uses.
cp -r /usr/include/nlohmann "$prefix/include/"
cp -r /usr/include/fmt "$prefix/include/"

echo "$stamp_text" >"$prefix/.stamp"
echo "windows-deps: done in $prefix"
