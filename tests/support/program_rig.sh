# The road a whole-program test runs on, inside its private network namespace: loopback up,
# Debian's v2ray as the VLESS node on port 10086, the reference panel at the development
# profile's addresses with the development core pack, and the environment that points the
# client at a fresh data folder, the keyfile proxy settings and the development CA.
# Source it, then call: start_program_rig <build dir> <source dir> <node> <v2ray>
# (and add_physical_network when the client must place its bypass routes).
# It sets $work (removed at exit) and $data (the client's data folder).

work=$(mktemp -d)
rig_pids=()
stop_program_rig() {
  for pid in "${rig_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${rig_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_program_rig EXIT

start_program_rig() {
  local build=$1 source=$2 node_exe=$3 v2ray_exe=$4 node_port=10086
  ip link set lo up
  cat >"$work/v2ray.json" <<JSON
{"log": {"loglevel": "warning"},
 "inbounds": [{"listen": "127.0.0.1", "port": $node_port, "protocol": "vless",
               "settings": {"clients": [{"id": "5f3c1e8a-9b2d-4c7e-8a1f-2d6b0c9e4f71"}], "decryption": "none"},
               "streamSettings": {"network": "tcp", "security": "none"}}],
 "outbounds": [{"protocol": "freedom"}]}
JSON
  "$v2ray_exe" -config "$work/v2ray.json" >"$work/v2ray.log" 2>&1 &
  rig_pids+=($!)
  "$node_exe" "$source/tools/devpanel/server.js" --quiet \
    --cert "$build/devca/server.pem" --key "$build/devca/server.key" \
    --core-pack "$build/corepack/core-linux.zip" --downloads-plain-port 8081 \
    --node-address 127.0.0.1 --node-port "$node_port" >"$work/panel.log" 2>&1 &
  rig_pids+=($!)
  for _ in $(seq 1 300); do grep -q '^READY ' "$work/panel.log" && break; sleep 0.1; done
  grep -q '^READY ' "$work/panel.log" || { echo "FAIL: the panel did not start"; cat "$work/panel.log"; exit 1; }
  # The client's probe trusts SSL_CERT_FILE; the curl program of the exit test reads CURL_CA_BUNDLE.
  export XDG_CONFIG_HOME="$work/config" GSETTINGS_BACKEND=keyfile SSL_CERT_FILE="$build/devca/ca.pem" \
    CURL_CA_BUNDLE="$build/devca/ca.pem"
  data="$XDG_CONFIG_HOME/KelvoraVPN"
  mkdir -p "$data"
}

# A stand-in for the physical network: a veth pair whose far end is the default route's
# gateway, so a connection can place its bypass routes through it.
add_physical_network() {
  ip link add phys0 type veth peer name phys1
  ip address add 10.77.0.2/24 dev phys0
  ip link set phys0 up
  ip link set phys1 up
  ip route add default via 10.77.0.1 dev phys0 metric 100
}
