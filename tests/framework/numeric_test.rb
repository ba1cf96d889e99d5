# The numeric extensions: frame indexes (native) against the algorithm written
# out in plain Ruby, time, layout and screen coordinates, vectors, clamping and
# wrapping, iteration, random values and the arithmetic error.

def numeric_with_tick tick
  saved = Kernel.tick_count
  Kernel.tick_count = tick
  yield
ensure
  Kernel.tick_count = saved
end

# The frame index as the algorithm states it.
def reference_frame_index start_at, count, hold_for, repeat, repeat_index, tick
  return nil if tick < start_at
  elapsed = tick - start_at
  length = hold_for * count
  if !repeat || elapsed < length
    return nil if start_at + length <= tick
    return (elapsed / hold_for).floor % count
  end
  e = elapsed - length
  n = count - repeat_index
  ((e % (hold_for * n)) / hold_for).floor + repeat_index
end

def test_frame_index_documented_cases_and_forms args, assert
  assert.equal! 0.frame_index(count: 3, hold_for: 2, tick_count_override: 5), 2
  assert.equal! 0.frame_index(count: 3, hold_for: 2, tick_count_override: 6), nil
  assert.equal! 0.frame_index(count: 3, hold_for: 2, tick_count_override: 6, repeat: true), 0
  ticks = (0...30).to_a
  assert.equal! ticks.map { |t| 0.frame_index(count: 5, hold_for: 4, tick_count_override: t) },
                [0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4] + [nil] * 10
  assert.equal! ticks.map { |t| 0.frame_index(count: 5, hold_for: 4, repeat: true, tick_count_override: t) }[18, 8],
                [4, 4, 0, 0, 0, 0, 1, 1]
  assert.equal! (20...44).step(4).map { |t| 0.frame_index(frame_count: 5, hold_for: 4, repeat: true, repeat_index: 2,
                                                           tick_count_override: t) }, [2, 3, 4, 2, 3, 4]
  numeric_with_tick(13) do
    assert.equal! 10.frame_index(count: 2, hold_for: 2), 1, "on the tick count"
    assert.equal! 14.frame_index(count: 2), nil, "before the start"
    assert.equal! 10.frame_index(2, 2, false), 1, "positional form"
    assert.equal! 0.frame_index(4, 1, true, 6), 2, "positional form with a tick count"
    assert.equal! Numeric.frame_index(start_at: 10, count: 2, hold_for: 2), 1
    assert.equal! Numeric.frame_index(count: 20), 13, "start_at defaults to 0"
    assert.equal! Numeric.frame_index_no_repeat(start_at: 0, count: 4, hold_for: 2, repeat: true), nil,
                  "a single run whatever repeat says"
    assert.equal! Numeric.frame_index_no_repeat(start_at: 10, frame_count: 4), 3
  end
  assert.equal! 0.5.frame_index(count: 3, hold_for: 1.5, tick_count_override: 3.5), 2, "Floats"
  assert.equal! Float::NAN.frame_index(count: 3, tick_count_override: 5), nil, "no frame from a NaN start"
  assert.equal! 0.frame_index(count: 3, tick_count_override: Float::INFINITY, repeat: true), nil
  assert.equal! 0.frame_index(count: 1e30, tick_count_override: 7), 7
end

def test_frame_index_agrees_with_the_algorithm args, assert
  mismatches = []
  [0, 7].each do |start_at|
    [1, 3, 5].each do |count|
      [1, 2, 3].each do |hold_for|
        [false, true].each do |repeat|
          (0...count).each do |repeat_index|
            (-2..(start_at + 3 * count * hold_for + 2)).each do |tick|
              expected = reference_frame_index(start_at, count, hold_for, repeat, repeat_index, tick)
              actual = start_at.frame_index(count: count, hold_for: hold_for, repeat: repeat,
                                            repeat_index: repeat_index, tick_count_override: tick)
              mismatches << [start_at, count, hold_for, repeat, repeat_index, tick, actual, expected] if actual != expected
            end
          end
        end
      end
    end
  end
  assert.equal! mismatches.first(5), []
end

def test_frame_index_errors args, assert
  error = begin
    0.frame_index(hold_for: 2)
  rescue ArgumentError => e
    e.message
  end
  assert.true! error.start_with?("* ERROR:\nNumeric::frame_index must be given either ~count~ or ~frame_count~."), error
  assert.true! error.include?("frame_index(count: 4"), "with an example"
  assert.raises!(ArgumentError) { Numeric.frame_index(hold_for: 2) }
  # A zero or negative length or a repeat start outside the frames would divide by zero.
  [{ count: 0 }, { count: 3, hold_for: 0 }, { count: 3, hold_for: -1 }, { count: 3, repeat_index: 3 },
   { count: 3, repeat_index: -1 }, { count: "3" }, { count: Float::INFINITY }, { count: 3, hold_for: Float::NAN }].each do |opts|
    assert.raises!(ArgumentError, opts.inspect) { 0.frame_index(opts.merge(repeat: true, tick_count_override: 50)) }
  end
