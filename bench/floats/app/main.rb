# The Float benchmark's game: 10,000 Float updates a tick and nothing drawn, so
# the timings show what the interpreter's Float values cost (arithmetic, the
# stores into an Array and into Hashes, and the garbage collection after).
#
#   korvane bench/floats --frames 600 [--floats 10000]
#
# Half the updates go to a flat Array (particle positions), half to Hashes with
# attribute syntax (b.x reads b[:x] through the engine's native accessors), the
# two ways games keep their numbers.

def bench_words
  $bench_words ||= $kor.argv.split(" ")
end

def bench_option name, default
  at = bench_words.index("--#{name}")
  at && bench_words[at + 1] ? bench_words[at + 1].to_i : default
end

def make_state count
  values = (0...count / 2).map { |i| (i * 0.37) % 100.0 }
  bodies = (0...count / 4).map { |i| { x: (i * 1.3) % 1280.0, y: (i * 0.7) % 720.0 } }
  { values: values, bodies: bodies, frames: bench_option("frames", 600) }
end

# 2 x (count / 4) Array updates and 2 x (count / 4) Hash updates, each a few
# Float operations whose results leave the integer range of nothing.
def update_floats state, tick
  values = state[:values]
  drift = 0.001 * (tick % 60)
  i = 0
  n = values.size
  while i < n
    v = values[i] * 0.999 + drift
    values[i] = v > 100.0 ? v - 100.0 : v
    i += 1
  end
  state[:bodies].each do |b|
    b.x = (b.x + 0.75) % 1280.0
    b.y = b.y * 0.995 + 0.25
  end
end

def tick args
  $floats ||= make_state(bench_option("floats", 10_000))
  update_floats $floats, args.state.tick_count
  if args.state.tick_count == 0
    puts "floats: #{$floats[:values].size + 2 * $floats[:bodies].size} Float updates a tick, #{$floats[:frames]} ticks"
  end
  $kor.request_quit if args.state.tick_count + 1 == $floats[:frames]
end
