#!/usr/bin/env python3
"""Seeds for fuzz_httpserver: requests cut into pieces, each piece a length
byte (the piece is that value plus one bytes long) followed by its bytes."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def pieces(data, size):
    chunks = [data[i:i + size] for i in range(0, len(data), size)]
    return b"".join(bytes([len(c) - 1]) + c for c in chunks)


requests = [
    b"GET / HTTP/1.0\r\nHost: localhost\r\n\r\n",
    b"GET /korva/eval?x=1 HTTP/1.1\nHost:127.0.0.1:9001\nUser-Agent: t\n\n",
    b"POST /p HTTP/1.0\r\nContent-Length: 10\r\nContent-Type:application/json\r\n\r\n0123456789",
    b"HEAD /x HTTP/1.0\r\nHost: [::1]:80\r\nOrigin: http://localhost\r\n\r\n",
    b"POST /x HTTP/1.0\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nabcde",
    b"POST /x HTTP/1.0\r\nContent-Length: 18446744073709551615\r\n\r\n",
    b"POST /x HTTP/1.0\r\nContent-Length: 12x\r\n\r\n",
    b"GET / HTTP/1.0\r\nHost: evil.example\r\n\r\n",
    b"NOSPACE\r\n\r\n",
    b"\r\n\r\n",
    b"GET  /two-spaces  HTTP/1.0\r\nX: \t v \t\r\nNoColon\r\n\r\n",
]
n = 0
for request in requests:
    for size in (256, 7, 1):
        with open(os.path.join(out, "seed_%d" % n), "wb") as f:
            f.write(pieces(request, size))
        n += 1