end

def test_time_helpers args, assert
  numeric_with_tick(100) do
    assert.equal! [2.seconds, 40.elapsed_time, 40.elapsed_time(50), 90.elapsed_time_percent(20)], [120, 60, 10, 0.5]
    assert.equal! [100.new?, 99.new?, 90.new?(90)], [true, false, true]
    assert.equal! [99.elapsed?, 100.elapsed?, 90.elapsed?(10), 90.elapsed?(5), 90.elapsed?(20, 200)],
                  [true, false, false, true, true]
  end
end

def test_screen_and_layout_coordinates args, assert
  assert.equal! [100.from_top, 100.from_right, 100.from_left, 100.from_bottom], [620, 1180, 100, 100]
  assert.equal! [Numeric.from_top(100), Numeric.from_right(10), Numeric.from_left(1), Numeric.from_bottom(2)],
                [620, 1270, 1, 2]
  assert.equal! [5.shift_right(2), 5.shift_left(2), 5.shift_up(2), 5.shift_down(2)], [7, 3, 7, 3]
  layout = $layout
  assert.equal! 1.to_layout_row, layout.rect(row: 1, col: 0, w: 0, h: 0)[:y]
  assert.equal! 1.to_layout_row(col: 3, w: 2, h: 2), layout.rect(row: 1, col: 3, w: 2, h: 2)[:y]
  assert.equal! 2.to_layout_col, 122
  assert.equal! [2.to_layout_w, 3.to_layout_h], [100, 152]
  assert.equal! 0.to_layout_row_from_bottom, 11.to_layout_row
  assert.equal! 0.to_layout_col_from_right(w: 1), 23.to_layout_col(w: 1)
end

def test_vectors_and_angles args, assert
  close = ->(a, b) { (a - b).abs < 1e-9 }
  v = 90.to_vector
  assert.true! close.call(v[:x], 0) && close.call(v[:y], 1), v.inspect
  assert.equal! v.keys, [:x, :y]
  assert.true! close.call(60.vector_x(2), 1.0) && close.call(30.vector_y(2), 1.0)
  assert.true! close.call(60.x_vector, 0.5) && close.call(30.y_vector, 0.5)
  assert.true! close.call(180.to_radians, Math::PI) && close.call(Math::PI.to_degrees, 180)
  r = (Math::PI / 2).to_vector_r(3)
  assert.true! close.call(r[:x], 0) && close.call(r[:y], 3)
  assert.true! close.call(Math::PI.vector_x_r, -1) && close.call(0.vector_y_r, 0)
  old = 0.vector(2)
  assert.true! old.is_a?(Array) && close.call(old[0], 2) && close.call(old[1], 0)
  assert.equal! 10.to_square(100, 200), [95.0, 195.0, 10, 10]
  assert.equal! 10.to_square(100, 200, 0, 1), [100, 190, 10, 10]
  assert.equal! 10.to_square(100, 200, 1), [90, 190, 10, 10], "anchor_y defaults to anchor_x"
end

