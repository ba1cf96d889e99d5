#!/usr/bin/env python3
"""Seeds for fuzz_json: small JSON documents of every kind, some broken, and the
JSON conformance suite.
(Written out literally: this file's own name hides the json module.)"""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
texts = [
    b'{"a": [1, 2.5, null, true, false], "b": {"c": "d\\u00e9\\n"}}',
    b'[1.0, -0.0, 1e300, -1e-300, 9223372036854775807, 9223372036854775808, 1180591620717411303424]',
    b'"a string with \\"quotes\\" and \\\\ slashes"',
    b'{"": {}, "x": [[[[[]]]]]}',
    b'{"level": {"w": 3, "h": 2, "tiles": [[0, 1, 0], [1, 1, 1]]}}',
    b'{"a": 1', b"[1,]", b"nul", b"[" * 60 + b"]" * 60, b'"\\ud800"', b"1e400",
    b'{"a":1} tail', b"\x00[1]", b"\xef\xbb\xbf[1]", b'["\\u0000"]',
]
for i, text in enumerate(texts):
    with open(os.path.join(out, "seed_%d" % i), "wb") as f:
        f.write(text)
# The JSON conformance suite: documents that must be read, must be refused, and
# those left to the reader.
suite = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bindings", "fixtures",
                     "json-test-suite", "test_parsing")
for name in sorted(os.listdir(suite)):
    with open(os.path.join(suite, name), "rb") as f:
        data = f.read()
    with open(os.path.join(out, "suite_" + name), "wb") as f:
        f.write(data)
