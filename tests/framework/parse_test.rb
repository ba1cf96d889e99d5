# JSON and XML documents into Hashes through $kor.parse_json / parse_xml and
# their file forms: exact results (inspect text, so an Integer 1 and a Float 1.0
# differ), nil for every failure, and documents built to hurt (deep nesting,
# huge numbers, entity expansion).

# Numbers carry their class, so an Integer 1 and a Float 1.0 differ.
def parse_test_typed value
  case value
  when Hash then value.map { |k, v| [k, parse_test_typed(v)] }
  when Array then value.map { |v| parse_test_typed(v) }
  when Integer then [Integer, value.to_s]  # this interpreter's == misjudges -2**63
  when Float then [Float, value]
  else value
  end
end

def test_json_documents_give_exact_values args, assert
  [
    ['{"a": [1, 2.5, null, true]}', { "a" => [1, 2.5, nil, true] }],
    ['1.0', 1],
    ['-0', 0],
    ['[1e3, 1.5e-3, -7]', [1000, 0.0015, -7]],
    ['"caf\u00e9 \"q\" \n"', "caf\u00e9 \"q\" \n"],
    ['{"b": 1, "a": 2, "b": 3}', { "b" => 3, "a" => 2 }],
    ['{"x": {"y": {"z": []}}, "e": {}}', { "x" => { "y" => { "z" => [] } }, "e" => {} }],
    ['[false, "", 0]', [false, "", 0]],
    # Integers are read exactly, not through a double (2^53 + 1 is none).
    ['9007199254740993', 9007199254740993],
    ['9223372036854775807', 9223372036854775807],
    # \u0000 is a character like any other: two names that differ after it
    # stay two members.
    ['{"a\u0000b": 1, "a\u0000c": 2}', { "a\0b" => 1, "a\0c" => 2 }],
    # Half a surrogate pair stands for nothing: U+FFFD, the rest kept.
    ['["\ud800x", "\udc00", "\ud83d\ude00"]', ["\u{FFFD}x", "\u{FFFD}", "\u{1F600}"]],
    ['-9223372036854775808', -9223372036854775807 - 1],
  ].each do |text, expected|
    value = $kor.parse_json(text)
    assert.equal! parse_test_typed(value), parse_test_typed(expected), text
  end
end

def test_json_numbers_outside_the_integer_range_stay_floats args, assert
  ["9223372036854775808", "-1e19", "1e19", "1e300", "-1e300"].each do |text|
    value = $kor.parse_json(text)
    assert.true! value.is_a?(Float), "#{text} gave #{value.inspect}"
  end
  huge = $kor.parse_json("1e400")
  assert.true! huge.is_a?(Float) && huge.infinite?, "1e400 overflows to Infinity: #{huge.inspect}"
  assert.equal! $kor.parse_json("[2.5]").first.class, Float
end

def test_json_failures_are_nil args, assert
  bad = ['{"a": 1', '', '   ', '[1, 2', '{"a" 1}', 'nul', "{'a': 1}", '[1,]', '"unterminated',
         # A save cut short or two run together must not load as the first part.
         '{"a":1} garbage', '[1]]', '[][]', "[1]\0[2]", '{"a":1}{"a":2}',
         '01', '2.', '-.1', '.5', '+1', '1e', '0x10', 'NaN', '[Infinity]',
         "[\"tab\there\"]", "[\"new\nline\"]", '["\uqqqq"]', '["\x41"]',
         "[\"\xff\"]", "\0[\0\"\0\"\0]\0"]
  bad.each { |text| assert.equal! $kor.parse_json(text), nil, text.inspect }
  assert.equal! $kor.parse_json(nil), nil
end

def test_json_nesting_is_bounded args, assert
  assert.equal! $kor.parse_json("[" * 100_000 + "]" * 100_000), nil
  assert.equal! $kor.parse_json("[" * 1001 + "]" * 1001), nil, "1,001 levels"
  assert.true! $kor.parse_json("[" * 1000 + "]" * 1000).is_a?(Array), "1,000 levels"
  assert.equal! $kor.parse_json('{"a":' * 100_000 + "1" + "}" * 100_000), nil
  shallow = $kor.parse_json("[" * 100 + "]" * 100)
  assert.equal! shallow.flatten, [], "a modest depth still parses"
end

def test_json_large_documents_keep_every_member args, assert
  text = "{" + (0...20_000).map { |i| "\"k#{i}\": [#{i}, \"v#{i}\"]" }.join(",") + "}"
  value = $kor.parse_json(text)
  assert.equal! value.length, 20_000
  assert.equal! value.keys.first(3), ["k0", "k1", "k2"], "member order is kept"
  assert.equal! value["k19999"], [19999, "v19999"]
end

def test_json_files args, assert
  assert.equal! $kor.parse_json_file("data/level.json"),
                { "name" => "Level 1", "size" => [3, 2], "walls" => [[0, 0], [2, 1]] }
  assert.equal! $kor.parse_json_file("data/missing.json"), nil
  assert.equal! $kor.parse_json_file("data/map.xml"), nil, "not JSON"
  assert.equal! $kor.parse_json_file("../../etc/passwd"), nil, "outside the game"
