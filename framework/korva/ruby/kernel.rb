# Kernel methods that Ruby programmers reach for and the interpreter lacks:
# rand with a Range, catch and throw, exit and abort as quit requests, warn,
# pp, and a few Object helpers. They load before the rest of the framework,
# which may use them.

# Raised by throw when no catch for its tag is running.
class UncaughtThrowError < ArgumentError
  attr_reader :tag, :value

  def initialize tag = nil, value = nil, message = nil
    super(message || "uncaught throw #{tag.inspect}")
    @tag = tag
    @value = value
  end
end

module Kor
  # What throw raises to reach its catch. An Exception, not a StandardError, so
  # a plain rescue between the two does not swallow it.
  class ThrowSignal < Exception
    attr_reader :tag, :value

    def initialize tag, value
      super("throw #{tag.inspect}")
      @tag = tag
      @value = value
    end
  end

  # Random values within a Range, from the given generator's rand (an Integer
  # limit gives 0 ... limit, no argument a Float in 0.0 ... 1.0).
  module RandomRange
    def self.pick range, generator, strict
      first = range.first
      last = range.last
      if first.is_a?(Integer) && last.is_a?(Integer)
        size = last - first + (range.exclude_end? ? 0 : 1)
        return first + generator.call(size) if size > 0
      elsif first.is_a?(Numeric) && last.is_a?(Numeric)
        span = last.to_f - first.to_f
        return first.to_f + generator.call * span if span > 0 || (span == 0 && !range.exclude_end?)
      else
        raise TypeError, "no implicit conversion of #{first.class} into Integer" unless strict == :quiet
      end
      raise ArgumentError, "invalid argument - #{range.inspect}" if strict
      nil
    end
  end
end

# The aliases are taken once: loading this file again must not alias the
# replacements to themselves.
class Random
  alias __number_rand rand unless method_defined?(:__number_rand)

  def rand limit = nil
    return Kor::RandomRange.pick(limit, method(:__number_rand), true) if limit.is_a?(Range)
    limit.nil? ? __number_rand : __number_rand(limit)
  end

  class << self
    alias __number_rand rand unless method_defined?(:__number_rand)

    def rand limit = nil
      return Kor::RandomRange.pick(limit, method(:__number_rand), true) if limit.is_a?(Range)
      limit.nil? ? __number_rand : __number_rand(limit)
    end
  end
end

module Kernel
  alias __number_rand rand unless method_defined?(:__number_rand)

  # rand(1..6) as in Ruby: an empty Range gives nil. The same generator as
  # rand(6), so srand and the runtime's seed keep games reproducible.
  def rand limit = nil
    return Kor::RandomRange.pick(limit, method(:__number_rand), false) if limit.is_a?(Range)
    limit.nil? ? __number_rand : __number_rand(limit)
  end

  def catch tag = Object.new
    tags = ($__kor_catch_tags ||= [])
    tags << tag
    begin
      yield tag
    rescue Kor::ThrowSignal => signal
      raise signal unless signal.tag.equal?(tag)
      signal.value
    ensure
      tags.pop
    end
  end

  def throw tag, value = nil
    tags = $__kor_catch_tags
    raise UncaughtThrowError.new(tag, value) unless tags && tags.any? { |t| t.equal?(tag) }
    raise Kor::ThrowSignal.new(tag, value)
  end

  # exit, exit! and abort ask the engine to quit at the end of this tick (the
  # rest of the tick still runs); the status becomes the process's exit status.
  def exit status = true
    code = status == true ? 0 : status == false ? 1 : status.to_i
    runtime = $kor
    if runtime.respond_to?(:request_quit)
      runtime.exit_status = code if runtime.respond_to?(:exit_status=)
      runtime.request_quit
    end
    nil
  end

  def exit! status = false
    exit status
  end

  def abort message = nil
    warn message if message
    exit 1
  end

  # To the log as a warning (the console shows it), or standard error when
  # there is no runtime.
  def warn *messages, uplevel: nil, category: nil
    return nil if messages.empty?
    text = messages.flatten.map(&:to_s).join("\n")
    runtime = $kor
    if runtime.respond_to?(:log_warn)
      runtime.log_warn text
    else
      $stderr.puts text
    end
    nil
  end

  def pp *objects
    objects.each { |object| p object }
    objects.length <= 1 ? objects.first : objects
  end

  def display port = $stdout
    port.print to_s
    nil
  end

  # Keyword arguments are passed on as keywords. (The interpreter does not
  # enforce private, so there is nothing to refuse.)
  def public_send name, *args, **options, &block
    return __send__(name, *args, &block) if options.empty?
    __send__ name, *args, **options, &block
  end

  def <=> other
    equal?(other) || self == other ? 0 : nil
  end
end

# What the engine raises where the game's code stands when the player quits
# and a tick does not end by itself (as Ctrl+C does in Ruby). An Exception, not
# a StandardError: a plain rescue does not swallow it.
class SignalException < Exception
end

class Interrupt < SignalException
end
