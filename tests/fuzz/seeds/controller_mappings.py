#!/usr/bin/env python3
"""Seeds for fuzz_controller_mappings. The harness puts the virtual joystick's GUID
and a comma before the input, so the first line here starts with the name."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
other = "030000005e0400008e02000014010000"
files = {
    "xbox_like": "Fuzz Pad,a:b0,b:b1,x:b2,y:b3,back:b6,guide:b8,start:b7,leftstick:b9,rightstick:b10,"
                 "leftshoulder:b4,rightshoulder:b5,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,"
                 "leftx:a0,lefty:a1,rightx:a3,righty:a4,lefttrigger:a2,righttrigger:a5,platform:Linux,\n",
    "half_axes": "Fuzz Pad,a:b0,leftx:-a0,lefty:+a1~,righttrigger:+a5,dpup:-a1,dpdown:+a1,\n",
    "out_of_range": "Fuzz Pad,a:b99,b:a77,dpup:h9.1,leftx:a-1,x:h0.0,\n",
    "platforms": "Fuzz Pad,a:b0,platform:Windows,\n" + other + ",Other,a:b1,platform:Linux,\n"
                 + other + ",Mac,a:b0,platform:Mac OS X,\n",
    "comments_and_blanks": "Fuzz Pad,a:b0,\n# comment\n\n   \n\t" + other + ",Tabbed,b:b1,  \r\n",
    "crlf": "Fuzz Pad,a:b0,b:b1,\r\n" + other + ",Next,a:b0,\r\n",
    "broken": "no commas at all\n" + "zz" * 16 + ",bad guid,a:b0,\n,,,,\n",
    "long_name": "N" * 300 + ",a:b0,\n",
    "hint": "Fuzz Pad,a:b0,hint:!SDL_GAMECONTROLLER_USE_BUTTON_LABELS:=1,\n",
}
for name, text in files.items():
    with open(os.path.join(out, "seed_" + name), "wb") as f:
        f.write(text.encode())
