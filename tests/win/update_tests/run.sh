#!/usr/bin/env bash
# Runs the update's Wine tests around what they need from the host:
#   run.sh WORK FIXTURES TEST_PROGRAM [test arguments]
# Makes two test signing certificates with openssl, signs fixture copies with
# osslsigncode (and tampers one), starts the loopback server on an ephemeral
# port, runs the test program under Wine and stops the server by process id.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$1
fixtures=$2
program=$3
shift 3

rm -rf "$work"
mkdir -p "$work/signed" "$work/served" "$work/keys"
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

keys=$work/keys
for signer in A B; do
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=kavrimot test signer $signer" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$keys/$signer.key" -out "$keys/$signer.crt" 2>/dev/null
done
sign() {  # signer input output
  osslsigncode sign -certs "$keys/$1.crt" -key "$keys/$1.key" -n "kavrimot test" -in "$2" -out "$3" >/dev/null
}
sign A "$fixtures/fixture-103.exe" "$work/signed/fixture-103-A.exe"
sign A "$fixtures/fixture-104.exe" "$work/signed/fixture-104-A.exe"
sign B "$fixtures/fixture-104.exe" "$work/signed/fixture-104-B.exe"
sign A "$fixtures/fixture-104-crash.exe" "$work/signed/fixture-104-crash-A.exe"
sign A "$fixtures/fixture-104-hang.exe" "$work/signed/fixture-104-hang-A.exe"
# One byte of the signed program's code changed after signing.
cp "$work/signed/fixture-104-A.exe" "$work/signed/fixture-104-A-tampered.exe"
python3 - "$work/signed/fixture-104-A-tampered.exe" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
data[len(data) // 3] ^= 0x01
open(path, "wb").write(data)
PY

python3 "$here/server.py" "$work/served" >"$work/server.port" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do
  [ -s "$work/server.port" ] && break
  sleep 0.1
done
port=$(cat "$work/server.port")
[ -n "$port" ] || { echo "run.sh: the loopback server did not start" >&2; exit 1; }

windows() { echo "Z:${1//\//\\}"; }
# A symbolic link with a staging folder's name, to a folder of known files.
mkdir -p "$work/links" "$work/links-target"
for name in download.exe updater.exe previous.exe; do printf x >"$work/links-target/$name"; done
ln -s "$work/links-target" "$work/links/.kavrimot-update-9"
export KAVRIMOT_UPDATE_LINKS=$(windows "$work/links")
export KAVRIMOT_UPDATE_SERVER="http://127.0.0.1:$port"
export KAVRIMOT_UPDATE_SERVED=$(windows "$work/served")
export KAVRIMOT_UPDATE_SIGNED=$(windows "$work/signed")
"$here/../../../scripts/wine-run.sh" "$program" "$@"
