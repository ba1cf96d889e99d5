# String and Regexp methods as game makers know them from Ruby: arguments
# converted with to_str, character offsets in text that is not ASCII, $~ after
# the pattern methods, Regexp options and escapes, case mapping beyond ASCII.

class RubyStringCoreText
  def initialize text
    @text = text
  end

  def to_str
    @text
  end
end

class RubyStringCoreNumber
  def initialize number
    @number = number
  end

  def to_int
    @number
  end
end

def ruby_string_core_raises assert, error, message, label
  yield
  assert.true! false, "#{label}: nothing raised"
rescue error => e
  assert.equal! e.message, message, label if message
end

def test_string_arguments_are_converted_with_to_str args, assert
  t = ->(text) { RubyStringCoreText.new(text) }
  n = ->(number) { RubyStringCoreNumber.new(number) }
  cases = [
    ['include?', -> { "hello".include?(t.("ell")) }, true],
    ['start_with?', -> { "hello".start_with?(t.("he")) }, true],
    ['end_with?', -> { "hello".end_with?(t.("lo")) }, true],
    ['index', -> { "hello".index(t.("l")) }, 2],
    ['partition', -> { "a-b-c".partition(t.("-")) }, ["a", "-", "b-c"]],
    ['rpartition', -> { "a-b-c".rpartition(t.("-")) }, ["a-b", "-", "c"]],
    ['split', -> { "a,b,c".split(t.(",")) }, ["a", "b", "c"]],
    ['sub pattern', -> { "hello".sub(t.("l"), "L") }, "heLlo"],
    ['gsub replacement', -> { "hello".gsub("l", t.("L")) }, "heLLo"],
    ['scan', -> { "hello".scan(t.("l")) }, ["l", "l"]],
    ['tr', -> { "hello".tr(t.("el"), t.("ip")) }, "hippo"],
    ['ljust pad', -> { "ab".ljust(5, t.("12")) }, "ab121"],
    ['rjust width', -> { "ab".rjust(RubyStringCoreNumber.new(4)) }, "  ab"],
    ['center', -> { "ab".center(RubyStringCoreNumber.new(7), t.("*")) }, "**ab***"],
    ['[]=', -> { s = +"hello"; s[0] = t.("J"); s }, "Jello"],
    ['Regexp.new', -> { Regexp.new(t.("a+")).source }, "a+"],
    ['Regexp.union', -> { Regexp.union(t.("a.b"), "c") }, /a\.b|c/],
    ['Regexp#===', -> { /ell/ === t.("hello") }, true],
    ['[] to_int', -> { "hello"[n.(1)] }, "e"],
    ['slice to_int', -> { "hello".slice(n.(1), n.(3)) }, "ell"],
    ['index to_int', -> { "hello".index("l", n.(3)) }, 3],
    ['[]= to_int', -> { s = +"hello"; s[n.(0)] = "J"; s }, "Jello"],
  ]
  cases.each do |label, call, expected|
    assert.equal! call.call, expected, label
  end
end

def test_string_arguments_without_to_str_raise_type_error args, assert
  [
    ['include?', -> { "hello".include?(1) }, "no implicit conversion of Integer into String"],
    ['end_with?', -> { "hello".end_with?(nil) }, "no implicit conversion of nil into String"],
    ['Regexp.new', -> { Regexp.new(Object.new) }, "no implicit conversion of Object into String"],
    ['ljust pad', -> { "a".ljust(3, 5) }, "no implicit conversion of Integer into String"],
    ['center width', -> { "a".center("3") }, "no implicit conversion of String into Integer"],
    ['to_str answers no String', -> { "hello".include?(RubyStringCoreText.new(5)) },
     "can't convert RubyStringCoreText to String (RubyStringCoreText#to_str gives Integer)"],
  ].each do |label, call, message|
    ruby_string_core_raises(assert, TypeError, message, label) { call.call }
  end
  ruby_string_core_raises(assert, ArgumentError, "zero width padding", "empty pad") { "a".ljust(3, "") }
  ruby_string_core_raises(assert, RangeError, "4..2 out of range", "[]= past the end") { (+"abc")[4..2] = "x" }
  ruby_string_core_raises(assert, RangeError, "-4..-2 out of range", "[]= before the start") { (+"abc")[-4..-2] = "x" }
end

def test_offsets_count_characters_in_text_that_is_not_ascii args, assert
  text = "héllo wörld"
  match = /(w)(ö)/.match(text)
  [
    ['index(Regexp)', text.index(/o/), 4],
    ['index(Regexp, pos)', text.index(/l/, 4), 9],
    ['=~', text =~ /l/, 2],
    ['rindex(Regexp)', text.rindex(/l/), 9],
    ['MatchData#begin', match.begin(0), 6],
    ['MatchData#end', match.end(2), 8],
    ['MatchData#offset', match.offset(2), [7, 8]],
    ['match(pattern, pos)', text.match(/./, 1)[0], "é"],
    ['match(pattern, negative pos)', text.match(/./, -5)[0], "w"],
  ].each do |label, actual, expected|
    assert.equal! actual, expected, label
  end
