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
# The ordinary user's Wine server (run 3), through that user's own prefix.
user_server_pid=
stopUserServer() {
  [ -n "$user_server_pid" ] || return 0
  asUser wineserver -k >/dev/null 2>&1
  kill "$user_server_pid" 2>/dev/null
  wait "$user_server_pid" 2>/dev/null
}
onExit stopUserServer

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
  xdotool windowraise "$1" 2>/dev/null || true
  sleep 0.3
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
noStaging() { [ "$(stagingFolders "$1")" = 0 ]; }

closeWindow() {  # window pid
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + 455)) $((Y + 48)) click 1
  waitFor 30 bash -c "! kill -0 $2" || fail "the program did not end after closing"
  wait "$2" || true
}

# After Yes: the installed file becomes the 1.0.4 build, the old version
# (pid) ends and the new one opens its window, whose footer (cropped into
# label) shows the 1.0.4 build's version; the folder keeps no staging folder
# and no message box is open. The window is photographed; messages begin
# with prefix. The new window is left in $restarted.
updatedAndRestarted() {  # prefix folder pid label photograph
  local prefix=$1 app=$2 pid=$3 label=$4 photograph=$5
  waitFor 90 bash -c "cmp -s '$app/kavrimot-mastering.exe' '$new'" || fail "${prefix}the installed file is not the 1.0.4 build"
  waitFor 60 bash -c "! kill -0 $pid" || fail "${prefix}the old version did not end"
  wait "$pid" || true
  waitFor 60 mainWindow || fail "${prefix}no window after the restart"
  restarted=$(mainWindow)
  sleep 1
  versionLabel "$restarted" "$label"
  import -window root "$photograph"
  [ "$(signature "$label")" = "$(signature "$work/label-104.png")" ] ||
    fail "${prefix}the window's version label is not the 1.0.4 build's"
  waitFor 40 noStaging "$app" || fail "${prefix}a staging folder remains"
  messageBox >/dev/null && fail "${prefix}a message box is open after the update"
  return 0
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
updatedAndRestarted "" "$app" "$run1" "$work/label-new.png" "$build/e2e-update-2-restarted.png"
[ "$(signature "$work/label-old.png")" != "$(signature "$work/label-new.png")" ] ||
  fail "the window's version label did not change"
echo "run 1: updated to the 1.0.4 build, the window restarted, no staging folder"
eval "$(xdotool getwindowgeometry --shell "$restarted")"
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

# 5b. Two windows of 1.0.3, both asked. Yes in the first updates the
# installed file while the second still runs it; Yes in the second then
# finds 1.0.4 installed: no failure message, it restarts into it. Once both
# are closed, the next start leaves no staging folder and no previous.exe.
app=$work/app-two
install "$app"
boxes() {  # every message box, one a line
  local w
  for w in $(windows); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" != 496 ] || [ "$HEIGHT" != 542 ]; then echo "$w"; fi
  done
}
count() { "$1" | grep -c . || true; }
atLeast() { [ "$(count "$1")" -ge "$2" ]; }  # lister, number
fewer() { [ "$(count "$1")" -lt "$2" ]; }
mainWindows() {
  local w
  for w in $(windows); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" = 496 ] && [ "$HEIGHT" = 542 ]; then echo "$w"; fi
  done
}
wine "$app/kavrimot-mastering.exe" >"$work/two-a.log" 2>&1 &
twoA=$!
waitFor 60 atLeast boxes 1 || fail "two windows: no question in the first"
wine "$app/kavrimot-mastering.exe" >"$work/two-b.log" 2>&1 &
twoB=$!
waitFor 60 atLeast boxes 2 || fail "two windows: no question in the second"
# The boxes lie one on the other: the answer goes to the one on top.
answer "$(boxes | head -1)" y
waitFor 90 bash -c "cmp -s '$app/kavrimot-mastering.exe' '$new'" || fail "two windows: the first did not update"
oneEnded() { ! kill -0 "$twoA" 2>/dev/null || ! kill -0 "$twoB" 2>/dev/null; }
waitFor 60 oneEnded || fail "two windows: the window answered did not end"
if kill -0 "$twoA" 2>/dev/null; then second=$twoA; wait "$twoB" || true; else second=$twoB; wait "$twoA" || true; fi
waitFor 60 atLeast mainWindows 2 || fail "two windows: the new version did not open beside the second"
waitFor 10 atLeast boxes 1 || fail "two windows: the second window's question went"
answer "$(boxes | head -1)" y
waitFor 60 bash -c "! kill -0 $second" || {
  import -window root "$build/e2e-update-3b-two-windows.png"
  fail "two windows: the second did not restart"
}
wait "$second" || true
waitFor 60 atLeast mainWindows 2 || fail "two windows: the second did not reopen"
sleep 3
[ "$(count boxes)" = 0 ] || { import -window root "$build/e2e-update-3b-two-windows.png"; fail "two windows: a message box is open"; }
import -window root "$build/e2e-update-3b-two-windows.png"
for w in $(mainWindows); do
  versionLabel "$w" "$work/label-two.png"
  [ "$(signature "$work/label-two.png")" = "$(signature "$work/label-104.png")" ] ||
    fail "two windows: a window is not the 1.0.4 build's"
done
for _ in 1 2; do
  left=$(count mainWindows)
  [ "$left" -gt 0 ] || break
  eval "$(xdotool getwindowgeometry --shell "$(mainWindow)")"
  xdotool mousemove $((X + 455)) $((Y + 48)) click 1
  waitFor 30 fewer mainWindows "$left" || fail "two windows: a window did not close"
done
waitFor 30 bash -c "! xdotool search --onlyvisible --name '^kavrimot Mastering$' | grep -q ." ||
  fail "two windows: they did not close"
wine "$app/kavrimot-mastering.exe" --skip-mastering-update >"$work/two-c.log" 2>&1 &
twoC=$!
waitFor 60 mainWindow || fail "two windows: no window at the next start"
waitFor 20 noStaging "$app" || fail "two windows: a staging folder remains after the next start"
closeWindow "$(mainWindow)" "$twoC"
echo "run two windows: both on 1.0.4 without a failure message; nothing left after the next start"

# 6. Releases that cannot run, built as fixtures by the test build: one
# crashes at once, one never shows a window. Each time the previous version
# comes back in its place, byte for byte, and reopens after the one warning;
# unsigned, and with the running program and the release signed by one key.
fixtures=$build/update-fixtures
keys=$work/keys
mkdir -p "$keys"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=kavrimot e2e signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$keys/signer.key" -out "$keys/signer.crt" 2>/dev/null
sign() {  # input output
  osslsigncode sign -certs "$keys/signer.crt" -key "$keys/signer.key" -n "kavrimot e2e" -in "$1" -out "$2" >/dev/null
}
sign "$old" "$work/old-signed.exe"
for broken in crash hang; do sign "$fixtures/fixture-104-$broken.exe" "$work/$broken-signed.exe"; done
closeAll() {  # window
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + 455)) $((Y + 48)) click 1
  waitFor 30 bash -c "! xdotool search --onlyvisible --name '^kavrimot Mastering$' | grep -q ." ||
    fail "the program did not close"
}
brokenRun() {  # label release running
  local label=$1 release=$2 running=$3 app=$work/app-$1 pid began window
  cp "$release" "$served/mastering/kavrimot-mastering.exe"
  rm -rf "$app"
  mkdir -p "$app"
  cp "$running" "$app/kavrimot-mastering.exe"
  wine "$app/kavrimot-mastering.exe" >"$work/$label.log" 2>&1 &
  pid=$!
  waitFor 60 mainWindow || fail "$label: no window"
  waitFor 30 messageBox || fail "$label: the update question did not appear"
  answer "$(messageBox)" y
  began=$SECONDS
  waitFor 60 bash -c "! kill -0 $pid" || fail "$label: the old version did not end"
  wait "$pid" || true
  # The updater's warning, once the release has been ended and the previous
  # version is back in its place.
  waitFor 60 messageBox || fail "$label: no warning"
  cmp -s "$app/kavrimot-mastering.exe" "$running" || fail "$label: the previous version is not back"
  import -window root "$build/e2e-update-4-$label-warning.png"
  answer "$(messageBox)" Return
  waitFor 30 mainWindow || fail "$label: the previous version did not reopen"
  [ $((SECONDS - began)) -le 60 ] || fail "$label: took $((SECONDS - began)) s"
  window=$(mainWindow)
  sleep 1
  versionLabel "$window" "$work/label-$label.png"
  [ "$(signature "$work/label-$label.png")" = "$(signature "$work/label-old.png")" ] ||
    fail "$label: the reopened window is not the 1.0.3 build's"
  import -window root "$build/e2e-update-4-$label-reopened.png"
  waitFor 40 noStaging "$app" || fail "$label: a staging folder remains"
  cmp -s "$app/kavrimot-mastering.exe" "$running" || fail "$label: the installed file changed"
  closeAll "$window"
  echo "run $label: rolled back in $((SECONDS - began)) s, the 1.0.3 window reopened, no staging folder"
}
brokenRun crash "$fixtures/fixture-104-crash.exe" "$old"
brokenRun hang "$fixtures/fixture-104-hang.exe" "$old"
brokenRun signed-crash "$work/crash-signed.exe" "$work/old-signed.exe"
brokenRun signed-hang "$work/hang-signed.exe" "$work/old-signed.exe"
cp "$new" "$served/mastering/kavrimot-mastering.exe"

