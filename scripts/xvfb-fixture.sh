#!/usr/bin/env bash
# An X server for the window tests of one test run:
#   scripts/xvfb-fixture.sh start STATE_DIR   starts Xvfb on a free display;
#                                             STATE_DIR/display holds ":N",
#                                             STATE_DIR/pid its process id
#   scripts/xvfb-fixture.sh stop STATE_DIR    stops that Xvfb by its pid
# ctest runs it as the setup and cleanup of the window tests.
set -euo pipefail
action=${1:?usage: xvfb-fixture.sh start|stop STATE_DIR}
state=${2:?usage: xvfb-fixture.sh start|stop STATE_DIR}

stop() {
  [ -f "$state/pid" ] || return 0
  local pid
  pid=$(cat "$state/pid")
  # Only our own Xvfb: the pid must still be an Xvfb process.
  if [ "$(ps -o comm= -p "$pid" 2>/dev/null)" = Xvfb ]; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -f "$state/pid" "$state/display"
}

case "$action" in
  stop)
    stop
    exit 0
    ;;
  start) ;;
  *)
    echo "usage: xvfb-fixture.sh start|stop STATE_DIR" >&2
    exit 2
    ;;
esac

mkdir -p "$state"
stop  # one left by an interrupted run
# Xvfb takes a free display itself and writes its number once it accepts
# connections. Choosing one here by its lock file and socket is a race:
# runs started together took the same display, and the one whose Xvfb lost
# it still saw the winner's socket and its own Xvfb alive for a moment.
rm -f "$state/number"
setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp </dev/null >"$state/xvfb.log" 2>&1 3>"$state/number" &
pid=$!
for _ in $(seq 200); do
  [ -s "$state/number" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
n=$(tr -dc 0-9 <"$state/number" 2>/dev/null || true)
if [ -n "$n" ] && kill -0 "$pid" 2>/dev/null; then
  echo "$pid" >"$state/pid"
  echo ":$n" >"$state/display"
  echo "Xvfb on :$n (pid $pid)"
  exit 0
fi
kill "$pid" 2>/dev/null || true
echo "xvfb-fixture: Xvfb did not start:" >&2
cat "$state/xvfb.log" >&2
exit 1
