# Easing: the fraction of the time, the chain of functions and Procs, splines,
# and Numeric#ease (native for built-in chains) agreeing with Easing.ease.

def easing_close? a, b
  (a - b).abs < 1e-9
end

# Runs the block with Kernel's clocks set, then puts them back.
def with_ticks tick, global_tick = tick
  saved = [Kernel.tick_count, Kernel.global_tick_count]
  Kernel.tick_count = tick
  Kernel.global_tick_count = global_tick
  yield
ensure
  Kernel.tick_count, Kernel.global_tick_count = saved
end

def test_easing_fraction_and_chains args, assert
  # start, current, duration, definitions => value
  cases = [
    [10, 20, 20, [:identity], 0.5],
    [10, 5, 20, [:identity], 0.0],
    [10, 40, 20, [:identity], 1.0],
    [10, 30, 20, [], 1.0],
    [0, 5, 10, [:quad, :flip], 0.75],
    [0, 5, 10, [[:quad], [:flip]], 0.75],
    [0, 5, 10, [:flip], 0.5],
    [0, 2, 8, [:smooth_stop_quad], 1 - 0.75**2],
    [0, 2, 8, [:smooth_start_cube], 0.25**3],
    [0, 2, 8, [:smooth_stop_quint], 1 - 0.75**5],
    [0, 2, 8, [:quart, :flip, :cube], (1 - 0.25**4)**3],
    [5, 4, 0, [:identity], 0.0],  # a zero duration: 0 before the start ...
    [5, 5, 0, [:identity], 1.0],  # ... and 1 from it on, never NaN
    [5, 9, 0, [:flip], 0.0],
  ]
  # Easing.ease computes built-in chains natively; __ease__ is the framework's own.
  [:ease, :__ease__].each do |method|
    cases.each do |start, current, duration, definitions, expected|
      value = Easing.send(method, start, current, duration, *definitions)
      assert.true! easing_close?(value, expected), "#{method}(#{start}, #{current}, #{duration}, #{definitions}) = #{value}"
    end
  end

  { identity: 0.3, flip: 0.7, quad: 0.09, cube: 0.027, quart: 0.0081, quint: 0.00243,
    smooth_start_quad: 0.09, smooth_start_cube: 0.027, smooth_start_quart: 0.0081, smooth_start_quint: 0.00243,
    smooth_stop_quad: 1 - 0.49, smooth_stop_cube: 1 - 0.343, smooth_stop_quart: 1 - 0.2401,
    smooth_stop_quint: 1 - 0.16807 }.each do |name, expected|
    assert.true! easing_close?(Easing.send(name, 0.3), expected), name.to_s
  end
  assert.equal! [Easing.initial_value(:quad, :flip), Easing.final_value(:quad, :flip)], [1, 0]
  assert.equal! [Easing.initial_value, Easing.final_value], [0, 1.0]
  assert.equal! args.easing, Kor::Easing
  assert.equal! Easing, Kor::Easing
end

def test_easing_procs_are_called_and_clamped args, assert
  seen = []
  recorder = ->(x, start_tick, duration) { seen << [x, start_tick, duration]; x * 3 }
  assert.equal! Easing.ease(10, 15, 20, recorder), 0.75
  assert.true! seen.include?([0.25, 10, 20]), "called with x, the start tick and the duration: #{seen}"
  assert.equal! Easing.ease(0, 9, 10, recorder), 1.0, "answers above 1 are clamped"
  assert.equal! Easing.ease(0, 5, 10, ->(x, _s, _d) { x - 2 }), 0.0, "answers below 0 are clamped"
  assert.equal! Easing.ease(0, 5, 10, :quad, ->(x, _s, _d) { x + 0.5 }), 0.75

  error = begin
    Easing.ease(0, 5, 10, "quad")
  rescue => e
    e.message
  end
  assert.equal! error, "* ERROR:\nI don't know how to execute easing function with definition quad.\n\n"
  assert.raises!(RuntimeError) { Easing.ease(0, 5, 10, :no_such_easing) }
  assert.raises!(RuntimeError) { Easing.ease(0, 5, 10, ->(_x, _s, _d) { nil }) }