end

def test_rindex_with_a_regexp_finds_a_match_starting_at_or_before_pos args, assert
  [
    [["abcabc", /b/, 4], 4],
    [["abcabc", /b/, 3], 1],
    [["abcabc", /bc/, 4], 4],
    [["abcabc", /b/, 0], nil],
    [["abcabc", /b/, -2], 4],
    [["abcabc", /b/, -7], nil],
    [["blah", /[a-z]+/, 2], 2],
  ].each do |(text, pattern, pos), expected|
    assert.equal! text.rindex(pattern, pos), expected, "#{text.inspect}.rindex(#{pattern.inspect}, #{pos})"
  end
end

def test_pattern_methods_set_last_match_with_string_patterns_too args, assert
  'hello.'.sub('l', 'L')
  assert.equal! $~ && $~[0], 'l', "sub with a String sets $~"
  assert.equal! $~.regexp, /l/, "the quoted pattern"
  'hello.'.sub('not', 'x')
  assert.equal! $~, nil, "a miss clears it"

  'hello.'.gsub('l', 'l' => 'L')
  assert.equal! $~.begin(0), 3, "gsub with a Hash: the last match"
  'he[[o'.gsub('[', ']')
  assert.equal! $~.regexp, /\[/, "gsub quotes the String pattern"

  [/l/, "l"].each do |pattern|
    'hello'.gsub(pattern) { "ok".match(/./); 'x' }
    assert.equal! $~.string, 'hello', "gsub(#{pattern.inspect}) restores $~ after its block"
    'hello'.scan(pattern) { "ok".match(/./) }
    assert.equal! $~.string, 'hello', "scan(#{pattern.inspect}) restores $~ after its block"
  end
  'hello'.scan('z')
  assert.equal! $~, nil, "scan without a match clears $~"

  text = +"hello"
  ruby_string_core_raises(assert, RuntimeError, "string modified", "sub! whose block changes the text") do
    text.sub!(/l/) { text << "!"; "L" }
  end
end

def test_slicing_with_capture_indexes_and_lengths args, assert
  assert.equal! "hello there"[/hello (.)/, 1], "t"
  assert.equal! "hello there"[/hello (.)/, -1], "t"
  assert.equal! "hello there"[/hello (.)/, 2], nil, "no such group"
  assert.equal! "hello there"[/hello (.)/, -2], nil, "a negative index never reaches the whole match"
  assert.equal! "hello there".slice!(/[aeiou](.)\1/, -2), nil

  text = +"hello"
  assert.equal! text.slice!(1, 2), "el"
  assert.equal! text.slice!(1, 0), "", "an empty length inside the text"
  assert.equal! text, "hlo"
  assert.equal! text.slice!(3, 1), "", "at the end"
  assert.equal! text.slice!(4, 1), nil, "past the end"
  text = +"héllo"
  assert.equal! text.slice!(1, 2), "él", "characters, not bytes"
  assert.equal! text, "hlo"
end

def test_minus_deduplicates_equal_text args, assert
  a = -("dedup " + "me")
  b = -"dedup me"
  assert.true! a.equal?(b), "equal texts give one object"
  assert.true! a.frozen?
  frozen = "frozen dedup".freeze
  assert.true! (-frozen).equal?(-"frozen dedup")
end

def test_regexp_encoding_options_and_third_argument args, assert
  assert.equal! (//n.options & Regexp::NOENCODING), Regexp::NOENCODING
  assert.equal! (//n.options & Regexp::FIXEDENCODING), 0
  [//u, //e, //s].each { |re| assert.equal! (re.options & Regexp::FIXEDENCODING), Regexp::FIXEDENCODING }
  assert.true! // == //n, "n alone does not tell patterns apart"
  assert.false! /abc/u == /abc/n, "a fixed encoding does"
  assert.equal! Regexp.new("Hi", nil, "n").options & Regexp::NOENCODING, Regexp::NOENCODING
  assert.equal! Regexp.new("Hi", Regexp::IGNORECASE, "u").options, Regexp::IGNORECASE
  assert.equal! Regexp.compile("a", "i", "n").source, "a"
end

def test_regexp_escapes_over_bytes_and_unicode_lists args, assert
  assert.true! Regexp.new("\M-\n") == /#{"\x8a"}/, "a byte that is not UTF-8"
  assert.true! Regexp.new("\3762") == /#{"\xfe2"}/, "three-digit octal, then a digit"
  assert.equal! "a\xfe2b".b.index(Regexp.new("\xfe2")), 1, "a pattern over bytes takes text that is not UTF-8"
  assert.equal! "a b~" =~ /[\u{20}-\u{7E}]+/, 0
  assert.equal! /\u{68 69}/.match("hi")[0], "hi", "a list of code points"
  assert.equal! /\u3042/.match("あ")[0], "あ"
  [
    ["\\", "too short escape sequence: /\\/"],
    ["\\xn", "invalid hex escape: /\\xn/"],
    ["\\u304", "invalid Unicode escape: /\\u304/"],
    ["\\u{}", "invalid Unicode list: /\\u{}/"],
    ["\\u{abcX}", "invalid Unicode list: /\\u{abcX}/"],
    ["\\u{0ffffff}", "invalid Unicode range: /\\u{0ffffff}/"],
  ].each do |source, message|
    ruby_string_core_raises(assert, RegexpError, message, source) { Regexp.new(source) }
  end
end

class RubyStringCoreRegexp < Regexp
  attr_reader :args

  def initialize *args
    super
    @args = args
  end
end

def test_regexp_subclasses_and_union_conversions args, assert
  re = RubyStringCoreRegexp.new("h(i)", "i")
  assert.true! re.is_a?(RubyStringCoreRegexp)
  assert.equal! re.args, ["h(i)", "i"], "the subclass's initialize ran"
  assert.equal! re.match("HI")[1], "I"

  convertible = Object.new
  def convertible.to_regexp = /foo/
  assert.equal! Regexp.union(convertible), /foo/
  assert.equal! Regexp.union([convertible, "b|c"]), /(?-mix:foo)|b\|c/
  ruby_string_core_raises(assert, TypeError, "no implicit conversion of Array into String", "nested array") do
    Regexp.union(["a", ["b"]])
  end
end

def test_case_mapping_beyond_ascii_and_its_options args, assert
  [
    ["hELLO wORLD 42".swapcase, "Hello World 42"],
    ["hELLO".capitalize, "Hello"],
    ["MiXeD".downcase, "mixed"],
    ["äöü".upcase, "ÄÖÜ"],
    ["ÄÖÜ".downcase, "äöü"],
    ["äöÜ".capitalize, "Äöü"],
    ["äÖü".swapcase, "ÄöÜ"],
    ["straße".upcase, "STRASSE"],
    ["ß".capitalize, "Ss"],
    ["Ωμέγα".upcase, "ΩΜΈΓΑ"],
    ["ПРИВЕТ".downcase, "привет"],
    ["aßet".upcase(:ascii), "AßET"],
    ["garçon".capitalize(:ascii), "Garçon"],
    ["i".upcase(:turkic), "İ"],
    ["iSa".capitalize(:turkic, :lithuanian), "İsa"],
    ["iß".upcase(:lithuanian), "ISS"],
    ["IJ".downcase(:turkic), "ıj"],
    ["Straße".downcase(:fold), "strasse"],
    [:"äÖü".swapcase, :"ÄöÜ"],
    ["ǆa".capitalize, "ǅa"],
    ["ǅ".upcase, "Ǆ"],
  ].each do |actual, expected|
    assert.equal! actual, expected
  end
  text = +"äöü"
  assert.equal! text.upcase!, "ÄÖÜ"
  assert.equal! text, "ÄÖÜ"
  assert.equal! text.upcase!, nil, "nothing changed"
  [
    [-> { "a".upcase(:fold) }, "option :fold only allowed for downcasing"],
    [-> { "a".upcase(:bogus) }, "invalid option"],
    [-> { "a".upcase(:ascii, :turkic) }, "too many options"],
    [-> { "a".upcase(:turkic, :ascii) }, "invalid second option"],
  ].each do |call, message|
    ruby_string_core_raises(assert, ArgumentError, message, message) { call.call }
  end
end

def test_end_with_matches_whole_characters_only args, assert
  assert.false! "é".end_with?("\xa9"), "the tail of a character is not a suffix"
  assert.true! "café".end_with?("é")
  assert.false! :"é".end_with?("\xa9")
end

def test_character_sets_count_characters_not_bytes args, assert
  [
    [-> { "héllo".tr('é', 'e') }, "hello"],
    [-> { "椎名深夏".tr("\u0080\u0082\u0083", "€‚ƒ") }, "椎名深夏"],
    [-> { "héllo".count('é') }, 1],
    [-> { "héllo wörld".delete('lö') }, "héo wrd"],
    [-> { "ääbbb".squeeze }, "äb"],
    [-> { "hello".tr('a-y', 'b-z') }, "ifmmp"],
    [-> { "hello".tr('^aeiou', '*') }, "*e**o"],
    [-> { "hello ^-^".tr("^---l-o", "x") }, "xxlloxx-x"],
    [-> { "hello".tr("a-z", "A-H.") }, "HE..."],
    [-> { "hello".tr_s('l', 'r') }, "hero"],
    [-> { "hello world".count("lo", "o") }, 2],
    [-> { "a-b".tr("a\\-b", "xyz") }, "xyz"],
    [-> { s = +"hello"; [s.tr!("za", "yb"), s] }, [nil, "hello"]],
  ].each do |call, expected|
    assert.equal! call.call, expected
  end
  ruby_string_core_raises(assert, ArgumentError, 'invalid range "l-a" in string transliteration', "descending") do
    "hello".tr("l-a", "z")
  end
  ruby_string_core_raises(assert, FrozenError, nil, "tr! on frozen text") { "abc".freeze.tr!("", "") }
end
