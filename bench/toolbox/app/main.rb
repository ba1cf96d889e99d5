# The game maker's toolbox timed inside the engine: native Matrix.mul of two
# Mat4 and Matrix.normalize of a Vec2 against the same functions written in
# plain Ruby (and against a normalize written out by hand for Vec2 only), and
# Numeric#frame_index, Numeric#ease and Easing.ease for 10,000 sprites per tick
# against plain Ruby versions of the same algorithms (for Easing.ease, the
# framework's own Ruby, Easing.__ease__). Prints one line per figure:
#   "RESULT <name> <native> <plain ruby> <unit>"
# and "RESULT <name> <value> 0 <unit>" for figures without a Ruby twin.

KEYS = [:x, :y, :z, :w]

# The native functions' code in plain Ruby: the operands' classes decide the
# operation, components are read by key, results are new objects of the
# vector and matrix classes.
VECTOR_SIZES = { Vec2 => 2, Vec3 => 3, Vec4 => 4 }
MATRIX_SIZES = { Mat2 => 2, Mat3 => 3, Mat4 => 4 }
VECTOR_CLASSES = [nil, nil, Vec2, Vec3, Vec4]

def ruby_vector_size v
  VECTOR_SIZES.each { |klass, n| return n if v.is_a?(klass) }
  nil
end

def ruby_matrix_size m
  MATRIX_SIZES.each { |klass, n| return n if m.is_a?(klass) }
  nil
end

def ruby_mul a, b
  n = ruby_matrix_size(a)
  return nil unless n && ruby_matrix_size(b) == n
  result = a.class.new
  n.times do |i|
    row = VECTOR_CLASSES[n].new
    n.times do |j|
      sum = 0.0
      n.times { |k| sum += a[i][KEYS[k]].to_f * b[k][KEYS[j]].to_f }
      row[KEYS[j]] = sum
    end
    result[i] = row
  end
  result
end

def ruby_normalize v
  n = ruby_vector_size(v)
  return nil unless n
  sum = 0.0
  n.times do |i|
    c = v[KEYS[i]].to_f
    sum += c * c
  end
  length = Math.sqrt(sum)
  result = v.class.new
  n.times { |i| result[KEYS[i]] = v[KEYS[i]].to_f / length }
  result
end

def ruby_normalize! v
  n = ruby_vector_size(v)
  return nil unless n
  sum = 0.0
  n.times do |i|
    c = v[KEYS[i]].to_f
    sum += c * c
  end
  length = Math.sqrt(sum)
  n.times { |i| v[KEYS[i]] = v[KEYS[i]].to_f / length }
  v
end

# The same for one case only, written out by hand: the fastest plain Ruby.
def ruby_vec2_normalize_by_hand v
  x = v[:x]
  y = v[:y]
  length = Math.sqrt(x * x + y * y)
  result = Vec2.new
  result[:x] = x / length
  result[:y] = y / length
  result
end

def ruby_frame_index start_at, count, hold_for, repeat, tick
  elapsed = tick - start_at
  return nil if elapsed < 0
  length = hold_for * count
  if !repeat || elapsed < length
    return nil if elapsed >= length
    return (elapsed / hold_for).to_i % count
  end
  ((elapsed - length) % length / hold_for).to_i
end

def ruby_frame_index_call start_at, opts
  ruby_frame_index start_at, opts[:count], opts[:hold_for] || 1, opts[:repeat], Kernel.tick_count
end

def ruby_smooth_stop_quad x
  f = 1 - x
  1 - f * f
end

def ruby_ease start, duration, *definitions
  y = (Kernel.tick_count - start) / duration.to_f
  y = y < 0 ? 0.0 : (y > 1 ? 1.0 : y)
  definitions.each do |definition|
    y = send("ruby_#{definition}", y)
    y = y < 0 ? 0.0 : (y > 1 ? 1.0 : y)
  end
  y
end

# Best of the rounds, in ms.
def best_ms rounds = 7
  best = nil
  rounds.times do
    t = Time.now
    yield
    elapsed = (Time.now - t) * 1000.0
    best = elapsed if best.nil? || elapsed < best
  end
  best
