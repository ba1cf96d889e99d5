# Easing (Kor::Easing, Easing, args.easing): a value between 0 and 1 from a start
# tick, the current tick and a duration, shaped by a chain of easing functions
# (Symbols naming the functions below, or Procs called with x, the start tick
# and the duration), and cubic Bezier splines over the same time.
#   Easing.ease(start_tick, Kernel.tick_count, 30, :smooth_stop_quad)
#   start_tick.ease(30, :quad, :flip)         (Numeric#ease, numeric.rb)
module Kor
  module Easing
    class << self
      # Chains of the built-in functions are computed natively (bindings),
      # which hand everything else to this one.
      def ease start_tick, current_tick, duration, *definitions
        ease_extended start_tick, current_tick, start_tick + duration, initial_value(*definitions),
                      final_value(*definitions), *definitions
      end

      alias __ease__ ease

      # The two defaults are accepted for callers that pass them; the chain's
      # own values at 0 and 1 are what shows before the start and after the end.
      def ease_extended start_tick, current_tick, end_tick, default_before, default_after, *definitions
        definitions = __definitions__(definitions)
        duration = end_tick - start_tick
        # A zero duration has no fraction: the end has come once the tick has.
        y = if duration == 0
              current_tick >= end_tick ? 1.0 : 0.0
            else
              __clamp__((current_tick - start_tick) / duration.to_f)
            end
        definitions.each { |definition| y = exec_definition(definition, start_tick, duration, y) }
        y
      end

      def ease_spline start_tick, current_tick, duration, spline
        ease_spline_extended start_tick, current_tick, start_tick + duration, spline
      end

      # spline: curves of four control values each, sharing the time equally.
      def ease_spline_extended start_tick, current_tick, end_tick, spline
        if !spline.is_a?(Array) || spline.empty? || !spline.all? { |curve| curve.is_a?(Array) && curve.length == 4 }
          raise ArgumentError, "* ERROR:\nAn easing spline is an Array of curves of four control values each, " \
                               "such as [[0, 0.25, 0.75, 1.0]]; it was #{spline.inspect}.\n\n"
        end
        return spline[-1][-1] if current_tick >= end_tick
        t = (current_tick - start_tick) / (end_tick - start_tick).to_f
        t = 0.0 if t < 0
        n = spline.length
        index = (t * n).to_i
        u = t * n - index
        a, b, c, d = spline[index]
        flipped = 1 - u
        flipped**3 * a + 3 * flipped**2 * u * b + 3 * flipped * u**2 * c + u**3 * d
      end

      def initial_value *definitions
        exec_definition __definitions__(definitions)[-1], nil, nil, 0
      end

      def final_value *definitions
        exec_definition __definitions__(definitions)[-1], nil, nil, 1.0
      end

      def exec_definition definition, start_tick, duration, x
        result = if definition.is_a?(Symbol) && respond_to?(definition)
                   send(definition, x)
                 elsif definition.is_a?(Proc)
                   definition.call(x, start_tick, duration)
                 else
                   raise "* ERROR:\nI don't know how to execute easing function with definition #{definition}.\n\n"
                 end
        unless result.is_a?(Numeric)
          raise "* ERROR:\nThe easing function #{definition} answered #{result.inspect} for #{x}; " \
                "it must answer a number.\n\n"
        end
        __clamp__ result
      end

      # The built-in functions; a game may add its own to Easing.
      def identity(x) x end
      def flip(x) 1 - x end
      def quad(x) x * x end
      def cube(x) x * x * x end
      def quart(x) x * x * x * x end
      def quint(x) x * x * x * x * x end
      def smooth_start_quad(x) quad(x) end
      def smooth_start_cube(x) cube(x) end
      def smooth_start_quart(x) quart(x) end
      def smooth_start_quint(x) quint(x) end
      def smooth_stop_quad(x) flip(quad(flip(x))) end
      def smooth_stop_cube(x) flip(cube(flip(x))) end
      def smooth_stop_quart(x) flip(quart(flip(x))) end
      def smooth_stop_quint(x) flip(quint(flip(x))) end

      private

      def __definitions__ definitions
        definitions = definitions.flatten
        definitions.empty? ? [:identity] : definitions
      end

      def __clamp__ y
        return 0.0 if y < 0
        return 1.0 if y > 1
        y
      end
    end
  end
end

Easing = Kor::Easing