end

def test_easing_splines args, assert
  spline = [[0, 0.2, 0.4, 1.0], [1.0, 0.5, 0.5, 0.25]]
  # a quarter of the time: the first curve at 0.5
  assert.true! easing_close?(Easing.ease_spline(0, 10, 40, spline), 0.125 * 0 + 0.375 * 0.2 + 0.375 * 0.4 + 0.125)
  # three quarters: the second curve at 0.5
  assert.true! easing_close?(Easing.ease_spline(0, 30, 40, spline), 0.125 + 0.375 * 0.5 + 0.375 * 0.5 + 0.125 * 0.25)
  assert.equal! Easing.ease_spline(0, 40, 40, spline), 0.25, "the end: the last value"
  assert.equal! Easing.ease_spline(0, 99, 40, spline), 0.25
  assert.equal! Easing.ease_spline(10, 0, 40, spline), 0.0, "before the start: the first value"
  assert.equal! Easing.ease_spline_extended(0, 20, 40, [[0, 0, 1, 1]]), 0.5
  assert.raises!(ArgumentError) { Easing.ease_spline(0, 10, 40, [[0, 1]]) }
  assert.raises!(ArgumentError) { Easing.ease_spline(0, 10, 40, []) }
end

# Numeric#ease, Numeric#global_ease and Easing.ease (native for built-in chains)
# against the framework's own Easing.__ease__.
def test_numeric_ease_agrees_with_easing args, assert
  chains = [[], [:identity], [:smooth_stop_quad], [:quad, :flip], [:cube, :flip, :smooth_start_quart],
            [[:quint], :smooth_stop_cube], [->(x, _s, _d) { x * x }], [:quad, ->(x, _s, _d) { 1 - x }]]
  mismatches = []
  [-5, 0, 3, 17, 30, 45].each do |tick|
    with_ticks(tick, tick + 100) do
      chains.each do |chain|
        [30, 0, 7.5].each do |duration|
          expected = Easing.__ease__(3, tick, duration, *chain)
          actual = 3.ease(duration, *chain)
          mismatches << [tick, duration, chain, actual, expected] unless easing_close?(actual, expected)
          module_ease = Easing.ease(3, tick, duration, *chain)
          mismatches << [:module, tick, duration, chain] unless easing_close?(module_ease, expected)
          global = 3.global_ease(duration, *chain)
          expected_global = Easing.__ease__(3, tick + 100, duration, *chain)
          mismatches << [:global, tick, duration, chain] unless easing_close?(global, expected_global)
        end
      end
    end
  end
  assert.equal! mismatches, []
  with_ticks(15) do
    assert.equal! 0.ease(30, :smooth_stop_quad), 0.75
    assert.equal! 10.5.ease(9), 0.5, "a Float start tick"
    assert.equal! 0.ease_extended(20, 40, 0, 1, :quad), 0.25
    assert.equal! 0.ease_spline(60, [[0, 0, 1, 1]]), Easing.ease_spline(0, 15, 60, [[0, 0, 1, 1]])
    assert.equal! 0.ease_spline_extended(30, 60, [[0, 0, 1, 1]]), 0.5
    assert.equal! 5.elapsed_time, 10
    assert.equal! 5.elapsed_time(7), 2
    assert.equal! 10.percentage_of(40), 0.25
  end
  with_ticks(15, 45) { assert.equal! 0.global_ease_spline(60, [[0, 0, 1, 1]]), Easing.ease_spline(0, 45, 60, [[0, 0, 1, 1]]) }
  assert.raises!(RuntimeError) { 0.ease(10, :not_an_easing) }
end
