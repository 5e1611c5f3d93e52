#!/usr/bin/env bash
# Starts the real client in a virtual display and checks the whole shell: the
# window and its title, the page reaching the bridge and getting its reply, the
# single-instance lock, closing the window, and the no-display path.
set -euo pipefail

client=$1
close_window=$2
work=$(mktemp -d)
xvfb_pid=""
client_pid=""
cleanup() {
  [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$log" ] && sed 's/^/  log: /' "$log" >&2
  leave_if_display_stalled
  exit 1
}
source "$(dirname "$0")/window_support.sh"

export XDG_CONFIG_HOME="$work/home"
export NO_AT_BRIDGE=1
log="$XDG_CONFIG_HOME/KelvoraVPN/client.log"
title='Kelvora节点VPN 2.1.7'

# Without a display the client explains itself and exits cleanly.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$client" >"$work/nodisplay.out" 2>"$work/nodisplay.err" || status=$?
[ "$status" -eq 0 ] || fail "no-display start exited with $status"
grep -q 'WebKitGTK 初始化失败，弹窗提示后退出' "$log" || fail "no log line for the missing display"
grep -q '无法初始化界面组件' "$work/nodisplay.err" || fail "no message on standard error"
rm -f "$log"

start_display "$work" || display_never_answered "$work"

mkdir -p "$XDG_CONFIG_HOME/KelvoraVPN"
printf '{"access_token":"window-test","username":"probe","rules_version":3}' >"$XDG_CONFIG_HOME/KelvoraVPN/config.json"
"$client" >"$work/client.out" 2>&1 &
client_pid=$!

wid=$(find_window 60 "$title") || fail "no window titled $title"
# From its first frame the window wears the page's dark background, whether or not the
# page has painted yet: no light flash at start.
first=$(timeout 10 import -silent -window "$wid" png:- | timeout 10 convert - -format '%[fx:int(255*mean)]' info:) || fail "no first picture"
[ "$first" -lt 60 ] || fail "the first frame is light (mean $first of 255), not the page's dark background"
geometry=$(timeout 10 xdotool getwindowgeometry --shell "$wid") || fail "no window geometry"
eval "$geometry"
[ "$WIDTH" -eq 1020 ] && [ "$HEIGHT" -eq 720 ] || fail "window is ${WIDTH}x${HEIGHT}, not 1020x720"

# The main view replaces the sign-in screen only after nativeCall("appInfo") has
# come back ok and signed in; its active sidebar entry is blue, the sign-in
# screen is dark. The seeded token is plain text, which the store takes as it stands.
main_view_shown() {
  local r g b
  read -r r g b < <(window_pixel "$wid" 20,99) || return 1
  [ "$b" -gt 200 ] && [ "$r" -lt 90 ]
}
wait_for 60 main_view_shown || fail "the page never showed the main view after its bridge call"

# A second start finds the first, brings its window back to the front and leaves at once.
# Taking the window off the screen stands in for the user minimising it (no window
# manager runs here).
timeout 10 xdotool windowunmap --sync "$wid" || fail "the window could not be hidden"
status=0
timeout 30 "$client" >/dev/null 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "second instance exited with $status"
grep -q '已有实例在运行，本进程退出' "$log" || fail "second instance did not log its exit"
kill -0 "$client_pid" 2>/dev/null || fail "first instance died when the second started"
window_visible() { timeout 5 xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | grep -qx "$wid"; }
wait_for 20 window_visible || fail "the second start did not bring the first window back"

# Closing the window ends the loop, then the closing step runs.
timeout 10 "$close_window" "$wid" || fail "the window could not be closed"
for _ in $(seq 1 150); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$client_pid" 2>/dev/null && fail "closing the window did not end the process"
status=0
wait "$client_pid" || status=$?
client_pid=""
[ "$status" -eq 0 ] || fail "client exited with $status after the window closed"
grep -q '窗口已关闭，程序退出' "$log" || fail "no closing line in the log"

# Order of the first instance's lines.
first_start=$(grep -n '客户端启动' "$log" | head -n 1 | cut -d: -f1)
checked=$(grep -n '单实例检查通过，准备创建窗口' "$log" | cut -d: -f1)
created=$(grep -n '窗口创建成功' "$log" | cut -d: -f1)
[ "$first_start" -lt "$checked" ] && [ "$checked" -lt "$created" ] || fail "start-up lines out of order"
echo "window e2e: ok"
