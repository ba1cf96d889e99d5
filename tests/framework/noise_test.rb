# Gradient noise: the engine's native Kor::Noise.gradient and the framework's
# Kor::Noise::Reference.gradient against a third implementation written here,
# from the definition, in another shape: every cell corner in one loop, blended
# with products of fade weights instead of nested interpolations.
#
# Tolerance: the three see the same Float coordinates and differ only in the
# rounding of their arithmetic: a few hundred operations per octave on values of
# magnitude 2 or less, each off by at most 2^-50 relative (2^-52 with full
# doubles; 2^-50 while the interpreter drops two mantissa bits of every Float it
# stores). That is under 1e-12 for 16 octaves. A coordinate within rounding of a
# whole number may fall in neighbouring cells in two implementations, but the
# noise is continuous across cells, so their values still agree to rounding.
# 1e-9 holds under either kind of Float with room to spare.
NOISE_TOLERANCE = 1e-9

module NoiseOracle
  SHIFT = 0.5773502691896258
  SCALES = [2.0, Math.sqrt(2.0), 0.9649]
  D = Math.sqrt(0.5)
  GRADIENTS_2D = [[1, 0], [-1, 0], [0, 1], [0, -1], [D, D], [-D, D], [D, -D], [-D, -D]]
  EDGES = [[1, 1, 0], [-1, 1, 0], [1, -1, 0], [-1, -1, 0], [1, 0, 1], [-1, 0, 1], [1, 0, -1], [-1, 0, -1],
           [0, 1, 1], [0, -1, 1], [0, 1, -1], [0, -1, -1]]
  GRADIENTS_3D = EDGES + [[1, 1, 0], [0, -1, 1], [-1, 1, 0], [0, -1, -1]]

  def self.permutation seed
    m = 2**31 - 1
    state = seed % (m - 1) + 1
    p = Array.new(256) { |i| i }
    i = 255
    while i > 0
      state = (state * 48_271) % m
      j = state % (i + 1)
      p[i], p[j] = p[j], p[i]
      i -= 1
    end
    p
  end

  def self.fade t
    ((6.0 * t - 15.0) * t + 10.0) * t * t * t
  end

  def self.gradient_dot h, offset
    case offset.length
    when 1
      magnitude = ((h % 8) + 1) / 8.0
      (h / 8).odd? ? -magnitude * offset[0] : magnitude * offset[0]
    when 2 then GRADIENTS_2D[h % 8].zip(offset).map { |g, d| g * d }.inject(:+)
    else GRADIENTS_3D[h % 16].zip(offset).map { |g, d| g * d }.inject(:+)
    end
  end

  # cells: each axis's cell (any Integer); fractions: the place in it.
  def self.single p, cells, fractions
    dimensions = cells.length
    total = 0.0
    (0...(1 << dimensions)).each do |bits|
      corner = cells.each_with_index.map { |c, axis| c + ((bits >> axis) & 1) }
      offset = fractions.each_with_index.map { |f, axis| f - ((bits >> axis) & 1) }
      weight = fractions.each_with_index.map { |f, axis| (bits >> axis) & 1 == 1 ? fade(f) : 1.0 - fade(f) }
                        .inject(:*)
      h = corner.inject(0) { |acc, c| p[(acc + c) % 256] }
      total += weight * gradient_dot(h, offset)
    end
    [[total * SCALES[dimensions - 1], -1.0].max, 1.0].min
  end

  # Octave k at point * 2^k + k * SHIFT, in whole and fractional parts so that
  # the fractions of far points stay exact.
  def self.gradient point, seed, octaves, persistence
    p = permutation(seed)
    amplitudes = Array.new(octaves) { |k| persistence**k }
    split = point.map { |v| v.divmod(1) }
    sum = 0.0
    octaves.times do |k|
      cells = []
      fractions = []
      split.each do |whole, part|
        cell, fraction = (part * 2**k + k * SHIFT).divmod(1)
        cells << whole.to_i * 2**k + cell.to_i
        fractions << fraction
      end
      sum += amplitudes[k] * single(p, cells, fractions)
    end
    sum / amplitudes.map(&:abs).inject(:+)
  end
end

NOISE_ENGINES = [[:native, Kor::Noise], [:reference, Kor::Noise::Reference]]

def noise_call engine, point, options
  engine.gradient(*point, **options)
end

# Points in every dimension: negative, past the 256-cell period, Integers,
# within rounding of whole numbers, and far out.
NOISE_POINTS = [
  [0.3], [-7.25], [300.1], [5], [2.9999999999999996], [-1e-17], [987654.321],
  [0.3, 0.7], [-12.6, 4.2], [255.5, -255.5], [3, 4.5], [1e-9, -1e-9], [123456.789, -98765.4321],
  [0.1, 0.2, 0.3], [-3.3, 8.8, -0.4], [64.5, 64.5, 64.5], [7, 8, 9.25], [-999.999, 1000.001, 0.5],
]

