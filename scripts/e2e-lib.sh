# shellcheck shell=bash
# What every script that runs Windows programs under Wine shares: the
# prefix and its environment, a run's scratch folder and its clean-up, an X
# server on a free display, and one Wine server kept alive for the whole run.
# Sourced, never run. The end-to-end scripts start with
#   source "$(dirname "${BASH_SOURCE[0]}")/e2e-lib.sh"
#   e2eBegin NAME PREFIX        # messages as NAME, Wine in PREFIX, $work made
# and then use startDisplay "$work", startWineServer, onExit, fail and waitFor;
# the clean-up at exit ends what they started, by process id (Wine's
# processes through the run's own prefix), and removes $work.

# Points Wine at prefix $1, quiet and without the .NET and HTML engines it
# would offer to download.
usePrefix() {
  export WINEPREFIX=$1
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
  # GStreamer decodes MP3 for Wine's Media Foundation; its default decoder
  # delivers 16-bit integers, clipping every sample above full scale. Its
  # FFmpeg-based float decoder keeps them. Only the environment Wine starts in
  # can choose it: a variable a Windows program sets for its child never
  # reaches GStreamer.
  export GST_PLUGIN_FEATURE_RANK=${GST_PLUGIN_FEATURE_RANK:-avdec_mp3float:MAX}
}

# Makes the prefix on first use. It is made once, by one run at a time: runs
# that start together wait for the first one's wineboot instead of booting
# the same prefix twice. The mark is written only once wineboot has
# finished; waiting for the server to end is no part of it (a kept-alive
# server does not end while its run goes on).
makePrefix() {
  local ready=$WINEPREFIX/.kavrimot-ready
  [ -f "$ready" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    [ -f "$ready" ] && exit 0
    mkdir -p "$WINEPREFIX"
    # Not the lock: the server and services that wineboot leaves must not hold it.
    wineboot --init </dev/null >/dev/null 2>&1 9>&- ||
      { echo "wineboot --init failed in $WINEPREFIX" >&2; exit 1; }
    touch "$ready"
  ) 9>"$WINEPREFIX.lock"
}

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

