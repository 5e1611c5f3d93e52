#!/usr/bin/env bash
# "KelvoraVPN.exe --selftest" under Wine as a user runs it: a fresh data folder in the Wine
# prefix, the reference panel at the development profile's addresses serving the Windows
# development core pack (the stand-in core as xray.exe), the quick run with a latency probe. Everything inside a private network namespace, so the fixed ports are ours.
# Usage: selftest_under_wine.sh <wine prefix> <KelvoraVPN.exe> <build dir> <source dir> <node>
set -euo pipefail
prefix=$1 client=$2 build=$3 source=$4 node_exe=$5
skip=77
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [ "${KV_INSIDE_PRIVATE_NETWORK:-}" != 1 ]; then
  export KV_INSIDE_PRIVATE_NETWORK=1
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: Wine in a private network namespace needs root here"; exit $skip; }
  exec unshare --net bash "$0" "$@"
fi

work=$(mktemp -d)
panel_pid=
cleanup() {
  [ -n "$panel_pid" ] && { kill "$panel_pid" 2>/dev/null || true; wait "$panel_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
ip link set lo up
ip addr add 127.0.0.2/8 dev lo 2>/dev/null || true

"$node_exe" "$source/tools/devpanel/server.js" --quiet \
  --cert "$build/devca/server.pem" --key "$build/devca/server.key" \
  --core-pack "$build/corepack/core-win.zip" >"$work/panel.log" 2>&1 &
panel_pid=$!
for _ in $(seq 1 300); do grep -q '^READY ' "$work/panel.log" && break; sleep 0.1; done
grep -q '^READY ' "$work/panel.log" || { echo "FAIL: the panel did not start"; cat "$work/panel.log"; exit 1; }

# Make the prefix (if new) with a harmless first run, then find its roaming data folder.
bash "$source/scripts/wine-run.sh" "$prefix" cmd.exe /c exit 0
data=$(find "$prefix/drive_c/users" -maxdepth 3 -type d -path '*/AppData/Roaming' | head -n1)/KelvoraVPN
rm -rf "$data"
mkdir -p "$data"
printf '%s\n' '{"username": "demo", "password": "demo1234", "node_id": 2, "probe": true}' >"$data/selftest.json"

status=0
timeout 300 bash "$source/scripts/wine-run.sh" "$prefix" "$client" --selftest || status=$?
report="$data/selftest.out"
fail() {
  echo "FAIL: $1"; echo "--- selftest.out"; cat "$report" 2>/dev/null
  echo "--- client.log"; cat "$data/client.log" 2>/dev/null; echo "--- panel.log"; cat "$work/panel.log"; exit 1
}
[ "$status" -eq 0 ] || fail "the client ended with status $status"
[ -f "$report" ] || fail "no report"
for expected in "bootstrap: 成功" "login: 成功 username=demo kicked_previous=false" "me: username=demo" "nodes: 共 " \
                "使用节点 id=2" "connect: 成功 session=" "节点配置: server=" "生成内核配置: 成功 " \
                "释放内核: C:\\" "\\xray.exe" "内核配置校验: 通过" "延迟探测: -1 ms" \
                "已释放会话"; do
  grep -qF -- "$expected" "$report" || fail "the report lacks: $expected"
done
echo "windows selftest under wine: ok"
cat "$report"
