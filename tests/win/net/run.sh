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

# A test CA and a server certificate for localhost (a DNS name: WinHTTP
# refuses an IP-address name here).
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=kavrimot test CA" \
  -keyout "$work/ca.key" -out "$work/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null
openssl x509 -in "$work/ca.pem" -outform DER -out "$work/ca.der"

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
