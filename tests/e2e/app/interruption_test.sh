#!/usr/bin/env bash
# The whole program ended from outside while connected ("KelvoraVPN --selftest" holding a real
# connection, inside a private network namespace with a physical-like default route):
#  - SIGTERM, SIGINT and SIGHUP: the teardown runs and the process exits with status 0 within
#    5 s, leaving no core, no tunnel or bypass route, and the user's proxy back;
#  - kill -9: the next start repairs what was left (bypass routes, the proxy), and keeps a proxy
#    the user has chosen since the crash.
# Usage: interruption_test.sh <KelvoraVPN> <build dir> <source dir> <node> <v2ray>
set -euo pipefail
client=$1 build=$2 source=$3 node_exe=$4 v2ray_exe=${5:-}
skip=77

if [ "${KV_INSIDE_PRIVATE_NETWORK:-}" != 1 ]; then
  [ -n "$v2ray_exe" ] && [ -x "$v2ray_exe" ] || { echo "SKIP: v2ray is not installed (scripts/setup.sh installs it)"; exit $skip; }
  [ -f "$build/corepack/core-linux.zip" ] || { echo "SKIP: the development core pack is not built (target kv_corepack)"; exit $skip; }
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: routes of a namespace need root"; exit $skip; }
  export KV_INSIDE_PRIVATE_NETWORK=1
  exec unshare --net bash "$0" "$@"
fi

source "$source/tests/support/program_rig.sh"
start_program_rig "$build" "$source" "$node_exe" "$v2ray_exe"
add_physical_network

fail() { echo "FAIL: $1"; echo "--- client.log"; cat "$data/client.log" 2>/dev/null; echo "--- routes"; ip route; exit 1; }
set_proxy() {
  gsettings set org.gnome.system.proxy.http host "$1"
  gsettings set org.gnome.system.proxy.http port "$2"
  gsettings set org.gnome.system.proxy mode manual
}
proxy() { echo "$(gsettings get org.gnome.system.proxy mode) $(gsettings get org.gnome.system.proxy.http host):$(gsettings get org.gnome.system.proxy.http port)"; }
bypass_routes() { ip -4 route show | grep -cE '^[0-9.]+ via 10\.77\.0\.1 dev phys0 metric 1 *$' || true; }

# Starts a connection that would last for ever (a huge "tun_seconds" is capped, not overflowed)
# and returns once it stands.
connect() {
  : >"$data/client.log"
  printf '%s\n' '{"username": "demo", "password": "demo1234", "node_id": 2, "tun_seconds": 9223372036854775807}' \
    >"$data/selftest.json"
  "$client" --selftest &
  client_pid=$!
  for _ in $(seq 1 300); do grep -q '已连接节点' "$data/client.log" 2>/dev/null && break; sleep 0.1; done
  grep -q '已连接节点' "$data/client.log" || fail "the connection did not come up"
  [ "$(proxy)" = "'none' '127.0.0.1':7890" ] || fail "the proxy was not taken over: $(proxy)"
  [ "$(bypass_routes)" -gt 0 ] || fail "no bypass route was added"
}

cores_left() { pgrep -f "$data/core/" >/dev/null && echo yes || echo no; }

for signal in TERM INT HUP; do
  set_proxy 127.0.0.1 7890
  connect
  started=$(date +%s%N)
  kill -s "$signal" "$client_pid"
  status=0
  timeout 5 tail --pid="$client_pid" -f /dev/null || fail "SIG$signal: still running after 5 s"
  wait "$client_pid" || status=$?
  elapsed=$(( ($(date +%s%N) - started) / 1000000 ))
  [ "$status" -eq 0 ] || fail "SIG$signal: exit status $status"
  [ "$(cores_left)" = no ] || fail "SIG$signal: a core is still running"
  ip route | grep -q xray0 && fail "SIG$signal: a tunnel route is left"
  [ "$(bypass_routes)" -eq 0 ] || fail "SIG$signal: bypass routes are left"
  [ "$(proxy)" = "'manual' '127.0.0.1':7890" ] || fail "SIG$signal: the proxy is $(proxy)"
  grep -q '连接已断开，隧道与路由均已清理' "$data/client.log" || fail "SIG$signal: no teardown"
  echo "SIG$signal: torn down and exited in ${elapsed} ms"
done

# kill -9 leaves everything; the next start (a self-test without instructions) repairs it.
for user_changed in no yes; do
  set_proxy 127.0.0.1 7890
  connect
  kill -9 "$client_pid"
  wait "$client_pid" 2>/dev/null || true
  [ "$(bypass_routes)" -gt 0 ] || fail "kill -9 left no bypass route to repair"
  [ "$(proxy)" = "'none' '127.0.0.1':7890" ] || fail "kill -9 left the proxy as $(proxy)"
  [ "$user_changed" = yes ] && set_proxy 10.1.1.1 3128
  rm -f "$data/selftest.json"
  : >"$data/client.log"
  timeout 60 "$client" --selftest || fail "the start after kill -9 failed"
  [ "$(bypass_routes)" -eq 0 ] || fail "the bypass routes were not repaired"
  grep -q '已清理上次遗留的直连旁路' "$data/client.log" || fail "no repair line for the routes"
  if [ "$user_changed" = yes ]; then
    [ "$(proxy)" = "'manual' '10.1.1.1':3128" ] || fail "the user's new proxy was overwritten: $(proxy)"
    grep -q '保留当前设置' "$data/client.log" || fail "no line for the kept proxy"
  else
    [ "$(proxy)" = "'manual' '127.0.0.1':7890" ] || fail "the proxy was not put back: $(proxy)"
    grep -q '已还原上次未能还原的系统代理为 1 / 127.0.0.1:7890' "$data/client.log" || fail "no repair line for the proxy"
  fi
  [ ! -e "$data/system-changes.json" ] || fail "the record of changes is still there"
  echo "kill -9, user changed the proxy: $user_changed: repaired"
done
echo "interruption e2e: ok"
