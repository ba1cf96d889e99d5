# format, sprintf and String#% as Ruby writes them: the directives' results,
# how arguments are converted, and the errors for malformed formats; String#+
# and String#* with objects that stand for a String or an Integer.

def ruby_format_check assert, cases
  cases.each_with_index do |(format, args, expected), i|
    actual = begin
      format % args
    rescue => e
      "#{e.class}: #{e.message}"
    end
    # (some arguments are BasicObjects, which have no inspect)
    assert.equal! actual, expected, "case #{i}: #{format.inspect} % ..."
  end
end

def test_integer_directives_write_signs_and_twos_complements args, assert
  ruby_format_check assert, [
    ["%b", -5, "..1011"],
    ["%b", -1, "..1"],
    ["%.7b", -5, "..11011"],
    ["%010b", -10, "..11110110"],
    ["%o", -87, "..7651"],
    ["%x", -196, "..f3c"],
    ["%X", -196, "..F3C"],
    ["%.7x", -5, "..ffffb"],
    ["%#x", -123, "0x..f85"],
    ["%x", -9223372036854775808, "..f8000000000000000"],
    # a sign flag writes the magnitude with its sign instead
    ["% b", -10, "-1010"],
    ["%+x", -196, "-c4"],
    ["%+o", -26, "-32"],
    ["% b", 10, " 1010"],
    ["%+x", 196, "+c4"],
    ["%     o", 87, " 127"],
    # widths, precisions, prefixes
    ["%+05d", 42, "+0042"],
    ["%-03d", -5, "-5 "],
    ["%6.4d", -123, " -0123"],
    ["%#010x", 255, "0x000000ff"],
    ["%.0d", 0, ""],
    ["%#o", 0, "0"],
    ["%#.3o", 8, "010"],
    ["%d", -9223372036854775808, "-9223372036854775808"]
  ]
end

def test_arguments_are_converted_by_their_protocols args, assert
  to_int = Object.new
  def to_int.to_int; 10; end
  to_i = Object.new
  def to_i.to_i; 10; end
  to_f = Object.new
  def to_f.to_f; 9.5; end
  to_str = BasicObject.new
  def to_str.to_str; "a"; end
  code = BasicObject.new
  def code.to_int; 90; end
  shown = Object.new
  def shown.to_s; "shown"; end
  def shown.to_str; "not this"; end
  list = Object.new
  def list.to_ary; [1, 2]; end
  ruby_format_check assert, [
    ["%b", to_int, "1010"],
    ["%x", to_i, "a"],
    ["%d", "0b1010", "10"],
    ["%d", "0x42", "66"],
    ["%f", to_f, "9.500000"],
    ["%.1f", ".5", "0.5"],
    ["%.1f", "0xA", "10.0"],
    ["%c", to_str, "a"],
    ["%c", code, "Z"],
    ["%s", shown, "shown"],
    ["%s %s", list, "1 2"],
    ["%*d", [to_int, 7], "         7"],
    ["%.*f", [to_int, 1], "1.0000000000"]
  ]
  format_object = Object.new
  def format_object.to_str; "to_str: %i"; end
  assert.equal! format(format_object, 42), "to_str: 42"
  nothing = Object.new
  def nothing.to_ary; nil; end
  def nothing.to_s; "itself"; end
  assert.equal! "%s" % nothing, "itself", "to_ary answering nil means the object is the only argument"
end

def test_arguments_that_cannot_be_converted_are_type_errors args, assert
  bad_str = BasicObject.new
  def bad_str.to_str; :foo; end
  bad_int = BasicObject.new
  def bad_int.to_int; :foo; end
  bad_ary = Object.new
  def bad_ary.to_ary; "x"; end
  ruby_format_check assert, [
    ["%d", [nil], "TypeError: can't convert nil into Integer"],
    ["%b", [Object.new], "TypeError: can't convert Object into Integer"],
    ["%f", [nil], "TypeError: can't convert nil into Float"],
    ["%f", [Object.new], "TypeError: can't convert Object into Float"],
    ["%c", [nil], "TypeError: no implicit conversion from nil to integer"],
    ["%c", [[]], "TypeError: no implicit conversion of Array into Integer"],
    ["%c", [bad_str], "TypeError: can't convert BasicObject to String (BasicObject#to_str gives Symbol)"],
    ["%c", [bad_int], "TypeError: can't convert BasicObject to Integer (BasicObject#to_int gives Symbol)"],
    ["%s", bad_ary, "TypeError: can't convert Object to Array (Object#to_ary gives String)"]
  ]
  # Strings are read as Kernel#Integer and Kernel#Float read them
  assert.raises!(ArgumentError) { "%d" % "5x" }
  assert.raises!(ArgumentError) { "%f" % "1e" }
  assert.raises!(NoMethodError, "%s asks to_s, never to_str") { "%s" % BasicObject.new }
