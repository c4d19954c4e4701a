#!/usr/bin/env python3
"""The update tests' loopback server: serves the files under ROOT.

  server.py ROOT     binds 127.0.0.1 on an ephemeral port and prints it

For a file F, control files beside it change the response:
  F.status   the status code (the body is F, or empty when F is missing);
             a 3xx response gets a Location header
  F.nolength no Content-Length: the body ends when the connection closes
  F.pad      the body is F followed by zeros up to the byte count inside
Every request line and its Cache-Control header go to ROOT/requests.log."""
import http.server
import os
import socketserver
import sys

root = os.path.realpath(sys.argv[1])


def control(path, suffix):
    try:
        with open(path + suffix) as f:
            return f.read().strip()
    except OSError:
        return None


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(root, "requests.log"), "a") as log:
            log.write("%s %s cache-control=%s\n" % (self.command, self.path, self.headers.get("Cache-Control")))
        path = os.path.realpath(os.path.join(root, self.path.split("?")[0].lstrip("/")))
        if not path.startswith(root + os.sep):
            self.send_error(403)
            return
        status = int(control(path, ".status") or (200 if os.path.isfile(path) else 404))
        body = b""
        if os.path.isfile(path):
            with open(path, "rb") as f:
                body = f.read()
        pad = int(control(path, ".pad") or 0)
        total = max(pad, len(body))
        self.send_response(status)
        if 300 <= status < 400:
            self.send_header("Location", "http://127.0.0.1:1/elsewhere")
        if control(path, ".nolength") is None:
            self.send_header("Content-Length", str(total))
        self.end_headers()
        try:
            self.wfile.write(body)
            left = total - len(body)
            block = bytes(1 << 20)
            while left > 0:
                n = min(left, len(block))
                self.wfile.write(block[:n])
                left -= n
        except (BrokenPipeError, ConnectionResetError):
            pass


class server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


s = server(("127.0.0.1", 0), handler)
print(s.server_address[1], flush=True)
s.serve_forever()
