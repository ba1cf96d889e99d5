#!/usr/bin/env python3
"""Seeds for fuzz_command_line: argument lists, zero bytes between arguments."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
lines = [
    ["mygame"],
    ["mygame", "--fullscreen", "--windowed", "--no-tick", "--test", "t.rb", "--production"],
    ["mygame", "--set", "f.int", "12", "--set", "f.float", "1e40", "--set", "f.bool", "TRUE"],
    ["mygame", "--set", "f.string", "a value with spaces", "--set", "f.uint", "-1"],
    ["mygame", "--set", "f.int"],
    ["--set", "f.int", "1", "mygame"],
    ["mygame", "---set", "unknown.cvar", "5", "--eval", "x.rb"],
    ["mygame", "x" * 300, "--set", "f.string", "y" * 200],
    ["", "mygame", "-", "--"],
]
for i, words in enumerate(lines):
    with open(os.path.join(out, f"seed_{i}"), "wb") as f:
        f.write(b"\0".join(w.encode() for w in words))
