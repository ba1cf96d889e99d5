#!/usr/bin/env python3
"""Seeds for fuzz_cvar_set: a selector byte followed by a value text."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
values = [b"0", b"-1", b"4294967295", b"2147483648", b"1e40", b"nan", b"-inf", b"0x10",
          b"true", b"false", b"yes", b"", b" 12 ", b"12abc", b"\xef\xbb\xbf5", b"3.25"]
for sel in range(6):
    for i, v in enumerate(values):
        with open(os.path.join(out, f"seed_{sel}_{i}"), "wb") as f:
            f.write(bytes([sel]) + v)
