#!/usr/bin/env bash
# Builds the Debian package of the Linux client (kelvoravpn_<version>_<arch>.deb) and checks it
# with lintian: a lintian error fails the command, warnings are printed.
# The package holds what the build's install rules put in the component "client" (app/linux).
# Usage: bash scripts/package-deb.sh [build-dir] [out-dir]
#   build-dir  defaults to build/ in the checkout; an existing build keeps its configuration
#              (profile, build type), a new one is configured without tests and benchmarks
#   out-dir    where the .deb goes; defaults to <build-dir>/deb
# Needs the packages of scripts/setup.sh (dpkg-dev, icoutils, lintian). Root is not needed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
out=$(realpath -m "${2:-$build/deb}")

cache="${KV_CACHE_DIR:-/var/cache/kelvora-build}"
export CCACHE_DIR="${CCACHE_DIR:-$cache/ccache}"

# The package's dates (changelog, metadata, file times) are those of the commit it is built from.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

# dpkg-shlibdeps expects a source tree: debian/control and the package staged in debian/<name>.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=""

configure() {
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" >/dev/null
  else
    cmake -S "$root" -B "$build" -G Ninja -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF >/dev/null
  fi
}

install_component() {
  DESTDIR="$stage" cmake --install "$build" --prefix /usr --component "$1" >/dev/null
}

# The privileged helper and its systemd units; the maintainer scripts create its group and
# enable, restart and stop its socket.
install_helper() {
  install_component helper
  local script
  for script in postinst prerm postrm; do
    install -m 0755 "$root/app/linux/maintainer/$script" "$stage/DEBIAN/$script"
  done
}

elf_files() {
  find "$stage" -type f -print0 | while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] && printf '%s\n' "$file"
  done
  return 0
}

# Debian ships programs without their debugging symbols, the way dh_strip does.
strip_programs() {
  local file
  while IFS= read -r file; do
    strip --remove-section=.comment --remove-section=.note --strip-unneeded "$file"
  done < <(elf_files)
}

# The shared libraries the staged programs load, as Debian package relations.
library_depends() {
  local programs=()
  mapfile -t programs < <(elf_files)
  [ "${#programs[@]}" -gt 0 ] || return 0
  printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/debian/control"
  (cd "$work" && dpkg-shlibdeps -O "${programs[@]}") | sed -n 's/^shlibs:Depends=//p'
}

write_control() {
  local arch depends size
  arch=$(dpkg --print-architecture)
  depends=$(library_depends)
  if [ -z "$depends" ]; then
    echo "dpkg-shlibdeps found no library dependencies for the staged programs" >&2
    exit 1
  fi
  size=$(du -s --block-size=1024 --exclude=DEBIAN "$stage" | cut -f1)
  awk -v arch="$arch" -v size="$size" -v depends="$depends" '
    /^Description:/ {
      print "Architecture: " arch
      print "Installed-Size: " size
      # adduser: the postinst creates the helper'"'"'s group.
      print "Depends: adduser, " depends
    }
    { print }' "$build/package/control" >"$stage/DEBIAN/control"
  (cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
    >"$stage/DEBIAN/md5sums"
}

configure
cmake --build "$build" --target kv_package_files

package=$(sed -n 's/^Package: //p' "$build/package/control")
version=$(sed -n 's/^Version: //p' "$build/package/control")
stage="$work/debian/$package"
mkdir -p "$stage/DEBIAN"

install_component client
install_helper
strip_programs
# Modes as Debian expects whatever the caller's umask was; owners come from dpkg-deb.
find "$stage" -type d -exec chmod 0755 {} +
write_control

mkdir -p "$out"
deb="$out/${package}_${version}_$(dpkg --print-architecture).deb"
dpkg-deb --root-owner-group --build "$stage" "$deb" >/dev/null
echo "built $deb"

# lintian prints every error and warning; only errors fail the command.
if ! lintian --allow-root --fail-on error "$deb"; then
  echo "lintian found errors in $deb" >&2
  exit 1
fi
echo "lintian: no errors"
