# The console's input line: the text typed so far with its cursor, editing
# (character- and word-wise), and Tab completion of method names. The console
# feeds it the keys and text of each step and draws it at its bottom edge.
module Kor
  class Console
    class Prompt
      PROMPT = "-> "
      WORD_LIMITER_CHARS = ["`", "~", "!", "@", "#", "$", "%", "^", "&", "*", "-", "=", "+", "(", ")", "[", "]",
                            "{", "}", "|", ";", ":", "'", "\"", ",", ".", "<", ">", "/", "?", "_", " ", "\t",
                            "\n", "\0"]
      CURSOR_COLOR = [187, 21, 6]
      # The characters of a receiver whose methods Tab completes: names,
      # constants, globals and instance variables joined by "." or "::".
      RECEIVER_CHARS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$@:.?!"
      CANDIDATE_COLUMNS = 3

      attr_reader :current_input_str, :cursor_position, :last_autocomplete_prefix, :next_candidate_index,
                  :changed

      def initialize console
        @console = console
        @current_input_str = ""
        @cursor_position = 0
        @last_autocomplete_prefix = nil
        @next_candidate_index = 0
        @autocomplete = nil
        @previous_input = ""
        @changed = false
        @measured_for = nil
        @measured_px = 0
      end

      def current_input_str= text
        @current_input_str = text.to_s.dup
        @cursor_position = @current_input_str.length
        __edited__
      end

      def prompt
        PROMPT
      end

      # --- Editing ---

      def << text
        insert text
      end

      def insert text
        text = text.to_s
        return self if text.empty?
        @current_input_str = @current_input_str[0, @cursor_position] + text +
                             (@current_input_str[@cursor_position..-1] || "")
        @cursor_position += text.length
        __edited__
        self
      end

      def backspace
        return if @cursor_position == 0
        @current_input_str = @current_input_str[0, @cursor_position - 1] +
                             (@current_input_str[@cursor_position..-1] || "")
        @cursor_position -= 1
        __edited__
      end

      def delete
        return if @cursor_position >= @current_input_str.length
        @current_input_str = @current_input_str[0, @cursor_position] +
                             (@current_input_str[@cursor_position + 1..-1] || "")
        __edited__
      end

      def clear
        @current_input_str = ""
        @cursor_position = 0
        __edited__
      end

      def move_cursor_left
        @cursor_position -= 1 if @cursor_position > 0
      end

      def move_cursor_right
        @cursor_position += 1 if @cursor_position < @current_input_str.length
      end

      def move_cursor_home
        @cursor_position = 0
      end

      def move_cursor_end
        @cursor_position = @current_input_str.length
      end

      # To the start of the word before the cursor.
      def move_cursor_left_word
        position = @cursor_position
        position -= 1 while position > 0 && WORD_LIMITER_CHARS.include?(@current_input_str[position - 1])
        position -= 1 while position > 0 && !WORD_LIMITER_CHARS.include?(@current_input_str[position - 1])
        @cursor_position = position
      end

      # To the end of the word after the cursor.
      def move_cursor_right_word
        length = @current_input_str.length
        position = @cursor_position
        position += 1 while position < length && WORD_LIMITER_CHARS.include?(@current_input_str[position])
        position += 1 while position < length && !WORD_LIMITER_CHARS.include?(@current_input_str[position])
        @cursor_position = position
      end

      # Once per step: whether the input changed since the previous step.
      def tick
        @changed = @current_input_str != @previous_input
        @previous_input = @current_input_str
      end

      # --- Tab completion ---

      def autocomplete
        input = @current_input_str[0, @cursor_position]
        rest = @current_input_str[@cursor_position..-1] || ""
        if @autocomplete.nil?
          @autocomplete = __candidates__(input)
          @next_candidate_index = 0
          @last_autocomplete_prefix = @autocomplete[:prefix]
          __print_candidates__ input, @autocomplete[:candidates]
          return
        end
        candidates = @autocomplete[:candidates]
        return if candidates.empty?
        candidate = candidates[@next_candidate_index % candidates.length]
        @next_candidate_index = (@next_candidate_index + 1) % candidates.length
        candidate = "#{candidate.chomp("=")} = " if candidate.end_with?("=") && candidate.length > 1 &&
                                                   !["==", "!=", "<=", ">="].include?(candidate)
        text = @autocomplete[:head] + candidate
        @current_input_str = text + rest
        @cursor_position = text.length
      rescue Exception => e
        @autocomplete = nil
        @console.add_text "* BUG: Tab autocompletion failed. Let us know about this.\n#{e.class}: #{e.message}"
      end

      # --- Drawing ---

      # The measured width of the prompt and the input up to the cursor.
      def cursor_position_px
        text = PROMPT + @current_input_str[0, @cursor_position]
        return @measured_px if @measured_for == text
        @measured_for = text
        @measured_px = @console.font_style.text_width(text)
      end

      def render args, x:, y:, alpha: 255
        style = @console.font_style
        reserved = args.outputs.reserved
        reserved << style.label(x: x, y: y, text: PROMPT + @current_input_str, color: @console.text_color,
                                alpha: alpha)
        cursor_x = x + cursor_position_px
        height = style.letter_size[1]
        r, g, b = CURSOR_COLOR
        [0.5, 1].each do |dx|
          reserved << { x: cursor_x + dx, y: y + 5, x2: cursor_x + dx, y2: y + height + 4, r: r, g: g, b: b,
                        a: alpha, primitive_marker: :line }
        end
      end

      private

      def __edited__
        @autocomplete = nil
        @last_autocomplete_prefix = nil
        @next_candidate_index = 0
      end

      # The receiver is the chain of names before the last "." of the word at
      # the cursor: "a = $kor.arg" completes the methods of $kor starting with
      # "arg". Without a "." the evaluator's own names are the candidates.
      def __candidates__ input
        start = input.length
        start -= 1 while start > 0 && RECEIVER_CHARS.include?(input[start - 1])
        word = input[start..-1] || ""
        dot = word.rindex(".")
        if dot
          receiver_text = word[0, dot]
          prefix = word[dot + 1..-1] || ""
          head = input[0, start] + word[0, dot + 1]
          receiver = __receiver__(receiver_text)
          names = receiver.equal?(NO_RECEIVER) ? [] : __method_names__(receiver)
        else
          prefix = word
          head = input[0, start]
          names = ConsoleEvaluator.autocomplete_methods.map(&:to_s)
        end
        candidates = names.select { |name| name.start_with?(prefix) }.uniq.sort
        { head: head, prefix: prefix, candidates: candidates }
      end

      NO_RECEIVER = Object.new

      def __receiver__ text
        return NO_RECEIVER if text.empty? || text.end_with?(".") || text.end_with?(":")
        ConsoleEvaluator.evaluate_quietly(text)
      rescue NameError, NoMethodError
        NO_RECEIVER
      end

      def __method_names__ object
        names = object.respond_to?(:autocomplete_methods) ? object.autocomplete_methods : object.methods
        names.map(&:to_s).reject { |name| name.start_with?("__") }
      end

      def __print_candidates__ input, candidates
        lines = ["* AUTOCOMPLETE CANDIDATES: #{input}.."]
        if candidates.empty?
          lines << "(no method starts with what was typed)"
        else
          width = candidates.map(&:length).max + 2
          candidates.each_slice(CANDIDATE_COLUMNS) do |row|
            lines << row.map { |name| name + " " * (width - name.length) }.join.rstrip
          end
        end
        @console.add_text lines.join("\n")
      end
    end
  end
end
