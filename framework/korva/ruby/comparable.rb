# Comparable as Ruby (CRuby 3.1) has it: == that cannot recurse forever, and
# the error that names what could not be compared.
module Comparable
  # Ruby's ==: true for the same object, else what <=> says; a <=> that ends
  # up asking == of the same pair again answers false rather than recursing.
  def == other
    return true if equal?(other)
    pair = [__id__, other.__id__]
    comparing = Kor::COMPARING
    return false if comparing.key?(pair)
    comparing[pair] = true
    begin
      order = (self <=> other)
    ensure
      comparing.delete(pair)
    end
    return false if order.nil?
    Kor.__order(order, self, other) == 0
  end

  def > other
    Kor.__order(self <=> other, self, other) > 0
  end

  def >= other
    Kor.__order(self <=> other, self, other) >= 0
  end

  def < other
    Kor.__order(self <=> other, self, other) < 0
  end

  def <= other
    Kor.__order(self <=> other, self, other) <= 0
  end
end

module Kor
  # The pairs of objects whose Comparable#== is running.
  COMPARING = {}

  # The sign of what <=> answered, or Ruby's error when it could not compare.
  def self.__order value, a, b
    if value.nil?
      other = case b
              when Integer, Float, nil, true, false then b.inspect
              else b.class
              end
      raise ArgumentError, "comparison of #{a.class} with #{other} failed"
    end
    return value if value.is_a?(Integer)
    return 1 if value > 0
    return -1 if value < 0
    0
  end
end
