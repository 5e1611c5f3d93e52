#!/usr/bin/env bash
# The window closed at the two moments that used to race the exit, round after round, on
# whatever build runs it (in CI the AddressSanitizer build): while the start-up tasks run
# (the window closed as soon as it shows) and while "connect" runs on the call worker (the
# panel holds the connect answer). Every run must end by itself, with status 0 and no
# sanitizer report. Inside a private network namespace, with a virtual display.
# Usage: exit_races_test.sh <KelvoraVPN> <close_window> <build dir> <source dir> <node> <v2ray> <rounds>
set -euo pipefail
client=$1 close_window=$2 build=$3 source=$4 node_exe=$5 v2ray_exe=${6:-} rounds=${7:-5}
skip=77

if [ "${KV_INSIDE_PRIVATE_NETWORK:-}" != 1 ]; then
  [ -n "$node_exe" ] && [ -x "$node_exe" ] || { echo "SKIP: node is not installed (scripts/setup.sh installs it)"; exit $skip; }
  [ -n "$v2ray_exe" ] && [ -x "$v2ray_exe" ] || { echo "SKIP: v2ray is not installed (scripts/setup.sh installs it)"; exit $skip; }
  command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "SKIP: Xvfb or xdotool is missing"; exit $skip; }
  [ -f "$build/corepack/core-linux.zip" ] || { echo "SKIP: the development core pack is not built (target kv_corepack)"; exit $skip; }
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: a network namespace of its own needs root"; exit $skip; }
  export KV_INSIDE_PRIVATE_NETWORK=1
  exec unshare --net bash "$0" "$@"
fi

source "$source/tests/support/program_rig.sh"
source "$source/tests/e2e/app/window_support.sh"
xvfb_pid=""
client_pid=""
stop_all() {
  [ -n "$client_pid" ] && kill -9 "$client_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  stop_program_rig
}
trap stop_all EXIT

start_program_rig "$build" "$source" "$node_exe" "$v2ray_exe"
start_display "$work" || display_never_answered "$work"
export NO_AT_BRIDGE=1
title='Kelvora节点VPN 2.1.7'

fail() {
  echo "FAIL: $1"
  echo "--- client output"; cat "$work/client.err" 2>/dev/null || true
  echo "--- client.log"; tail -n 40 "$data/client.log" 2>/dev/null || true
  leave_if_display_stalled "$data/client.log"
  exit 1
}
control() {  # control METHOD PATH [JSON]: one call to the panel's control endpoint
  curl -sf -X "$1" -H 'Content-Type: application/json' ${3:+-d "$3"} "https://127.0.0.1:18443/__control$2"
}
connect_requests() { control GET '/requests?path=/session/connect' | grep -o '"seq"' | wc -l; }
connect_sent_since() { [ "$(connect_requests)" -gt "$1" ]; }

# No announcement: its dialog would cover the main view.
control POST /announcements '{"announcements":[]}' >/dev/null || fail "the panel's control endpoint did not answer"
# A signed-in user with the core already unpacked, as after any earlier run.
printf '%s\n' '{"username": "demo", "password": "demo1234", "probe": false}' >"$data/selftest.json"
timeout 120 "$client" --selftest >"$work/client.err" 2>&1 || fail "the self-test that signs in failed"
grep -q '内核配置校验: 通过' "$data/selftest.out" || fail "the self-test did not prepare the core: $(cat "$data/selftest.out")"
rm -f "$data/selftest.json"

start_client() {
  "$client" >"$work/client.err" 2>&1 &
  client_pid=$!
  wid=$(find_window 60 "$title") || fail "no window"
}
# Closes the window and expects the process to end by itself, cleanly.
close_and_expect_clean_exit() {
  timeout 10 "$close_window" "$wid" || fail "$1: the window could not be closed"
  timeout 20 tail --pid="$client_pid" -f /dev/null || fail "$1: still running 20 s after the window closed"
  local status=0
  wait "$client_pid" || status=$?
  client_pid=""
  [ "$status" -eq 0 ] || fail "$1: exit status $status"
  ! grep -qE 'AddressSanitizer|LeakSanitizer|runtime error:' "$work/client.err" || fail "$1: a sanitizer report"
}
main_view_shown() {
  local r g b
  read -r r g b < <(window_pixel "$wid" 20,99) || return 1
  [ "$b" -gt 200 ] && [ "$r" -lt 90 ]
}
# The round button in the middle of the home page; the page ignores presses until the core
# is ready, so it is pressed again until the service sees the connect.
press_connect_until_sent() {
  local before=$1
  for _ in $(seq 1 20); do
    timeout 10 xdotool mousemove --window "$wid" 603 78 click 1
    wait_for 2 connect_sent_since "$before" && return 0
  done
  return 1
}

# How long the panel holds the connect answer, round by round: it comes back at different
# moments of the exit (while the teardown waits, while the objects go, after the process
# is gone), and with the longest never before the process ends.
holds=(300 800 1500 2500 30000)
for round in $(seq 1 "$rounds"); do
  start_client
  close_and_expect_clean_exit "round $round, start-up tasks"

  hold=${holds[$(( (round - 1) % ${#holds[@]} ))]}
  control POST /rules "{\"path\": \"/session/connect\", \"delay_ms\": $hold, \"times\": 1}" >/dev/null || fail "no rule"
  before=$(connect_requests)
  start_client
  wait_for 60 main_view_shown || fail "round $round: the main view never showed"
  press_connect_until_sent "$before" || fail "round $round: the page never sent the connect"
  close_and_expect_clean_exit "round $round, connect on the call worker (answer held $hold ms)"
  control POST /rules/clear '{}' >/dev/null || true
done
echo "exit races: $rounds rounds of both moments ended cleanly"
