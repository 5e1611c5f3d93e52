#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang in build-fuzz and runs each for the given
# number of seconds, starting from its committed seeds (fuzz/corpus/<target>). Grown corpora
# stay in build-fuzz/fuzz-corpus/<target>, crash files in build-fuzz/fuzz-crashes/<target>.
# Fails when a target does not build or any run finds a crash.
# Usage: bash scripts/fuzz.sh [seconds per target, default 60] [target...]
# KV_FUZZ_RUNS=N also ends each target after N executions, whichever comes first.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds="${1:-60}"
shift || true
build="$root/build-fuzz"
cache="${KV_CACHE_DIR:-/var/cache/kelvora-build}"
export CCACHE_DIR="${CCACHE_DIR:-$cache/ccache}"

cmake -S "$root" -B "$build" -G Ninja -DKV_FUZZ=ON -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"${KV_JOBS:-$(nproc)}" --target kv_fuzzers

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets <"$build/fuzz-targets.txt"
fi

failed=()
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  crashes="$build/fuzz-crashes/$target"
  log="$build/fuzz-logs/$target.log"
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  # A minute for one input is a hang; 2 GiB is far beyond anything one input may take.
  if "$build/fuzz/$target" -max_total_time="$seconds" ${KV_FUZZ_RUNS:+-runs="$KV_FUZZ_RUNS"} -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$crashes/" "$corpus" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    status=ok
  else
    status=FAILED
    failed+=("$target")
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  printf '%-24s %-6s runs=%s cov=%s ft=%s\n' "$target" "$status" "${runs:-?}" "${cov:-?}" "${ft:-?}"
  if [ "$status" != ok ]; then
    grep -E 'ERROR|SUMMARY|property broken|Test unit written' "$log" | head -5 | sed 's/^/    /' || true
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: crashes in ${failed[*]} (inputs under $build/fuzz-crashes, logs under $build/fuzz-logs)" >&2
  exit 1
fi
