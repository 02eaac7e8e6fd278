#!/usr/bin/env python3
"""A scripted double of the local service's launcher-facing routes, for the launcher's tests.

Standard library only. It listens on a free loopback port (plain HTTP), prints {"port": N} as one
JSON line on standard output, then serves until killed.

Every request is answered from the route table and recorded. A route not in the table answers
404 {"error": "not_found"}.

Control interface, under /__control/:
  POST /__control/route   {"method": "GET", "path": "/posture/latest", "status": 200,
                           "body": text, "content_type": text, "delay": s, "hang": bool,
                           "times": n, "chunks": [text], "chunk_delay": s}: the answer of one
                           route (path without the query; "times" answers that many requests,
                           then the route is removed; "chunks" streams the texts chunked, waiting
                           "chunk_delay" before each one after the first, then keeps the stream
                           open until the test ends, or ends it cleanly with "end": true;
                           "reply": {"result": ...} or {"error": {...}} answers a JSON-RPC
                           request in the body with a response carrying the request's id)
  GET  /__control/log     every request: method, path, query, headers ([name, value]), body and
                          the status it was answered with (none for a hang)
  POST /__control/reset   empties the log and the route table
"""

import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

LOCK = threading.Lock()
ROUTES = {}
LOG = []
STOPPING = threading.Event()


def control(method, path, body):
    if method == "GET" and path == "log":
        with LOCK:
            return 200, json.dumps(LOG)
    try:
        value = json.loads(body or b"{}")
    except ValueError:
        return 400, json.dumps({"error": "body is not JSON"})
    with LOCK:
        if method == "POST" and path == "route":
            ROUTES[(value["method"], value["path"])] = dict(value)
        elif method == "POST" and path == "reset":
            ROUTES.clear()
            LOG.clear()
        else:
            return 404, json.dumps({"error": "not found"})
    return 200, json.dumps({"ok": True})


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, content_type):
        data = body.encode("utf-8") if isinstance(body, str) else body
        try:
            self.send_response(status)
            if status not in (204, 304):
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if status not in (204, 304):
                self.wfile.write(data)
        except OSError:
            pass

    def stream(self, route):
        try:
            self.send_response(int(route.get("status", 200)))
            self.send_header("Content-Type", route.get("content_type", "text/event-stream"))
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i, text in enumerate(route["chunks"]):
                if i:
                    time.sleep(float(route.get("chunk_delay", 0)))
                data = text.encode("utf-8")
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                self.wfile.flush()
            if route.get("end"):
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
            else:
                STOPPING.wait(120)
        except OSError:
            pass
        self.close_connection = True

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or "0")
        body = self.rfile.read(length) if length else b""
        split = urlsplit(self.path)
        if split.path.startswith("/__control/"):
            status, text = control(self.command, split.path[len("/__control/"):], body)
            self.send(status, text, "application/json")
            return
        with LOCK:
            entry = {"method": self.command, "path": split.path, "query": split.query,
                     "headers": [[k, v] for k, v in self.headers.items()],
                     "body": body.decode("utf-8", "replace")}
            LOG.append(entry)
            route = ROUTES.get((self.command, split.path))
            if route is not None and "times" in route:
                route["times"] -= 1
                if route["times"] <= 0:
                    del ROUTES[(self.command, split.path)]
            if route is None:
                entry["status"] = 404
            elif not route.get("hang"):
                entry["status"] = int(route.get("status", 200))
        if route is None:
            self.send(404, json.dumps({"error": "not_found"}), "application/json")
            return
        if route.get("hang"):
            STOPPING.wait(120)
            self.close_connection = True
            return
        if route.get("delay"):
            time.sleep(float(route["delay"]))
        if route.get("chunks") is not None:
            self.stream(route)
            return
        if route.get("reply") is not None:
            try:
                message = json.loads(body or b"null")
            except ValueError:
                message = None
            if isinstance(message, dict) and "id" in message:
                response = {"jsonrpc": "2.0"}
                response.update(route["reply"])
                response["id"] = message["id"]
                self.send(200, json.dumps(response), "application/json")
                return
        self.send(int(route.get("status", 200)), route.get("body", ""), route.get("content_type", "application/json"))

    do_GET = handle_any
    do_POST = handle_any
    do_PUT = handle_any
    do_DELETE = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that closed its connection (a stream given up) is no fault of the double.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


def main():
    try:  # end with the test that started us
        import ctypes
        ctypes.CDLL("libc.so.6").prctl(1, 15)
    except (OSError, AttributeError):
        pass
    server = Server(("127.0.0.1", 0), Handler)
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    try:
        server.serve_forever()
    finally:
        STOPPING.set()
    return 0


if __name__ == "__main__":
    sys.exit(main())
