# Numbers and conversions as Ruby has them: stepping (Numeric#step, Range#step,
# Range#% and the arithmetic sequences they answer), binary search over
# ranges, Integer() and Float(), the to_int protocol of C methods, rounding
# with half:, Integer#[] and clamp. Expected values are CRuby 3.1's.

def numeric_core_check assert, cases
  cases.each do |label, actual, expected|
    assert.equal! actual.call, expected, label
  end
end

# A stand-in for an Integer: what a game's own value class would look like.
class NumericCoreLevel
  def initialize value
    @value = value
  end

  def to_int
    @value
  end
end

# A value that only knows <=>, as a game's own ranked type would.
class NumericCoreRank
  include Comparable
  attr_reader :rank

  def initialize rank
    @rank = rank
  end

  def <=> other
    other.is_a?(NumericCoreRank) ? rank <=> other.rank : nil
  end
end

# Comparable with Object's <=>, which asks == (and so Comparable#==) again.
class NumericCoreBare
  include Comparable
end

def test_numeric_step_forms_and_float_steps_without_drift args, assert
  numeric_core_check assert, [
    ["positional", -> { 1.step(10, 3).to_a }, [1, 4, 7, 10]],
    ["by: and to:", -> { 1.step(by: 3, to: 10).to_a }, [1, 4, 7, 10]],
    ["to: alone", -> { 1.step(to: 3).to_a }, [1, 2, 3]],
    ["mixed", -> { 10.step(1, by: -4).to_a }, [10, 6, 2]],
    ["Float step lands on the end", -> { 1.0.step(2.0, 0.1).to_a.last }, 2.0],
    ["Float step count", -> { 1.0.step(2.0, 0.1).to_a.size }, 11],
    ["no value past the end", -> { 1.0.step(12.7, 1.3).to_a.last(2) }, [11.4, 12.7]],
    ["infinite start does not yield", -> { Float::INFINITY.step(Float::INFINITY, 1).to_a }, []],
    ["size", -> { 1.step(10, 3).size }, 4],
    ["size of a Float step", -> { 5.step(10, 0.5).size }, 11],
    ["size without an end", -> { 1.step(by: 42).size }, Float::INFINITY],
    ["size downwards", -> { 10.step(5, -2).size }, 3],
    ["size when nothing is yielded", -> { 11.step(10).size }, 0],
    ["sequence class", -> { 1.step(10, 3).class }, Enumerator::ArithmeticSequence],
    ["sequence parts", -> { s = 1.step(10, 3); [s.begin, s.end, s.step, s.exclude_end?] }, [1, 10, 3, false]],
    ["sequence first", -> { 1.step.first(3) }, [1, 2, 3]],
    ["sequence inspect", -> { 1.step(10, 3).inspect }, "(1.step(10, 3))"],
    ["sequence inspect with keywords", -> { 1.step(by: 3, to: 10).inspect }, "(1.step(by: 3, to: 10))"],
    ["block form answers self", -> { 1.step(3) {} }, 1],
  ]
  [
    -> { 1.step(5, 0) {} },
    -> { 1.step(2, by: 0.0) {} },
    -> { 1.step(5, 1, to: 5) {} },
    -> { 1.step(5, 1, by: 5) {} },
    -> { 1.step(5, "1").size },
  ].each { |call| assert.raises!(ArgumentError) { call.call } }
  assert.raises!(TypeError) { 1.step(5, nil) {} }
end

def test_range_step_and_percent args, assert
  numeric_core_check assert, [
    ["Integer", -> { (1..10).step(3).to_a }, [1, 4, 7, 10]],
    ["exclusive", -> { (1...10).step(3).to_a }, [1, 4, 7]],
    ["Float without drift", -> { (1.0..2.0).step(0.1).to_a.last }, 2.0],
    ["Float exclusive", -> { (1.0...2.0).step(0.5).to_a }, [1.0, 1.5]],
    ["endless", -> { (1..).step(3).first(3) }, [1, 4, 7]],
    ["endless Float", -> { (1.0..).step(0.5).first(3) }, [1.0, 1.5, 2.0]],
    ["String", -> { ("a".."e").step(2).to_a }, ["a", "c", "e"]],
    ["size", -> { (1..10).step(4).size }, 3],
    ["size of a Float range", -> { (1.0...55.6).step(18.2).size }, 4],
    ["size of a String range", -> { ("A".."E").step(2).size }, nil],
    ["step through to_int", -> { (1..5).step(NumericCoreLevel.new(2)).to_a }, [1, 3, 5]],
    ["%", -> { ((1..10) % 3).to_a }, [1, 4, 7, 10]],
    ["% inspect", -> { ((1..10) % 2).inspect }, "((1..10).%(2))"],
    ["sequence class", -> { (1..10).step(2).class }, Enumerator::ArithmeticSequence],
    ["sequences compare", -> { (1..10).step(2) == (1..10).step(2) }, true],
  ]
  assert.raises!(ArgumentError) { (1..5).step(-1) {} }
  assert.raises!(ArgumentError) { (1..5).step(0) {} }
  assert.raises!(TypeError) { (1..5).step(Object.new) {} }
  assert.raises!(TypeError) { ("a".."e").step(1.5) {} }