end

def parse_test_element name, children, attributes = nil
  node = { type: :element, name: name, children: children }
  node[:attributes] = attributes if attributes
  node
end

def parse_test_text data
  { type: :content, data: data }
end

def test_xml_documents_give_node_hashes args, assert
  el = method(:parse_test_element)
  t = method(:parse_test_text)
  cases = [
    ['<a x="1">hi</a>', true, [el.call("a", [t.call("hi")], { "x" => "1" })]],
    ["<a>\n  <b/>\n</a>", true, [el.call("a", [el.call("b", [])])]],
    ["<a>\n  <b/>\n</a>", false, [el.call("a", [t.call("\n  "), el.call("b", []), t.call("\n")])]],
    ['<?style kind="x"?><r/>', true, [{ type: :pi, name: "style", data: 'kind="x"' }, el.call("r", [])]],
    ['<r>a &amp; b &#65;&lt;<![CDATA[<raw>]]></r>', true, [el.call("r", [t.call("a & b A<<raw>")])]],
    # Strip leaves out only text that is all white space; other text keeps
    # its spaces.
    ['<r>  padded  </r>', true, [el.call("r", [t.call("  padded  ")])]],
    ['<p>Hello <b>world</b> again</p>', true,
     [el.call("p", [t.call("Hello "), el.call("b", [t.call("world")]), t.call(" again")])]],
    # ... so a lone space between two elements goes too: false keeps it.
    ["<p>a <b>b</b> <i>c</i>\n</p>", true,
     [el.call("p", [t.call("a "), el.call("b", [t.call("b")]), el.call("i", [t.call("c")])])]],
    ["<p>a <b>b</b> <i>c</i>\n</p>", false,
     [el.call("p", [t.call("a "), el.call("b", [t.call("b")]), t.call(" "), el.call("i", [t.call("c")]), t.call("\n")])]],
    ['<r>  padded  </r>', false, [el.call("r", [t.call("  padded  ")])]],
    ['<r a="1" b=\'two\' c=""/>', true, [el.call("r", [], { "a" => "1", "b" => "two", "c" => "" })]],
    ["<?xml version=\"1.0\"?>\n<!-- note --><r>x<!-- in -->y</r>", true, [el.call("r", [t.call("xy")])]],
    ['<!DOCTYPE r><r/>', true, [el.call("r", [])]],
  ]
  cases.each do |text, strip, children|
    root = $kor.parse_xml(text, strip)
    assert.equal! root, { type: :element, name: nil, children: children }, "#{text.inspect} strip=#{strip}"
  end
  assert.equal! $kor.parse_xml("<a> x </a>"), $kor.parse_xml("<a> x </a>", true), "strip is the default"
end

def test_xml_failures_are_nil args, assert
  bad = ['<a>', '<a></b>', '<a><b></a></b>', '', 'text only', '<a x=1/>', '<a>&undefined;</a>',
         '<a></a><b></b>', '<a', '<a>&#0;</a>', "<a>\xff</a>"]
  bad.each { |text| assert.equal! $kor.parse_xml(text), nil, text.inspect }
  assert.equal! $kor.parse_xml(nil), nil
  assert.equal! $kor.parse_xml_file("data/missing.xml"), nil
end

def test_xml_entities_are_never_expanded_or_fetched args, assert
  laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n" +
           (1..9).map { |i| "<!ENTITY lol#{i} \"#{"&lol#{i - 1 == 0 ? "" : i - 1};" * 10}\">" }.join("\n") +
           "\n]>\n<lolz>&lol9;</lolz>"
  assert.true! laughs.length < 1100, "the document is about 1 KB"
  assert.equal! $kor.parse_xml(laughs), nil
  external = "<!DOCTYPE r [<!ENTITY ext SYSTEM \"file:///etc/hostname\">]><r>&ext;</r>"
  assert.equal! $kor.parse_xml(external), nil
  parameter = "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file:///etc/hostname\"> %p;]><r/>"
  assert.equal! $kor.parse_xml(parameter), nil
end

def test_xml_nesting_is_bounded args, assert
  assert.equal! $kor.parse_xml("<a>" * 100_000 + "</a>" * 100_000), nil
  assert.equal! $kor.parse_xml("<a>" * 1001 + "</a>" * 1001), nil, "1,001 levels"
  assert.true! $kor.parse_xml("<a>" * 1000 + "</a>" * 1000).is_a?(Hash), "1,000 levels"
  depth = 0
  node = $kor.parse_xml("<a>" * 500 + "</a>" * 500)
  while node && (child = node[:children].first)
    depth += 1
    node = child
  end
  assert.equal! depth, 500
end

def test_xml_files args, assert
  root = $kor.parse_xml_file("data/map.xml")
  assert.equal! root[:children].map { |n| n[:type] }, [:element]
  map = root[:children].first
  assert.equal! map[:attributes], { "w" => "3" }
  assert.equal! map[:children], [parse_test_element("tile", [parse_test_text("wall")], { "x" => "0", "y" => "0" })]
  unstripped = $kor.parse_xml_file("data/map.xml", false)
  assert.equal! unstripped[:children].first[:children].length, 3, "whitespace around the tile is kept"
end
