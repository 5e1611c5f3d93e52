#!/usr/bin/env bash
# Runs the Windows tests under Wine inside a private network namespace with one known default
# route (gateway 10.77.0.1 through the interface 10.77.0.2, metric 50), which the route test
# then expects to read back. Without root the tests run in the host's network and that check
# is left out.
# Usage: in_test_network.sh <wine-run.sh> <wine prefix> <program.exe> [arguments...]
set -euo pipefail
wine_run=$1
shift

if [ "${KV_INSIDE_PRIVATE_NETWORK:-}" != 1 ] && [ "$(id -u)" -eq 0 ]; then
  export KV_INSIDE_PRIVATE_NETWORK=1
  exec unshare --net bash "$0" "$wine_run" "$@"
fi

if [ "${KV_INSIDE_PRIVATE_NETWORK:-}" = 1 ]; then
  ip link set lo up
  ip link add kvtest0 type veth peer name kvtest1
  ip link set kvtest1 up
  ip link set kvtest0 up
  ip addr add 10.77.0.2/24 dev kvtest0
  ip route add default via 10.77.0.1 dev kvtest0 metric 50
  export KV_TEST_DEFAULT_GATEWAY=10.77.0.1 KV_TEST_DEFAULT_INTERFACE=10.77.0.2 KV_TEST_DEFAULT_METRIC=50
fi
exec bash "$wine_run" "$@"
