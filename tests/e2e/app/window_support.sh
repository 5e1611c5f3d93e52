# Shared by the window tests (sourced): polling, the virtual display, and the
# colours of a window's pixels.

wait_for() {  # wait_for SECONDS COMMAND...: polls until the command succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

display_answers() { timeout 5 xdotool getdisplaygeometry >/dev/null 2>&1; }

# start_display WORK_DIR: starts Xvfb (pid in xvfb_pid, its output in WORK_DIR/xvfb.log) and
# exports DISPLAY. A server that named its display but does not answer on it (seen on a busy
# machine: the client then cannot open the display) is replaced, twice at most.
start_display() {
  local attempt
  for attempt in 1 2 3; do
    rm -f "$1/display"
    exec 3>"$1/display"
    Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp >>"$1/xvfb.log" 2>&1 &
    xvfb_pid=$!
    exec 3>&-
    if wait_for 20 test -s "$1/display"; then
      export DISPLAY=":$(cat "$1/display")"
      wait_for 10 display_answers && return 0
    fi
    echo "attempt $attempt: display ${DISPLAY:-none} does not answer" >>"$1/xvfb.log"
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  done
  return 1
}

window_pixel() {  # window_pixel WINDOW X,Y: prints the colour there as "R G B"
  local value
  # A capture that stalls (the window going away under it) is one failed look, not a hung test.
  value=$(timeout 10 import -silent -window "$1" png:- 2>/dev/null |
    timeout 10 convert - -format "%[pixel:p{$2}]" info: 2>/dev/null) || return 1
  [[ $value =~ ^srgb\(([0-9]+),([0-9]+),([0-9]+)\)$ ]] || return 1
  echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]} ${BASH_REMATCH[3]}"
}

find_window() {  # find_window SECONDS TITLE: prints the first visible window with exactly that title
  local deadline=$((SECONDS + $1)) id
  while :; do
    # A window that goes away while xdotool walks the tree (the previous run's, a tooltip)
    # makes that walk fail with BadWindow; the next walk no longer meets it.
    # Bounded: a display that stops answering must end in a failure that explains itself.
    id=$(timeout 5 xdotool search --onlyvisible --name "^$2\$" 2>/dev/null | head -n 1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# The exit status of a walk-through whose virtual display stopped answering: the display
# failed, not the client, and again_if_display_stalls.sh runs the walk-through once more.
display_stalled_status=75

# What a stalled display and the processes around it were doing: the server's and every
# descendant's state and kernel wait channel, and the server's kernel stack where readable.
display_diagnostics() {
  echo "--- processes of this walk-through (pid ppid state wait-channel elapsed command)"
  ps -e -o pid=,ppid=,stat=,wchan:32=,etimes=,args= | awk -v root=$$ '
    { pid[NR]=$1; ppid[NR]=$2; line[NR]=$0 }
    END { keep[root]=1; changed=1
          while (changed) { changed=0; for (i=1;i<=NR;i++) if (keep[ppid[i]] && !keep[pid[i]]) { keep[pid[i]]=1; changed=1 } }
          for (i=1;i<=NR;i++) if (keep[pid[i]]) print substr(line[i],1,200) }'
  if [ -n "${xvfb_pid:-}" ] && [ -d "/proc/$xvfb_pid" ]; then
    echo "--- Xvfb $xvfb_pid: syscall $(cat "/proc/$xvfb_pid/syscall" 2>/dev/null)"
    sed 's/^/  /' "/proc/$xvfb_pid/stack" 2>/dev/null || true
  fi
}

# No Xvfb of start_display's attempts answered: a display fault like a stall.
display_never_answered() {
  echo "FAIL: no virtual display answered" >&2
  sed 's/^/  xvfb: /' "$1/xvfb.log" >&2 2>/dev/null || true
  exit "$display_stalled_status"
}

# Called by a failing walk-through: when the display itself no longer answers, or the client
# could not open it although it answered before the client started (seen on a busy machine;
# CLIENT_LOG, when given, is where the client says so), says so with the diagnostics and
# leaves with display_stalled_status.
leave_if_display_stalled() {  # leave_if_display_stalled [CLIENT_LOG]
  [ -n "${xvfb_pid:-}" ] || return 0
  if ! display_answers; then
    echo "the virtual display ${DISPLAY:-} stopped answering" >&2
  elif [ -n "${1:-}" ] && grep -q 'WebKitGTK 初始化失败' "$1" 2>/dev/null; then
    echo "the client could not open the virtual display ${DISPLAY:-}, which answers" >&2
  else
    return 0
  fi
  display_diagnostics >&2
  exit "$display_stalled_status"
}
