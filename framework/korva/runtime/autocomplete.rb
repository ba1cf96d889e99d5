# Completion suggestions for editors (the development server's
# /korva/autocomplete/ endpoint): the method names that may follow the
# expression before the cursor, such as "args.state.pl" -> "player". The
# receiver is found without calling anything the game wrote: from a few root
# names through entity members, Hash keys and instance variables, so asking
# for completions never changes the game.
module Kor
  class Runtime
    module Autocomplete
      ROOTS = ["args", "$args", "$kor", "$runtime", "$state", "$outputs", "$inputs", "$grid", "$geometry",
               "$layout", "$audio"]
      IDENTIFIER_START = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_$"
      EXPRESSION_CHARS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$.?!"

      # Suggestions for text with the cursor at index (characters), sorted.
      def suggest_autocompletion(index:, text:)
        text = text.to_s
        index = index.to_i
        index = 0 if index < 0
        index = text.length if index > text.length
        before = text[0, index]
        start = before.length
        start -= 1 while start > 0 && EXPRESSION_CHARS.include?(before[start - 1])
        parts = before[start..-1].to_s.split(".", -1)
        prefix = parts.pop || ""
        names = if parts.empty?
                  ROOTS
                else
                  object = __autocomplete_resolve__(parts)
                  object.nil? ? [] : __autocomplete_names__(object)
                end
        names.map(&:to_s).select do |name|
          name.start_with?(prefix) && !name.start_with?("__") && !name.end_with?("=") &&
            IDENTIFIER_START.include?(name[0].to_s)
        end.uniq.sort
      rescue Exception
        []
      end

      private

      def __autocomplete_root__ name
        case name
        when "args", "$args" then @args
        when "$kor", "$runtime" then self
        when "$state" then @args.state
        when "$outputs" then @args.outputs
        when "$inputs" then @args.inputs
        when "$grid" then @args.grid
        when "$geometry" then Kor.const_defined?(:Geometry) ? Kor::Geometry : nil
        when "$layout" then @args.layout
        when "$audio" then @args.audio
        end
      end

      # nil when a part cannot be followed without calling game code.
      def __autocomplete_resolve__ parts
        object = __autocomplete_root__(parts.first)
        parts[1..-1].each do |part|
          return nil if object.nil?
          object = __autocomplete_member__(object, part)
        end
        object
      end

      def __autocomplete_member__ object, name
        return object[name.to_sym] if object.is_a?(OpenEntity)
        return object[name.to_sym] || object[name] if object.is_a?(Hash)
        return object.args if name == "args" && object.equal?(self)
        ivar = "@#{name}".to_sym
        object.instance_variables.include?(ivar) ? object.instance_variable_get(ivar) : nil
      end

      def __autocomplete_names__ object
        names = object.respond_to?(:autocomplete_methods) ? object.autocomplete_methods : object.public_methods
        names = names.map(&:to_s)
        names += object.as_hash.keys.map(&:to_s) if object.is_a?(OpenEntity)
        names += object.keys.map(&:to_s) if object.is_a?(Hash)
        names
      end
    end

    include Autocomplete
  end
end
