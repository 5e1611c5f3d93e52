#!/usr/bin/env bash
# The page's local storage lives in the browser data folder and survives a restart.
set -euo pipefail
probe=$1
work=$(mktemp -d)
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")" NO_AT_BRIDGE=1

first=$(timeout 60 "$probe" "$work/webview2" "kept-节点")
second=$(timeout 60 "$probe" "$work/webview2" "again")
[ "$first" = "found=" ] || { echo "FAIL: fresh storage was not empty: $first" >&2; exit 1; }
[ "$second" = "found=kept-节点" ] || { echo "FAIL: storage did not survive a restart: $second" >&2; exit 1; }
echo "storage e2e: ok"