end

def result name, native, ruby, unit
  puts format("RESULT %s %.4f %.4f %s", name, native, ruby, unit)
end

# µs per call of the block's body, the empty loop's own cost taken out.
def us_per_call n, loop_ms
  (best_ms { n.times { yield } } - loop_ms) * 1000 / n
end

def bench_matrices
  a = mat4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)
  b = mat4(0.5, 1, 0, 2, 1, 0.5, 2, 0, 0, 2, 0.5, 1, 2, 0, 1, 0.5)
  v = vec2(3, 4)
  unless ruby_mul(a, b) == Matrix.mul(a, b) && ruby_normalize(v)[:x].round(5) == Matrix.normalize(v)[:x].round(5)
    puts "MISMATCH native and plain Ruby differ"
  end
  n = 20_000
  loop_ms = best_ms { n.times { } }
  result "mat4_mul", us_per_call(n, loop_ms) { Matrix.mul(a, b) }, us_per_call(n, loop_ms) { ruby_mul(a, b) },
         "us/call"
  n = 200_000
  loop_ms = best_ms { n.times { } }
  result "loop_alone", loop_ms * 1000 / n, 0, "us/iteration"
  result "vec2_normalize", us_per_call(n, loop_ms) { Matrix.normalize(v) },
         us_per_call(n, loop_ms) { ruby_normalize(v) }, "us/call"
  w = vec2(3, 4)
  result "vec2_normalize_in_place", us_per_call(n, loop_ms) { Matrix.normalize!(w) },
         us_per_call(n, loop_ms) { ruby_normalize!(w) }, "us/call"
  result "vec2_normalize_by_hand", us_per_call(n, loop_ms) { Matrix.normalize(v) },
         us_per_call(n, loop_ms) { ruby_vec2_normalize_by_hand(v) }, "us/call"
  result "hash_literal_xy", us_per_call(n, loop_ms) { { x: 1, y: 2 } }, 0, "us/call"
end

def bench_animation sprites
  Kernel.tick_count = 100
  loop_only = best_ms { sprites.each { |s| s[:frame] = s[:start] } }
  result "sprite_loop_alone", loop_only, 0, "ms/tick"
  native = best_ms { sprites.each { |s| s[:frame] = s[:start].frame_index(count: 4, hold_for: 8, repeat: true) } }
  ruby = best_ms { sprites.each { |s| s[:frame] = ruby_frame_index_call(s[:start], count: 4, hold_for: 8, repeat: true) } }
  result "frame_index_10k", native, ruby, "ms/tick"
  native = best_ms { sprites.each { |s| s[:frame] = s[:start].frame_index(4, 8, true) } }
  ruby = best_ms { sprites.each { |s| s[:frame] = ruby_frame_index(s[:start], 4, 8, true, Kernel.tick_count) } }
  result "frame_index_positional_10k", native, ruby, "ms/tick"
  native = best_ms { sprites.each { |s| s[:a] = s[:start].ease(30, :smooth_stop_quad) } }
  ruby = best_ms { sprites.each { |s| s[:a] = ruby_ease(s[:start], 30, :smooth_stop_quad) } }
  result "ease_10k", native, ruby, "ms/tick"
  native = best_ms { sprites.each { |s| s[:a] = Easing.ease(s[:start], 100, 30, :smooth_stop_quad) } }
  ruby = best_ms { sprites.each { |s| s[:a] = Easing.__ease__(s[:start], 100, 30, :smooth_stop_quad) } }
  result "easing_module_ease_10k", native, ruby, "ms/tick"
end

# Each part on a tick of its own, after the runtime's collection at the start
# of the tick: the sprites are long-lived state, as in a game.
def tick args
  case args.state.tick_count
  when 1
    args.state.sprites = Array.new(10_000) { |i| { start: i % 60, frame: 0, a: 0.0 } }
  when 2
    bench_matrices
  when 3
    bench_animation args.state.sprites
    puts "RESULT done 0 0 -"
    $kor.request_quit
  end
end
