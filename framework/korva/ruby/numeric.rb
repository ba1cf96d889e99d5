# Integer, Float and Numeric methods of Ruby that the interpreter lacks. The
# interpreter has no big integers: results that do not fit 64 bits raise
# RangeError or become Floats, as its own arithmetic does.
class Integer
  def fdiv other
    return to_f / other if other.is_a?(Integer) || other.is_a?(Float)
    raise TypeError, "#{other.class} can't be coerced into Integer" unless other.respond_to?(:coerce)
    a, b = other.coerce(self)
    a.fdiv(b)
  end

  def even?
    self & 1 == 0
  end

  def odd?
    self & 1 == 1
  end

  def pred
    self - 1
  end

  def ord
    self
  end

  def integer?
    true
  end

  def magnitude
    abs
  end

  def size
    8
  end

  def numerator
    self
  end

  def denominator
    1
  end

  def gcd other
    raise TypeError, "not an integer" unless other.is_a?(Integer)
    a = abs
    b = other.abs
    a, b = b, a % b while b != 0
    a
  end

  def lcm other
    return 0 if self == 0 || other == 0
    (self / gcd(other) * other).abs
  end

  def gcdlcm other
    [gcd(other), lcm(other)]
  end

  # pow(exponent) or pow(exponent, modulus), the latter without overflow.
  def pow exponent, modulus = (no_modulus = true; nil)
    return __power(exponent) if no_modulus
    raise TypeError, "Integer#pow() 2nd argument not allowed unless all arguments are integers" unless
      exponent.is_a?(Integer) && modulus.is_a?(Integer)
    raise RangeError, "Integer#pow() 1st argument cannot be negative when 2nd argument specified" if exponent < 0
    raise ZeroDivisionError, "divided by 0" if modulus == 0
    m = modulus.abs
    result = 1 % m
    base = self % m
    e = exponent
    while e > 0
      result = Integer.__mulmod__(result, base, m) if e.odd?
      base = Integer.__mulmod__(base, base, m)
      e >>= 1
    end
    modulus < 0 && result > 0 ? result + modulus : result
  end

  # self ** exponent as Ruby answers it: 0 to a negative power divides by 0, a
  # Rational power is not cut to an Integer, other objects coerce.
  def __power exponent
    if exponent.is_a?(Integer)
      raise ZeroDivisionError, "divided by 0" if self == 0 && exponent < 0
      return self**exponent
    end
    return self**exponent if exponent.is_a?(Float)
    if Object.const_defined?(:Rational) && exponent.is_a?(Rational)
      return __power(exponent.numerator) if exponent.denominator == 1
      return self**exponent.to_f
    end
    raise TypeError, "#{exponent.class} can't be coerced into Integer" unless exponent.respond_to?(:coerce)
    base, power = exponent.coerce(self)
    base**power
  end

  # a * b % m for 0 <= a, b < m without a 64-bit overflow.
  def self.__mulmod__ a, b, m
    return a * b % m if m < 3_037_000_499
    result = 0
    a %= m
    while b > 0
      result = (result >= m - a ? result - (m - a) : result + a) if b.odd?
      a = a >= m - a ? a - (m - a) : a + a
      b >>= 1
    end
    result
  end

  def bit_length
    n = self < 0 ? ~self : self
    length = 0
    while n > 0
      n >>= 1
      length += 1
    end
    length
  end

  # The bit at index, or length bits from index (a negative length takes all
  # the bits from index on), or the bits of a Range of indexes (an end below
  # the start is ignored; a beginless range answers 0 or raises when a bit in
  # it is set).
  def [] index, length = (no_length = true; nil)
    unless no_length
      index = Integer.__to_int(index)
      return self >> index if Integer.__to_int(length) < 0
      return Integer.__low_bits(self >> index, length)
    end
    return __bit(index) unless index.is_a?(Range)
    first = index.begin
    last = index.end
    if first.nil?
      return 0 if last < 0
      count = Integer.__to_int(last) + (index.exclude_end? ? 0 : 1)
      return 0 if Integer.__low_bits(self, count) == 0
      raise ArgumentError, "The beginless range for Integer#[] results in infinity"
    end
    first = Integer.__to_int(first)
    shifted = self >> first
    return shifted if last.nil?
    last = Integer.__to_int(last)
    return shifted if last < first
    if last == first
      return 0 if index.exclude_end?
      return __bit(first)
    end
    Integer.__low_bits(shifted, last - first + (index.exclude_end? ? 0 : 1))
  end

  def __bit index
    index = Integer.__to_int(index)
    return 0 if index < 0
    return (self < 0 ? 1 : 0) if index > 63
    (self >> index) & 1
  end

  # The length lowest bits of n (all of them past 62 bits).
  def self.__low_bits n, length
    length = Integer.__to_int(length)
    return 0 if length <= 0
    length < 63 ? n & ((1 << length) - 1) : n
  end

  def digits base = 10
    base = Integer.__to_int(base)
    raise Math::DomainError, "out of domain" if self < 0
    raise ArgumentError, "invalid radix #{base}" if base < 2
    return [0] if self == 0
    result = []
    n = self
    while n > 0
      result << n % base
      n /= base
    end
    result
  end

  def coerce other
    other.is_a?(Integer) ? [other, self] : [Float(other), to_f]
  end

  # round, floor, ceil and truncate with negative digits round to tens,
  # hundreds ... as in Ruby (the interpreter answers self).
  # digits as Ruby reads them: through to_int, within a C int.
  def self.__ndigits digits
    digits = __to_int(digits)
    raise RangeError, "integer #{digits} too big to convert to 'int'" if digits > 2_147_483_647
    raise RangeError, "integer #{digits} too small to convert to 'int'" if digits < -2_147_483_648
    digits
  end

  # The half: option of round: nil, :up, :down or :even (or their names).
  def self.__half_mode half
    return :up if half.nil?
    name = half.is_a?(Symbol) ? half.to_s : half
    name = name.to_str if !name.is_a?(String) && name.respond_to?(:to_str)
    if name.is_a?(String)
      case name.downcase
      when "up" then return :up
      when "down" then return :down
      when "even" then return :even
      end
    end
    raise ArgumentError, "invalid rounding mode: #{half}"
  end

  def round digits = (no_digits = true; 0), half: nil
    return self if no_digits
    digits = Integer.__ndigits(digits)
    mode = Integer.__half_mode(half)
    return self if digits >= 0
    return 0 if digits < -18
    unit = 10**-digits
    down = floor(digits)
    rest = self - down
    return down if rest * 2 < unit
    return down + unit if rest * 2 > unit
    case mode
    when :even then (down / unit).even? ? down : down + unit
    when :down then self < 0 ? down + unit : down
    else self < 0 ? down : down + unit
    end
  end

  def floor digits = 0
    digits = Integer.__ndigits(digits)
    return self if digits >= 0
    return 0 if digits < -18 && self >= 0
    raise RangeError, "integer overflow in floor" if digits < -18
    unit = 10**-digits
    self - self % unit
  end

  def ceil digits = 0
    digits = Integer.__ndigits(digits)
    return self if digits >= 0
    return 0 if digits < -18 && self <= 0
    raise RangeError, "integer overflow in ceil" if digits < -18
    unit = 10**-digits
    rest = self % unit
    rest == 0 ? self : self - rest + unit
  end

  def truncate digits = 0
    digits = Integer.__ndigits(digits)
    return self if digits >= 0
    return 0 if digits < -18
    self < 0 ? -(-self).floor(digits) : floor(digits)
  end

  def self.sqrt n
    n = n.is_a?(Float) ? Integer(n) : __to_int(n)
    raise Math::DomainError, 'Numerical argument is out of domain - "isqrt"' if n < 0
    root = Math.sqrt(n).to_i
    root -= 1 while root * root > n
    root += 1 while (root + 1) * (root + 1) <= n
    root
  end

  def self.try_convert value
    return value if value.is_a?(Integer)
    return nil unless value.respond_to?(:to_int)
    result = value.to_int
    return result if result.nil? || result.is_a?(Integer)
    raise TypeError, "can't convert #{value.class} to Integer (#{value.class}#to_int gives #{result.class})"
  end
