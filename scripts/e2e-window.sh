#!/usr/bin/env bash
# End-to-end run of the window program under its own X server and Wine:
#   scripts/e2e-window.sh BUILD_DIR
# Starts the real kavrimot-mastering.exe, photographs it, picks a WAV through the file picker,
# waits for the master beside it, photographs the results and closes the
# window. The photographs stay in BUILD_DIR (e2e-window-*.png). Everything
# started here is stopped at the end, by process id.
set -euo pipefail

build=$(cd "${1:?usage: e2e-window.sh BUILD_DIR}" && pwd)
exe=$build/kavrimot-mastering.exe
[ -f "$exe" ] || { echo "e2e-window: no $exe" >&2; exit 1; }

source "$(dirname "${BASH_SOURCE[0]}")/e2e-lib.sh"
e2eBegin e2e-window "$build/e2e-wineprefix"
app_pid=
stopProgram() { [ -n "$app_pid" ] && { kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; }; }
onExit stopProgram

# The display, then the prefix's server, alive for the whole run.
startDisplay "$work" || fail "no X display could be started"
startWineServer || fail "the Wine server did not come up"
# The default build's events server is the reserved example domain: a file
# where the queue folder would go keeps this run from storing or sending any
# event (scripts/e2e-events.sh tests the queue against a loopback server).
appdata=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming
mkdir -p "$appdata"
rm -rf "$appdata/kavrimot Mastering"
: >"$appdata/kavrimot Mastering"

# 2. The program's window (without the version check: the default build's
# server is the reserved example domain, which nobody is to be asked for).
wine "$exe" --skip-mastering-update >"$work/app.log" 2>&1 &
app_pid=$!
findWindow() { xdotool search --onlyvisible --name "$1" | head -1 | grep .; }
waitFor 60 findWindow '^kavrimot Mastering$' || fail "no window titled \"kavrimot Mastering\""
wid=$(findWindow '^kavrimot Mastering$')
eval "$(xdotool getwindowgeometry --shell "$wid")"
[ "$WIDTH" = 496 ] && [ "$HEIGHT" = 542 ] || fail "window is ${WIDTH}x$HEIGHT, not 496x542"
wx=$X
wy=$Y
ww=$WIDTH
wh=$HEIGHT
echo "window at $wx,$wy, ${ww}x$wh"

# The colour of a client pixel in a photograph, as "r,g,b".
pixel() {
  convert "$1" -crop "1x1+$((wx + $2))+$((wy + $3))" -depth 8 txt:- |
    sed -n 's/^0,0: *(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1,\2,\3/p'
}
expectPixel() {  # photo x y "r,g,b" what
  local got
  got=$(pixel "$1" "$2" "$3")
  [ "$got" = "$4" ] || fail "$5 at ($2,$3) is $got, expected $4 in $1"
}
# A photograph of the whole screen once the window has painted: the frame
# colour at the window's corner shows that it has.
photograph() {
  local shot=$1 end=$((SECONDS + 20))
  while :; do
    import -window root "$shot"
    [ "$(pixel "$shot" 0 0)" = "80,80,80" ] && return 0
    [ $SECONDS -lt $end ] || return 1
    sleep 0.5
  done
}
crop() { convert "$1" -crop "${ww}x$wh+$wx+$wy" +repage "$2"; }

shot1=$build/e2e-window-1.png
photograph "$work/screen1.png" || fail "the window did not paint"
crop "$work/screen1.png" "$shot1"
expectPixel "$work/screen1.png" 0 0 "80,80,80" "window frame"
expectPixel "$work/screen1.png" 1 1 "16,17,16" "background"
expectPixel "$work/screen1.png" 495 541 "80,80,80" "window frame"
expectPixel "$work/screen1.png" 120 83 "217,248,134" "line under the wordmark"
expectPixel "$work/screen1.png" 300 134 "58,65,49" "header separator"
expectPixel "$work/screen1.png" 300 504 "58,65,49" "footer separator"
expectPixel "$work/screen1.png" 100 415 "24,28,22" "drop area"
expectPixel "$work/screen1.png" 28 298 "58,65,49" "drop area border dash"
expectPixel "$work/screen1.png" 28 302 "24,28,22" "drop area border gap"
echo "photograph 1: palette in place ($shot1)"

