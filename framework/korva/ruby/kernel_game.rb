# The two tick counters of the framework, kept on Kernel so that every object
# (and the game) can read them without a runtime at hand:
# - Kernel.tick_count: the game's tick number. -1 until the game's first tick
#   and after every reset; the game's first tick sees 0.
# - Kernel.global_tick_count: simulation steps since the game was loaded; a
#   game reset leaves it alone.
module Kernel
  @tick_count ||= -1
  @global_tick_count ||= -1

  class << self
    def tick_count
      @tick_count
    end

    def tick_count= value
      @tick_count = value
    end

    def global_tick_count
      @global_tick_count
    end

    def global_tick_count= value
      @global_tick_count = value
    end
  end
end

# The game's puts, print and p. The log is written a batch per tick, after the
# tick; this text joins the same batches (FFI::Misc#write_stdout), so stdout
# shows both in the order they happened. Without a runtime (while the
# framework loads) the text goes straight out.
module Kernel
  def self.__write_stdout__ text
    runtime = $kor
    misc = runtime.respond_to?(:ffi_misc) ? runtime.ffi_misc : nil
    if misc.respond_to?(:write_stdout)
      misc.write_stdout text
    elsif Object.const_defined?(:STDOUT)
      STDOUT.write text
    end
    nil
  end

  # One line per object (arrays give one line per element), each ending in
  # exactly one newline; no objects give an empty line. Index loops rather than
  # each: a game that redefines Array#each still gets its text printed.
  def self.__puts_text__ objects
    return "\n" if objects.empty?
    text = ""
    __puts_elements__ text, objects, 0
    text
  end

  def self.__puts_elements__ text, array, depth
    i = 0
    while i < array.length
      __puts_append__ text, array[i], depth
      i += 1
    end
  end

  def self.__puts_append__ text, object, depth
    if object.is_a?(Array) && depth < 64
      __puts_elements__ text, object, depth + 1
      return
    end
    line = object.nil? ? "" : object.to_s
    text << line
    text << "\n" unless line.end_with?("\n")
  end

  def self.puts *objects
    __write_stdout__ __puts_text__(objects)
  end

  def self.print *objects
    __write_stdout__ objects.map(&:to_s).join
  end

  def self.p *objects
    __write_stdout__ objects.map(&:inspect).join("\n") + "\n" unless objects.empty?
    objects.length <= 1 ? objects.first : objects
  end

  private

  def puts *objects
    Kernel.puts(*objects)
  end

  def print *objects
    Kernel.print(*objects)
  end

  def p *objects
    Kernel.p(*objects)
  end
end
