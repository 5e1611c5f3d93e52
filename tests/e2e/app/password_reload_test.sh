#!/usr/bin/env bash
# The real client in a virtual display against the reference panel, driven by the
# keyboard as a user would: an account that must change its password signs in,
# changes it in the forced dialog, the page reloads itself and shows the sign-in
# screen again (not an empty page), and the new password signs in.
# Runs inside a network namespace of its own (the panel takes the development
# profile's fixed port there, and the instance lock is per namespace).
#
# password_reload_test.sh CLIENT PANEL_JS DEVCA_DIR
set -euo pipefail

client=$1
panel_js=$2
devca=$3
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

log="$work/home/KelvoraVPN/client.log"
fail() {
  echo "FAIL: $*" >&2
  [ -f "$log" ] && sed 's/^/  log: /' "$log" >&2
  [ -f "$work/xvfb.log" ] && sed 's/^/  xvfb: /' "$work/xvfb.log" >&2
  [ -f "$work/client.out" ] && sed 's/^/  client: /' "$work/client.out" >&2
  leave_if_display_stalled "$log"
  exit 1
}
source "$(dirname "$0")/window_support.sh"
xvfb_pid=""
# Where the walk-through stands, so a run cut off by the test's time limit says where it stuck.
step() { echo "[$SECONDS s] $*" >&2; }

node "$panel_js" --cert "$devca/server.pem" --key "$devca/server.key" --port 18443 --control-port off --quiet \
  >"$work/panel.out" 2>&1 &
pids+=($!)
start_display "$work" || display_never_answered "$work"
pids+=("$xvfb_pid")
wait_for 20 grep -q '^READY' "$work/panel.out" || fail "the panel did not start"
export XDG_CONFIG_HOME="$work/home" NO_AT_BRIDGE=1

control() {  # control PATH JSON: one call to the panel's control endpoint
  curl -sf --max-time 10 --cacert "$devca/ca.pem" -H 'Content-Type: application/json' -d "$2" "https://127.0.0.1:18443/__control$1"
}
# No greeting announcement: its dialog would sit between the sign-in and the password dialog.
control /announcements '{"announcements":[]}' >/dev/null || fail "the panel's control endpoint did not answer"

step "panel ready, starting the client"
"$client" >"$work/client.out" 2>&1 &
pids+=($!)
wid=$(find_window 60 'Kelvora节点VPN 2.1.7') || fail "no window"

# The sign-in button's gradient starts in the accent blue.
sign_in_shown() {
  local r g b
  read -r r g b < <(window_pixel "$wid" 400,459) || return 1
  [ "$b" -gt 200 ] && [ "$r" -lt 120 ]
}
# The main view's active sidebar entry is blue, and no dialog dims it.
main_view_shown() {
  local r g b
  read -r r g b < <(window_pixel "$wid" 20,99) || return 1
  [ "$b" -gt 200 ] && [ "$r" -lt 90 ]
}
# A dialog's backdrop dims the sidebar's panel colour (#141c2b) to nearly black.
dialog_over_main_view() {
  local r g b
  read -r r g b < <(window_pixel "$wid" 60,650) || return 1
  [ "$r" -lt 12 ] && [ "$g" -lt 17 ] && [ "$b" -gt 18 ] && [ "$b" -lt 29 ]
}
type_text() { timeout 30 xdotool type --delay 20 "$1"; }
key() { timeout 10 xdotool key "$@"; }

# The page's script has run once its first call (the quota, refused without a sign-in)
# reached the panel; it has put the keyboard focus on the account field by then.
page_started() {
  curl -sf --max-time 10 --cacert "$devca/ca.pem" "https://127.0.0.1:18443/__control/requests?path=/quota" | grep -q '"seq"'
}
step "window $wid"
wait_for 60 sign_in_shown || fail "the sign-in screen never showed"
step "sign-in screen shown"
wait_for 60 page_started || fail "the page's script never called the client"
step "page script running, signing in"
type_text fresh; key Tab; type_text fresh1234; key Return

# The account must change its password: the dialog opens with its first field focused.
wait_for 30 dialog_over_main_view || fail "the forced password dialog never opened"
step "password dialog open"
type_text fresh1234; key Tab; type_text fresh5678x; key Tab; type_text fresh5678x; key Return

# The page reloads itself after the change; the reload must bring the page back.
wait_for 30 sign_in_shown || fail "after the password change the reload did not show the sign-in screen"
step "reloaded to the sign-in screen"
curl -sf --max-time 10 --cacert "$devca/ca.pem" "https://127.0.0.1:18443/__control/requests?path=/auth/change-password" |
  grep -q '"status":200' || fail "the panel saw no successful password change"

type_text fresh; key Tab; type_text fresh5678x; key Return
wait_for 30 main_view_shown || fail "signing in with the new password did not reach the main view"
echo "password reload e2e: ok"
