#!/usr/bin/env python3
"""A small HTTP(S) server for the HTTP client's tests, on 127.0.0.1 with a port
chosen by the system. Prints "PORT <n>" once it listens.

    http_test_server.py [--tls CERT KEY]

Routes (every answer that reports something reports it as JSON):
  GET  /hello             200, body "hello world", header X-Test: yes
  HEAD /hello             the same headers, no body
  POST /form              the fields as the server's own parsers read them,
                          urlencoded or multipart, by the request's Content-Type
  POST /echo              {"type": ..., "length": ..., "body": ...}
  PUT  /put               {"length": ..., "sum": <byte sum>, "type": ...}
  GET  /redirect/N        302 with X-Redirect: N to /redirect/N-1 ... /hello
  GET  /not-modified      304 with ETag: "v1" (not followed)
  GET  /big/N             N bytes, chunked, in pieces of 7919 bytes
  GET  /sized/N           N bytes with their Content-Length
  GET  /endless           a chunked body that never ends (until the client
                          leaves, or two minutes)
  GET  /stall             Content-Length 100, 10 bytes, then nothing more
  GET  /slow              three pieces 200 ms apart, with Content-Length
  GET  /headers           the request's header lines as [name, value] pairs
  GET  /injected          how many requests so far carried an X-Injected header
  GET  /agent             the User-Agent header
  GET  /to-file           302 to file:///etc/hostname
  GET  /missing           404
"""
import email.parser
import email.policy
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


# Byte i of a big body is i % 251.
PATTERN = bytes(i % 251 for i in range(251 + 7919))

# Requests that carried a header X-Injected: a header line the client was
# given must never turn into headers of its own.
injected = 0
injected_lock = threading.Lock()


def parse_form(content_type, body):
    if content_type.startswith("application/x-www-form-urlencoded"):
        return urllib.parse.parse_qsl(body.decode("utf-8"), keep_blank_values=True)
    if content_type.startswith("multipart/form-data"):
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
        fields = []
        for part in message.iter_parts():
            fields.append((part.get_param("name", header="content-disposition"),
                           part.get_payload(decode=True).decode("utf-8")))
        return fields
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def parse_request(self):
        ok = super().parse_request()
        if ok and "X-Injected" in self.headers:
            global injected
            with injected_lock:
                injected += 1
        return ok

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def answer(self, code, body=b"", headers=(), content_type="text/plain"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def answer_json(self, value):
        self.answer(200, json.dumps(value).encode(), content_type="application/json")

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        path = self.path
        if path == "/hello":
            self.answer(200, b"hello world", [("X-Test", "yes")])
        elif path.startswith("/redirect/"):
            n = int(path.rsplit("/", 1)[1])
            target = "/hello" if n <= 1 else "/redirect/%d" % (n - 1)
            self.answer(302, b"moved", [("Location", target), ("X-Redirect", str(n))])
        elif path == "/not-modified":
            self.send_response(304)
            self.send_header("ETag", '"v1"')
            self.end_headers()
        elif path.startswith("/big/"):
            size = int(path.rsplit("/", 1)[1])
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            sent = 0
            while sent < size:
                piece = min(7919, size - sent)
                start = sent % 251
                data = PATTERN[start:start + piece]
                self.wfile.write(b"%x\r\n" % piece + data + b"\r\n")
                sent += piece
            self.wfile.write(b"0\r\n\r\n")
        elif path.startswith("/sized/"):
            size = int(path.rsplit("/", 1)[1])
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            sent = 0
            while sent < size:
                piece = min(7919, size - sent)
                start = sent % 251
                self.wfile.write(PATTERN[start:start + piece])
                sent += piece
        elif path == "/endless":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            deadline = time.monotonic() + 120
            try:
                while time.monotonic() < deadline:
                    self.wfile.write(b"%x\r\n" % 7919 + PATTERN[:7919] + b"\r\n")
            except OSError:
                pass  # the client left
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(120)  # the process ends sooner, with the test
        elif path == "/headers":
            self.answer_json({"lines": [[name, value] for name, value in self.headers.items()]})
        elif path == "/injected":
            with injected_lock:
                self.answer_json({"injected": injected})
        elif path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", "30")
            self.end_headers()
            for _ in range(3):
                self.wfile.write(b"x" * 10)
                self.wfile.flush()
                time.sleep(0.2)
        elif path == "/agent":
            self.answer(200, self.headers.get("User-Agent", "").encode())
        elif path == "/to-file":
            self.answer(302, b"", [("Location", "file:///etc/hostname")])
        else:
            self.answer(404, b"not here")

    def do_POST(self):
        body = self.body()
        content_type = self.headers.get("Content-Type", "")
        if self.path == "/form":
            self.answer_json({"type": content_type, "fields": parse_form(content_type, body)})
        elif self.path == "/echo":
            self.answer_json({"type": content_type, "length": len(body),
                              "body": body.decode("utf-8", "replace")})
        else:
            self.answer(404, b"not here")

    def do_PUT(self):
        body = self.body()
        self.answer_json({"length": len(body), "sum": sum(body),
                          "type": self.headers.get("Content-Type", "")})


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    # Ends when the test kills it, when the test process is gone, or after
    # ten minutes at the latest.
    threading.Thread(target=server.serve_forever, daemon=True).start()
    parent = os.getppid()
    deadline = time.monotonic() + 600
    while os.getppid() == parent and time.monotonic() < deadline:
        time.sleep(0.2)


if __name__ == "__main__":
    main()