def test_arithmetic_and_comparison args, assert
  cases = [
    [7.idiv(2), 3], [-7.idiv(2), -4], [7.5.idiv(2), 3],
    [[5.half, 6.third, 6.quarter], [2.5, 2.0, 1.5]],
    [[3.mult(2), 3.multiply(2), 3.fmult(2), 3.5.imult(3), 3.add(1), 3.plus(1), 3.subtract(1), 3.minus(1)],
     [6, 6, 6.0, 10, 4, 4, 2, 2]],
    [[7.mod(3), 7.remainder_of_divide(3), 9.zmod?(3), 9.mod_zero?(2, 4), 9.mod_zero?(2, 3)], [1, 1, true, false, true]],
    [[1.zero, 1.one, 1.two, 1.five, 1.ten], [0, 1, 2, 5, 10]],
    [[5.clamp(0, 3), -1.clamp(0, 3), 2.clamp(0, 3), 9.clamp(nil, 3), -9.clamp(0), 9.clamp(0), 5.clamp(0..3)],
     [3, 0, 2, 3, 0, 9, 3]],
    [Numeric.clamp(9, 1, 4), 4],
    [[5.clamp_wrap(0, 3), -1.clamp_wrap(0, 3), 5.clamp_wrap(3, 0), 3.clamp_wrap(0, 3), 4.clamp_wrap(2, 4)], [1, 3, 1, 3, 4]],
    [[5.cap(3), 2.cap(3), 5.cap_min_max(0, 3), -5.cap_min_max(0, 3), 2.cap_min_max(0, 3)], [3, 2, 3, 0, 2]],
    [[3.lesser(2), 3.greater(2), 2.lesser(3)], [2, 3, 2]],
    [[2.mid?(1, 3), 2.mid?(3, 1), 3.mid?(1, 3), 4.mid?(3, 1)], [true, true, true, false]],
    [[1.percentage_of(4), 8.percentage_of(4), -1.percentage_of(4), 0.percentage_of(0), 3.percentage_of(0)],
     [0.25, 1.0, 0.0, 1.0, 1.0]],
    [[300.to_byte, -2.to_byte, 12.7.to_byte], [255, 0, 12]],
    [[10.towards(0, 3), 2.towards(0, 3), 0.towards(10, 4), 5.towards(5, 1)], [7, 0, 4, 5]],
    [[0.lerp(10, 0.25), 10.lerp(0, 0.5)], [2.5, 5.0]],
    [[5.remap(0, 10, 0, 100), 15.remap(10, 20, 1, 0)], [50.0, 0.5]],
    [[3.numbers, 0.numbers, 2.5.numbers], [[0, 1, 2, 3], [0], [0, 1, 2]]],
    [1.combinations(1), [[0, 0], [0, 1], [1, 0], [1, 1]]],
    [7.serialize, 7],
  ]
  cases.each_with_index { |(actual, expected), i| assert.equal! actual, expected, "case #{i}" }
  assert.raises!(ArgumentError, "remap from an empty range") { 5.remap(3, 3, 0, 1) }
end

def test_iteration args, assert
  assert.equal! 3.map { |i| i }, [0, 1, 2]
  assert.equal! 3.map_with_index { |a, b| [a, b] }, [[0, 0], [1, 1], [2, 2]]
  assert.equal! 2.flat_map { |i| [i, i] }, [0, 0, 1, 1]
  seen = []
  assert.equal! 3.each { |i| seen << i }, 3
  3.each_with_index { |a, b| seen << a + b }
  2.times_with_index { |a, b| seen << [a, b] }
  assert.equal! seen, [0, 1, 2, 0, 2, 4, [0, 0], [1, 1]]
  assert.equal! 3.each.to_a, [0, 1, 2], "an enumerator without a block"
  assert.equal! 3.map.with_index { |i, j| i * j }, [0, 1, 4]
  assert.equal! 2.map_with_ys(3) { |x, y| [x, y] }, [[0, 0], [0, 1], [0, 2], [1, 0], [1, 1], [1, 2]]
  assert.equal! 2.7.map { |i| i }, [0, 1]
end

def test_random_values args, assert
  srand 1234
  values = 200.times.map { 5.rand_sign }
  assert.equal! values.uniq.sort, [-5, 5]
  200.times do
    ratio = 10.randomize(:ratio)
    int = 10.randomize(:int)
    signed_int = 10.randomize(:sign, :int)
    signed_ratio = 10.randomize(:ratio, :sign)
    assert.true! ratio >= 0 && ratio < 10 && int.is_a?(Integer) && int >= 0 && int < 10
    assert.true! signed_int.is_a?(Integer) && signed_int.abs < 10
    assert.true! signed_ratio.abs <= 10 && 10.rand_ratio.between?(0, 10)
  end
  assert.equal! [10.randomize(:sign).abs, 10.randomize, 10.randomize(:unknown)], [10, 10, 10]
end

def test_arithmetic_with_something_else_says_what args, assert
  [[-> { 1 + nil }, ":+ on 1", "nil"], [-> { 2.5 * "x" }, ":* on 2.5", "\"x\""],
   [-> { 3 - {} }, ":- on 3", "{}"], [-> { 4 / :a }, ":/ on 4", ":a"]].each do |call, receiver, value|
    message = begin
      call.call
      nil
    rescue TypeError => e
      e.message
    end
    assert.true! message && message.start_with?("* ERROR:\nAttempted to invoke #{receiver}"), message.inspect
    assert.true! message.include?(value) && message.include?("The object above is not a Numeric."), message
  end
  assert.equal! [1 + 2, 1 + 2.5, 7 / 2, 1.5 * 2, 1.+(2), [1, 2, 3].inject(:+)], [3, 3.5, 3, 3.0, 3, 6]
end
