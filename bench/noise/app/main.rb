# The noise benchmark: Kor::Noise.gradient (native) against the same function in
# plain Ruby (Kor::Noise::Reference) in this interpreter, over a 64 x 64 grid of
# tiles as a game samples a map, in one, two and three dimensions and with
# octaves. Every figure is a median of interleaved rounds; the ratios compare
# figures of this one run.
#
#   SDL_VIDEODRIVER=offscreen build/korvane bench/noise [--rounds 7]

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

# Seconds per call of each block, rounds interleaved so a busy spell of the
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

SIDE = 64

# The grid as a game walks it: one call per tile, the tile's position scaled.
def sample engine, dimensions, options
  sum = 0.0
  y = 0
  while y < SIDE
    x = 0
    while x < SIDE
      sum += case dimensions
             when 1 then engine.gradient(x * 0.05 + y * 3.1, **options)
             when 2 then engine.gradient(x * 0.05, y * 0.05, **options)
             else engine.gradient(x * 0.05, y * 0.05, 0.37, **options)
             end
      x += 1
    end
    y += 1
  end
  sum
end

def tick args
  return unless args.state.tick_count == 0
  rounds = bench_option("rounds", 7)
  cases = [
    ["2D, 1 octave", 2, { seed: 7 }],
    ["2D, 4 octaves", 2, { seed: 7, octaves: 4 }],
    ["1D, 1 octave", 1, { seed: 7 }],
    ["3D, 1 octave", 3, { seed: 7 }],
    ["3D, 4 octaves", 3, { seed: 7, octaves: 4 }],
  ]
  tiles = SIDE * SIDE
  puts "noise bench: #{tiles} calls per grid, native against plain Ruby (median of #{rounds} rounds)"
  puts format("  %-16s %12s %12s %9s", "noise", "native us", "Ruby us", "ratio")
  cases.each do |label, dimensions, options|
    native, ruby = race(rounds, [
      [10, -> { sample Kor::Noise, dimensions, options }],
      [1, -> { sample Kor::Noise::Reference, dimensions, options }],
    ])
    same = (sample(Kor::Noise, dimensions, options) - sample(Kor::Noise::Reference, dimensions, options)).abs < 1e-6
    puts format("  %-16s %12.3f %12.3f %8.1fx%s", label, native / tiles * 1e6, ruby / tiles * 1e6, ruby / native,
                same ? "" : "  RESULTS DIFFER")
  end
  puts "  target: 2D native at least 20x faster"
  $kor.request_quit
end
