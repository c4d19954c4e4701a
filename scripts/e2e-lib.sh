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
# log. Xvfb takes the free display itself and writes its number once it
# accepts connections: runs side by side never pick the same one.
startDisplay() {
  local log=$1 number=$1.display n end
  rm -f "$number"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$log" 2>&1 3>"$number" &
  xvfb_pid=$!
  end=$((SECONDS + 20))
  while kill -0 "$xvfb_pid" 2>/dev/null && [ ! -s "$number" ] && [ $SECONDS -lt $end ]; do
    sleep 0.05
  done
  n=$(tr -dc 0-9 <"$number" 2>/dev/null || true)
  if [ -n "$n" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    export DISPLAY=:$n
    return 0
  fi
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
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
