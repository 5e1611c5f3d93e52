#!/usr/bin/env bash
# Installs what is missing, builds if needed, starts the reference panel on loopback (the
# development profile's service) with Debian's v2ray as its node, and runs the client against it.
# With a display the client opens its window; started through sudo, the window runs as the user
# who called sudo, as on a desktop, and the privileged helper runs here as root beside it. Without
# one (no DISPLAY, no WAYLAND_DISPLAY) the
# client makes its unattended diagnostic run ("--selftest") with a real connection and the report
# is printed; that run happens inside a private network namespace, so the machine's own routes
# are never touched, and with a throwaway data folder, so the developer's own data is not either.
# Usage (as root): bash scripts/run.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
node_port=10086
node_uuid=5f3c1e8a-9b2d-4c7e-8a1f-2d6b0c9e4f71
system_ca=/etc/ssl/certs/ca-certificates.crt

work=""
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "$work" ] && rm -rf "$work"
  return 0
}
trap cleanup EXIT

# Debian's v2ray as the VLESS node the panel's node descriptions point at.
start_node() {
  cat >"$work/v2ray.json" <<JSON
{"log": {"loglevel": "warning"},
 "inbounds": [{"listen": "127.0.0.1", "port": $node_port, "protocol": "vless",
               "settings": {"clients": [{"id": "$node_uuid"}], "decryption": "none"},
               "streamSettings": {"network": "tcp", "security": "none"}}],
 "outbounds": [{"protocol": "freedom"}]}
JSON
  v2ray -config "$work/v2ray.json" >"$work/v2ray.log" 2>&1 &
  pids+=($!)
}

start_panel() {
  node "$root/tools/devpanel/server.js" --quiet \
    --cert "$build/devca/server.pem" --key "$build/devca/server.key" --ca "$build/devca/ca.pem" \
    --core-pack "$build/corepack/core-linux.zip" --downloads-plain-port 8081 \
    --node-address 127.0.0.1 --node-port "$node_port" --node-uuid "$node_uuid" >"$work/panel.log" 2>&1 &
  local panel_pid=$!
  pids+=("$panel_pid")
  for _ in $(seq 1 100); do
    grep -q '^READY ' "$work/panel.log" && break
    kill -0 "$panel_pid" 2>/dev/null || { cat "$work/panel.log" >&2; exit 1; }
    sleep 0.1
  done
  grep '^READY ' "$work/panel.log" || { echo "the reference panel did not start" >&2; cat "$work/panel.log" >&2; exit 1; }
}

# The unattended run, already inside its own network namespace.
selftest_run() {
  ip link set lo up
  export XDG_CONFIG_HOME="$work/config"
  # The desktop proxy setting the client saves and restores lives in the throwaway folder too.
  export GSETTINGS_BACKEND=keyfile
  # The probe page and the exit test trust the system's store; here it also holds the development CA.
  # The curl program reads its own variable for that; the client's probe goes by SSL_CERT_FILE.
  { [ -r "$system_ca" ] && cat "$system_ca"; cat "$build/devca/ca.pem"; } >"$work/trust.pem"
  export SSL_CERT_FILE="$work/trust.pem" CURL_CA_BUNDLE="$work/trust.pem"

  start_node
  start_panel
  local data="$XDG_CONFIG_HOME/KelvoraVPN"
  mkdir -p "$data"
  printf '%s\n' '{"username": "demo", "password": "demo1234", "tun_seconds": 5}' >"$data/selftest.json"
  "$build/bin/KelvoraVPN" --selftest
  if [ -f "$data/selftest.out" ]; then
    cat "$data/selftest.out"
  else
    echo "no selftest.out was written; the client's log:" >&2
    cat "$data/client.log" >&2 || true
    exit 1
  fi
}

if [ "${1:-}" = "--inside-private-network" ]; then
  work=$(mktemp -d)
  selftest_run
  exit 0
fi

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"$(nproc)" --target KelvoraVPN kv_corepack kelvoravpn-helper

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # A real connection changes routes: it gets a network of its own with only a loopback.
  exec unshare --net bash "${BASH_SOURCE[0]}" --inside-private-network
fi

# The window as the desktop user who called sudo: its data, its desktop proxy and its session
# are that user's; the core and the routes go through the helper, started here as root and
# open to that user's group for as long as this runs.
run_as_desktop_user() {
  local home group
  home=$(getent passwd "$SUDO_USER" | cut -d: -f6)
  group=$(id -gn "$SUDO_USER")
  chmod 0755 "$work"
  "$build/bin/kelvoravpn-helper" --socket "$work/helper.sock" --state "$work/helper-state" --group "$group" \
    --core-dir "$work/helper-core" >"$work/helper.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do [ -S "$work/helper.sock" ] && break; sleep 0.1; done
  [ -S "$work/helper.sock" ] || { echo "the helper did not start" >&2; cat "$work/helper.log" >&2; exit 1; }
  setpriv --reuid="$SUDO_UID" --regid="$SUDO_GID" --init-groups \
    env HOME="$home" USER="$SUDO_USER" LOGNAME="$SUDO_USER" KELVORAVPN_HELPER_SOCKET="$work/helper.sock" \
    XDG_RUNTIME_DIR="/run/user/$SUDO_UID" DBUS_SESSION_BUS_ADDRESS="unix:path=/run/user/$SUDO_UID/bus" \
    "$build/bin/KelvoraVPN" "$@"
}

work=$(mktemp -d)
start_node
start_panel
if [ -n "${SUDO_USER:-}" ] && [ "${SUDO_UID:-0}" != 0 ]; then
  run_as_desktop_user "$@"
else
  "$build/bin/KelvoraVPN" "$@"
fi