NOISE_OPTIONS = [
  {},
  { seed: 1 },
  { seed: -42, octaves: 3 },
  { seed: 2**40 + 7, octaves: 6, persistence: 0.65 },
  { seed: 9, octaves: 4, persistence: -0.7 },
  { seed: 3, octaves: 16, persistence: 1.3 },
  { seed: 5, octaves: 2, persistence: 0 },
]

def test_native_and_reference_agree_with_the_definition args, assert
  NOISE_OPTIONS.each do |options|
    NOISE_POINTS.each do |point|
      expected = NoiseOracle.gradient(point.map(&:to_f), options[:seed] || 0, options[:octaves] || 1,
                                      options[:persistence] || 0.5)
      NOISE_ENGINES.each do |name, engine|
        got = noise_call(engine, point, options)
        assert.true! got.is_a?(Float) && (got - expected).abs <= NOISE_TOLERANCE,
                     "#{name} #{point.inspect} #{options.inspect}: #{got.inspect}, the definition #{expected}"
      end
    end
  end
end

# The same seed gives the same world; another seed another one. Values fill
# -1..1 without leaving it, vary smoothly, and are 0 on the lattice of one
# octave.
def test_seeded_bounded_and_coherent args, assert
  [[1], [2], [3]].each do |(dimensions)|
    values = []
    other_seed = []
    worst_step = 0.0
    400.times do |i|
      point = [i * 0.173 - 30.0, i * 0.291 + 7.0, 11.0 - i * 0.057].first(dimensions)
      v = Kor::Noise.gradient(*point, seed: 7)
      assert.equal! Kor::Noise.gradient(*point, seed: 7), v
      near = Kor::Noise.gradient(*point.map { |c| c + 1e-4 }, seed: 7)
      worst_step = [worst_step, (near - v).abs].max
      values << v
      other_seed << Kor::Noise.gradient(*point, seed: 8)
      fractal = Kor::Noise.gradient(*point, seed: 7, octaves: 8, persistence: 0.9)
      assert.true! fractal >= -1.0 && fractal <= 1.0, "#{dimensions}D, 8 octaves, #{point.inspect}: #{fractal}"
    end
    assert.true! values.all? { |v| v >= -1.0 && v <= 1.0 }, "#{dimensions}D within -1..1"
    assert.true! values.max - values.min > 0.8, "#{dimensions}D spans #{values.min}..#{values.max}"
    assert.true! worst_step < 0.01, "#{dimensions}D: a step of 1e-4 moved the value by #{worst_step}"
    assert.true! values.zip(other_seed).count { |a, b| (a - b).abs > 1e-6 } > 300, "#{dimensions}D: seeds differ"
    assert.equal! Kor::Noise.gradient(*[17.0, -3.0, 250.0].first(dimensions), seed: 7), 0.0
  end
end

def test_bad_arguments_raise_in_both args, assert
  [
    ["a String coordinate", TypeError, -> (g) { g.gradient("1.5") }],
    ["nil x", TypeError, -> (g) { g.gradient(nil) }],
    ["NaN", ArgumentError, -> (g) { g.gradient(0.5, Float::NAN) }],
    ["infinite", ArgumentError, -> (g) { g.gradient(Float::INFINITY) }],
    ["beyond 10^12", ArgumentError, -> (g) { g.gradient(0.5, 0.5, -2e12) }],
    ["z without y", ArgumentError, -> (g) { g.gradient(0.5, nil, 0.5) }],
    ["a Float seed", TypeError, -> (g) { g.gradient(0.5, seed: 1.5) }],
    ["0 octaves", ArgumentError, -> (g) { g.gradient(0.5, octaves: 0) }],
    ["17 octaves", ArgumentError, -> (g) { g.gradient(0.5, octaves: 17) }],
    ["fractional octaves", ArgumentError, -> (g) { g.gradient(0.5, octaves: 2.5) }],
    ["NaN persistence", ArgumentError, -> (g) { g.gradient(0.5, persistence: Float::NAN) }],
    ["a Symbol persistence", ArgumentError, -> (g) { g.gradient(0.5, persistence: :half) }],
    ["an unknown keyword", ArgumentError, -> (g) { g.gradient(0.5, sed: 1) }],
  ].each do |label, error, call|
    NOISE_ENGINES.each do |name, engine|
      assert.raises!(error, "#{label} (#{name})") { call.call(engine) }
    end
  end
  assert.equal! Kor::Noise.method(:gradient).source_location, nil, "the engine's is native"
end