end

def test_range_bsearch args, assert
  numeric_core_check assert, [
    ["Integer find-minimum", -> { (0..100).bsearch { |x| x >= 42 } }, 42],
    ["Integer find-any", -> { (0..100).bsearch { |x| 42 <=> x } }, 42],
    ["find-any with no zero", -> { (0..100).bsearch { |x| x < 50 ? 1 : -1 } }, nil],
    ["Float", -> { (0.0..100.0).bsearch { |x| x >= 33.3 } }, 33.3],
    ["Float find-any", -> { (0.0..10.0).bsearch { |x| 2.5 <=> x } }, 2.5],
    ["Float with infinite bounds", -> { (-Float::INFINITY..Float::INFINITY).bsearch { |x| x >= 1e10 } }, 1e10],
    ["mixed bounds", -> { (0..4.0).bsearch { |x| x >= 1.5 } }, 1.5],
    ["endless", -> { (0..).bsearch { |x| x * x >= 1000 } }, 32],
    ["beginless", -> { (..0).bsearch { |x| x >= -1000 } }, -1000],
    ["none true", -> { (0.0..1.0).bsearch { false } }, nil],
  ]
  assert.raises!(TypeError) { ("a".."z").bsearch }
  assert.raises!(TypeError) { (0.0..1.0).bsearch { "x" } }
end

def test_integer_and_float_conversions args, assert
  to_i_only = Object.new
  def to_i_only.to_i = 7
  both = Object.new
  def both.to_int = 1
  def both.to_i = 2
  to_int_nil = Object.new
  def to_int_nil.to_int = nil
  def to_int_nil.to_i = 3
  to_f = Object.new
  def to_f.to_f = 1.5
  numeric_core_check assert, [
    ["Integer to_int before to_i", -> { Integer(both) }, 1],
    ["Integer to_i", -> { Integer(to_i_only) }, 7],
    ["Integer to_i when to_int answers nil", -> { Integer(to_int_nil) }, 3],
    ["Integer base through to_int", -> { Integer("777", NumericCoreLevel.new(8)) }, 511],
    ["Integer exception: false", -> { Integer("abc", exception: false) }, nil],
    ["Integer exception: false, valid", -> { Integer("42", exception: false) }, 42],
    ["Integer exception: false, nil", -> { Integer(nil, exception: false) }, nil],
    ["Integer exception: false, NaN", -> { Integer(Float::NAN, exception: false) }, nil],
    ["Integer exception: false, base", -> { Integer("z", 16, exception: false) }, nil],
    ["Float to_f", -> { Float(to_f) }, 1.5],
    ["Float hexadecimal", -> { Float("0x1.8p1") }, 3.0],
    ["Float hexadecimal exponent", -> { Float("0x1_0p-2") }, 4.0],
    ["Float exception: false", -> { Float("abc", exception: false) }, nil],
    ["Float exception: false, nil", -> { Float(nil, exception: false) }, nil],
    ["Kernel.Float", -> { Kernel.Float("1.25") }, 1.25],
    ["Kernel.Integer", -> { Kernel.Integer("0x1f") }, 31],
  ]
  error = assert.raises!(ArgumentError) { Float("foo") }
  assert.equal! error.message, "invalid value for Float(): \"foo\""
  assert.raises!(TypeError) { Integer(Object.new) }
  assert.raises!(TypeError) { Float(nil) }
  assert.raises!(ArgumentError) { Integer(12, 10) }
end

def test_c_methods_take_integers_through_to_int args, assert
  two = NumericCoreLevel.new(2)
  numeric_core_check assert, [
    ["Array#first", -> { [1, 2, 3].first(two) }, [1, 2]],
    ["Float#round", -> { 1.23456.round(two) }, 1.23],
    ["Integer#[]", -> { 0b100[two] }, 1],
    ["Integer#round", -> { 1234.round(NumericCoreLevel.new(-2)) }, 1200],
  ]
  [
    [-> { [1, 2, 3].first("1") }, "no implicit conversion of String into Integer"],
    [-> { [1, 2, 3].first(nil) }, "no implicit conversion from nil to integer"],
    [-> { [1, 2, 3].first(NumericCoreLevel.new("1")) },
     "can't convert NumericCoreLevel to Integer (NumericCoreLevel#to_int gives String)"],
  ].each do |call, message|
    error = assert.raises!(TypeError) { call.call }
    assert.equal! error.message, message
  end
