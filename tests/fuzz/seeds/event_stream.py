#!/usr/bin/env python3
"""Seeds for fuzz_event_stream: an event count (64-bit) and raw 56-byte window-system
events of every kind the engine translates, as the render thread ships them."""
import os
import struct
import sys

RECORD = 56


def ev(kind, timestamp, fmt="", *fields, offset=8):
    body = struct.pack("<II", kind, timestamp)
    body += b"\0" * (offset - len(body))
    body += struct.pack("<" + fmt, *fields) if fmt else b""
    return body.ljust(RECORD, b"\0")[:RECORD]


def text_field(text):
    return text.encode().ljust(32, b"\0")[:32]


KEYDOWN, KEYUP, TEXTEDITING, TEXTINPUT, TEXTEDITING_EXT = 0x300, 0x301, 0x302, 0x303, 0x305
MOTION, BDOWN, BUP, WHEEL = 0x400, 0x401, 0x402, 0x403
JAXIS, JHAT, JBDOWN, JBUP, JADDED, JREMOVED = 0x600, 0x602, 0x603, 0x604, 0x605, 0x606
CAXIS, CBDOWN, CBUP, CADDED, CREMOVED, CREMAPPED = 0x650, 0x651, 0x652, 0x653, 0x654, 0x655
FDOWN, FUP, FMOTION = 0x700, 0x701, 0x702
DROPFILE, DROPTEXT, DROPBEGIN, DROPCOMPLETE = 0x1000, 0x1001, 0x1002, 0x1003
WINDOW, QUIT = 0x200, 0x100
TARGETS_RESET, DEVICE_RESET, USER = 0x2000, 0x2001, 0x8000

events = {
    "keys": [ev(KEYDOWN, 1, "IBBxxiiH", 1, 1, 0, 4, 97, 0), ev(KEYDOWN, 2, "IBBxxiiH", 1, 1, 1, 4, 97, 0x40),
             ev(KEYUP, 3, "IBBxxiiH", 1, 0, 0, 4, 97, 0), ev(KEYDOWN, 4, "IBBxxiiH", 1, 1, 0, 0x7FFFFFFF, -1, 0xFFFF)],
    "text": [ev(TEXTINPUT, 1, "I32s", 1, text_field("h\u00e9llo")), ev(TEXTEDITING, 2, "I32sii", 1, text_field("ab"), 0, 2),
             ev(TEXTINPUT, 3, "I32s", 1, b"x" * 32), ev(TEXTEDITING_EXT, 3, "IxxxxQii", 1, 0, 0, 3)],
    "mouse": [ev(MOTION, 1, "IIIiiii", 1, 0, 0, 640, 360, 5, -5), ev(BDOWN, 2, "IIBBBxii", 1, 0, 1, 1, 2, 100, 100),
              ev(BUP, 3, "IIBBBxii", 1, 0, 1, 0, 1, 100, 100), ev(WHEEL, 4, "IIiiIffii", 1, 0, 0, -3, 1, 0.5, -3.0, 10, 10),
              ev(MOTION, 5, "IIIiiii", 1, 0xFFFFFFFF, 0, -2147483648, 2147483647, 0, 0)],
    "touch": [ev(FDOWN, 1, "qqfffffI", 7, 1, 0.5, 0.5, 0, 0, 1, 1), ev(FMOTION, 2, "qqfffffI", 7, 1, 0.6, 0.4, 0.1, -0.1, 1, 1),
              ev(FDOWN, 3, "qqfffffI", 7, 2, 0.1, 0.9, 0, 0, 1, 1), ev(FUP, 4, "qqfffffI", 7, 1, 0.6, 0.4, 0, 0, 0, 1),
              ev(FUP, 5, "qqfffffI", 7, 99, float("nan"), float("inf"), 0, 0, 0, 1)],
    "joystick": [ev(JADDED, 1, "i", 0), ev(JAXIS, 2, "iBxxxh", 0, 1, -32768), ev(JHAT, 3, "iBB", 0, 0, 8),
                 ev(JBDOWN, 4, "iBB", 0, 3, 1), ev(JBUP, 5, "iBB", 0, 3, 0), ev(JREMOVED, 6, "i", 0)],
    "controller": [ev(CADDED, 1, "i", 0), ev(CBDOWN, 2, "iBB", 0, 0, 1), ev(CAXIS, 3, "iBxxxh", 0, 4, 32767),
                   ev(CBUP, 4, "iBB", 0, 0, 0), ev(CREMAPPED, 5, "i", 0), ev(CREMOVED, 6, "i", 12345)],
    "drops": [ev(DROPBEGIN, 2, "QI", 0, 1), ev(DROPFILE, 1, "QI", 0, 1), ev(DROPTEXT, 3, "QI", 0, 1),
              ev(DROPCOMPLETE, 4, "QI", 0, 1)],
    "window": [ev(WINDOW, 1, "IBxxxii", 1, 6, 800, 600), ev(WINDOW, 2, "IBxxxii", 1, 5, 0, 0),
               ev(WINDOW, 3, "IBxxxii", 1, 12, 0, 0), ev(WINDOW, 4, "IBxxxii", 1, 13, 0, 0),
               ev(WINDOW, 5, "IBxxxii", 1, 10, 0, 0), ev(WINDOW, 6, "IBxxxii", 1, 11, 0, 0)],
    "resets": [ev(TARGETS_RESET, 1), ev(DEVICE_RESET, 2), ev(USER, 3, "Ii", 1, 7), ev(0x101, 4), ev(0x106, 5)],
    "quit": [ev(QUIT, 1)],
}

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, records in events.items():
    with open(os.path.join(out, "seed_" + name), "wb") as f:
        f.write(struct.pack("<Q", len(records)) + b"".join(records))
# Counts that disagree with the records that follow.
with open(os.path.join(out, "seed_count_too_high"), "wb") as f:
    f.write(struct.pack("<Q", 1 << 40) + events["keys"][0])
with open(os.path.join(out, "seed_record_cut"), "wb") as f:
    f.write(struct.pack("<Q", 2) + events["mouse"][0] + events["mouse"][1][:20])