# Starts Xvfb on a free display, keeps its pid, its display ":N" and its log
# in state folder $1, and exports DISPLAY. The Xvfb ends with the script
# that starts it, even when that script is killed; with "detached" as $2 it
# outlives it in a session of its own instead (a test run's fixture, stopped
# by stopDisplay). Xvfb takes the free display itself and writes its number
# once it accepts connections: choosing one here by its lock file and socket
# is a race that runs started together lost.
startDisplay() {
  local state=$1 pid n
  mkdir -p "$state"
  stopDisplay "$state"  # one left by an interrupted run
  rm -f "$state/number"
  if [ "${2:-}" = detached ]; then
    setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp </dev/null >"$state/xvfb.log" 2>&1 3>"$state/number" &
  else
    setpriv --pdeathsig TERM -- Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
      </dev/null >"$state/xvfb.log" 2>&1 3>"$state/number" &
  fi
  pid=$!
  for _ in $(seq 400); do
    [ -s "$state/number" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  n=$(tr -dc 0-9 <"$state/number" 2>/dev/null || true)
  if [ -n "$n" ] && kill -0 "$pid" 2>/dev/null; then
    echo "$pid" >"$state/pid"
    echo ":$n" >"$state/display"
    export DISPLAY=:$n
    return 0
  fi
  kill "$pid" 2>/dev/null || true
  echo "Xvfb did not start:" >&2
  cat "$state/xvfb.log" >&2
  return 1
}

# Stops the Xvfb of state folder $1 by its pid, and only if that pid is still
# an Xvfb.
stopDisplay() {
  local state=$1 pid
  [ -f "$state/pid" ] || return 0
  pid=$(cat "$state/pid")
  if [ "$(ps -o comm= -p "$pid" 2>/dev/null)" = Xvfb ]; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -f "$state/pid" "$state/display"
}

# Runs a program in the prefix with its output in file $1. Never a pipe: the
# prefix's services that a program starts keep its output open for as long
# as the server lives.
inPrefix() {
  local out=$1
  shift
  wine "$@" </dev/null >"$out" 2>&1
}

# Whether a trivial program really ran: a Wine process whose server goes
# away under it ends with code 0 and prints nothing, so its exit code alone
# proves nothing.
programRuns() {
  local out ok=1
  out=$(mktemp)
  inPrefix "$out" cmd /c echo kavrimot-ready || true
  grep -q kavrimot-ready "$out" && ok=0
  rm -f "$out"
  return $ok
}

# The display names of the prefix's services that start with the server
# (own or shared processes started automatically), from its registry, and
# "Winedevice" when drivers start with it too (their host services are named
# Winedevice1, Winedevice2…).
bootServices() {
  awk '
    function flush() {
      if (name == "") return
      if (start == "00000002" && (type == "00000010" || type == "00000020") && display != "" && display !~ /^@/)
        print display
      if (start ~ /^0000000[012]$/ && (type == "00000001" || type == "00000002")) drivers = 1
    }
    /^\[/ {
      flush()
      name = ""; start = ""; type = ""; display = ""
      if ($0 ~ /^\[System\\\\CurrentControlSet\\\\Services\\\\[^\\]+\]/) name = $0
      next
    }
    name != "" && /^"Start"=dword:/ { start = substr($0, 15) }
    name != "" && /^"Type"=dword:/ { type = substr($0, 14) }
    name != "" && /^"DisplayName"="/ { display = substr($0, 16, length($0) - 16) }
    END { flush(); if (drivers) print "Winedevice" }
  ' "$WINEPREFIX/system.reg"
}

# Whether the service manager answers and lists every service of the boot as
# running.
servicesAnswer() {
  local out listed ok=0 service
  out=$(mktemp)
  if inPrefix "$out" net start && grep -q . "$out"; then
    listed=$(tr -d '\r' <"$out" | sed 's/^ *//')
    while IFS= read -r service; do
      if [ "$service" = Winedevice ]; then
        grep -q '^Winedevice[0-9]' <<<"$listed" || ok=1
      else
        grep -qxF "$service" <<<"$listed" || ok=1
      fi
    done < <(bootServices)
  else
    ok=1
  fi
  rm -f "$out"
  return $ok
}

# How long a kept-alive server stays once no Windows program runs: long
# beyond any pause between a run's programs, and an end for the server of a
# run that was killed before it could stop it.
e2e_server_linger=300

# Keeps the prefix's Wine server alive until stopWineServer (creating the
# prefix on first use), so that each Windows program of the run starts in a
# fraction of a second, and returns once a program runs under it and the
# prefix's services answer: a test started while they were still coming up
# was lost at launch. A server left by an interrupted run goes first; a
# program started in the prefix meanwhile starts a server of its own, and
# then this one finds the prefix taken (code 2): that one goes too, a
# bounded number of times. The services live as long as the server and keep
# their starter's output open: they are started here, with none.
startWineServer() {
  makePrefix || return 1
  local started=
  for _ in 1 2 3 4 5; do
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    if wineserver -p"$e2e_server_linger" </dev/null >/dev/null 2>&1; then
      started=1
      break
    fi
  done
  [ -n "$started" ] || { echo "another Wine server keeps taking $WINEPREFIX" >&2; return 1; }
  e2e_server=1
  waitFor 60 programRuns || { echo "no Windows program runs under the new server of $WINEPREFIX" >&2; return 1; }
  waitFor 60 servicesAnswer || { echo "the services of $WINEPREFIX did not come up:" >&2; bootServices >&2; return 1; }
}

# Ends the prefix's server and every process in it (only this prefix's).
stopWineServer() {
  wineserver -k 2>/dev/null || true
  e2e_server=
}

# The end-to-end scripts' frame.
e2e_name=e2e
e2e_server=
e2e_exit=()

# Messages as $1, Wine in prefix $2, a fresh scratch folder in $work, and
# the clean-up at exit.
e2eBegin() {
  e2e_name=$1
  usePrefix "$2"
  mkdir -p "$2"
  work=$(mktemp -d "/tmp/kavrimot-$1.XXXXXX")
  trap e2eCleanup EXIT
  # A stop signal ends the script through its clean-up, with the shell's status.
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# Runs the command (a function of the script, usually) at exit, before what
# was registered earlier and before the Wine server and the display go.
onExit() {
  e2e_exit+=("$*")
}

e2eCleanup() {
  set +e
  local i
  for ((i = ${#e2e_exit[@]} - 1; i >= 0; i--)); do
    eval "${e2e_exit[i]}"
  done
  [ -n "$e2e_server" ] && stopWineServer
  if [ -n "${work:-}" ]; then
    stopDisplay "$work"
    rm -rf "$work"
  fi
}

fail() {
  echo "$e2e_name: FAIL: $*" >&2
  exit 1
}
