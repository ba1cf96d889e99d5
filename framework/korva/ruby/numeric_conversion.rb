# Kernel#Integer and Kernel#Float as Ruby has them: exception: false answers
# nil instead of raising, other objects convert through to_int, to_i and to_f
# in Ruby's order, hexadecimal Floats ("0x1.8p3") are read, and the errors
# read as Ruby's ("invalid value for Float(): \"foo\""). Strings in decimal
# and with a base are still read by the interpreter's own parser.
module Kernel
  unless method_defined?(:__integer_string)
    alias __integer_string Integer
    alias __float_string Float
  end

  def Integer arg, base = (no_base = true; nil), exception: true
    unless no_base
      base = base.is_a?(Integer) ? base : (base.respond_to?(:to_int) ? Integer.__to_int(base) : 0)
    end
    base = 0 if base.nil?
    return __integer_of(arg, base) if exception
    begin
      __integer_of(arg, base)
    rescue StandardError
      nil
    end
  end

  def __integer_of arg, base
    if base != 0
      arg = arg.to_str if !arg.is_a?(String) && arg.respond_to?(:to_str)
      raise ArgumentError, "base specified for non string value" unless arg.is_a?(String)
    end
    case arg
    when Integer then return arg
    when Float
      raise FloatDomainError, arg.to_s unless arg.finite?
      return __integer_string(arg)
    when String then return __integer_string(arg, base)
    when nil then raise TypeError, "can't convert nil into Integer"
    end
    if arg.respond_to?(:to_int)
      value = arg.to_int
      return value if value.is_a?(Integer)
    end
    return __integer_string(arg.to_str, base) if arg.respond_to?(:to_str)
    raise TypeError, "can't convert #{arg.class} into Integer" unless arg.respond_to?(:to_i)
    value = arg.to_i
    return value if value.is_a?(Integer)
    raise TypeError, "can't convert #{arg.class} to Integer (#{arg.class}#to_i gives #{value.class})"
  end

  def Float arg, exception: true
    return __float_of(arg) if exception
    begin
      __float_of(arg)
    rescue StandardError
      nil
    end
  end

  def __float_of arg
    case arg
    when Float then return arg
    when Integer then return arg.to_f
    when String then return __float_text(arg)
    when nil, true, false then raise TypeError, "can't convert #{arg.inspect} into Float"
    end
    raise TypeError, "can't convert #{arg.class} into Float" unless arg.respond_to?(:to_f)
    value = arg.to_f
    return value if value.is_a?(Float)
    raise TypeError, "can't convert #{arg.class} to Float (#{arg.class}#to_f gives #{value.class})"
  end

  def __float_text text
    value = __hex_float(text)
    return value if value
    begin
      __float_string(text)
    rescue ArgumentError
      raise ArgumentError, "invalid value for Float(): #{text.inspect}"
    end
  end

  # Digits of a base (16 or 10) with single underscores between them, from
  # index i of text: [digits, next index]; nil when there are none.
  def __underscored_digits text, i, hex
    digits = +""
    while i < text.size
      c = text[i]
      if __digit?(c, hex)
        digits << c
      elsif c == "_" && !digits.empty? && __digit?(text[i + 1], hex)
        # a single underscore between two digits
      else
        break
      end
      i += 1
    end
    digits.empty? ? nil : [digits, i]
  end

  def __digit? c, hex
    return false if c.nil? || c.empty?
    (hex ? "0123456789abcdefABCDEF" : "0123456789").include?(c)
  end

  # "0x1.8p3" and friends: hexadecimal digits with a point, times 2 to a
  # decimal exponent; nil for any other text.
  def __hex_float text
    s = text.strip
    negative = s.start_with?("-")
    s = s[1..] if negative || s.start_with?("+")
    return nil unless s.start_with?("0x", "0X")
    whole, i = __underscored_digits(s, 2, true)
    i ||= 2
    fraction = nil
    if s[i] == "."
      fraction, i = __underscored_digits(s, i + 1, true)
      return nil unless fraction
    end
    return nil if whole.nil? && fraction.nil?
    return nil unless s[i] == "p" || s[i] == "P"
    sign = 1
    i += 1
    if s[i] == "-" || s[i] == "+"
      sign = -1 if s[i] == "-"
      i += 1
    end
    exponent, i = __underscored_digits(s, i, false)
    return nil unless exponent && i == s.size
    fraction ||= ""
    mantissa = ((whole || "") + fraction).to_i(16).to_f
    value = Math.ldexp(mantissa, sign * exponent.to_i - 4 * fraction.size)
    negative ? -value : value
  end

  module_function :Integer, :Float
  private :__integer_of, :__float_of, :__float_text, :__underscored_digits, :__hex_float, :__digit?
end
