#!/usr/bin/env bash
# Builds the benchmarks and runs them all, then prints one table: each figure beside the
# reference measured in the same run, and the goal it is held to.
#
#   bash bench/run.sh [--reference GIT_REF] [--rounds N] [--seconds S]
#
# The window's figures are measured for this tree's client and for a client built from
# GIT_REF (default: main), alternately, N rounds (default 3) of S seconds (default 60); the
# table gives the median of the rounds. Needs root (the window's rig runs in a private network
# namespace), Xvfb, xdotool, node, v2ray and curl: scripts/setup.sh installs them. Takes about
# 20 minutes with the defaults.
set -euo pipefail

reference=main rounds=3 seconds=60
while [ $# -gt 0 ]; do
  case $1 in
    --reference) reference=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    *) echo "usage: bench/run.sh [--reference GIT_REF] [--rounds N] [--seconds S]" >&2; exit 2 ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
jobs=$(nproc)
results=$(mktemp)
trap 'rm -f "$results"' EXIT
say() { echo "bench: $*" >&2; }

say "building this tree"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"$jobs" --target KelvoraVPN kv_corepack kv_testcore bench_launch_watch bench_status_call \
  bench_core_download bench_session_probe bench_coreconfig >/dev/null

# The reference client: the same development CA (so the rig's panel is trusted) and the digest
# of this tree's core pack (the rig serves that one), its own code otherwise.
refdir="$build/bench-reference"
refcommit=$(git -C "$root" rev-parse --verify "$reference^{commit}")
if [ "$(cat "$refdir/commit" 2>/dev/null)" != "$refcommit" ]; then
  say "building the reference client from $reference ($refcommit)"
  rm -rf "$refdir"
  mkdir -p "$refdir/src" "$refdir/build"
  git -C "$root" archive "$refcommit" | tar -x -C "$refdir/src"
  cp -a "$build/devca" "$refdir/build/devca"
  digest=$(sha256sum "$build/corepack/core-linux.zip" | cut -d' ' -f1)
  cat >"$refdir/profile.cmake" <<EOF
include("$refdir/src/cmake/profiles/dev.cmake")
set(KV_CORE_PACK_SHA256 "$digest")
EOF
  cmake -S "$refdir/src" -B "$refdir/build" -G Ninja -DKV_PROFILE="$refdir/profile.cmake" \
    -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF >/dev/null
  cmake --build "$refdir/build" -j"$jobs" --target KelvoraVPN >/dev/null
  echo "$refcommit" >"$refdir/commit"
fi

node_exe=$(command -v node || true)
v2ray_exe=$(command -v v2ray || true)

say "buildXrayConfig"
"$build/bench/coreconfig/bench_coreconfig" --benchmark_format=csv 2>/dev/null |
  awk -F, 'NR > 1 && /^"/ {gsub(/"/, "", $1); printf "current config_%s_us %.1f\n", $1, $3}' >>"$results"

say "the status call"
"$build/bench/app/bench_status_call" 10000 | sed 's/^/current /' >>"$results"

say "the core-pack download (200 MB)"
"$build/bench/core/bench_core_download" 200 | sed 's/^/current /' >>"$results"

say "the probe"
# The median of five repetitions: a run with one stalled exchange once gave libcurl a mean of
# 1.1 s where the next gave 34 ms, so a single run's mean says little.
"$build/bench/session/bench_session_probe" --benchmark_format=csv --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true 2>/dev/null |
  awk -F, 'NR > 1 && /_median"/ {gsub(/"/, "", $1); sub(/_median$/, "", $1); printf "current probe_%s_ms %.1f\n", $1, $3}' >>"$results"

say "the window ($rounds rounds of ${seconds} s, idle and connected, both builds)"
bash "$root/bench/window/window_bench.sh" --rounds "$rounds" --seconds "$seconds" --connected \
  "$build" "$root" "$node_exe" "$v2ray_exe" \
  "reference=$refdir/build/bin/KelvoraVPN" "current=$build/bin/KelvoraVPN" >>"$results"

# The table: the median of each figure per build, the reference beside it.
awk -v ref="$reference" -v secs="$seconds" '
  $2 ~ /_by_process$/ || $2 == "note" { print > "/dev/stderr"; next }
  $3 == "none" { next }
  { key = $2; if (!(key in order)) { order[key] = ++count; names[count] = key }
    values[$1, key] = values[$1, key] " " $3 }
  function median(list,   n, parts, i, j, t) {
    n = split(list, parts, " ")
    if (n == 0) return "—"
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (parts[j] + 0 < parts[i] + 0) { t = parts[i]; parts[i] = parts[j]; parts[j] = t }
    return parts[int((n + 1) / 2)]
  }
  BEGIN {
    goal["idle_cpu_s_per_" secs "s"] = "≤ " 0.6 * secs / 60
    goal["idle_pss_mb"] = "≤ 150"
    goal["start_painted_ms"] = "< 1500"
    goal["download_ratio"] = "≥ 0.9"
    goal["config_buildSmartSplitDocument_us"] = "< 50"
  }
  END {
    printf "%-44s %14s %14s   %s\n", "figure", "this tree", "reference", "goal"
    for (i = 1; i <= count; i++) {
      key = names[i]
      cur = median(values["current", key]); old = median(values["reference", key])
      printf "%-44s %14s %14s   %s\n", key, cur, (old == "" ? "—" : old), (key in goal ? goal[key] : "")
    }
    printf "\nreference: the window figures of the client built from %s; the download against curl -o + sha256sum\n", ref
    printf "(download_curl_sha256sum_mb_s); the probe against libcurl'"'"'s own socks5h (probe_BM_LibcurlSocks5h_ms).\n"
  }' "$results"
