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
    id=$(xdotool search --onlyvisible --name "^$2\$" 2>/dev/null | head -n 1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}