# 7. The real update as a user who is not root, with a home and a Wine
# prefix of their own: the staging folder must let that user create, run
# and remove its files.
user=65534
home=$work/user
mkdir -p "$home/prefix" "$home/app"
cp "$old" "$home/app/kavrimot-mastering.exe"
chown -R "$user:$user" "$home"
chmod 755 "$work"
asUser() {
  setpriv --reuid="$user" --regid="$user" --clear-groups \
    env HOME="$home" USER=nobody WINEPREFIX="$home/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="$WINEDLLOVERRIDES" "$@"
}
asUser wineserver -f -p >/dev/null 2>&1 &
user_server_pid=$!
asUser wineboot --init >/dev/null 2>&1 || true
app=$home/app
asUser wine "$app/kavrimot-mastering.exe" >"$work/user.log" 2>&1 &
run3=$!
waitFor 60 mainWindow || fail "as a user: no window"
waitFor 30 messageBox || fail "as a user: the update question did not appear"
answer "$(messageBox)" y
updatedAndRestarted "as a user: " "$app" "$run3" "$work/label-user.png" "$build/e2e-update-5-user-restarted.png"
[ -z "$(find "$app" -mindepth 1 ! -name kavrimot-mastering.exe)" ] || fail "as a user: something was left beside the program"
closeAll "$restarted"
echo "run 3: updated as an ordinary user, nothing left behind"
echo "e2e-update: OK"
