#!/usr/bin/env bash
# Installs everything, builds once, runs every test; then builds with AddressSanitizer
# and UndefinedBehaviorSanitizer and runs the unit and integration tests again.
# Usage (as root, from anywhere): bash scripts/test.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

bash "$root/scripts/setup.sh"

cmake -S "$root" -B "$root/build" -G Ninja
cmake --build "$root/build" -j"$jobs"
(cd "$root/build" && ctest -j"$jobs" --output-on-failure)

cmake -S "$root" -B "$root/build-asan" -G Ninja -DKV_SANITIZE=ON -DKV_BUILD_BENCH=OFF
cmake --build "$root/build-asan" -j"$jobs"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j"$jobs" -L 'unit|integration' -LE 'node' --output-on-failure)
