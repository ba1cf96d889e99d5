# Stepping through numbers and binary search over ranges, as Ruby does them:
# Numeric#step (positional and to:/by: forms), Range#step and Range#%, the
# Enumerator::ArithmeticSequence they answer without a block, the sizes of the
# enumerators of step, times, upto and downto, and Range#bsearch over Integer, Float, endless and beginless ranges.
#
# Float steps do not add the step up: the n-th value is begin + n * step and
# the count is worked out first with a tolerance for rounding, so
# 1.0.step(2.0, 0.1) yields eleven values ending on 2.0 exactly, never 2.0000000000000004.

class Enumerator
  # An enumerator whose size (Enumerator#size) is answered by the given block.
  def self.__sized receiver, meth, args, &size
    enum = new(receiver, meth, *args)
    enum.__size_fn = size
    enum
  end

  # begin, begin + step, begin + 2 * step ... up to end: what Numeric#step,
  # Range#step and Range#% answer without a block.
  class ArithmeticSequence < Enumerator
    def self.__new receiver, meth, args, kwd, first, last, step, exclude_end
      seq = new(receiver, meth, *args, **kwd)
      seq.__bounds(first, last, step, exclude_end)
      seq
    end

    def __bounds first, last, step, exclude_end
      @begin = first
      @end = last
      @step = step
      @exclude_end = exclude_end
    end

    def begin = @begin
    def end = @end
    def step = @step
    def exclude_end? = @exclude_end

    def size
      Numeric.__sequence_size(@begin, @end, @step, @exclude_end)
    end

    def count *args, &block
      return size if args.empty? && block.nil?
      super
    end

    def first n = nil
      if n.nil?
        each { |value| return value }
        return nil
      end
      raise ArgumentError, "attempt to take negative size" if n < 0
      result = []
      return result if n == 0
      each do |value|
        result << value
        break if result.size >= n
      end
      result
    end

    def last n = nil
      raise RangeError, "cannot get the last element of endless arithmetic sequence" if @end.nil?
      values = to_a
      n.nil? ? values.last : values.last(n)
    end

    def to_a
      result = []
      each { |value| result << value }
      result
    end
    alias entries to_a

    def == other
      other.is_a?(ArithmeticSequence) && @begin == other.begin && @end == other.end &&
        @step == other.step && @exclude_end == other.exclude_end?
    end
    alias === ==
    alias eql? ==

    def hash
      [@begin, @end, @step, @exclude_end].hash
    end

    def inspect
      receiver = obj.is_a?(Range) ? "(#{obj.inspect})" : obj.inspect
      list = args.map(&:inspect)
      kwd&.each { |key, value| list << "#{key}: #{value.inspect}" }
      list.empty? ? "(#{receiver}.#{meth})" : "(#{receiver}.#{meth}(#{list.join(', ')}))"
    end
    alias to_s inspect
  end
end

