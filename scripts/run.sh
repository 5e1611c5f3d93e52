#!/usr/bin/env bash
# Installs what is missing, builds if needed and starts the client on the
# development profile. Usage (as root): bash scripts/run.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target KelvoraVPN

exec "$root/build/bin/KelvoraVPN" "$@"
