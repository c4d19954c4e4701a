#!/usr/bin/env bash
# End-to-end run of the self-update under its own X server and Wine, as a
# user sees it:
#   scripts/e2e-update.sh BUILD_DIR
# Builds the window program as version 1.0.3 whose server is a loopback test
# server started here (on an ephemeral port), and as version 1.0.4, which
# that server publishes. Run 1 answers the question Yes: the download runs,
# the program restarts, the window shows the new version, the installed file
# is the 1.0.4 build and the staging folder is gone. Run 2 answers No:
# nothing changes and the question does not come back. Photographs stay in
# BUILD_DIR (e2e-update-*.png). Everything started here is stopped here, by
# process id (Wine's processes through this run's own prefix).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:?usage: e2e-update.sh BUILD_DIR}" && pwd)
trees=$build/e2e-update
mkdir -p "$trees"
source "$root/scripts/e2e-lib.sh"
e2eBegin e2e-update "$trees/wineprefix"
http_pid=
stopHttp() { [ -n "$http_pid" ] && { kill "$http_pid" 2>/dev/null; wait "$http_pid" 2>/dev/null; }; }
onExit stopHttp

# 1. The loopback server, then the two builds of the window program. The
# 1.0.4 build's own check goes to a loopback port where nobody listens.
served=$work/served
mkdir -p "$served/mastering"
python3 "$root/tests/win/update_tests/server.py" "$served" >"$work/port" 2>"$work/server.log" &
http_pid=$!
waitFor 20 test -s "$work/port" || fail "the loopback server did not start"
port=$(cat "$work/port")

program() {  # tree version origin
  cmake -S "$root" -B "$trees/$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKAVRIMOT_TESTS=OFF -DKAVRIMOT_BENCH=OFF -DKAVRIMOT_WERROR=ON \
    -DKAVRIMOT_VERSION="$2" -DKAVRIMOT_SERVER_ORIGIN="$3" >/dev/null
  cmake --build "$trees/$1" -j 4 --target kavrimot-mastering >/dev/null
}
program v104 1.0.4 http://127.0.0.1:1
program v103 1.0.3 "http://127.0.0.1:$port"
new=$trees/v104/kavrimot-mastering.exe
old=$trees/v103/kavrimot-mastering.exe
printf '1.0.4\n' >"$served/mastering/version.txt"
cp "$new" "$served/mastering/kavrimot-mastering.exe"

# 2. The display and the prefix's server, alive for the whole run.
startDisplay "$work" || fail "no X display could be started"
startWineServer || fail "the Wine server did not come up"

# The program's windows: the main window is 496 × 542; a message box has the
# same title and another size.
windows() { xdotool search --onlyvisible --name '^kavrimot Mastering$' 2>/dev/null || true; }
mainWindow() {
  local w
  for w in $(windows); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" = 496 ] && [ "$HEIGHT" = 542 ]; then echo "$w"; return 0; fi
  done
  return 1
}
messageBox() {
  local w
  for w in $(windows); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" != 496 ] || [ "$HEIGHT" != 542 ]; then echo "$w"; return 0; fi
  done
  return 1
}
# The footer's version label, cropped from a photograph of the main window.
versionLabel() {  # window output
  eval "$(xdotool getwindowgeometry --shell "$1")"
  import -window root "$work/screen.png"
  convert "$work/screen.png" -crop "52x23+$((X + 416))+$((Y + 510))" +repage "$2"
}
answer() {  # box key
  xdotool mousemove --window "$1" 10 10 click 1
  sleep 0.3
  xdotool key "$2"
}
install() {  # folder: a fresh installation of the 1.0.3 build
  rm -rf "$1"
  mkdir -p "$1"
  cp "$old" "$1/kavrimot-mastering.exe"
}
stagingFolders() { find "$1" -maxdepth 1 -name '.kavrimot-update-*' | wc -l; }

closeWindow() {  # window pid
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + 455)) $((Y + 48)) click 1
  waitFor 30 bash -c "! kill -0 $2" || fail "the program did not end after closing"
  wait "$2" || true
}

# 3. The updater flag with a wrong argument count ends at once, without a window.
timeout 60 wine "$old" --apply-mastering-update "$work/none.exe" 1.0.4 >"$work/apply.log" 2>&1 ||
  fail "the updater mode did not end"
windows | grep -q . && fail "the updater mode opened a window"

# What the 1.0.4 build's footer shows, to compare with after the update.
wine "$new" --skip-mastering-update >"$work/reference.log" 2>&1 &
reference=$!
waitFor 60 mainWindow || fail "no window from the 1.0.4 build"
sleep 1
versionLabel "$(mainWindow)" "$work/label-104.png"
closeWindow "$(mainWindow)" "$reference"
signature() { convert "$1" -format '%#' info:; }

# 4. Run 1: Yes.
app=$work/app1
install "$app"
wine "$app/kavrimot-mastering.exe" >"$work/run1.log" 2>&1 &
run1=$!
waitFor 60 mainWindow || fail "no window on the first start"
first=$(mainWindow)
sleep 1
versionLabel "$first" "$work/label-old.png"
waitFor 30 messageBox || fail "the update question did not appear"
import -window root "$build/e2e-update-1-question.png"
answer "$(messageBox)" y
# The old window goes, the updater swaps, the new version opens its window.
waitFor 90 bash -c "cmp -s '$app/kavrimot-mastering.exe' '$new'" || fail "the installed file is not the 1.0.4 build"
waitFor 60 bash -c "! kill -0 $run1" || fail "the old version did not end"
wait "$run1" || true
waitFor 60 mainWindow || fail "no window after the restart"
second=$(mainWindow)
sleep 1
versionLabel "$second" "$work/label-new.png"
import -window root "$build/e2e-update-2-restarted.png"
[ "$(signature "$work/label-old.png")" != "$(signature "$work/label-new.png")" ] ||
  fail "the window's version label did not change"
[ "$(signature "$work/label-new.png")" = "$(signature "$work/label-104.png")" ] ||
  fail "the window's version label is not the 1.0.4 build's"
waitFor 40 test "$(stagingFolders "$app")" = 0 || fail "a staging folder remains"
messageBox >/dev/null && fail "a message box is open after the update"
echo "run 1: updated to the 1.0.4 build, the window restarted, no staging folder"
eval "$(xdotool getwindowgeometry --shell "$second")"
xdotool mousemove $((X + 455)) $((Y + 48)) click 1
waitFor 30 bash -c "! xdotool search --onlyvisible --name '^kavrimot Mastering$' | grep -q ." ||
  fail "the new version did not close"

# 5. Run 2: No.
app=$work/app2
install "$app"
wine "$app/kavrimot-mastering.exe" >"$work/run2.log" 2>&1 &
run2=$!
waitFor 60 mainWindow || fail "no window on the second start"
waitFor 30 messageBox || fail "the update question did not appear on the second start"
answer "$(messageBox)" n
waitFor 20 bash -c "! xdotool search --onlyvisible --name '^kavrimot Mastering$' | sort | uniq | wc -l | grep -qv '^1$'" ||
  fail "the question did not close"
sleep 5
messageBox >/dev/null && fail "the question came back"
cmp -s "$app/kavrimot-mastering.exe" "$old" || fail "the installed file changed after No"
[ "$(stagingFolders "$app")" = 0 ] || fail "a staging folder was made after No"
import -window root "$build/e2e-update-3-declined.png"
kill -0 "$run2" || fail "the program ended after No"
closeWindow "$(mainWindow)" "$run2"
echo "run 2: declined, nothing changed, no second question"
echo "e2e-update: OK"
