# String, Symbol and nil methods of Ruby that the interpreter lacks. The
# pattern methods themselves (sub, gsub, scan, split, match ...) are native;
# Symbols match through their names. Strings are bytes read as UTF-8 here:
# there is no Encoding class, and force_encoding changes nothing.
class String
  def +@
    frozen? ? dup : self
  end

  def -@
    frozen? ? self : dup.freeze
  end
  alias dedup -@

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
    value.respond_to?(:to_str) ? value.to_str : nil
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
