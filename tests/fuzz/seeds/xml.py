#!/usr/bin/env python3
"""Seeds for fuzz_xml: small XML documents of every construct, some broken,
some with entity declarations (which must be refused)."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
texts = [
    b'<?xml version="1.0"?>\n<map w="3" h="2">\n  <tile x="0" y="0">wall</tile>\n</map>\n',
    b'<a x="1">hi</a>',
    b'<?pi data?><r><![CDATA[<raw>]]>&amp;&#65;&#x42;<!-- c --></r>',
    b'<!DOCTYPE r [<!ENTITY e "x">]><r>&e;</r>',
    b'<!DOCTYPE r [<!ENTITY % p SYSTEM "file:///etc/hostname"> %p;]><r/>',
    b'<r xmlns:a="u"><a:b a:c="d"/></r>',
    b'<a><b></a></b>',
    b'<a>' * 40 + b'</a>' * 40,
    b'<?xml version="1.0" encoding="ISO-8859-1"?><r>\xe9</r>',
    b'\xff\xfe<\x00r\x00/\x00>\x00',
    b'<r a="1" a="2"/>',
    b'<r>&undefined;</r>',
]
for i, text in enumerate(texts):
    with open(os.path.join(out, "seed_%d" % i), "wb") as f:
        f.write(text)
