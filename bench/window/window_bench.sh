#!/usr/bin/env bash
# The real window's cost, for one or more builds of the client in the same run: exec → window,
# → first painted page, → main view (a signed-in page shows it as soon as the bridge answered
# "appInfo"); then, on the main view with the daily notice open, the CPU time and the
# proportional set size of the whole process tree (the client and WebKit's web and network
# processes) over SECONDS, sampled from /proc. With --connected the same again while connected
# and carrying traffic through the core.
#
# window_bench.sh [--rounds N] [--seconds S] [--connected] BUILD SOURCE NODE V2RAY LABEL=CLIENT...
# Needs root (a private network namespace holds the rig), Xvfb and xdotool. Prints one line per
# measurement: "<label> <figure> <value>"; bench/run.sh turns them into its table.
set -euo pipefail

rounds=1 seconds=60 connected=0
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --connected) connected=1; shift ;;
    *) break ;;
  esac
done
[ $# -ge 5 ] || { echo "usage: window_bench.sh [--rounds N] [--seconds S] [--connected] BUILD SOURCE NODE V2RAY LABEL=CLIENT..." >&2; exit 2; }

if [ "${KV_BENCH_IN_NETWORK:-}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "window_bench: needs root for its private network namespace" >&2; exit 77; }
  export KV_BENCH_IN_NETWORK=1
  exec unshare --net bash "$0" --rounds "$rounds" --seconds "$seconds" $([ $connected = 1 ] && echo --connected) "$@"
fi

build=$1 source=$2 node_exe=$3 v2ray_exe=$4
shift 4
watch="$build/bench/window/bench_launch_watch"
title='Kelvora节点VPN 2.1.7'

source "$source/tests/support/program_rig.sh"
source "$source/tests/e2e/app/window_support.sh"
start_program_rig "$build" "$source" "$node_exe" "$v2ray_exe"
add_physical_network
export NO_AT_BRIDGE=1
start_display "$work" || { echo "window_bench: Xvfb did not start" >&2; exit 1; }
rig_pids+=("$xvfb_pid")

# The client and every process below it.
tree_pids() {
  local root=$1 all pid
  all=" $root "
  local changed=1
  while [ $changed = 1 ]; do
    changed=0
    for stat in /proc/[0-9]*/stat; do
      { read -r pid _ _ ppid _ <"$stat"; } 2>/dev/null || continue
      case $all in *" $ppid "*) case $all in *" $pid "*) ;; *) all+="$pid "; changed=1 ;; esac ;; esac
    done
  done
  echo $all
}
# Clock ticks of user and system time of the tree (fields 14 and 15; a process's name may hold spaces).
tree_ticks() {
  local total=0 pid line
  for pid in $(tree_pids "$1"); do
    line=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    line=${line##*) }
    set -- $line
    total=$((total + ${12} + ${13}))
  done
  echo $total
}
# "name:ticks" for each process of the tree.
tree_ticks_by_name() {
  local pid line name
  for pid in $(tree_pids "$1"); do
    line=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    name=${line#*(}; name=${name%%)*}
    line=${line##*) }
    set -- $line
    echo "${name// /_}:$((${12} + ${13}))"
  done
}
# Sums one figure of /proc/<pid>/smaps_rollup over the tree; the awk program prints it for one process.
tree_sum_kb() {
  local total=0 pid kb
  for pid in $(tree_pids "$1"); do
    kb=$(awk "$2" "/proc/$pid/smaps_rollup" 2>/dev/null) || continue
    total=$((total + ${kb:-0}))
  done
  echo $total
}
tree_pss_kb() { tree_sum_kb "$1" '/^Pss:/ {print $2}'; }
client_pss_kb() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup"; }
# Memory no other process shares (private pages), which other programs running beside the
# tree do not move, unlike the proportional set size.
tree_private_kb() { tree_sum_kb "$1" '/^Private_(Clean|Dirty):/ {s += $2} END {print s + 0}'; }
# "name=MB" of proportional set size for each process of the tree.
tree_pss_by_name() {
  local pid name
  for pid in $(tree_pids "$1"); do
    name=$(cat "/proc/$pid/comm" 2>/dev/null) || continue
    awk -v n="${name// /_}" '/^Pss:/ {printf "%s=%d ", n, $2 / 1024}' "/proc/$pid/smaps_rollup" 2>/dev/null || true
  done
}

dialog_over_main_view() {  # a dialog's backdrop dims the sidebar's panel colour to nearly black
  local r g b
  read -r r g b < <(window_pixel "$1" 60,650) || return 1
  [ "$r" -lt 12 ] && [ "$g" -lt 17 ] && [ "$b" -gt 18 ] && [ "$b" -lt 29 ]
}
sign_in_shown() {
  local r g b
  read -r r g b < <(window_pixel "$1" 400,459) || return 1
  [ "$b" -gt 200 ] && [ "$r" -lt 120 ]
}
stop_client() {
  kill "$1" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
  sleep 0.5
}

# A signed-in data folder, made by typing the demo account into the client's page; the measured
# start begins from a copy of it, so the daily notice opens.
sign_in_template() {  # sign_in_template CLIENT TEMPLATE
  export XDG_CONFIG_HOME="$2"
  mkdir -p "$2"
  "$1" >/dev/null 2>&1 &
  local pid=$! wid=""
  wid=$(find_window 60 "$title") || { echo "window_bench: no window" >&2; exit 1; }
  wait_for 60 sign_in_shown "$wid" || { echo "window_bench: no sign-in screen" >&2; exit 1; }
  sleep 3  # the page's script has focused the account field
  xdotool type --delay 20 demo; xdotool key Tab; xdotool type --delay 20 demo1234; xdotool key Return
  wait_for 60 dialog_over_main_view "$wid" || { echo "window_bench: sign-in did not reach the daily notice" >&2; exit 1; }
  # The core pack is fetched in the background after sign-in; keep it in the template.
  core_ready() { compgen -G "$1/KelvoraVPN/core/*/xray" >/dev/null; }
  wait_for 60 core_ready "$2" || true
  stop_client "$pid"
}

measure() {  # measure LABEL CLIENT TEMPLATE
  local label=$1 client=$2 run="$work/run"
  rm -rf "$run"; cp -a "$3" "$run"
  export XDG_CONFIG_HOME="$run"
  local out="$work/watch.out"
  "$watch" "$title" -- "$client" >"$out" 2>/dev/null
  local pid; pid=$(sed -n 's/^pid=//p' "$out")
  for moment in window painted main; do
    local ms; ms=$(sed -n "s/^$moment=//p" "$out")
    echo "$label start_${moment}_ms ${ms:-none}"
  done
  local wid; wid=$(find_window 10 "$title") || { echo "window_bench: no window" >&2; exit 1; }
  wait_for 30 dialog_over_main_view "$wid" || echo "$label note no_daily_notice"
  sleep 5  # start-up work (bootstrap, update check, account) is over
  sample "$label" idle "$pid"
  if [ $connected = 1 ]; then
    connect_and_load "$wid"
    sample "$label" connected "$pid"
    if [ -n "${load_pid:-}" ]; then kill -STOP "$load_pid" 2>/dev/null || true; pkill -P "$load_pid" 2>/dev/null || true; kill -9 "$load_pid" 2>/dev/null || true; fi
    load_pid=""
  fi
  stop_client "$pid"
}

sample() {  # sample LABEL PHASE PID
  local hz; hz=$(getconf CLK_TCK)
  local before after by_name
  before=$(tree_ticks "$3")
  by_name=$(tree_ticks_by_name "$3")
  sleep "$seconds"
  after=$(tree_ticks "$3")
  echo "$1 ${2}_cpu_by_process $(join -t: <(echo "$by_name" | sort) <(tree_ticks_by_name "$3" | sort) |
    awk -F: -v hz="$hz" '{printf "%s=%.2f ", $1, ($3 - $2) / hz}')"
  echo "$1 ${2}_cpu_s_per_${seconds}s $(awk -v t=$((after - before)) -v hz="$hz" 'BEGIN {printf "%.2f", t / hz}')"
  echo "$1 ${2}_pss_mb $(( $(tree_pss_kb "$3") / 1024 ))"
  echo "$1 ${2}_client_pss_mb $(( $(client_pss_kb "$3") / 1024 ))"
  echo "$1 ${2}_private_mb $(( $(tree_private_kb "$3") / 1024 ))"
  echo "$1 ${2}_pss_by_process $(tree_pss_by_name "$3")"
}

# Closes the daily notice, presses the power button and, once connected, keeps a download
# running through the core's SOCKS5 inbound (the stand-in core carries no packets of the
# tunnel itself); the page then shows moving figures every second.
connect_and_load() {
  local wid=$1 port
  xdotool mousemove --window "$wid" 659 409 click 1  # the notice's "我知道了"
  sleep 1
  xdotool mousemove --window "$wid" 602 145 click 1  # the power button
  if ! wait_for 60 grep -q '已连接节点' "$XDG_CONFIG_HOME/KelvoraVPN/client.log"; then
    echo "window_bench: no connection; the client's log ends:" >&2
    tail -n 8 "$XDG_CONFIG_HOME/KelvoraVPN/client.log" >&2
    return
  fi
  for port in $(ss -ltnpH | awk '/"xray"/ {n = split($4, a, ":"); print a[n]}'); do
    if curl -s -o /dev/null --max-time 5 --socks5-hostname "127.0.0.1:$port" http://127.0.0.2:8081/downloads/core-linux.zip; then
      ( while :; do curl -s -o /dev/null --limit-rate 1M --socks5-hostname "127.0.0.1:$port" \
          http://127.0.0.2:8081/downloads/core-linux.zip || sleep 1; done ) &
      load_pid=$!
      disown "$load_pid"  # its end is ours to make; the shell need not report it
      break
    fi
  done
  [ -n "${load_pid:-}" ] || echo "window_bench: no SOCKS5 inbound carried the download" >&2
  sleep 5
}

labels=() clients=()
for item in "$@"; do
  labels+=("${item%%=*}"); clients+=("${item#*=}")
done
# Rounds alternate the builds, so a busy moment of the machine falls on both alike. The panel
# keeps one sign-in per account, so each build signs in afresh right before it is measured;
# a template made earlier would hold a sign-in the other build's has since replaced.
for _ in $(seq 1 "$rounds"); do
  for i in "${!clients[@]}"; do
    rm -rf "$work/template"
    sign_in_template "${clients[$i]}" "$work/template"
    measure "${labels[$i]}" "${clients[$i]}" "$work/template"
  done
done
