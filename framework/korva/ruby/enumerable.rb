# Enumerable, Array, Hash and Range methods of Ruby that the interpreter lacks.
module Kor
  # Ruby's sum: Integers added exactly; from the first Float on, Floats and
  # Integers with Kahan-Babuska compensation (so [0.1, 0.2, 0.3].sum is 0.6);
  # from the first other value on, with +. Array#sum adds to a Float start
  # value with + (no compensation), Enumerable#sum compensates from it.
  class Sum
    def initialize init, compensate_float_init
      @value = init
      @mode = if init.is_a?(Integer)
                :exact
              elsif compensate_float_init && init.is_a?(Float)
                :float
              else
                :generic
              end
      @f = init.is_a?(Float) ? init : 0.0
      @c = 0.0
    end

    def add e
      case @mode
      when :exact
        if e.is_a?(Integer)
          @value += e
        elsif e.is_a?(Float)
          @mode = :float
          @f = @value.to_f
          add_float e
        else
          @mode = :generic
          @value += e
        end
      when :float
        if e.is_a?(Float) || e.is_a?(Integer)
          add_float e.to_f
        else
          # The compensation is dropped here, as Ruby does.
          @mode = :generic
          @value = @f + e
        end
      else
        @value += e
      end
    end

    def result
      @mode == :float ? @f + @c : @value
    end

    private

    def add_float x
      f = @f
      return if f.nan?
      return @f = x if x.nan?
      if x.infinite?
        @f = f.infinite? && (x < 0) != (f < 0) ? Float::NAN : x
        return
      end
      return if f.infinite?
      t = f + x
      @c += f.abs >= x.abs ? (f - t) + x : (x - t) + f
      @f = t
    end
  end
end

module Enumerable
  def sum init = 0, &block
    sum = Kor::Sum.new(init, true)
    if block
      each { |*items| sum.add block.call(items.length == 1 ? items[0] : items) }
    else
      each { |*items| sum.add(items.length == 1 ? items[0] : items) }
    end
    sum.result
  end

  def each_entry *args, &block
    return to_enum(:each_entry, *args) unless block
    each(*args) { |*items| block.call(items.length == 1 ? items[0] : items) }
    self
  end

  def compact
    to_a.compact
  end
end

class Array
  def sum init = 0, &block
    total = init
    i = 0
    # The common case, Integers only, without the accumulator. The length is
    # read each time: the block may add elements.
    if init.is_a?(Integer)
      while i < length
        e = block ? block.call(self[i]) : self[i]
        break unless e.is_a?(Integer)
        total += e
        i += 1
      end
      return total if i >= length
      sum = Kor::Sum.new(total, false)
      sum.add e
      i += 1
    else
      sum = Kor::Sum.new(total, false)
    end
    while i < length
      sum.add(block ? block.call(self[i]) : self[i])
      i += 1
    end
    sum.result
  end

  def sort_by! &block
    return to_enum(:sort_by!) unless block
    replace(sort_by(&block))
  end

  def to_ary
    self
  end
end

class Hash
  def rassoc value
    each { |k, v| return [k, v] if v == value }
    nil
  end

  def to_hash
    self
  end
end

class Range
  alias __each_by_succ each

  # Symbol ranges walk as their names do (String#upto), which stops once the
  # names grow longer than the last one: Symbol#succ alone never reaches :z
  # from :A and (:A..:z).to_a would never return.
  def each &block
    first = self.begin
    last = self.end
    return __each_by_succ(&block) unless first.is_a?(Symbol) && (last.is_a?(Symbol) || last.nil?)
    return to_enum(:each) unless block
    Range.new(first.to_s, last&.to_s, exclude_end?).__each_by_succ { |name| block.call(name.to_sym) }
    self
  end

  # Integer ranges add up without walking them.
  def sum init = 0, &block
    first = self.first
    last = self.last
    if block.nil? && init.is_a?(Integer) && first.is_a?(Integer) && last.is_a?(Integer)
      last -= 1 if exclude_end?
      return init if last < first
      return init + (first + last) * (last - first + 1) / 2
    end
    super
  end
end
