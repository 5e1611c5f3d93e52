#!/usr/bin/env bash
# Runs a Windows program under Wine, headless: a prefix of the caller's (made on first use,
# reporting Windows 10), every Wine command under one virtual display, the Wine server
# drained before and after so no run sees a half-started prefix.
# Usage: wine-run.sh <prefix folder> <program.exe> [arguments...]
set -euo pipefail
prefix=$1
shift

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
mkdir -p "$(dirname "$prefix")"

inner=$(cat <<'SCRIPT'
set -euo pipefail
if [ ! -f "$WINEPREFIX/.kv-ready" ]; then
  wine wineboot --init >/dev/null 2>&1
  wineserver -w
  wine winecfg /v win10 >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.kv-ready"
fi
# A program that crashes ends at once with its fault status instead of waiting in Wine's
# debugger until the test's time limit.
if [ ! -f "$WINEPREFIX/.kv-no-crash-debugger" ]; then
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d false /f \
    >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.kv-no-crash-debugger"
fi
wineserver -w
status=0
wine "$@" || status=$?
wineserver -w
exit "$status"
SCRIPT
)
exec xvfb-run -a -s "-screen 0 1280x800x24" bash -c "$inner" wine-run "$@"