end

def test_characters_are_counted_not_bytes args, assert
  ruby_format_check assert, [
    ["%c", 1286, "Ԇ"],
    ["%c", 0x1F600, "😀"],
    ["%c", "é", "é"],
    ["%-3c|", 233, "é  |"],
    ["%.2s", "été", "ét"],
    ["%5s", "été", "  été"],
    ["%-5.1s|", "été", "é    |"],
    ["%c", 0x110000, "RangeError: 1114112 out of char range"],
    ["%c", 0xD800, "RangeError: 55296 out of char range"],
    ["%c", "ab", "ArgumentError: %c requires a character"]
  ]
end

def test_malformed_formats_and_argument_counts_are_argument_errors args, assert
  ruby_format_check assert, [
    ["%", [], "ArgumentError: incomplete format specifier; use %% (double %) instead"],
    ["foo%", [], "ArgumentError: incomplete format specifier; use %% (double %) instead"],
    [" % ", [], "ArgumentError: invalid format character - %"],
    ["%1", [], "ArgumentError: invalid format character - %"],
    ["%z", [1], "ArgumentError: malformed format string - %z"],
    ["%<a", {a: 1}, "ArgumentError: malformed name - unmatched parenthesis"],
    ["%5*d", [1, 2], "ArgumentError: width given twice"],
    ["%.5.5s", [1], "ArgumentError: precision given twice"],
    ["%s %s", [1], "ArgumentError: too few arguments"],
    ["%s %1$s", ["a"], "ArgumentError: numbered(1) after unnumbered(1)"],
    # a % before a line end or a NUL stays a %, as does a trailing numbered reference
    ["%\n", [], "%\n"],
    ["a%\0b", [], "a%\0b"],
    ["hello %1$", ["foo"], "hello %"]
  ]
end

def test_leftover_arguments_are_an_error_only_under_debug args, assert
  old = $DEBUG
  $DEBUG = false
  assert.equal! "%s" % [1, 2, 3], "1"
  $DEBUG = true
  error = assert.raises!(ArgumentError) { "%s" % [1, 2, 3] }
  assert.equal! error.message, "too many arguments for format string"
  assert.equal! "%2$s" % [1, 2, 3], "2", "numbered references may leave arguments"
  assert.equal! "%<a>s" % {a: 1}, "1"
ensure
  $DEBUG = old
end

def test_named_references_read_the_hash args, assert
  assert.equal! format("%<n>05.1f|%{s}", n: 2.5, s: "x"), "002.5|x"
  assert.equal! "%{missing}" % Hash.new("default"), "default", "the Hash's default answers for a missing name"
  hash = {foooo: 1}
  error = assert.raises!(KeyError) { format("%<foo>s", hash) }
  assert.equal! error.message, "key<foo> not found"
  assert.true! error.receiver.equal?(hash)
  assert.equal! error.key, :foo
  assert.raises!(ArgumentError) { KeyError.new("plain").key }
end

def test_an_argument_that_changes_the_format_or_the_list_is_harmless args, assert
  text = "%s-%s" + "." * 200
  list = nil
  changer = Object.new
  changer.define_singleton_method(:to_s) { text.replace("z" * 1000); list.clear; "a" }
  list = [changer, "b"]
  assert.equal! text % list, "a-b" + "." * 200
end

def test_string_plus_and_times_convert_their_argument args, assert
  stands_for = Object.new
  def stands_for.to_str; " + 1"; end
  count = Object.new
  def count.to_int; 3; end
  assert.equal! "1" + stands_for, "1 + 1"
  assert.equal! "ab" * count, "ababab"
  assert.equal! "ab" * 2.9, "abab"
  assert.equal! assert.raises!(TypeError) { "a" + nil }.message, "no implicit conversion of nil into String"
  assert.raises!(TypeError) { "a" + 65 }
  assert.raises!(ArgumentError) { "a" * -1 }
  failing = Object.new
  def failing.to_str; raise(NoMethodError, "inside to_str"); end
  assert.raises!(NoMethodError) { "a" + failing }
end