end

def test_rounding_with_half_and_divmod args, assert
  numeric_core_check assert, [
    ["decimal half rounds up", -> { 2.675.round(2) }, 2.68],
    ["half: nil", -> { 2.5.round(half: nil) }, 3],
    ["half: :down", -> { 2.5.round(half: :down) }, 2],
    ["half: :even", -> { 2.5.round(half: :even) }, 2],
    ["half: :even upwards", -> { 3.5.round(half: :even) }, 4],
    ["negative half: :down", -> { -2.5.round(half: :down) }, -2],
    ["digits with half: :down", -> { 5.55.round(1, half: :down) }, 5.5],
    ["digits with half: :even", -> { 5.55.round(1, half: :even) }, 5.6],
    ["negative digits", -> { 1250.0.round(-2, half: :even) }, 1200],
    ["zero", -> { 0.0.round }, 0],
    ["Integer half: :even", -> { 25.round(-1, half: :even) }, 20],
    ["Integer half: :down", -> { -25.round(-1, half: :down) }, -20],
    ["Integer floor", -> { -1234.floor(-2) }, -1300],
    ["Integer ceil", -> { 1234.ceil(-2) }, 1300],
    ["divmod", -> { 7.5.divmod(2) }, [3, 1.5]],
    ["divmod negative", -> { -7.5.divmod(2) }, [-4, 0.5]],
    ["next_float", -> { 1.0.next_float }, 1.0000000000000002],
    ["prev_float", -> { 1.0.prev_float }, 0.9999999999999999],
    ["bsearch to a neighbouring Float", -> { (0.0..1.0).bsearch { |x| x > 0.5 } }, 0.5.next_float],
  ]
  assert.raises!(ArgumentError) { 2.5.round(half: :sideways) }
  assert.raises!(ArgumentError) { 25.round(-1, half: :foo) }
  assert.raises!(FloatDomainError) { Float::INFINITY.round(half: :up) }
  assert.raises!(FloatDomainError) { Float::NAN.divmod(1) }
  assert.raises!(FloatDomainError) { 1.0.divmod(Float::NAN) }
  assert.raises!(ZeroDivisionError) { 1.0.divmod(0) }
end

def test_integer_bits_and_clamp args, assert
  numeric_core_check assert, [
    ["bit", -> { 0b1010[1] }, 1],
    ["length bits", -> { 0b1010[1, 2] }, 0b01],
    ["negative length takes the rest", -> { 0b1010_0110[2, -1] }, 0b1010_0110 >> 2],
    ["range", -> { 0b1010_0110[1..3] }, 0b011],
    ["reversed range", -> { 0b1010_0000[5..3] }, 0b101],
    ["endless range", -> { 0b1010_0000[5..] }, 0b101],
    ["beginless range of zero bits", -> { 0b1000[..2] }, 0],
    ["clamp", -> { 15.clamp(0, 10) }, 10],
    ["clamp range", -> { -5.clamp(0..10) }, 0],
    ["clamp endless", -> { 50.clamp(20..) }, 50],
  ]
  numeric_core_check assert, [
    ["pow with a Rational", -> { 9.pow(Rational(1, 2)) }, 3.0],
    ["Comparable#== without <=> of its own", -> { NumericCoreBare.new == NumericCoreBare.new }, false],
    ["Comparable#== through <=>", -> { NumericCoreRank.new(3) == NumericCoreRank.new(3) }, true],
    ["Comparable#< names the value", -> { (NumericCoreRank.new(1) < 7 rescue $!.message) }, "comparison of NumericCoreRank with 7 failed"],
  ]
  assert.raises!(ZeroDivisionError) { 0.pow(-1) }
  assert.raises!(ArgumentError) { 0b1001[..2] }
  assert.raises!(TypeError) { 5["1"] }
  low = NumericCoreRank.new(1)
  high = NumericCoreRank.new(9)
  assert.equal! NumericCoreRank.new(12).clamp(low, high), high
  assert.equal! NumericCoreRank.new(0).clamp(low..), low
  assert.raises!(ArgumentError) { NumericCoreRank.new(5).clamp(high, low) }
  assert.raises!(ArgumentError) { 5.clamp(0...10) }
end
