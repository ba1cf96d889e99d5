# What games do with numbers: tick counts (elapsed time, the frame of a sprite
# animation, easing), screen-relative and layout coordinates, vectors from
# angles, clamping and wrapping, random values and small arithmetic helpers. The
# clocks are Kernel.tick_count and Kernel.global_tick_count (60 ticks a second).
# The distances from the screen's edges (from_top ...) live with the grid.
class Numeric
  # --- Time and animation ---

  def seconds
    self * 60
  end

  def elapsed_time tick_count = nil
    (tick_count || Kernel.tick_count) - self
  end

  def elapsed_time_percent duration
    elapsed_time.percentage_of(duration)
  end

  def new? tick_count = nil
    elapsed_time(tick_count) == 0
  end

  def elapsed? offset = 0, tick_count = nil
    self + offset < (tick_count || Kernel.tick_count)
  end

  # Native (bindings): frame_index(count, hold_for, repeat, tick_count) or
  # frame_index(count:, hold_for:, repeat:, repeat_index:, tick_count_override:),
  # the frame of an animation that started at this tick, or nil; the class
  # methods Numeric.frame_index(start_at:, ...) and frame_index_no_repeat; and
  # ease(duration, *definitions) and global_ease, the easing value from this
  # tick over duration on the tick count or the global tick count.

  def ease_extended tick_count, duration, default_before, default_after, *definitions
    Kor::Easing.ease_extended self, tick_count || Kernel.tick_count, self + duration, default_before, default_after,
                              *definitions
  end

  def ease_spline duration, spline
    Kor::Easing.ease_spline self, Kernel.tick_count, duration, spline
  end

  def global_ease_spline duration, spline
    Kor::Easing.ease_spline self, Kernel.global_tick_count, duration, spline
  end

  def ease_spline_extended tick_count, duration, spline
    Kor::Easing.ease_spline self, tick_count || Kernel.tick_count, duration, spline
  end

  # --- Screen and layout coordinates ---

  def self.from_top(n) n.from_top end
  def self.from_right(n) n.from_right end
  def self.from_left(n) n.from_left end
  def self.from_bottom(n) n.from_bottom end

  def shift_right(i) self + i end
  def shift_left(i) self - i end
  def shift_up(i) self + i end
  def shift_down(i) self - i end

  def to_layout_row opts = {}
    Numeric.__layout__.rect(row: self, col: opts[:col] || 0, w: opts[:w] || 0, h: opts[:h] || 0)[:y]
  end

  def to_layout_col opts = {}
    Numeric.__layout__.rect(row: 0, col: self, w: opts[:w] || 0, h: opts[:h] || 0)[:x]
  end

  def to_layout_w
    Numeric.__layout__.rect(row: 0, col: 0, w: self, h: 1)[:w]
  end

  def to_layout_h
    Numeric.__layout__.rect(row: 0, col: 0, w: 1, h: self)[:h]
  end

  def to_layout_row_from_bottom opts = {}
    (Numeric.__layout__.row_max_index - self).to_layout_row(opts)
  end

  def to_layout_col_from_right opts = {}
    (Numeric.__layout__.col_max_index - self).to_layout_col(opts)
  end

  # The game's layout; before the runtime made one, a 1280 x 720 landscape one
  # (as from_top counts from 720 then).
  def self.__layout__
    $layout || (@default_layout ||= Kor::Layout.new(1280, 720, 16, 9, :landscape))
  end

  # --- Vectors and angles (degrees unless the name ends in _r) ---

  def to_radians
    self * Math::PI / 180
  end

  def to_degrees
    self / (Math::PI / 180)
  end

  def vector_x max = 1
    max * Math.cos(to_radians)
  end

  def vector_y max = 1
    max * Math.sin(to_radians)
  end

  alias x_vector vector_x
  alias y_vector vector_y

  def to_vector max = 1
    { x: vector_x(max), y: vector_y(max) }
  end

  def vector max = 1
    unless Numeric.instance_variable_get(:@vector_warned)
      Numeric.instance_variable_set(:@vector_warned, true)
      Kor.log_message "* WARNING: ~Numeric#vector~ is deprecated.\n" \
                      "Use ~Numeric#to_vector~, which answers a Hash of ~x~ and ~y~.\n", :warn
    end
    [vector_x(max), vector_y(max)]
  end

  def vector_x_r max = 1
    max * Math.cos(self)
  end

  def vector_y_r max = 1
    max * Math.sin(self)
  end

  def to_vector_r max = 1
    { x: vector_x_r(max), y: vector_y_r(max) }
  end

  def to_square x, y, anchor_x = 0.5, anchor_y = nil
    Kor::Geometry.to_square self, x, y, anchor_x, anchor_y || anchor_x
  end

  # --- Arithmetic and comparison ---

  def half
    self / 2.0
  end

  def third
    self / 3.0
  end

  def quarter
    self / 4.0
  end

  def idiv n
    (self / n.to_f).floor
  end

  def mult(n) self * n end
  def multiply(n) self * n end
  def fmult(n) (self * n).to_f end
  def imult(n) (self * n).to_i end
  def add(i) self + i end
  def plus(i) self + i end
  def subtract(i) self - i end
  def minus(i) self - i end
  def mod(n) self % n end
  def remainder_of_divide(n) self % n end

  def zmod? n
    self % n == 0
  end

  def mod_zero? *ns
    ns.any? { |n| self % n == 0 }
  end

  def zero() 0 end
  def one() 1 end
  def two() 2 end
  def five() 5 end
  def ten() 10 end

  # clamp(min, max) with either bound nil for none; a Range as in Ruby.
  def clamp min, max = nil
    return super if min.is_a?(Range)
    return min if !min.nil? && self < min
    return max if !max.nil? && self > max
    self
  end

  def self.clamp n, min, max
    n.clamp(min, max)
  end

  # An index wrapped into min..max, both included (the bounds in either order).
  def clamp_wrap min, max
    min, max = max, min if min > max
    min + (self - min) % (max - min + 1)
  end

  def cap i
    self > i ? i : self
  end

  def cap_min_max min, max
    return min if self < min
    return max if self > max
    self
  end

  def lesser other
    other < self ? other : self
  end

  def greater other
    other > self ? other : self
  end

  def mid? l, r
    l, r = r, l if l > r
    self >= l && self <= r
  end

  # self / n capped to 0..1; a zero n is passed at once (1.0 from 0 on).
  def percentage_of n
    return (self >= 0 ? 1.0 : 0.0) if n == 0
    ratio = self / n.to_f
    return 0.0 if ratio < 0
    return 1.0 if ratio > 1
    ratio
  end

  def to_byte
    clamp(0, 255).to_i
  end

  def towards target, magnitude
    return self if self == target
    distance = target - self
    return target if distance.abs < magnitude
    distance > 0 ? self + magnitude : self - magnitude
  end

  def lerp to, step
    self + step * (to - self)
  end

  def remap a1, a2, b1, b2
    if a1 == a2
      raise ArgumentError, "* ERROR:\n~Numeric#remap~ needs a range to map from: a1 and a2 are both #{a1}.\n"
    end
    b1 + (b2 - b1) * ((self - a1) / (a2 - a1).to_f)
  end

  def numbers
    (0..to_i).to_a
  end

  def combinations other
    pairs = []
    numbers.each { |a| other.numbers.each { |b| pairs << [a, b] } }
    pairs
  end

  def each
    return to_enum(:each) unless block_given?
    to_i.times { |i| yield i }
    self
  end

  def each_with_index
    return to_enum(:each_with_index) unless block_given?
    to_i.times { |i| yield i, i }
    self
  end

  def times_with_index
    return to_enum(:times_with_index) unless block_given?
    to_i.times { |i| yield i, i }
    self
  end

  def map
    return to_enum(:map) unless block_given?
    result = []
    to_i.times { |i| result << yield(i) }
    result
  end

  def map_with_index
    return to_enum(:map_with_index) unless block_given?
    result = []
    to_i.times { |i| result << yield(i, i) }
    result
  end

  def flat_map
    return to_enum(:flat_map) unless block_given?
    result = []
    to_i.times do |i|
      value = yield(i)
      value.is_a?(Array) ? result.concat(value) : result << value
    end
    result
  end

  def map_with_ys ys
    result = []
    to_i.times { |x| ys.to_i.times { |y| result << yield(x, y) } }
    result
  end

  def serialize
    self
  end

  # --- Random values ---

  def rand_sign
    rand > 0.5 ? -self : self
  end

  def rand_ratio
    self * rand
  end

  def randomize *definitions
    case definitions
    when [:ratio] then rand * self
    when [:int] then rand(self)
    when [:sign] then rand_sign
    when [:ratio, :sign], [:sign, :ratio] then rand_sign * rand
    when [:int, :sign], [:sign, :int] then rand(self).rand_sign
    else self
    end
  end

  # --- Errors of arithmetic with something that is not a number ---

  def __raise_arithmetic_exception__ operator, value
    raise TypeError, "* ERROR:\nAttempted to invoke :#{operator} on #{inspect} with the right-hand value:\n\n" \
                     "#{value.inspect}\n\nThe object above is not a Numeric.\n"
  end
end

# The operators check their right-hand value only on the interpreter's slow
# path: two numbers are added, subtracted, multiplied and divided inline
# without a method call, so the check costs nothing there.
module Kor
  module ArithmeticCheck
    def + value
      __raise_arithmetic_exception__(:+, value) unless value.is_a?(Numeric) || value.respond_to?(:coerce)
      super
    end

    def - value
      __raise_arithmetic_exception__(:-, value) unless value.is_a?(Numeric) || value.respond_to?(:coerce)
      super
    end

    def * value
      __raise_arithmetic_exception__(:*, value) unless value.is_a?(Numeric) || value.respond_to?(:coerce)
      super
    end

    def / value
      __raise_arithmetic_exception__(:/, value) unless value.is_a?(Numeric) || value.respond_to?(:coerce)
      super
    end
  end
end

Integer.prepend Kor::ArithmeticCheck
Float.prepend Kor::ArithmeticCheck
