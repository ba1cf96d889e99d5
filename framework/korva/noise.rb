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
# the amplitudes, so every value lies in -1..1.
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
          total = 0.0
          amplitude = 1.0
          norm = 0.0
          frequency = 1.0
          octaves.times do |k|
            shift = k * OCTAVE_SHIFT
            n = case coordinates.length
                when 1 then __noise1__(p, coordinates[0] * frequency + shift)
                when 2 then __noise2__(p, coordinates[0] * frequency + shift, coordinates[1] * frequency + shift)
                else __noise3__(p, coordinates[0] * frequency + shift, coordinates[1] * frequency + shift,
                                coordinates[2] * frequency + shift)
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

        def __noise1__ p, x
          xf = x.floor
          xi = xf & 255
          fx = x - xf
          n = __lerp__(__grad1__(p[xi], fx), __grad1__(p[(xi + 1) & 255], fx - 1.0), __fade__(fx))
          __clamp_unit__(n * SCALE_1D)
        end

        def __noise2__ p, x, y
          xf = x.floor
          yf = y.floor
          xi = xf & 255
          yi = yf & 255
          fx = x - xf
          fy = y - yf
          a = p[xi]
          b = p[(xi + 1) & 255]
          n00 = __grad2__(p[(a + yi) & 255], fx, fy)
          n10 = __grad2__(p[(b + yi) & 255], fx - 1.0, fy)
          n01 = __grad2__(p[(a + yi + 1) & 255], fx, fy - 1.0)
          n11 = __grad2__(p[(b + yi + 1) & 255], fx - 1.0, fy - 1.0)
          u = __fade__(fx)
          __clamp_unit__(__lerp__(__lerp__(n00, n10, u), __lerp__(n01, n11, u), __fade__(fy)) * SCALE_2D)
        end

        def __noise3__ p, x, y, z
          xf = x.floor
          yf = y.floor
          zf = z.floor
          xi = xf & 255
          yi = yf & 255
          zi = zf & 255
          fx = x - xf
          fy = y - yf
          fz = z - zf
          a = p[xi]
          b = p[(xi + 1) & 255]
          aa = p[(a + yi) & 255]
          ab = p[(a + yi + 1) & 255]
          ba = p[(b + yi) & 255]
          bb = p[(b + yi + 1) & 255]
          u = __fade__(fx)
          v = __fade__(fy)
          n000 = __grad3__(p[(aa + zi) & 255], fx, fy, fz)
          n100 = __grad3__(p[(ba + zi) & 255], fx - 1.0, fy, fz)
          n010 = __grad3__(p[(ab + zi) & 255], fx, fy - 1.0, fz)
          n110 = __grad3__(p[(bb + zi) & 255], fx - 1.0, fy - 1.0, fz)
          n001 = __grad3__(p[(aa + zi + 1) & 255], fx, fy, fz - 1.0)
          n101 = __grad3__(p[(ba + zi + 1) & 255], fx - 1.0, fy, fz - 1.0)
          n011 = __grad3__(p[(ab + zi + 1) & 255], fx, fy - 1.0, fz - 1.0)
          n111 = __grad3__(p[(bb + zi + 1) & 255], fx - 1.0, fy - 1.0, fz - 1.0)
          near = __lerp__(__lerp__(n000, n100, u), __lerp__(n010, n110, u), v)
          far = __lerp__(__lerp__(n001, n101, u), __lerp__(n011, n111, u), v)
          __clamp_unit__(__lerp__(near, far, __fade__(fz)) * SCALE_3D)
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
