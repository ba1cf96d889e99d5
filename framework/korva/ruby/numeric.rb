# Integer, Float and Numeric methods of Ruby that the interpreter lacks. The
# interpreter has no big integers: results that do not fit 64 bits raise
# RangeError or become Floats, as its own arithmetic does.
class Integer
  def fdiv other
    to_f / other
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
  def pow exponent, modulus = nil
    return self**exponent unless modulus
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

  # The bit at index, or length bits from index.
  def [] index, length = nil
    if index.is_a?(Range)
      first = index.first || 0
      return self >> first if index.last.nil?
      length = index.last - first + (index.exclude_end? ? 0 : 1)
      index = first
    end
    if length
      return 0 if length <= 0
      return (self >> index) & ((1 << length) - 1) if length < 63
      return self >> index
    end
    return (self < 0 ? 1 : 0) if index > 63
    return 0 if index < 0
    (self >> index) & 1
  end

  def digits base = 10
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
  unless method_defined?(:__round)
    alias __round round
    alias __floor floor
    alias __ceil ceil
    alias __truncate truncate
  end

  def round digits = 0, half: :up
    return __round if digits >= 0
    unit = 10**-digits
    down = floor(digits)
    rest = self - down
    return down if rest * 2 < unit
    return down + unit if rest * 2 > unit
    case half
    when :even then (down / unit).even? ? down : down + unit
    when :down then self < 0 ? down + unit : down
    else self < 0 ? down : down + unit
    end
  end

  def floor digits = 0
    return __floor if digits >= 0
    unit = 10**-digits
    self - self % unit
  end

  def ceil digits = 0
    return __ceil if digits >= 0
    unit = 10**-digits
    rest = self % unit
    rest == 0 ? self : self - rest + unit
  end

  def truncate digits = 0
    return __truncate if digits >= 0
    self < 0 ? -(-self).floor(digits) : floor(digits)
  end

  def self.sqrt n
    n = Integer(n)
    raise Math::DomainError, 'Numerical argument is out of domain - "isqrt"' if n < 0
    root = Math.sqrt(n).to_i
    root -= 1 while root * root > n
    root += 1 while (root + 1) * (root + 1) <= n
    root
  end

  def self.try_convert value
    return value if value.is_a?(Integer)
    value.respond_to?(:to_int) ? value.to_int : nil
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
  alias __clamp clamp unless method_defined?(:__clamp)

  # clamp(min, max) or clamp(range), as in Ruby; a Range may be open at either
  # end but not exclude its end.
  def clamp min, max = nil
    return __clamp(min, max) unless max.nil? && min.is_a?(Range)
    range = min
    raise ArgumentError, "cannot clamp with an exclusive range" if range.exclude_end? && !range.end.nil?
    low = range.begin
    high = range.end
    return self if low.nil? && high.nil?
    return (self > high ? high : self) if low.nil?
    return (self < low ? low : self) if high.nil?
    __clamp(low, high)
  end
end
