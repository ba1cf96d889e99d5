#!/usr/bin/env python3
"""Seeds for fuzz_cvars_file: cvars files with every line form and every type."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
files = {
    "types": "game.name = hello world\ngame.lives=7\ngame.seed = 4294967295\ngame.speed=2.5e3\ngame.music = TRUE\n",
    "late": "late.name=from file\nlate.lives=-3\nlate.seed=12\nlate.speed=nan\nlate.music=1\n",
    "comments": "# a comment\n; another\n   \n\t# indented\ngame.name = a=b=c  \n",
    "invalid": "=value\nno equals here\n  = spaced\ngame.lives\n",
    "crlf": "game.lives=1\r\ngame.name=x\r\n\r\ngame.music=false\r\n",
    "cr_only": "game.lives=1\rgame.speed=-inf\r",
    "locked": "game.locked = changed\nlog.level = spam\nlog.stdout = true\n",
    "empty_values": "game.name=\ngame.lives=\ngame.speed=\n",
    "unknown": "some.unknown = 5\nanother=x\nsome.unknown = 6\n",
    "no_final_newline": "game.name=last line",
    "utf8": "game.name = \u00e5\u20ac\U0001F600\ngame.\u00e9 = 1\n",
    "nul": "game.name=a\0b\ngame.lives=4\0\n",
}
for name, text in files.items():
    with open(os.path.join(out, "seed_" + name), "wb") as f:
        f.write(text.encode("utf-8"))