end

class Float
  def fdiv other
    self / other
  end

  def magnitude
    abs
  end

  def to_int
    to_i
  end

  def coerce other
    [Float(other), self]
  end
end

class Numeric
  def integer?
    false
  end

  def real?
    true
  end

  def real
    self
  end

  def imaginary
    0
  end
  alias imag imaginary

  def conjugate
    self
  end
  alias conj conjugate

  def abs2
    self * self
  end

  def arg
    self < 0 ? Math::PI : 0
  end
  alias angle arg
  alias phase arg

  def rectangular
    [self, 0]
  end
  alias rect rectangular

  def polar
    [abs, arg]
  end
end

module Comparable
  # clamp(min, max) or clamp(range), as in Ruby; a Range may be open at either
  # end but not exclude its end, and min may not lie above max.
  def clamp min, max = (no_max = true; nil)
    if no_max || (max.nil? && min.is_a?(Range))
      raise TypeError, "wrong argument type #{min.class} (expected Range)" unless min.is_a?(Range)
      range = min
      raise ArgumentError, "cannot clamp with an exclusive range" if range.exclude_end? && !range.end.nil?
      min = range.begin
      max = range.end
    end
    if !min.nil? && !max.nil? && Comparable.__compare(min, max) > 0
      raise ArgumentError, "min argument must be less than or equal to max argument"
    end
    unless min.nil?
      c = Comparable.__compare(self, min)
      return self if c == 0
      return min if c < 0
    end
    return max if !max.nil? && Comparable.__compare(self, max) > 0
    self
  end

  # a <=> b as a number, or ArgumentError when they do not compare.
  def self.__compare a, b
    c = a <=> b
    return c unless c.nil?
    plain = b.equal?(nil) || b.equal?(true) || b.equal?(false) || b.is_a?(Integer) || b.is_a?(Float) || b.is_a?(Symbol)
    raise ArgumentError, "comparison of #{a.class} with #{plain ? b.inspect : b.class} failed"
  end

  def < other
    Comparable.__compare(self, other) < 0
  end

  def <= other
    Comparable.__compare(self, other) <= 0
  end

  def > other
    Comparable.__compare(self, other) > 0
  end

  def >= other
    Comparable.__compare(self, other) >= 0
  end

  # The pairs of objects whose == is being worked out: a <=> that asks == of
  # the same pair again (Object#<=> does) gets false instead of recursing.
  def self.__comparing
    @comparing ||= {}
  end

  # Equal when <=> answers 0; false when it answers nil or recurses; an
  # answer that is not a number raises ArgumentError.
  def == other
    return true if equal?(other)
    key = [__id__, other.__id__]
    comparing = Comparable.__comparing
    return false if comparing.key?(key)
    comparing[key] = true
    begin
      c = self <=> other
    ensure
      comparing.delete(key)
    end
    return false if c.nil?
    return c == 0 if c.is_a?(Integer)
    !(c > 0) && !(c < 0)
  end
end

# A Symbol is equal only to itself (Comparable#== would ask <=> first).
class Symbol
  def == other
    equal?(other)
  end
end
