# String, Symbol and nil methods of Ruby that the interpreter lacks. The
# pattern methods themselves (sub, gsub, scan, split, match ...) are native;
# Symbols match through their names. Strings are bytes read as UTF-8 here:
# there is no Encoding class, and force_encoding changes nothing.
class String
  def +@
    frozen? ? dup : self
  end

  # One frozen String per text: equal texts answer the same object. The table
  # is bounded (emptied when it holds 4096 texts) so that text built every
  # tick cannot grow it without end.
  def -@
    table = (@@dedup_table ||= {})
    found = table[self]
    return found if found
    text = frozen? && instance_of?(String) ? self : String.new(self).freeze
    table.clear if table.size >= 4096
    table[text] = text
  end
  alias dedup -@

  def ljust width, padding = ' '
    __justified width, padding, 0
  end

  def rjust width, padding = ' '
    __justified width, padding, 1
  end

  def center width, padding = ' '
    __justified width, padding, 2
  end

  def b
    dup
  end

  def ascii_only?
    bytes.all? { |byte| byte < 128 }
  end

  def force_encoding _encoding
    self
  end

  def self.try_convert value
    return value if value.is_a?(String)
    return nil unless value.respond_to?(:to_str)
    text = value.to_str
    return text if text.nil? || text.is_a?(String)
    raise TypeError, "can't convert #{value.class} to String (#{value.class}#to_str gives #{text.class})"
  end

  private

  # width and padding as Ruby converts them (to_int, to_str); side 0 pads on
  # the right, 1 on the left, 2 on both (the extra character on the right).
  def __justified width, padding, side
    width = __justify_width(width)
    unless padding.is_a?(String)
      unless padding.respond_to?(:to_str)
        raise TypeError, "no implicit conversion of #{padding.nil? ? 'nil' : padding.class} into String"
      end
      text = padding.to_str
      raise TypeError, "can't convert #{padding.class} to String (#{padding.class}#to_str gives #{text.class})" unless text.is_a?(String)
      padding = text
    end
    raise ArgumentError, 'zero width padding' if padding.empty?
    missing = width - size
    return String.new(self) if missing <= 0
    left = side == 0 ? 0 : side == 1 ? missing : missing / 2
    __justify_pad(padding, left) + self + __justify_pad(padding, missing - left)
  end

  def __justify_pad padding, count
    return '' if count <= 0
    padding * (count / padding.size) + padding[0, count % padding.size]
  end

  def __justify_width value
    return value if value.is_a?(Integer)
    unless value.respond_to?(:to_int)
      raise TypeError, "no implicit conversion #{value.nil? ? 'from nil to integer' : "of #{value.class} into Integer"}"
    end
    number = value.to_int
    return number if number.is_a?(Integer)
    raise TypeError, "can't convert #{value.class} to Integer (#{value.class}#to_int gives #{number.class})"
  end
end

class Symbol
  def =~ pattern
    to_s =~ pattern
  end

  def match pattern, pos = 0, &block
    to_s.match(pattern, pos, &block)
  end

  def match? pattern, pos = 0
    to_s.match?(pattern, pos)
  end

  def [] *args
    to_s[*args]
  end
  alias slice []

  def start_with? *prefixes
    to_s.start_with?(*prefixes)
  end

  def end_with? *suffixes
    to_s.end_with?(*suffixes)
  end

  def succ
    to_s.succ.to_sym
  end
  alias next succ

  def swapcase
    to_s.swapcase.to_sym
  end

  def id2name
    to_s
  end
end

class NilClass
  def =~ _other
    nil
  end
end
