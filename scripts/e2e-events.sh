#!/usr/bin/env bash
# End-to-end run of the event queue with the real window program under its
# own X server and Wine:
#   scripts/e2e-events.sh BUILD_DIR
# Builds the window program with its events server on a loopback HTTPS port
# (tests/win/net/server.py, started here on an ephemeral port, with a
# certificate from a test CA made here). Then:
#  0. while the prefix does not trust the CA, the server is refused: the
#     track's event file waits in %AppData%\kavrimot Mastering\pending;
#  1. the CA trusted and the server down, one more track is mastered: two
#     complete event files wait;
#  2. the server comes up: the running program delivers both, in name order,
#     byte for byte, with content type application/json and no header of its
#     own beyond it, and the files are gone;
#  3. with the server down again, the program is killed in the middle of a
#     batch: every event file left is complete;
#  4. the server comes up and the program starts again: exactly those files
#     are delivered, and nothing else.
# Everything started here is stopped here, by process id (Wine's processes
# through this run's own prefix).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:?usage: e2e-events.sh BUILD_DIR}" && pwd)
trees=$build/e2e-events
mkdir -p "$trees"
source "$root/scripts/e2e-lib.sh"
e2eBegin e2e-events "$trees/wineprefix"

http_pid=
app_pid=
stopServer() {
  if [ -n "$http_pid" ]; then
    kill "$http_pid" 2>/dev/null || true
    wait "$http_pid" 2>/dev/null || true
    http_pid=
  fi
}
trusted=
# At exit, after the program and before the Wine server goes: the prefix
# stops trusting the test CA. KAVRIMOT_E2E_KEEP keeps the run's folder.
finish() {
  [ -n "$app_pid" ] && { kill -KILL "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; }
  [ -n "$trusted" ] && wine "$build/kavrimot_trust_ca.exe" remove "Z:${work//\//\\}\\ca.der" >/dev/null 2>&1
  stopServer
  [ -n "${KAVRIMOT_E2E_KEEP:-}" ] && cp -r "$work" "$trees/last-run"
}
onExit finish

# The loopback server on the run's port (0 the first time), logging to $1.
port=0
startServer() {
  rm -f "$work/port"
  python3 "$root/tests/win/net/server.py" --port "$port" --port-file "$work/port" --log "$1" \
    --cert "$work/server.pem" --key "$work/server.key" 2>>"$work/server.err" &
  http_pid=$!
  waitFor 20 test -s "$work/port" || fail "the loopback server did not start"
  port=$(cat "$work/port")
}

# 1. The program, built with its events server on the loopback port. The
# maker's server is a loopback port where nobody listens.
"$root/tests/win/net/make-certs.sh" "$work"
startServer "$work/requests0.log"
cmake -S "$root" -B "$trees/tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKAVRIMOT_TESTS=OFF -DKAVRIMOT_BENCH=OFF -DKAVRIMOT_WERROR=ON \
  -DKAVRIMOT_SERVER_ORIGIN=http://127.0.0.1:1 -DKAVRIMOT_EVENTS_ORIGIN="https://localhost:$port" >/dev/null
cmake --build "$trees/tree" -j 4 --target kavrimot-mastering >/dev/null
exe=$trees/tree/kavrimot-mastering.exe

# Test tracks: tones written byte by byte (seconds, frequency), so that no
# audio tool is needed.
music=$work/music
mkdir -p "$music"
tone() {
  LC_ALL=C awk -v seconds="$2" -v freq="$3" '
    function le(v, n,  i) { for (i = 0; i < n; i++) { printf "%c", v % 256; v = int(v / 256) } }
    BEGIN {
      rate = 44100; n = rate * seconds; bytes = 2 * n
      printf "RIFF"; le(36 + bytes, 4); printf "WAVEfmt "; le(16, 4); le(1, 2); le(1, 2)
      le(rate, 4); le(2 * rate, 4); le(2, 2); le(16, 2); printf "data"; le(bytes, 4)
      for (i = 0; i < n; i++) {
        s = int(8192 * sin(2 * 3.141592653589793 * freq * i / rate))
        if (s < 0) s += 65536
        le(s, 2)
      }
    }' >"$music/$1"
}
tone "a tone.wav" 1 440
tone "b & tone.wav" 1 550
tone "c short.wav" 1 660
tone "d long.wav" 120 330
tone "e short.wav" 1 770

# 2. The display and the prefix's server, alive for the whole run.
startDisplay "$work" || fail "no X display could be started"
startWineServer || fail "the Wine server did not come up"
appdata=$(wine cmd /c echo %AppData% 2>/dev/null | tr -d '\r')
pending=$(winepath -u "$appdata" 2>/dev/null)/kavrimot\ Mastering/pending
rm -rf "$pending"
echo "queue folder: $pending"

findWindow() { xdotool search --onlyvisible --name "$1" | head -1 | grep .; }
startProgram() {
  wine "$exe" --skip-mastering-update >>"$work/app.log" 2>&1 &
  app_pid=$!
  waitFor 60 findWindow '^kavrimot Mastering$' || fail "no window titled \"kavrimot Mastering\""
  wid=$(findWindow '^kavrimot Mastering$')
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  wx=$X
  wy=$Y
}
killProgram() {
  kill -KILL "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=
  # Let the prefix see the process gone before the next start.
  waitFor 20 bash -c "! xdotool search --onlyvisible --name '^kavrimot Mastering$' | grep -q ."
}
# Picks files of the music folder through the window's file picker: the
# folder first, then the names relative to it (Wine's picker takes several
# names only that way).
pick() {
  xdotool mousemove $((wx + 100)) $((wy + 410)) click 1
  waitFor 30 findWindow '^Choose audio files$' || fail "the file picker did not open"
  local picker
  picker=$(findWindow '^Choose audio files$')
  eval "$(xdotool getwindowgeometry --shell "$picker" | sed 's/^/picker/')"
  sleep 1
  xdotool mousemove $((pickerX + 320)) $((pickerY + pickerHEIGHT - 52)) click 1
  sleep 0.3
  xdotool type --delay 20 "Z:${music//\//\\}\\"
  xdotool key Return
  sleep 1
  xdotool mousemove $((pickerX + 320)) $((pickerY + pickerHEIGHT - 52)) click 1
  sleep 0.3
  local names=
  for name in "$@"; do names+="\"$name\" "; done
  xdotool type --delay 20 "$names"
  xdotool key Return
}
events() { find "$pending" -maxdepth 1 -name '*.json' -printf '%f\n' 2>/dev/null | LC_ALL=C sort; }
eventCount() { events | grep -c . || true; }
hasEvents() { [ "$(eventCount)" -ge "$1" ]; }
noEvents() { [ "$(eventCount)" = 0 ]; }

# Checks that each event file named on stdin is a complete event of one of
# the given tracks, and copies it into folder $1 for the later comparison.
keepEvents() {
  local into=$1
  shift
  mkdir -p "$into"
  python3 - "$pending" "$into" "$@" <<'EOF'
import json, os, re, shutil, sys
pending, into, tracks = sys.argv[1], sys.argv[2], sys.argv[3:]
for name in sorted(n for n in os.listdir(pending) if n.endswith(".json")):
    data = open(os.path.join(pending, name), "rb").read()
    m = re.fullmatch(rb'\{"eventId":"([0-9a-f]{32})","filename":"((?:[^"\\]|\\.)*)","service":"win"\}', data)
    if not m or m.group(1).decode() + ".json" != name:
        sys.exit("not a complete event: %s %r" % (name, data))
    filename = json.loads(b'"' + m.group(2) + b'"')
    if filename not in tracks:
        sys.exit("an event of an unknown track: %r" % filename)
    if b"&" in m.group(2):
        sys.exit("& is not escaped: %r" % data)
    shutil.copy(os.path.join(pending, name), os.path.join(into, name))
EOF
}

# Checks that the server saw exactly the events kept in folder $2, in name
# order, as the only requests in log $1, each with nothing set by the program
# beyond the content type.
checkDelivered() {
  python3 - "$1" "$2" <<'EOF'
import json, os, sys
log, kept = sys.argv[1], sys.argv[2]
entries = [json.loads(line) for line in open(log)]
if any("handshake" in e for e in entries):
    sys.exit("a failed handshake: %r" % [e for e in entries if "handshake" in e])
seen = [e for e in entries if "method" in e]
want = [open(os.path.join(kept, n), "rb").read() for n in sorted(os.listdir(kept))]
got = [bytes.fromhex(r["body"]) for r in seen]
if got != want:
    sys.exit("the server saw %r, not %r" % (got, want))
for r in seen:
    if r["method"] != "POST" or r["path"] != "/mastering/api/mastering/windows.php":
        sys.exit("unexpected request %s %s" % (r["method"], r["path"]))
    headers = dict((k.lower(), v) for k, v in r["headers"])
    if headers.get("content-type") != "application/json":
        sys.exit("content type %r" % headers.get("content-type"))
    extra = set(headers) - {"content-type", "host", "content-length", "connection"}
    if extra:
        sys.exit("headers beyond the transport's: %s" % sorted(extra))
print("delivered %d events, byte for byte" % len(got))
EOF
}

# 3. The CA unknown to the prefix: the server is refused, the event waits.
startProgram
pick "a tone.wav"
waitFor 120 test -s "$music/a tone @kavrimot mastering.wav" || fail "no master of a tone.wav"
waitFor 30 grep -q '"connection": "accepted"' "$work/requests0.log" || fail "the untrusted server was not tried"
sleep 1
[ "$(eventCount)" = 1 ] || fail "$(eventCount) event files, not 1, after the refused handshake"
grep -q '"method"' "$work/requests0.log" && fail "a request reached the untrusted server"
killProgram
stopServer
echo "untrusted server: refused, 1 event file waits"

# The server down, the CA trusted: one more track, two event files.
wine "$build/kavrimot_trust_ca.exe" add "Z:${work//\//\\}\\ca.der" || fail "could not trust the test CA"
trusted=1
startProgram
pick "b & tone.wav"
waitFor 120 test -s "$music/b & tone @kavrimot mastering.wav" || fail "no master of b & tone.wav"
waitFor 20 hasEvents 2 || fail "no two event files in $pending"
[ "$(eventCount)" = 2 ] || fail "$(eventCount) event files, not 2"
keepEvents "$work/kept1" "a tone.wav" "b & tone.wav" || fail "the event files"
echo "server down: 2 event files wait"

# 4. The server up: the running program delivers them at its next tick.
startServer "$work/requests1.log"
waitFor 90 noEvents || fail "the events were not delivered within a period"
checkDelivered "$work/requests1.log" "$work/kept1" || fail "the delivery"
killProgram

# 5. The server down again; the program killed in the middle of a batch.
stopServer
startProgram
pick "c short.wav" "d long.wav" "e short.wav"
waitFor 120 hasEvents 1 || fail "no event of the first track"
killProgram
echo "killed with $(eventCount) event file(s) and $(find "$pending" -name '*.tmp' | grep -c . || true) temporary file(s)"
[ -s "$music/e short @kavrimot mastering.wav" ] && fail "the batch ended before the kill"
keepEvents "$work/kept2" "c short.wav" "d long.wav" "e short.wav" || fail "an event file left by the kill"

# 6. The server up, the program started again: exactly those are delivered.
startServer "$work/requests2.log"
startProgram
waitFor 30 noEvents || fail "the events left by the kill were not delivered at start"
sleep 1
checkDelivered "$work/requests2.log" "$work/kept2" || fail "the delivery after the kill"
killProgram
echo "e2e-events: OK"
