#!/usr/bin/env bash
# Installs everything, builds once, runs every test; cross-builds the Windows client and runs
# its tests under Wine; then builds with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the unit and integration tests again.
# Usage (as root, from anywhere): bash scripts/test.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

# Caches live outside the checkout so a fresh clone reuses them: the compiler cache, and the
# cross-built Windows libraries (rebuilt whenever their sources, toolchain or script change).
# A fresh machine fills them on its first run.
cache="${KV_CACHE_DIR:-/var/cache/kelvora-build}"
mkdir -p "$cache/ccache"
export CCACHE_DIR="$cache/ccache"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"

bash "$root/scripts/setup.sh"

cmake -S "$root" -B "$root/build" -G Ninja
cmake --build "$root/build" -j"$jobs"
(cd "$root/build" && ctest -j"$jobs" --output-on-failure)

# The Windows build: libraries cross-built from Debian's sources (reused while their stamp
# matches), the client and its Windows tests cross-compiled, the tests run under Wine.
bash "$root/scripts/windows-deps.sh" "$cache/win-deps"
cmake -S "$root" -B "$root/build-win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DKV_WIN_DEPS_PREFIX="$cache/win-deps/prefix" -DKV_BUILD_BENCH=OFF
cmake --build "$root/build-win" -j"$jobs"
(cd "$root/build-win" && ctest -L windows --output-on-failure)

cmake -S "$root" -B "$root/build-asan" -G Ninja -DKV_SANITIZE=ON -DKV_BUILD_BENCH=OFF
cmake --build "$root/build-asan" -j"$jobs"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j"$jobs" -L 'unit|integration' -LE 'node' --output-on-failure)

# Every fuzz target for a short time from its seeds (clang, build-fuzz): a target that no longer
# builds or crashes at once fails here. Long runs: scripts/fuzz.sh with more seconds.
bash "$root/scripts/fuzz.sh" 10