# 3. A click on the drop area opens the picker; a WAV chosen there is mastered.
# One second of a 440 Hz tone at a quarter of full scale, 16-bit mono at
# 44100 Hz, written byte by byte so that no audio tool is needed.
song=$work/e2e\ tone.wav
LC_ALL=C awk 'function le(v, n,  i) { for (i = 0; i < n; i++) { printf "%c", v % 256; v = int(v / 256) } }
  BEGIN {
    rate = 44100; n = rate; bytes = 2 * n
    printf "RIFF"; le(36 + bytes, 4); printf "WAVEfmt "; le(16, 4); le(1, 2); le(1, 2)
    le(rate, 4); le(2 * rate, 4); le(2, 2); le(16, 2); printf "data"; le(bytes, 4)
    for (i = 0; i < n; i++) {
      s = int(8192 * sin(2 * 3.141592653589793 * 440 * i / rate))
      if (s < 0) s += 65536
      le(s, 2)
    }
  }' >"$song"
[ "$(stat -c %s "$song")" = 88244 ] || fail "could not make the test WAV"
xdotool mousemove $((wx + 100)) $((wy + 410)) click 1
waitFor 30 findWindow '^Choose audio files$' || fail "the file picker did not open"
picker=$(findWindow '^Choose audio files$')
eval "$(xdotool getwindowgeometry --shell "$picker" | sed 's/^/picker/')"
sleep 1
# No window manager: give the file-name field, left of the Open button and
# above the type list, focus by clicking it.
xdotool mousemove $((pickerX + 320)) $((pickerY + pickerHEIGHT - 52)) click 1
sleep 0.3
winpath="Z:${song//\//\\}"
xdotool type --delay 20 "\"$winpath\""
xdotool key Return
master="$work/e2e tone @kavrimot mastering.wav"
waitFor 180 test -s "$master" || fail "no master beside the source"
[ "$(head -c 4 "$master")" = RIFF ] || fail "the master is not a WAV"
echo "mastered: $(basename "$master")"

# 4. The results line replaces the formats line.
shot2=$build/e2e-window-2.png
end=$((SECONDS + 30))
while :; do
  import -window root "$work/screen2.png"
  crop "$work/screen2.png" "$shot2"
  a=$(convert "$shot1" -crop 440x23+28+263 +repage -format '%#' info:)
  b=$(convert "$shot2" -crop 440x23+28+263 +repage -format '%#' info:)
  # Idle again (dashed border) with a different summary line.
  if [ "$a" != "$b" ] && [ "$(pixel "$work/screen2.png" 28 302)" = "24,28,22" ]; then break; fi
  [ $SECONDS -lt $end ] || fail "the results line did not appear"
  sleep 0.5
done
# No failure: the line is in the muted colour, not the warning colour.
reddest=$(convert "$shot2" -crop 440x23+28+263 +repage -fx 'r-b' -format '%[fx:int(255*maxima)]' info:)
[ "$reddest" -lt 25 ] || fail "the results line shows a failure"
echo "photograph 2: results line in place ($shot2)"

# 5. The close button closes the window and ends the program.
xdotool mousemove $((wx + 455)) $((wy + 48)) click 1
waitFor 20 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end after closing"
wait "$app_pid" || true
app_pid=
# 6. Keyboard only: Tab twice marks the drop area, Alt+F4 closes.
wine "$exe" --skip-mastering-update >"$work/app2.log" 2>&1 &
app_pid=$!
waitFor 60 findWindow '^kavrimot Mastering$' || fail "no window on the second start"
sleep 1
xdotool mousemove $((wx + 5)) $((wy + 200)) click 1  # focus, on nothing
xdotool key Tab Tab
sleep 0.5
import -window root "$work/screen3.png"
crop "$work/screen3.png" "$build/e2e-window-3.png"
expectPixel "$work/screen3.png" 28 298 "217,248,134" "focus mark on the drop area"
xdotool key alt+F4 2>/dev/null
waitFor 20 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "Alt+F4 did not close the window"
wait "$app_pid" || true
app_pid=
echo "keyboard: Tab marks the drop area, Alt+F4 closes"
echo "e2e-window: OK"
