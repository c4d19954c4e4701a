#!/usr/bin/env bash
# Makes a test CA and a server certificate for localhost signed by it, in
# folder $1: ca.pem, ca.der, server.pem, server.key. The name is a DNS name:
# WinHTTP under Wine refuses an IP-address name.
set -euo pipefail
out=$1
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=kavrimot test CA" \
  -keyout "$out/ca.key" -out "$out/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$out/server.key" -out "$out/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >"$out/server.ext"
openssl x509 -req -in "$out/server.csr" -CA "$out/ca.pem" -CAkey "$out/ca.key" -CAcreateserial -days 2 \
  -extfile "$out/server.ext" -out "$out/server.pem" 2>/dev/null
openssl x509 -in "$out/ca.pem" -outform DER -out "$out/ca.der"