class Numeric
  # How many values lie between first and last in steps of unit (last
  # excluded when exclude_end), with a tolerance for the rounding of the
  # division; Infinity for a step of 0.
  def self.__float_step_size first, last, unit, exclude_end
    return Float::INFINITY if unit == 0
    if unit.infinite?
      return (unit > 0 ? first <= last : first >= last) ? 1 : 0
    end
    n = (last - first) / unit
    return n if n.infinite? && n > 0
    err = (first.abs + last.abs + (last - first).abs) / unit.abs * Float::EPSILON
    err = 0.5 if err > 0.5
    if exclude_end
      return 0 if n <= 0
      n = n < 1 ? 0.0 : __floor(n - err)
      d = (n + 1) * unit + first
      if first < last
        n += 1 if d < last
      elsif first > last
        n += 1 if d > last
      end
    else
      return 0 if n < 0
      n = __floor(n + err)
    end
    n + 1
  end

  # floor of a Float that stays a Float (NaN and huge values included).
  def self.__floor x
    x - x % 1
  end

  # Yields the Floats of a step from first to last (nil: no end) as Ruby
  # does; false when none of the three is a Float.
  def self.__float_step first, last, unit, exclude_end, &block
    return false unless first.is_a?(Float) || last.is_a?(Float) || unit.is_a?(Float)
    unit = Float(unit)
    first = Float(first)
    last = last.nil? ? (unit < 0 ? -Float::INFINITY : Float::INFINITY) : Float(last)
    n = __float_step_size(first, last, unit, exclude_end)
    if unit.infinite?
      block.call(first) if n > 0
    elsif unit == 0
      loop { block.call(first) }
    else
      i = 0
      while i < n
        d = i * unit + first
        d = last if unit >= 0 ? last < d : d < last
        block.call(d)
        i += 1
      end
    end
    true
  end

  # The size of an arithmetic sequence: Infinity without an end or with a step
  # of 0, Floats counted as they are stepped.
  def self.__sequence_size first, last, unit, exclude_end
    if first.is_a?(Float) || last.is_a?(Float) || unit.is_a?(Float)
      last = last.nil? ? (unit < 0 ? -Float::INFINITY : Float::INFINITY) : Float(last)
      n = __float_step_size(Float(first), last, Float(unit), exclude_end)
      return n.finite? ? n.to_i : n
    end
    return Float::INFINITY if last.nil?
    unit = Integer.__to_int(unit) unless unit.is_a?(Numeric)
    return Float::INFINITY if unit == 0
    length = (last - first).div(unit)
    return 0 if length < 0
    exclude_end && first + unit * length == last ? length : length + 1
  end

  # to: and by: of step, given by keyword or by position (not both); answers
  # [to, step, descending].
  def __step_arguments args, opts
    raise ArgumentError, "wrong number of arguments (given #{args.size}, expected 0..2)" if args.size > 2
    to, step = args
    by_given = false
    unless opts.empty?
      unknown = opts.keys - %i[to by]
      raise ArgumentError, "unknown keyword#{unknown.size > 1 ? 's' : ''}: #{unknown.map(&:inspect).join(', ')}" unless unknown.empty?
      if opts.key?(:to)
        raise ArgumentError, "to is given twice" if args.size > 0
        to = opts[:to]
      end
      if opts.key?(:by)
        raise ArgumentError, "step is given twice" if args.size > 1
        step = opts[:by]
        by_given = true
      end
    end
    raise TypeError, "no implicit conversion from nil to integer" if !by_given && args.size > 1 && step.nil?
    [to, step]
  end

  def self.__step_descending? step
    return step < 0 if step.is_a?(Integer)
    raise TypeError, "#{step.class} can't be coerced into Integer" unless step.respond_to?(:>)
    !(step > 0)
  end

  # step(to = nil, by = 1), or step(to:, by:): yields self, self + by, ...
  # while not past to; without a block, an arithmetic sequence.
  def step *args, **opts, &block
    to, step = __step_arguments(args, opts)
    raise ArgumentError, "step can't be 0" if step == 0
    step = 1 if step.nil?
    unless block
      if (to.nil? || to.is_a?(Numeric)) && step.is_a?(Numeric)
        return Enumerator::ArithmeticSequence.__new(self, :step, args, opts, self, to, step, false)
      end
      from = self
      return Enumerator.__sized(self, :step, [to, step]) do
        descending = Numeric.__step_descending?(step)
        last = to.nil? ? (descending ? -Float::INFINITY : Float::INFINITY) : to
        Numeric.__sequence_size(from, last, step, false)
      end
    end
    descending = Numeric.__step_descending?(step)
    to = descending ? -Float::INFINITY : Float::INFINITY if to.nil?
    infinite = to.is_a?(Float) && to.infinite? && (to < 0 ? descending : !descending)
    if is_a?(Integer) && step.is_a?(Integer) && (infinite || to.is_a?(Integer))
      i = self
      if infinite
        loop do
          block.call(i)
          i += step
        end
      elsif descending
        while i >= to
          block.call(i)
          i += step
        end
      else
        while i <= to
          block.call(i)
          i += step
        end
      end
    elsif !Numeric.__float_step(self, to, step, false, &block)
      i = self
      if infinite
        loop do
          block.call(i)
          i += step
        end
      else
        until descending ? i < to : i > to
          block.call(i)
          i += step
        end
      end
    end
    self
  end
