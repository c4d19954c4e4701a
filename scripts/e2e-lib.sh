# Pieces the end-to-end scripts share: waiting for a condition, an X server
# on a free display and the prefix's Wine server for the whole run. Sourced;
# the script defines fail() and stops xvfb_pid and server_pid in its cleanup.

# Waits up to $1 seconds for the command after it to succeed.
waitFor() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

# Starts Xvfb on a free display, sets xvfb_pid and exports DISPLAY; $1 is its
# log. A display is free when it has no lock file and no socket; runs side by
# side may pick the same one, and then Xvfb refuses it for all but one, so a
# refused display is passed over for the next.
startDisplay() {
  local log=$1 n end
  for n in $(seq 90 299); do
    [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ] || continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$log" 2>&1 &
    xvfb_pid=$!
    end=$((SECONDS + 20))
    while kill -0 "$xvfb_pid" 2>/dev/null && [ ! -e "/tmp/.X11-unix/X$n" ] && [ $SECONDS -lt $end ]; do
      sleep 0.1
    done
    sleep 0.3  # a refused Xvfb ends at once, even when another run's socket is there
    if kill -0 "$xvfb_pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
      export DISPLAY=:$n
      return 0
    fi
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
  done
  return 1
}

# Keeps the prefix's Wine server alive for the whole run (sets server_pid)
# and creates the prefix on first use.
startWineServer() {
  mkdir -p "$WINEPREFIX"
  wineserver -f -p >/dev/null 2>&1 &
  server_pid=$!
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1 || true
  fi
}
