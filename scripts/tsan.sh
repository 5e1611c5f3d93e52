#!/usr/bin/env bash
# Builds the tests of the threaded modules with ThreadSanitizer (clang, build-tsan) and runs the
# unit and integration tests of session, core, api, store, app, bridge and the privileged helper,
# then the session's end-to-end tests. Any data race or lock-order inversion fails the test it
# shows in.
# Usage: bash scripts/tsan.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-tsan"
jobs="${KV_JOBS:-$(nproc)}"
cache="${KV_CACHE_DIR:-/var/cache/kelvora-build}"
export CCACHE_DIR="${CCACHE_DIR:-$cache/ccache}"

cmake -S "$root" -B "$build" -G Ninja -DKV_TSAN=ON -DKV_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
targets=(session_unit_tests core_unit_tests core_bridge_unit_tests api_crypto_test api_client_test
         api_update_test store_unit_tests app_unit_tests bridge_unit_tests session_integration_tests
         core_integration_tests api_panel_test api_bridge_panel_test api_update_panel_test
         api_update_bridge_panel_test tunhelper_unit_tests tunhelper_integration_tests session_e2e_tests
         app_integration_tests KelvoraVPN close_window)
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

# halt_on_error: a race ends the test with a failure instead of a line in its output. The
# suppressions name the system libraries whose own locking ThreadSanitizer cannot see.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
cd "$build"
ctest -j"$jobs" -L '^(session|core|api|store|app|bridge|tunhelper)$' -LE '^(e2e|ui)$' --output-on-failure
ctest -j"$jobs" -L '^session$' -L '^e2e$' --output-on-failure
