#!/usr/bin/env python3
"""Seeds for fuzz_replay_file: replay files of both versions, every value form, and hash files."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
head = "replay_version 2.1\nstopped_at 300\nseed 100\nrecorded_at 2024-05-01 10:00:00 +0200\n"
files = {
    "v21": head + "[:key_down_raw, 100, 0, 2, 2, 5]\n[:textinput, \"hi\", nil, 1, 1, 5]\n"
           "[:mouse_wheel, 0.0, 1.5, false, 3, 3, 7]\n[:finger_down, 3, 640, 360, 3, 4, 8]\n",
    "v20_wasd": "replay_version 2.0\r\nstopped_at 60\r\nseed 7\r\n[:key_down_raw, 119, 0, 2, 1, 3]\r\n"
                "[:key_up_raw, 97, 0, 2, 2, 9]\r\n",
    "escapes": head + "[:textinput, \"a, b], \\\"c\\\\\\\" \\n\\t\\e\\x41\\u00e9\\u{1F600 41}\\101\", nil, 1, 1, 0]\n",
    "words": head + "[:mouse_move, 1e3, -2.5e-1, 2, 1, 0]\n[:mouse_move, Infinity, -Infinity, 2, 2, 0]\n"
             "[:key_down_raw, abc, 0, 2, 3, 1]\n[:textinput, :\"quoted sym\", :bare, 1, 4, 1]\n",
    "refused": head + "[:exit!, 1, 2, 2, 1, 0]\n",
    "too_short": head + "[:key_down_raw, 100, 0, 1, 2]\n",
    "old": "replay_version 1.0\nstopped_at 5\n",
    "hashes": "frame_hashes 1\nmouse 320.5 200\n0 0123456789abcdef\n3 fedcba9876543210\n",
}
for name, text in files.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(text.encode("utf-8"))
