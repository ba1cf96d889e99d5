# The geometry benchmark: native collision searches against the same algorithms
# in plain Ruby (Kor::Geometry::Reference) in this interpreter, and the bunny
# update of bench/bunnymark in attribute syntax (b.x) against key syntax (b[:x]).
# Every figure is a median of interleaved rounds; the ratios compare figures of
# this one run.
#
#   SDL_VIDEODRIVER=offscreen build/korvane bench/geometry [--rounds 7] [--bunnies 20000]

SIZE = 32
GRAVITY = 0.5
MAX_X = 1280.0 - SIZE
MAX_Y = 720.0 - SIZE

def bench_option name, default
  words = $kor.argv.split(" ")
  at = words.index("--#{name}")
  at && words[at + 1] ? words[at + 1].to_i : default
end

def now
  Time.now.to_f
end

def median values
  sorted = values.sort
  sorted[sorted.length / 2]
end

# Seconds per call of each block: rounds interleaved so a busy spell of the
# machine slows every contender alike.
def race rounds, contenders
  times = contenders.map { [] }
  rounds.times do
    contenders.each_with_index do |(repeat, block), i|
      GC.start
      started = now
      repeat.times { block.call }
      times[i] << (now - started) / repeat
    end
  end
  times.map { |t| median(t) }
end

# A deterministic field of rects over the logical screen.
def field count
  Array.new(count) do |i|
    { x: (i * 7919) % 1240, y: (i * 104_729) % 680, w: 8 + i % 33, h: 8 + (i * 3) % 29 }
  end
end

def bench_searches rounds
  probe = { x: 600, y: 330, w: 64, h: 64 }
  rows = []
  [1_000, 10_000].each do |n|
    rects = field(n)
    native, ruby = race(rounds, [
      [n == 1_000 ? 200 : 20, -> { Kor::Geometry.find_all_intersect_rect(probe, rects) }],
      [n == 1_000 ? 10 : 1, -> { Kor::Geometry::Reference.find_all_intersect_rect(probe, rects) }],
    ])
    found = Kor::Geometry.find_all_intersect_rect(probe, rects).length
    same = found == Kor::Geometry::Reference.find_all_intersect_rect(probe, rects).length
    rows << ["find_all_intersect_rect, 1 against #{n}", native, ruby, "#{found} found#{same ? '' : ', RESULTS DIFFER'}"]
  end
  [1_000, 10_000].each do |n|
    rects = field(n)
    native, ruby = race(rounds, [
      [n == 1_000 ? 20 : 2, -> { Kor::Geometry.find_collisions(rects) }],
      [1, -> { Kor::Geometry::Reference.find_collisions(rects) }],
    ])
    found = Kor::Geometry.find_collisions(rects).length
    same = found == Kor::Geometry::Reference.find_collisions(rects).length
    rows << ["find_collisions over #{n}", native, ruby, "#{found} colliding#{same ? '' : ', RESULTS DIFFER'}"]
  end
  puts "geometry bench: native against the same algorithm in Ruby (median of #{rounds} rounds)"
  puts format("  %-40s %12s %12s %9s", "search", "native ms", "Ruby ms", "ratio")
  rows.each do |label, native, ruby, note|
    puts format("  %-40s %12.3f %12.3f %8.1fx  (%s)", label, native * 1000, ruby * 1000, ruby / native, note)
  end
  puts "  target: native at least 20x faster on 10,000"
end

def make_bunnies count
  Array.new(count) do |i|
    { x: ((i * 37) % MAX_X.to_i).to_f, y: ((i * 91) % MAX_Y.to_i).to_f, w: SIZE, h: SIZE, path: "sprites/bunny.png",
      dx: ((i * 13) % 11 - 5) * 0.5 + 0.25, dy: ((i * 7) % 9 - 2).to_f }
  end
end

# The bunny update of bench/bunnymark, in attribute syntax.
def move_bunnies_attributes bunnies, tick
  kick = tick % 7
  # Constants read once per tick: each lookup of a constant walks the class's
  # variable table, and five per bunny cost more than the attribute reads.
  gravity = GRAVITY
  max_x = MAX_X
  max_y = MAX_Y
  bunnies.each do |b|
    x = b.x + b.dx
    y = b.y + b.dy
    dy = b.dy - gravity
    if x > max_x
      b.dx = -b.dx
      x = max_x
    elsif x < 0
      b.dx = -b.dx
      x = 0.0
    end
    if y < 0
      dy = -dy * 0.85 + kick
      y = 0.0
    elsif y > max_y
      dy = 0.0
      y = max_y
    end
    b.x = x
    b.y = y
    b.dy = dy
  end
end

# The same in key syntax.
def move_bunnies_keys bunnies, tick
  kick = tick % 7
  # Constants read once per tick, as above.
  gravity = GRAVITY
  max_x = MAX_X
  max_y = MAX_Y
  bunnies.each do |b|
    x = b[:x] + b[:dx]
    y = b[:y] + b[:dy]
    dy = b[:dy] - gravity
    if x > max_x
      b[:dx] = -b[:dx]
      x = max_x
    elsif x < 0
      b[:dx] = -b[:dx]
      x = 0.0
    end
    if y < 0
      dy = -dy * 0.85 + kick
      y = 0.0
    elsif y > max_y
      dy = 0.0
      y = max_y
    end
    b[:x] = x
    b[:y] = y
    b[:dy] = dy
  end
end

# b.x += b.dx against b[:x] += b[:dx]: the two spellings of one update.
def step_attributes bunnies
  bunnies.each do |b|
    b.x += b.dx
    b.y += b.dy
  end
end

def step_keys bunnies
  bunnies.each do |b|
    b[:x] += b[:dx]
    b[:y] += b[:dy]
  end
end

def bench_syntax rounds, count
  attr_bunnies = make_bunnies(count)
  key_bunnies = make_bunnies(count)
  tick = 0
  times = race(rounds, [
    [5, -> { move_bunnies_attributes attr_bunnies, tick += 1 }],
    [5, -> { move_bunnies_keys key_bunnies, tick += 1 }],
    [5, -> { step_attributes attr_bunnies }],
    [5, -> { step_keys key_bunnies }],
  ])
  per_sprite = times.map { |t| t / count * 1_000_000 }
  puts "attribute syntax against key syntax, #{count} Hashes (median of #{rounds} rounds, us per sprite)"
  puts format("  %-36s %10s %10s %8s", "update", "b.x", "b[:x]", "ratio")
  puts format("  %-36s %10.3f %10.3f %7.2fx", "bunnymark update", per_sprite[0], per_sprite[1], per_sprite[0] / per_sprite[1])
  puts format("  %-36s %10.3f %10.3f %7.2fx", "b.x += b.dx; b.y += b.dy", per_sprite[2], per_sprite[3], per_sprite[2] / per_sprite[3])
  puts "  target: attribute syntax at most 1.1x key syntax"
end

def tick args
  return unless args.state.tick_count == 0
  rounds = bench_option("rounds", 7)
  bench_searches rounds
  bench_syntax rounds, bench_option("bunnies", 20_000)
  $kor.request_quit
end
