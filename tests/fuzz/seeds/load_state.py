#!/usr/bin/env python3
"""Seeds for fuzz_load_state: saved game states as the engine writes them, and
hand-edited ones."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
texts = {
    "state": '{:entity_id=>1, :tick_count=>42, :player=>{:entity_id=>2, :entity_name=>:player, :x=>10, :y=>20.5}, '
             ':items=>[1, 2.5, nil, true, false, "text", :sym], :plain=>{:a=>1}}',
    "strings": '{:s=>"quote \\" backslash \\\\ tab \\t nl \\n \\e \\u00e5 \\u{1F600} \\x41 \\101", :t=>"\u00e5"}',
    "symbols": '{:"quoted sym"=>1, :a?=>2, :b!=>3, :c= =>4, :+=>5, :[]=>6, :@iv=>7, :$gv=>8, :<=> => 9}',
    "numbers": '[0, -1, +2, 1_000_000, 1.5e-3, -0.0, Infinity, -Infinity, NaN, 123456789012345678, 1e308]',
    "keys": '{a: 1, "b": 2, "c"=>3, nil=>4, true=>5, 1=>6, [1]=>7, {x: 1}=>8, nil: 9}',
    "ranges": '{:r=>1..5, :e=>1...5, :open=>(3..), :beginless=>(..4)}',
    "strict": '{:entity_id=>3, :entity_strict=>true, :entity_name=>:enemy, :entity_type=>:enemy, :hp=>5, '
              ':entity_keys_by_ref=>{}}',
    "nested": "[" * 50 + "]" * 50,
    "deep_hash": "{:a=>" * 30 + "1" + "}" * 30,
    "empty_hash": "{}",
    "empty_array": "[]",
    "broken": '{:a=>1, :b=>',
    "code": '{:a=>`ls`, :b=>system("x"), :c=>exit}',
    "whitespace": ' \n\t{ :a => 1 ,\r\n :b => [ 1 , 2 ] } \n',
}
for name, text in texts.items():
    with open(os.path.join(out, "seed_" + name), "wb") as f:
        f.write(text.encode("utf-8"))
