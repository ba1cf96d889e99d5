# Coherent noise for game worlds: Kor::Noise.gradient (native, defined by the
# engine) and Kor::Noise::Reference.gradient, the same function in plain Ruby.
# Both give the same values (within 1e-9: they differ only in the rounding of
# Float arithmetic), so the native one can be checked against this one.
#
# Gradient noise: a lattice of whole-number points, each given a gradient by a
# permutation of 0..255 that the seed shuffles; a point's value blends the
# gradients' slopes at the corners of its cell with the quintic fade. Octaves add
# the noise again at twice the frequency and `persistence` times the amplitude,
# each shifted so the lattices do not line up; the sum is divided by the sum of
# the amplitudes, so every value lies in -1..1. Written step for step as the
# engine's bindings/ffi_noise.cpp.
module Kor
  module Noise
    module Reference
      COORDINATE_LIMIT = 1e12
      OCTAVES_LIMIT = 16
      OCTAVE_SHIFT = 0.5773502691896258
      SCALE_1D = 2.0
      SCALE_2D = 1.4142135623730951
      SCALE_3D = 0.9649
      DIAGONAL = 0.7071067811865476
      GRADIENTS_2D = [[1.0, 0.0], [-1.0, 0.0], [0.0, 1.0], [0.0, -1.0], [DIAGONAL, DIAGONAL],
                      [-DIAGONAL, DIAGONAL], [DIAGONAL, -DIAGONAL], [-DIAGONAL, -DIAGONAL]].freeze
      GRADIENTS_3D = [[1, 1, 0], [-1, 1, 0], [1, -1, 0], [-1, -1, 0], [1, 0, 1], [-1, 0, 1], [1, 0, -1],
                      [-1, 0, -1], [0, 1, 1], [0, -1, 1], [0, 1, -1], [0, -1, -1], [1, 1, 0], [0, -1, 1],
                      [-1, 1, 0], [0, -1, -1]].freeze
      MODULUS = 2_147_483_647

      @tables = {}

      class << self
        # Noise at x (one dimension), (x, y) or (x, y, z), in -1..1.
        def gradient x, y = nil, z = nil, seed: 0, octaves: 1, persistence: 0.5
          coordinates = [__coordinate__(x, "x")]
          coordinates << __coordinate__(y, "y") unless y.nil?
          unless z.nil?
            raise ArgumentError, "* ERROR: ~Kor::Noise.gradient~ was given z without y." if y.nil?
            coordinates << __coordinate__(z, "z")
          end
          unless seed.is_a?(Integer)
            raise TypeError, "* ERROR: ~Kor::Noise.gradient~: ~seed:~ must be an Integer; it was #{seed.class}."
          end
          unless octaves.is_a?(Integer) && octaves >= 1 && octaves <= OCTAVES_LIMIT
            raise ArgumentError, "* ERROR: ~Kor::Noise.gradient~: ~octaves:~ must be an Integer from 1 to " \
                                 "#{OCTAVES_LIMIT}; it was #{octaves.inspect}."
          end
          unless persistence.is_a?(Numeric) && persistence.to_f.finite?
            raise ArgumentError, "* ERROR: ~Kor::Noise.gradient~: ~persistence:~ must be a finite number; " \
                                 "it was #{persistence.inspect}."
          end
          p = __table__(seed)
          # Octave k samples the point c * 2^k + k * OCTAVE_SHIFT, taken apart
          # into whole and fractional parts first, so that far from the origin
          # the fraction keeps its precision.
          wholes = coordinates.map { |c| c.floor }
          parts = coordinates.each_with_index.map { |c, axis| c - wholes[axis] }
          total = 0.0
          amplitude = 1.0
          norm = 0.0
          frequency = 1.0
          octaves.times do |k|
            shift = k * OCTAVE_SHIFT
            indices = []
            fractions = []
            parts.each_with_index do |part, axis|
              f = part * frequency + shift
              cell = f.floor
              indices << ((wholes[axis] * (1 << k) + cell) & 255)
              fractions << f - cell
            end
            n = case coordinates.length
                when 1 then __noise1__(p, indices, fractions)
                when 2 then __noise2__(p, indices, fractions)
                else __noise3__(p, indices, fractions)
                end
            total += amplitude * n
            norm += amplitude.abs
            amplitude *= persistence
            frequency *= 2.0
          end
          total / norm
        end

        # The seed's shuffle of 0..255: Fisher-Yates driven by x * 48271 mod
        # (2^31 - 1). The last few seeds' tables are kept.
        def __table__ seed
          found = @tables[seed]
          return found if found
          @tables.clear if @tables.length >= 8
          state = seed % (MODULUS - 1) + 1
          p = (0..255).to_a
          255.downto(1) do |i|
            state = state * 48_271 % MODULUS
            j = state % (i + 1)
            p[i], p[j] = p[j], p[i]
          end
          @tables[seed] = p
        end

        def __fade__ t
          t * t * t * (t * (t * 6.0 - 15.0) + 10.0)
        end

        def __lerp__ a, b, t
          a + t * (b - a)
        end

        def __clamp_unit__ v
          v < -1.0 ? -1.0 : (v > 1.0 ? 1.0 : v)
        end

        def __grad1__ h, dx
          g = ((h & 7) + 1) / 8.0
          (h & 8) != 0 ? -g * dx : g * dx
        end

        def __grad2__ h, dx, dy
          g = GRADIENTS_2D[h & 7]
          g[0] * dx + g[1] * dy
        end

        def __grad3__ h, dx, dy, dz
          g = GRADIENTS_3D[h & 15]
          g[0] * dx + g[1] * dy + g[2] * dz
        end

        # One octave at a point given, on each axis, by its cell's index in the
        # permutation (0..255) and its place in the cell (0 to 1).
        def __noise1__ p, xi, fx
          x = fx[0]
          n = __lerp__(__grad1__(p[xi[0]], x), __grad1__(p[(xi[0] + 1) & 255], x - 1.0), __fade__(x))
          __clamp_unit__(n * SCALE_1D)
        end

        def __noise2__ p, xi, fx
          x = fx[0]
          y = fx[1]
          a = p[xi[0]]
          b = p[(xi[0] + 1) & 255]
          yi = xi[1]
          n00 = __grad2__(p[(a + yi) & 255], x, y)
          n10 = __grad2__(p[(b + yi) & 255], x - 1.0, y)
          n01 = __grad2__(p[(a + yi + 1) & 255], x, y - 1.0)
          n11 = __grad2__(p[(b + yi + 1) & 255], x - 1.0, y - 1.0)
          u = __fade__(x)
          __clamp_unit__(__lerp__(__lerp__(n00, n10, u), __lerp__(n01, n11, u), __fade__(y)) * SCALE_2D)
        end

        def __noise3__ p, xi, fx
          x = fx[0]
          y = fx[1]
          z = fx[2]
          a = p[xi[0]]
          b = p[(xi[0] + 1) & 255]
          yi = xi[1]
          zi = xi[2]
          aa = p[(a + yi) & 255]
          ab = p[(a + yi + 1) & 255]
          ba = p[(b + yi) & 255]
          bb = p[(b + yi + 1) & 255]
          u = __fade__(x)
          v = __fade__(y)
          n000 = __grad3__(p[(aa + zi) & 255], x, y, z)
          n100 = __grad3__(p[(ba + zi) & 255], x - 1.0, y, z)
          n010 = __grad3__(p[(ab + zi) & 255], x, y - 1.0, z)
          n110 = __grad3__(p[(bb + zi) & 255], x - 1.0, y - 1.0, z)
          n001 = __grad3__(p[(aa + zi + 1) & 255], x, y, z - 1.0)
          n101 = __grad3__(p[(ba + zi + 1) & 255], x - 1.0, y, z - 1.0)
          n011 = __grad3__(p[(ab + zi + 1) & 255], x, y - 1.0, z - 1.0)
          n111 = __grad3__(p[(bb + zi + 1) & 255], x - 1.0, y - 1.0, z - 1.0)
          near = __lerp__(__lerp__(n000, n100, u), __lerp__(n010, n110, u), v)
          far = __lerp__(__lerp__(n001, n101, u), __lerp__(n011, n111, u), v)
          __clamp_unit__(__lerp__(near, far, __fade__(z)) * SCALE_3D)
        end

        def __coordinate__ value, name
          unless value.is_a?(Integer) || value.is_a?(Float)
            raise TypeError, "* ERROR: ~Kor::Noise.gradient~ takes numbers as coordinates; #{name} was " \
                             "#{value.class}."
          end
          unless value.abs <= COORDINATE_LIMIT
            raise ArgumentError, "* ERROR: ~Kor::Noise.gradient~ takes finite coordinates within +-10^12; " \
                                 "#{name} was #{value}."
          end
          value.to_f
        end
      end
    end
  end
end
