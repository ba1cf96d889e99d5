# What Ruby (CRuby 3.1) has and this engine's interpreter does not, so that a
# game calling it learns why and what to write instead. A missing method now
# raises NoMethodError naming its receiver ("undefined method 'x' for an
# instance of Array"), and the exception report adds a note when Ruby has the
# method. The guide's page "Ruby in games" (docs/ruby.md) shows the same table.
module Kor
  module RubyGaps
    # Class => methods Ruby has that are missing here; Name. marks class methods.
    MISSING = {
      "Kernel" => %w[
        sleep binding at_exit load autoload autoload? __dir__ caller_locations public_method system exec fork spawn
        syscall trap select putc readline readlines set_trace_func trace_var untrace_var test gem respond_to_missing?
      ],
      "Integer" => %w[rationalize],
      "Float" => %w[numerator denominator rationalize],
      "Numeric" => %w[to_c numerator denominator],
      "Array" => %w[deconstruct],
      "Hash" => %w[compare_by_identity compare_by_identity? deconstruct_keys],
      "String" => %w[
        encoding encode encode! unicode_normalize unicode_normalize! unicode_normalized? grapheme_clusters
        each_grapheme_cluster crypt sum undump to_c to_r
      ],
      "Symbol" => %w[encoding Symbol.all_symbols],
      "Enumerable" => %w[chain],
      "NilClass" => %w[to_c to_r rationalize],
      "Random" => %w[Random.new_seed Random.seed Random.urandom],
      "Math" => %w[Math.gamma Math.lgamma],
      "Time" => %w[strftime round floor ceil nsec subsec utc_offset gmt_offset gmtoff isdst to_a to_r tv_sec tv_nsec],
      "Struct" => %w[deconstruct deconstruct_keys filter],
      "Proc" => %w[binding ruby2_keywords],
      "Regexp" => %w[encoding fixed_encoding? ~ Regexp.try_convert],
      "Set" => %w[compare_by_identity compare_by_identity? divide flatten flatten! join reset],
    }

    # What to write instead, where there is something to say.
    HINTS = {
      "sleep" => "A tick must never wait: count ticks instead, for example " \
                 "~args.state.wake_at = Kernel.tick_count + 60~ and compare it in ~tick~.",
      "binding" => "The interpreter has no bindings; pass the values you need explicitly.",
      "at_exit" => "Define ~shutdown args~ in =app/main.rb=: the engine calls it when the game quits.",
      "load" => "Use ~require~ with the file's path inside the game directory.",
      "system" => "Use ~$kor.system(command)~ (prints the output) or ~$kor.exec(command)~ (answers it).",
      "exec" => "Use ~$kor.exec(command)~: it runs the command and answers its output.",
      "spawn" => "Use ~$kor.exec(command)~: it runs the command and answers its output.",
      "fork" => "Games cannot start processes; the engine runs background work in its own threads.",
      "encoding" => "Strings are bytes read as UTF-8; there is no Encoding class. ~valid_encoding?~ and ~scrub~ exist.",
      "encode" => "Strings are bytes read as UTF-8; ~scrub~ replaces invalid bytes.",
      "encode!" => "Strings are bytes read as UTF-8; ~scrub!~ replaces invalid bytes.",
      "strftime" => "Build the text from ~Time#year~, ~month~, ~day~, ~hour~, ~min~ and ~sec~ with ~format~.",
      "respond_to_missing?" => "There is no default to call with ~super~: answer false there instead (a default " \
                               "would slow down every respond_to? that answers false).",
      "compare_by_identity" => "Key the Hash by ~object_id~ instead.",
      "deconstruct" => "The interpreter has no pattern matching (~case/in~).",
      "deconstruct_keys" => "The interpreter has no pattern matching (~case/in~).",
    }

    # "Array#sum" or "Integer.sqrt" when Ruby has the method for this receiver
    # and the interpreter does not, else nil.
    def self.missing_name receiver, name
      name = name.to_s
      if receiver.is_a?(Module)
        receiver_name = receiver.name.to_s
        wanted = "#{receiver_name}.#{name}"
        return wanted if MISSING.fetch(receiver_name, []).include?(wanted)
        return nil
      end
      receiver.class.ancestors.each do |ancestor|
        list = MISSING[ancestor.name.to_s]
        return "#{ancestor.name}##{name}" if list && list.include?(name)
      end
      nil
    end

    def self.describe receiver
      case receiver
      when nil then "nil"
      when true then "true"
      when false then "false"
      when Class then "class #{receiver.name || receiver.inspect}"
      when Module then "module #{receiver.name || receiver.inspect}"
      else
        receiver.equal?(TOPLEVEL) ? "main:Object" : "an instance of #{receiver.class}"
      end
    end

    # The text the exception report appends to a NoMethodError ("" when there
    # is nothing to add).
    def self.note_for exception
      return "" unless exception.is_a?(NoMethodError) && exception.respond_to?(:receiver_known?) &&
                       exception.receiver_known?
      missing = missing_name(exception.receiver, exception.name)
      return "" unless missing
      hint = HINTS[exception.name.to_s] || "The guide's page \"Ruby in games\" (docs/ruby.md) lists what is available."
      "\n** NOTE: ~#{missing}~ is part of Ruby (CRuby 3.1) but not of this engine's interpreter (mruby 3.1).\n#{hint}"
    end
  end
end

Kor::RubyGaps::TOPLEVEL = self

class NameError
  # The object the missing name was looked up on (only for the errors the
  # interpreter's missing-method handling raises).
  def receiver
    raise ArgumentError, "no receiver is available" unless @receiver_known
    @receiver
  end

  def receiver_known?
    !!@receiver_known
  end

  def __receiver__= object
    @receiver = object
    @receiver_known = true
  end
end

class Module
  alias __const_missing_without_receiver const_missing

  # A missing constant's NameError tells where it was looked up (receiver):
  # the class or module, Object for the top level.
  def const_missing name
    __const_missing_without_receiver(name)
  rescue NameError => error
    owner = self
    owner = Object if owner.singleton_class?
    error.__receiver__ = owner unless error.receiver_known?
    raise error
  end
end

module Kernel
  # Every call of a method nobody defines ends here: the error names the
  # receiver, which the interpreter's own message leaves out.
  def method_missing name, *args, &block
    error = NoMethodError.new("undefined method '#{name}' for #{Kor::RubyGaps.describe(self)}", name, args)
    error.__receiver__ = self
    raise error
  end
end