end

# The interpreter's own Integer#step and Float#step would hide Numeric#step.
[Integer, Float].each do |klass|
  klass.send(:remove_method, :step) if klass.instance_methods(false).include?(:step)
end

class Integer
  # The Integer an object stands for through to_int, or TypeError as Ruby
  # raises it.
  def self.__to_int value
    return value if value.is_a?(Integer)
    raise TypeError, "no implicit conversion from nil to integer" if value.nil?
    unless value.respond_to?(:to_int)
      name = value.equal?(true) || value.equal?(false) ? value.inspect : value.class.to_s
      raise TypeError, "no implicit conversion of #{name} into Integer"
    end
    result = value.to_int
    return result if result.is_a?(Integer)
    raise TypeError, "can't convert #{value.class} to Integer (#{value.class}#to_int gives #{result.class})"
  end
end

class Range
  # A positive step as Ruby checks it: a non-number through to_int.
  def __step_unit step
    step = Integer.__to_int(step) unless step.is_a?(Numeric)
    raise ArgumentError, "step can't be negative" if step < 0
    raise ArgumentError, "step can't be 0" if step == 0
    step
  end

  # Every step-th value from the start: numbers as begin + n * step (Floats
  # without drift), Strings and Symbols by succ.
  def step *args, &block
    raise ArgumentError, "wrong number of arguments (given #{args.size}, expected 0..1)" if args.size > 1
    step = args.empty? ? 1 : args[0]
    first = self.begin
    last = self.end
    unless block
      step = Integer.__to_int(step) unless step.is_a?(Numeric)
      raise ArgumentError, "step can't be 0" if step == 0
      if (first.is_a?(Numeric) && (last.nil? || last.is_a?(Numeric))) || (first.nil? && last.is_a?(Numeric))
        return Enumerator::ArithmeticSequence.__new(self, :step, args, {}, first, last, step, exclude_end?)
      end
      range = self
      return Enumerator.__sized(self, :step, args) do
        range.__step_unit(step) unless args.empty?
        nil
      end
    end
    step = __step_unit(step)
    if first.is_a?(Integer) && step.is_a?(Integer) && (last.nil? || last.is_a?(Integer))
      i = first
      if last.nil?
        loop do
          block.call(i)
          i += step
        end
      else
        last += 1 unless exclude_end?
        while i < last
          block.call(i)
          i += step
        end
      end
    elsif step.is_a?(Float) && !first.is_a?(Numeric)
      raise TypeError, "no implicit conversion to float from #{first.class.to_s.downcase}"
    elsif Numeric.__float_step(first, last, step, exclude_end?, &block)
      # done
    elsif first.is_a?(Numeric)
      i = 0
      value = first
      while last.nil? || (exclude_end? ? value < last : value <= last)
        block.call(value)
        i += 1
        value = first + i * step
      end
    else
      raise TypeError, "no implicit conversion to integer from #{step.class}" unless step.is_a?(Integer)
      raise TypeError, "can't iterate from #{first.class}" unless first.respond_to?(:succ)
      index = 0
      each do |value|
        block.call(value) if index % step == 0
        index += 1
      end
    end
    self
  end

  def % n, &block
    first = self.begin
    last = self.end
    numeric = (first.is_a?(Numeric) && (last.nil? || last.is_a?(Numeric))) || (first.nil? && last.is_a?(Numeric))
    return step(n, &block) if block || !numeric
    n = Integer.__to_int(n) unless n.is_a?(Numeric)
    raise ArgumentError, "step can't be 0" if n == 0
    Enumerator::ArithmeticSequence.__new(self, :%, [n], {}, first, last, n, exclude_end?)
  end

  # Float ordering as Integer ordering: the bits of |d|, negated for d < 0,
  # so a binary search over Integers visits every Float in between.
  def self.__float_bits d
    bits = [d.abs].pack("D").unpack1("q")
    d < 0 ? -bits : bits
  end

  def self.__bits_float i
    d = [i.abs].pack("q").unpack1("D")
    i < 0 ? -d : d
  end

  # The first value for which the block answers true (find-minimum), or a
  # value for which it answers 0 (find-any), in O(log n) calls.
  def bsearch &block
    first = self.begin
    last = self.end
    if (first.is_a?(Float) || last.is_a?(Float)) && (first.nil? || first.is_a?(Numeric)) && (last.nil? || last.is_a?(Numeric))
      return to_enum(:bsearch) unless block
      low = Range.__float_bits(first.nil? ? -Float::INFINITY : Float(first))
      high = Range.__float_bits(last.nil? ? Float::INFINITY : Float(last))
      return Range.__bsearch_between(low, high, exclude_end?, block) { |i| Range.__bits_float(i) }
    end
    if first.is_a?(Integer) && last.is_a?(Integer)
      return to_enum(:bsearch) unless block
      return Range.__bsearch_between(first, last, exclude_end?, block) { |i| i }
    end
    if first.is_a?(Integer) && last.nil?
      return to_enum(:bsearch) unless block
      diff = 1
      low = first
      loop do
        middle = low + diff
        answer = Range.__bsearch_check(middle, block)
        return middle if answer == :found
        return Range.__bsearch_between(low, middle, false, block) { |i| i } if answer
        diff *= 2
      end
    end
    if first.nil? && last.is_a?(Integer)
      return to_enum(:bsearch) unless block
      diff = -1
      loop do
        middle = last + diff
        answer = Range.__bsearch_check(middle, block)
        return middle if answer == :found
        return Range.__bsearch_between(middle, last, exclude_end?, block) { |i| i } unless answer
        diff *= 2
      end
    end
    raise TypeError, "can't do binary search for #{(first.nil? ? last : first).class}"
  end

  # What the block answers for value: :found (0), :satisfied (true: the
  # value or a smaller one), true (a negative number: a smaller one), false
  # (a larger one).
  def self.__bsearch_check value, block
    answer = block.call(value)
    case answer
    when true then :satisfied
    when false, nil then false
    when Numeric
      comparison = answer <=> 0
      return :found if comparison == 0
      comparison < 0
    else
      raise TypeError, "wrong argument type #{answer.class} (must be numeric, true, false or nil)"
    end
  end

  def self.__bsearch_between low, high, exclude_end, block, &value_of
    high -= 1 if exclude_end
    top = high
    satisfied = nil
    while low < high
      middle = if (high < 0) == (low < 0)
                 low + (high - low) / 2
               elsif low < -high
                 -((-1 - low - high) / 2 + 1)
               else
                 (low + high) / 2
               end
      value = value_of.call(middle)
      answer = __bsearch_check(value, block)
      return value if answer == :found
      satisfied = value if answer == :satisfied
      if answer
        high = middle
      else
        low = middle + 1
      end
    end
    if low == top
      value = value_of.call(low)
      answer = __bsearch_check(value, block)
      return value if answer == :found
      return nil unless answer
      satisfied = value if answer == :satisfied
    end
    satisfied
  end
end

class Integer
  # times, upto and downto as the interpreter has them, with enumerators that
  # know their size.
  def times &block
    unless block
      count = self
      return Enumerator.__sized(self, :times, []) { count < 0 ? 0 : count }
    end
    i = 0
    while i < self
      block.call(i)
      i += 1
    end
    self
  end

  def upto last, &block
    unless block
      first = self
      return Enumerator.__sized(self, :upto, [last]) { Integer.__interval_size(first, last, 1) }
    end
    i = self
    while i <= last
      block.call(i)
      i += 1
    end
    self
  end

  def downto last, &block
    unless block
      first = self
      return Enumerator.__sized(self, :downto, [last]) { Integer.__interval_size(first, last, -1) }
    end
    i = self
    while i >= last
      block.call(i)
      i -= 1
    end
    self
  end

  def self.__interval_size first, last, unit
    raise ArgumentError, "comparison of #{first.class} with #{last.class} failed" unless last.is_a?(Numeric)
    Numeric.__sequence_size(first, last, unit, false)
  end
end
