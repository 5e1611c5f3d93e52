#!/usr/bin/env bash
# "KelvoraVPN --selftest" as a user runs it: a fresh data folder, the reference panel at the
# development profile's addresses with the development core pack, Debian's v2ray as the node,
# a real connection that a second sign-in drops. All of it inside a private network namespace.
# Usage: program_test.sh <KelvoraVPN> <build dir> <source dir> <node> <v2ray>
set -euo pipefail
client=$1 build=$2 source=$3 node_exe=$4 v2ray_exe=${5:-}
skip=77

if [ "${KV_INSIDE_PRIVATE_NETWORK:-}" != 1 ]; then
  [ -n "$v2ray_exe" ] && [ -x "$v2ray_exe" ] || { echo "SKIP: v2ray is not installed (scripts/setup.sh installs it)"; exit $skip; }
  [ -f "$build/corepack/core-linux.zip" ] || { echo "SKIP: the development core pack is not built (target kv_corepack)"; exit $skip; }
  export KV_INSIDE_PRIVATE_NETWORK=1
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net bash "$0" "$@"
  fi
  unshare --user --map-root-user --net true 2>/dev/null || { echo "SKIP: no network namespace can be made here"; exit $skip; }
  exec unshare --user --map-root-user --net bash "$0" "$@"
fi

source "$source/tests/support/program_rig.sh"
start_program_rig "$build" "$source" "$node_exe" "$v2ray_exe"
printf '%s\n' '{"username": "demo", "password": "demo1234", "node_id": 2, "tun_seconds": 1, "kick_after": 1}' \
  >"$data/selftest.json"
status=0
timeout 200 "$client" --selftest || status=$?
report="$data/selftest.out"
fail() { echo "FAIL: $1"; echo "--- selftest.out"; cat "$report" 2>/dev/null; echo "--- client.log"; cat "$data/client.log" 2>/dev/null; exit 1; }
[ "$status" -eq 0 ] || fail "the client ended with status $status"
[ -f "$report" ] || fail "no report"
for expected in "login: 成功 username=demo kicked_previous=false" "使用节点 id=2" "内核配置校验: 通过" \
                "真实连接: 成功 state=connected" "出口测试 -> rc=<nil> " "=== 模拟另一台设备用同一账号登录 ===" \
                "已断开: state=stopped"; do
  grep -qF -- "$expected" "$report" || fail "the report lacks: $expected"
done
grep -qE '^✅ 顶号后 [0-9]+ 秒自动断开连接$' "$report" || fail "the second sign-in did not drop the connection"
grep -qF "释放内核: $data/" "$report" || fail "the core pack was not provisioned into the data folder"
echo "selftest program e2e: ok"
