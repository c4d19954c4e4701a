#!/usr/bin/env python3
"""A loopback HTTP(S) server for the network tests.

    server.py --port-file F --log L [--port P] [--cert C --key K] [--host H]

Binds port 0 (or P) on 127.0.0.1 (or H), writes the port to F once it listens and
appends one JSON line per request to L: method, path, the headers as sent
(names as written, in order) and the body in hex. The reply is chosen by the
path's first element, so one server serves every case:

    /echo/...      200, the request's body (or "hello" when it has none)
    /big/...       200, 1 MiB of "x"
    /trickle/...   200 with Content-Length 1000, then one byte a second
    /stall/...     reads the request, then answers nothing for 600 s
    /redirect/...  302 to /echo/redirected, body "moved"
    /status/N/...  status N, body {"total":1}
    /ack/NAME/...  200 with the acknowledgement body named NAME (ACKS below)
    /short/...     200 with Content-Length 100, then 40 bytes and the end of
                   the connection
    /long/...      200 with Content-Length 5, then "12345EXTRA" and the end of
                   the connection
    /length/V/...  200 with the Content-Length header V as written, then
                   "body" and the end of the connection
    /mastering/... 200 {"total":1}: the event endpoint of a build whose
                   origin has no path; 400 for a body holding the words
                   "refused by the server"

Every connection's own errors (a refused TLS handshake, a client that went
away) end that connection only; the server keeps serving. Each connection
is logged as {"connection": "accepted"} when it comes, and a handshake the
server saw fail as {"handshake": "failed", ...}.
"""
import argparse
import http.server
import json
import os
import socket
import socketserver
import ssl
import sys
import threading
import time

ACKS = {
    "ok": b'{"total":1}',
    "zero": b'{"total":0}',
    "caps": b'{"TOTAL":7}',
    "missing": b'{"count":1}',
    "null": b'{"total":null}',
    "negative": b'{"total":-1}',
    "fraction": b'{"total":1.5}',
    "string": b'{"total":"1"}',
    "notjson": b"ok",
}

log_lock = threading.Lock()


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.raw_items()],
            "body": body.hex(),
        }
        self.server.log_event(entry)

    def reply(self, status, body, extra=()):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.record(body)
        parts = self.path.split("/")
        first = parts[1] if len(parts) > 1 else ""
        if first == "echo":
            self.reply(200, body or b"hello")
        elif first == "big":
            self.reply(200, b"x" * (1 << 20))
        elif first == "trickle":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.flush()
            for _ in range(1000):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(1)
        elif first in ("short", "long") or (first == "length" and len(parts) > 2):
            declared, sent = {"short": ("100", b"s" * 40), "long": ("5", b"12345EXTRA")}.get(
                first, (parts[2] if len(parts) > 2 else "", b"body"))
            self.wfile.write(("HTTP/1.1 200 OK\r\nContent-Length: %s\r\nConnection: close\r\n\r\n"
                              % declared).encode("latin-1") + sent)
            self.wfile.flush()
            self.close_connection = True
        elif first == "stall":
            time.sleep(600)
        elif first == "redirect":
            self.reply(302, b"moved", [("Location", "/echo/redirected")])
        elif first == "status" and len(parts) > 2 and parts[2].isdigit():
            self.reply(int(parts[2]), ACKS["ok"])
        elif first == "ack" and len(parts) > 2 and parts[2] in ACKS:
            self.reply(200, ACKS[parts[2]])
        elif first == "mastering":
            # An event the server will never take: a planted file.
            self.reply(400 if b"refused by the server" in body else 200, ACKS["ok"])
        else:
            self.reply(404, b"not found")

    do_GET = handle_any
    do_POST = handle_any


class server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True  # a restart on the port this run had before

    def __init__(self, address, family, log_path, context):
        self.address_family = family
        self.log_path = log_path
        self.context = context
        super().__init__(address, handler)

    def finish_request(self, request, client_address):
        connection = request
        self.log_event({"connection": "accepted"})
        try:
            if self.context is not None:
                try:
                    connection = self.context.wrap_socket(request, server_side=True)
                except OSError as e:  # ssl.SSLError among them
                    self.log_event({"handshake": "failed", "reason": str(e)})
                    return
            self.RequestHandlerClass(connection, client_address, self)
        except OSError:
            pass  # this connection only
        finally:
            if connection is not request:
                try:
                    connection.close()
                except OSError:
                    pass

    def log_event(self, entry):
        with log_lock, open(self.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0,
                        help="0 for an ephemeral port; a port given is one this run had before")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    s = server((args.host, args.port), family, args.log, context)
    open(args.log, "a").close()
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(s.server_address[1]))
    os.replace(tmp, args.port_file)
    s.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
