#!/usr/bin/env python3
"""HTTP and HTTPS test peer for the HTTP client.

Serves the same paths over plain HTTP and over TLS (with the certificate and key given; also on
127.0.0.2, an address the certificate does not name, and on ::1 when there is IPv6), plus a "silent" TCP port that accepts connections and never says anything. Prints one JSON line with the
ports on standard output, then serves until killed.

Paths:
  GET  /hello                 200 "hello"
  POST /echo                  200 JSON {method, path, body, headers: [[name, value], ...]}
                              (any other POST path answers the same way)
  POST /reply?status=S&body=B status S with body B (application/json), a collector's answer
  GET  /received              every POST received so far, as a JSON list of the /echo records
  GET  /gated                 chunked: "first\n", then waits for GET /release, then "last\n"
  GET  /release               opens the gate of /gated
  GET  /slow?n=N&ms=M         chunked: N chunks "chunk-i\n", M ms apart
  GET  /sse                   chunked event stream: events "a" and "café" (id 1), then an unclosed one
                              (?trailers=1: the body ends with a trailer field)
  GET  /hang                  reads the request and never answers
  GET  /hang-body             head with content-length 100, 10 bytes, then nothing
  GET  /close-early           head with content-length 100, 5 bytes, then closes
  GET  /malformed             an answer whose head holds a line that is not a header
  GET  /big?n=N               N bytes of "x" with content-length
  GET  /status?code=C         status C, body "status C"
  GET  /redirect?to=PATH      302 to PATH
  GET  /latin1                "caf\xe9" as text/plain; charset=iso-8859-1
  GET  /conn                  the peer's id of the connection (to see reuse)
"""

import argparse
import json
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

GATE = threading.Event()
CONN_IDS = {}
CONN_LOCK = threading.Lock()
RECEIVED = []


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(30)
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError):
                self.request.close()
                raise
        super().setup()

    def send_body(self, status, body, content_type="text/plain"):
        data = body if isinstance(body, bytes) else body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def query(self):
        return {k: v[0] for k, v in parse_qs(urlsplit(self.path).query).items()}

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        reply = {
            "method": "POST",
            "path": self.path,
            "body": body,
            "headers": [[k, v] for k, v in self.headers.items()],
        }
        with CONN_LOCK:
            RECEIVED.append(reply)
        if urlsplit(self.path).path == "/reply":
            q = self.query()
            self.send_body(int(q.get("status", "200")), q.get("body", ""), "application/json")
            return
        self.send_body(200, json.dumps(reply), "application/json")

    def do_GET(self):
        path = urlsplit(self.path).path
        q = self.query()
        if path == "/hello":
            self.send_body(200, "hello")
        elif path == "/echo":
            self.send_body(200, json.dumps({"method": "GET", "path": self.path, "body": "",
                                            "headers": [[k, v] for k, v in self.headers.items()]}),
                           "application/json")
        elif path == "/gated":
            GATE.clear()
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.chunk(b"first\n")
            GATE.wait(30)
            self.chunk(b"last\n")
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/received":
            with CONN_LOCK:
                self.send_body(200, json.dumps(RECEIVED), "application/json")
        elif path == "/release":
            GATE.set()
            self.send_body(200, "released")
        elif path == "/slow":
            n, ms = int(q.get("n", "3")), int(q.get("ms", "100"))
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(n):
                if i:
                    time.sleep(ms / 1000)
                self.chunk(b"chunk-%d\n" % i)
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/sse":
            # An event stream cut inside a CR LF pair and inside a character; the last event is
            # never closed.
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in (b"data: a\r", b"\n\n: ping\nid: 1\ndata: caf\xc3", b"\xa9\n\n", b"data: never\n"):
                self.chunk(piece)
                time.sleep(0.02)
            self.wfile.write(b"0\r\nX-Stream-Digest: 0\r\n\r\n" if q.get("trailers") else b"0\r\n\r\n")
        elif path == "/hang":
            time.sleep(60)
        elif path == "/hang-body":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            time.sleep(60)
        elif path == "/close-early":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"short")
            self.wfile.flush()
            self.close_connection = True
        elif path == "/malformed":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nThis is not a header\r\nContent-Length: 0\r\n\r\n")
            self.close_connection = True
        elif path == "/big":
            self.send_body(200, b"x" * int(q.get("n", "0")))
        elif path == "/status":
            code = int(q.get("code", "200"))
            self.send_body(code, "status %d" % code)
        elif path == "/redirect":
            self.send_response(302)
            self.send_header("Location", q.get("to", "/hello"))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/mark":
            # A GET that is remembered like a POST (for callers that never read the answer).
            with CONN_LOCK:
                RECEIVED.append({"method": "GET", "path": self.path})
            self.send_body(200, "marked")
        elif path == "/latin1":
            self.send_body(200, b"caf\xe9", "text/plain; charset=iso-8859-1")
        elif path == "/conn":
            key = id(self.connection)
            with CONN_LOCK:
                CONN_IDS.setdefault(key, len(CONN_IDS) + 1)
                ident = CONN_IDS[key]
            self.send_body(200, str(ident))
        else:
            self.send_body(404, "not found")


class TlsServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, addr, handler, context):
        super().__init__(addr, handler)
        self.socket = context.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)


class PlainServer(ThreadingHTTPServer):
    daemon_threads = True


class TlsServer6(TlsServer):
    address_family = socket.AF_INET6


def silent_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    held = []

    def accept():
        while True:
            c, _ = s.accept()
            held.append(c)

    threading.Thread(target=accept, daemon=True).start()
    return s.getsockname()[1]


def main():
    # End with the test that started us, however it ends.
    try:
        import ctypes
        ctypes.CDLL("libc.so.6").prctl(1, 15)  # PR_SET_PDEATHSIG, SIGTERM
    except OSError:
        pass
    ap = argparse.ArgumentParser()
    # Without a certificate only the plain and silent ports are served (the others print 0).
    ap.add_argument("--cert")
    ap.add_argument("--key")
    args = ap.parse_args()
    plain = PlainServer(("127.0.0.1", 0), Handler)
    servers = [plain]
    tls_port = misnamed_port = v6_port = 0
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        tls = TlsServer(("127.0.0.1", 0), Handler, ctx)
        # The same certificate on an address it does not name.
        misnamed = TlsServer(("127.0.0.2", 0), Handler, ctx)
        servers += [tls, misnamed]
        tls_port, misnamed_port = tls.server_address[1], misnamed.server_address[1]
        try:
            v6 = TlsServer6(("::1", 0), Handler, ctx)
            servers.append(v6)
            v6_port = v6.server_address[1]
        except OSError:
            pass  # no IPv6 loopback here
    for srv in servers:
        threading.Thread(target=srv.serve_forever, daemon=True).start()
    print(json.dumps({"https": tls_port, "http": plain.server_address[1],
                      "silent": silent_port(), "misnamed": misnamed_port, "https6": v6_port}),
          flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    sys.exit(main())
