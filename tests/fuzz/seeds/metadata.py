#!/usr/bin/env python3
"""Seeds for fuzz_metadata: metadata files with every key and line form."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
full = """devid=mycompany
devtitle=My Company
gameid=mygame
gametitle=My Game
version=1.2.3
icon=metadata/icon.png
readme=README.txt
compile_ruby=false
packageid=com.example.game
vrmode=0
hd=true
allscreen=false
hd_letterbox=true
hd_max_scale=200
allscreen_max_scale=100
scale_quality=1
highdpi=true
orientation=portrait
sprites_directory=sprites
ignore_directories=tmp,saves
"""
files = {
    "full": full,
    "required_only": "devid=a\ndevtitle=b\ngameid=c\ngametitle=d\nversion=1\n",
    "mixed_case": "GameID = Shouty\nDEVID=x\n  devtitle  =  spaced title  \n",
    "missing": "gameid=only\n",
    "empty": "",
    "unknown_and_invalid": "deployment=true\nnot a line\n=x\nfoo=bar\n# comment\n; comment\n",
    "numbers": "vrmode=-99999999999\nhd_max_scale=1e9\nscale_quality=abc\nhd=yes\n",
    "crlf": full.replace("\n", "\r\n"),
    "repeated": "gameid=a\ngameid=b\ngameid=\n",
}
for name, text in files.items():
    with open(os.path.join(out, "seed_" + name), "wb") as f:
        f.write(text.encode())
