#!/usr/bin/env bash
# Runs a network test program under Wine against loopback servers that this
# script starts and stops itself (by process id): a plain HTTP server and a
# TLS server whose certificate comes from a test CA made here with openssl.
#   tests/win/net/run.sh WORK_DIR PROGRAM.exe [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
work=$1
shift
mkdir -p "$work"
work=$(mktemp -d "$(cd "$work" && pwd)/net.XXXXXX")

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$here/make-certs.sh" "$work"

start_server() {  # name, extra arguments
  local name=$1
  shift
  python3 "$here/server.py" --port-file "$work/$name.port" --log "$work/requests.log" "$@" &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$work/$name.port" ] && return 0
    sleep 0.1
  done
  echo "the $name server did not start" >&2
  return 1
}
start_server http
start_server https --cert "$work/server.pem" --key "$work/server.key"

export KAVRIMOT_TEST_HTTP_PORT=$(cat "$work/http.port")
export KAVRIMOT_TEST_HTTPS_PORT=$(cat "$work/https.port")
export KAVRIMOT_TEST_LOG="Z:$work/requests.log"
export KAVRIMOT_TEST_CA="Z:$work/ca.der"
export KAVRIMOT_TEST_WORK="$work"
"$root/scripts/wine-run.sh" "$@"
