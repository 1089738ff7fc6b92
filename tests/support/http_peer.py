#!/usr/bin/env python3
"""HTTP peer of the HTTP client's tests: a real http.server that answers GET
and POST and records each request.

    http_peer.py [--bind ADDR] [--port N] [--answer TEXT | --close] [--delay S]
                 [--header "NAME: VALUE"]... [--split S]

Binds ADDR (127.0.0.1) on port N (0: any free one) and prints the port on the
first line. Each request then prints one JSON line as it arrived: "line" the
request line, "headers" the header lines in order, "body" the body read by
Content-Length (as hex). It answers 200 with TEXT (default "ok"), or after S
seconds of silence, or closes the connection without an answer (--close).
Each --header adds a header line to the answer; --split S sends the header
block, then S seconds later the body, as two writes.
Ends on SIGTERM or when its standard input closes.
"""
import argparse
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--answer", default="ok")
    ap.add_argument("--close", action="store_true")
    ap.add_argument("--delay", type=float, default=0.0)
    ap.add_argument("--header", action="append", default=[])
    ap.add_argument("--split", type=float, default=0.0)
    args = ap.parse_args()
    out_lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        wbufsize = -1  # the answer leaves in one piece, flushed after the handler

        def log_message(self, *a):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length", "0") or "0")
            body = self.rfile.read(length) if length > 0 else b""
            rec = {"line": self.requestline, "command": self.command, "path": self.path,
                   "headers": ["%s: %s" % kv for kv in self.headers.items()], "body": body.hex()}
            with out_lock:
                sys.stdout.write(json.dumps(rec) + "\n")
                sys.stdout.flush()
            if args.delay > 0:
                time.sleep(args.delay)
            if args.close:
                self.close_connection = True
                return
            data = args.answer.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(data)))
            for h in args.header:
                name, value = h.split(":", 1)
                self.send_header(name.strip(), value.strip())
            self.end_headers()
            if args.split > 0:
                self.wfile.flush()
                time.sleep(args.split)
            self.wfile.write(data)

        do_GET = handle_any
        do_POST = handle_any

    class Server(ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            pass  # a client that closes first is no error of the peer's

    srv = Server((args.bind, args.port), Handler)
    srv.daemon_threads = True
    sys.stdout.write("%d\n" % srv.server_address[1])
    sys.stdout.flush()
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    try:
        sys.stdin.read()  # the test holds the other end; its exit ends us
    except KeyboardInterrupt:
        pass
    srv.shutdown()


if __name__ == "__main__":
    main()
