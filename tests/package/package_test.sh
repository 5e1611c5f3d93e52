#!/usr/bin/env bash
# Builds the Debian package from an existing build with scripts/package-deb.sh (which fails on
# any lintian error) and checks what a desktop installation needs: exactly the expected files,
# validators clean on the desktop entry and the AppStream metadata, icons of the size their
# folder says, the client's name and version repeated exactly, library dependencies, and the
# packaged program starting where there is no display.
# Usage: bash tests/package/package_test.sh <source-dir> <build-dir>
# (registered with CTest under the label "package"; reuses the build's client)
set -euo pipefail

src=$1
build=$2
app_id=net.kelvora.vpn

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! bash "$src/scripts/package-deb.sh" "$build" "$work/out" >"$work/package.log" 2>&1; then
  cat "$work/package.log" >&2
  echo "FAIL: scripts/package-deb.sh failed" >&2
  exit 1
fi
grep -E '^[WI]: ' "$work/package.log" || true
debs=("$work"/out/*.deb)
if [ "${#debs[@]}" -ne 1 ]; then
  echo "FAIL: expected one package in the output folder, found: ${debs[*]}" >&2
  exit 1
fi
deb=${debs[0]}

# Exactly these files: a missing one breaks the desktop, a stray one (a test program, a build
# leftover) would be installed on every machine.
cat >"$work/expected" <<EOF
lib/systemd/system/kelvoravpn-helper.service
lib/systemd/system/kelvoravpn-helper.socket
usr/bin/kelvoravpn
usr/libexec/kelvoravpn/kelvoravpn-helper
usr/share/applications/$app_id.desktop
usr/share/doc/kelvoravpn/changelog.gz
usr/share/doc/kelvoravpn/copyright
usr/share/icons/hicolor/192x192/apps/$app_id.png
usr/share/icons/hicolor/48x48/apps/$app_id.png
usr/share/icons/hicolor/72x72/apps/$app_id.png
usr/share/icons/hicolor/96x96/apps/$app_id.png
usr/share/man/man1/kelvoravpn.1.gz
usr/share/metainfo/$app_id.metainfo.xml
EOF
dpkg-deb -c "$deb" | awk '/^-/ { sub(/^\.\//, "", $6); print $6 }' | sort >"$work/listed"
diff -u "$work/expected" "$work/listed" || fail "the package's files differ from the expected list (- expected, + packaged)"

field() { dpkg-deb --field "$deb" "$1"; }
# The client's own name and version, which the package's texts must repeat byte for byte.
client_name=$(sed -n 's/.*kAppName = "\(.*\)";.*/\1/p' "$src/store/include/store/version.h")
client_version=$(sed -n 's/.*kVersionName = "\(.*\)";.*/\1/p' "$src/store/include/store/version.h")
[ "$(field Package)" = kelvoravpn ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$client_version" ] || fail "Version '$(field Version)' is not the client's version '$client_version'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
[ -n "$depends" ] || fail "Depends is empty"
grep -q 'libwebkit2gtk-4\.1' <<<"$depends" || fail "Depends does not name libwebkit2gtk-4.1: $depends"
grep -q 'adduser' <<<"$depends" || fail "Depends does not name adduser, which the postinst uses: $depends"

# The helper's units start what the package installs, on the socket the client looks for.
dpkg-deb --ctrl-tarfile "$deb" | tar -t | sort | grep -qx './postinst' || fail "no postinst creates the helper's group"
unit_dir="$work/units"
mkdir -p "$unit_dir"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$unit_dir" ./lib/systemd/system
grep -qx 'ExecStart=/usr/libexec/kelvoravpn/kelvoravpn-helper' "$unit_dir/lib/systemd/system/kelvoravpn-helper.service" ||
  fail "the helper's service does not start the installed helper"
socket_path=$(sed -n 's/.*kInstalledHelperSocket = "\(.*\)";.*/\1/p' "$src/app/include/app/deployment.h")
grep -qx "ListenStream=$socket_path" "$unit_dir/lib/systemd/system/kelvoravpn-helper.socket" ||
  fail "the helper's socket unit does not listen where the client looks ($socket_path)"

installed="$work/installed"
dpkg-deb -x "$deb" "$installed"
entry="$installed/usr/share/applications/$app_id.desktop"
metainfo="$installed/usr/share/metainfo/$app_id.metainfo.xml"

if ! report=$(desktop-file-validate "$entry" 2>&1) || [ -n "$report" ]; then
  fail "desktop-file-validate: $report"
fi
if ! report=$(appstreamcli validate --no-net "$metainfo" 2>&1) || grep -qE '^[EW]: ' <<<"$report"; then
  fail "appstreamcli validate: $report"
fi

# The entry, the metadata, the icons and the command name one another: a rename of any one
# leaves a menu item that starts nothing or shows no icon.
grep -qxF "Name=$client_name" "$entry" || fail "the desktop entry's name is not $client_name"
grep -qF "<name>$client_name</name>" "$metainfo" || fail "the metadata's name is not $client_name"
grep -qx 'Exec=kelvoravpn' "$entry" || fail "the desktop entry does not start kelvoravpn"
[ -x "$installed/usr/bin/kelvoravpn" ] || fail "usr/bin/kelvoravpn is not executable"
grep -qx "Icon=$app_id" "$entry" || fail "the desktop entry's icon is not $app_id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the metadata does not launch $app_id.desktop"
grep -q "<release version=\"$client_version\"" "$metainfo" || fail "the metadata's release is not $client_version"

for size in 48 72 96 192; do
  icon="$installed/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  [ -f "$icon" ] || continue
  actual=$(identify -format '%m %wx%h' "$icon")
  [ "$actual" = "PNG ${size}x${size}" ] || fail "icon in ${size}x${size} is $actual"
done

# The stripped, packaged program loads its libraries and runs up to the window: without a
# display it says so on standard error and exits 0. Its data folder is a throwaway one.
if ldd "$installed/usr/bin/kelvoravpn" | grep 'not found'; then
  fail "the packaged program misses libraries"
fi
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" \
  timeout 60 "$installed/usr/bin/kelvoravpn" >"$work/run.out" 2>"$work/run.err" || status=$?
[ "$status" -eq 0 ] || fail "the packaged program exited with $status: $(cat "$work/run.err")"
grep -q '无法初始化界面组件' "$work/run.err" || fail "the packaged program did not report the missing display: $(cat "$work/run.err")"

# The same as a desktop user with no rights at all: the window's process needs none.
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1 && command -v setpriv >/dev/null; then
  mkdir -p "$work/user-home"
  chown nobody "$work/user-home"
  chmod 0755 "$work"
  status=0
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_CONFIG_HOME HOME="$work/user-home" \
    timeout 60 "$installed/usr/bin/kelvoravpn" >"$work/user.out" 2>"$work/user.err" || status=$?
  [ "$status" -eq 0 ] || fail "the packaged program as a user exited with $status: $(cat "$work/user.err")"
  grep -q '无法初始化界面组件' "$work/user.err" || fail "the packaged program as a user did not start: $(cat "$work/user.err")"
  [ -f "$work/user-home/.config/KelvoraVPN/client.log" ] || fail "the packaged program as a user kept no log in its own data folder"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package test passed: $(basename "$deb")"
