#!/usr/bin/env bash
# clang-tidy over the Linux build's production code (not tests, fuzz targets, benchmarks or
# the test rig's programs under tools/)
# with the checks in .clang-tidy; any finding fails the run.
#   bash scripts/tidy.sh [build-dir]      default: build (configured if missing)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build}
root=$(pwd)
command -v clang-tidy >/dev/null 2>&1 || bash scripts/setup.sh

if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" -G Ninja -DKV_BUILD_BENCH=OFF
fi
# The generated headers (deployment profile, embedded page) must exist before the code is read.
cmake --build "$build" -j"$(nproc)"

python3 - "$build/compile_commands.json" "$root" <<'PY' >"$build/tidy-files.txt"
import json, sys
entries, root = json.load(open(sys.argv[1])), sys.argv[2] + "/"
skip = ("tests/", "fuzz/", "bench/", "tools/")
for name in sorted({e["file"] for e in entries}):
    if name.startswith(root) and not name[len(root):].startswith(skip) and not name[len(root):].startswith("build"):
        print(name)
PY
echo "clang-tidy: $(wc -l <"$build/tidy-files.txt") files"
started=$(date +%s)
status=0
xargs -P"$(nproc)" -n1 clang-tidy -p "$build" --quiet --warnings-as-errors='*' <"$build/tidy-files.txt" || status=$?
echo "clang-tidy: $(( $(date +%s) - started )) s"
exit "$status"
