#!/usr/bin/env python3
"""A stand-in for the cloud service's version check, for tests of the tarnu command run.

Answers GET /api/check-version (and only that path) with what its options say, records every
request it receives, prints its port as one line on standard output once it listens, then serves
until killed.

    fake_version_server.py --status not_supported --message "too old" --instructions "npm i -g x"
    fake_version_server.py --raw-body '{"status":' # a malformed answer
    fake_version_server.py --http-status 503        # a failing service
    fake_version_server.py --delay 30               # an answer that comes too late

Options:
  --port N           port to listen on (default 0: a free one chosen by the system)
  --status TEXT      the verdict (ok, deprecated_soon, not_supported, or any other text)
  --message, --instructions, --latest-version, --client-ip   the optional members (left out when
                     not given)
  --raw-body TEXT    this body instead of the JSON answer
  --http-status N    the HTTP status of the answer (default 200)
  --delay SECONDS    wait this long before answering
  --stall-body SECONDS  send the head and half the body, then wait this long before the rest
  --record FILE      append one line per request: method, a blank, the path, then for each header
                     a tab and "Name: value" (tabs and line breaks in them become blanks)
"""

import argparse
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RECORD_LOCK = threading.Lock()


def build_handler(opts):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def record(self):
            if not opts.record:
                return
            def clean(text):
                return text.replace("\t", " ").replace("\r", " ").replace("\n", " ")

            line = clean(self.command) + " " + clean(self.path)
            for name, value in self.headers.items():
                line += "\t" + clean(name) + ": " + clean(value)
            with RECORD_LOCK:
                with open(opts.record, "a", encoding="utf-8") as f:
                    f.write(line + "\n")

        def send_body(self, status, body, content_type="application/json"):
            data = body.encode("utf-8")
            try:
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                if opts.stall_body > 0:
                    half = len(data) // 2
                    self.wfile.write(data[:half])
                    self.wfile.flush()
                    time.sleep(opts.stall_body)
                    self.wfile.write(data[half:])
                else:
                    self.wfile.write(data)
            except (BrokenPipeError, ConnectionResetError):
                pass

        def do_GET(self):
            self.record()
            if self.path != "/api/check-version":
                self.send_body(404, "not found", "text/plain")
                return
            if opts.delay > 0:
                time.sleep(opts.delay)
            if opts.raw_body is not None:
                body = opts.raw_body
            else:
                answer = {"status": opts.status}
                for key in ("message", "latest_version", "update_instructions", "client_ip"):
                    value = getattr(opts, key)
                    if value is not None:
                        answer[key] = value
                body = json.dumps(answer)
            self.send_body(opts.http_status, body)

        def do_POST(self):
            self.record()
            self.send_body(405, "method not allowed", "text/plain")

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--status", default="ok")
    parser.add_argument("--message")
    parser.add_argument("--instructions", dest="update_instructions")
    parser.add_argument("--latest-version", dest="latest_version")
    parser.add_argument("--client-ip", dest="client_ip")
    parser.add_argument("--raw-body")
    parser.add_argument("--http-status", type=int, default=200)
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--stall-body", type=float, default=0.0)
    parser.add_argument("--record")
    opts = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", opts.port), build_handler(opts))
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
