#!/usr/bin/env python3
"""A loopback web service for tests.

Prints its port on the first line of stdout. Replies come from ROUTES (a JSON file read anew for
every request): {"METHOD /path": {"status": 200, "headers": [["Name", "value"], ...],
"body": "text", "repeat": N (body of N 'x' bytes instead), "delay": seconds}}; a path not listed
answers 404. Every request is appended to LOG as one JSON line: method, raw target, headers in
order and the body in base64.
"""
import argparse
import base64
import json
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def read_body(self):
            if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                body = b""
                while True:
                    size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                    if size == 0:
                        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                            pass
                        return body
                    body += self.rfile.read(size)
                    self.rfile.readline()
            length = int(self.headers.get("Content-Length", "0") or 0)
            return self.rfile.read(length) if length else b""

        def handle_any(self):
            body = self.read_body()
            # The target as sent: http.server folds a leading "//" of `self.path` into one.
            parts = self.requestline.split(" ")
            target = parts[1] if len(parts) >= 2 else self.path
            record = {
                "method": self.command,
                "target": target,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": base64.b64encode(body).decode(),
            }
            with open(args.log, "a") as f:
                f.write(json.dumps(record) + "\n")
            try:
                with open(args.routes) as f:
                    routes = json.load(f)
            except (OSError, ValueError):
                routes = {}
            path = target.split("?")[0]
            route = routes.get(self.command + " " + path)
            if route is None:
                route = {"status": 404, "body": "not found"}
            if route.get("delay"):
                time.sleep(route["delay"])
            if "repeat" in route:
                payload = b"x" * route["repeat"]
            else:
                payload = route.get("body", "").encode()
            self.send_response(route.get("status", 200))
            for name, value in route.get("headers", []):
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            if self.command != "HEAD":
                try:
                    self.wfile.write(payload)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
