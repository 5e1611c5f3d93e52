#!/usr/bin/env bash
# Runs a command inside a network namespace of its own with only a loopback adapter, so the
# routes and adapters a connection makes (and the test's own adapters) never reach the host.
# As root a plain network namespace; otherwise a user namespace grants the rights inside one.
# When no namespace can be made the command still runs, with UI_PRIVATE_NETWORK_PROBLEM
# saying why, and the tests that would change the network skip.
set -euo pipefail

if [ "${UI_IN_PRIVATE_NETWORK:-}" = 1 ]; then
  ip link set lo up
  exec "$@"
fi

if [ "$(id -u)" -eq 0 ]; then
  enter=(unshare --net)
else
  enter=(unshare --map-root-user --net)
fi

if problem=$("${enter[@]}" true 2>&1); then
  UI_IN_PRIVATE_NETWORK=1 exec "${enter[@]}" -- "$0" "$@"
fi
export UI_PRIVATE_NETWORK_PROBLEM="no network namespace can be made here: ${problem:-unshare failed}"
echo "$UI_PRIVATE_NETWORK_PROBLEM" >&2
exec "$@"
