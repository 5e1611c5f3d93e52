#!/usr/bin/env bash
# Runs a window walk-through, and once more when it ended because its virtual display failed
# (stopped answering, or would not let the client open it: faults of the display server on a
# busy machine, not of the client; a client that cannot open it twice fails the test). Every such
# stall is kept in the log named by KV_DISPLAY_STALL_LOG, so a retry never hides one.
# Usage: again_if_display_stalls.sh COMMAND...
set -uo pipefail
stalled=75

output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$@" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}
[ "$status" -eq "$stalled" ] || exit "$status"

if [ -n "${KV_DISPLAY_STALL_LOG:-}" ]; then
  { echo "=== $(date -u +%FT%TZ) $*"; cat "$output"; } >>"$KV_DISPLAY_STALL_LOG"
fi
echo "the display stalled; running the walk-through once more" >&2
"$@"
status=$?
[ "$status" -eq "$stalled" ] && exit 1
exit "$status"
