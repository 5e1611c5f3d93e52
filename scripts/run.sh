#!/usr/bin/env bash
# Installs what is missing, builds if needed, starts the reference panel on
# loopback (the development profile's service) and runs the client against it.
# Usage (as root): bash scripts/run.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"$(nproc)" --target KelvoraVPN kv_corepack

panel_log=$(mktemp)
panel_pid=""
stop_panel() { [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null || true; rm -f "$panel_log"; }
trap stop_panel EXIT

node "$root/tools/devpanel/server.js" --quiet \
  --cert "$build/devca/server.pem" --key "$build/devca/server.key" --ca "$build/devca/ca.pem" \
  --core-pack "$build/corepack/core-linux.zip" --downloads-plain-port 8081 >"$panel_log" 2>&1 &
panel_pid=$!
for _ in $(seq 1 100); do
  grep -q '^READY ' "$panel_log" && break
  kill -0 "$panel_pid" 2>/dev/null || { cat "$panel_log" >&2; exit 1; }
  sleep 0.1
done
grep '^READY ' "$panel_log" || { echo "the reference panel did not start" >&2; cat "$panel_log" >&2; exit 1; }

"$build/bin/KelvoraVPN" "$@"
