# The developer console ($console, $kor.console): an overlay that slides down
# over the game on a toggle key. It lists the log (the engine's entries, what
# the game prints, the results of console commands), evaluates Ruby commands
# inside the running game with their locals kept, keeps a command history
# across runs, completes method names with Tab, shows toasts and a small menu.
# It draws only into args.outputs.reserved, above everything the game draws,
# and while it is visible the game sees no keys.
module Kor
  class Console
    class Color
      attr_reader :r, :g, :b, :a

      def initialize r, g = nil, b = nil, a = 255
        r, g, b, a = r if r.is_a?(Array)
        @r = r
        @g = g
        @b = b
        @a = a || 255
      end

      def mult_alpha factor
        Color.new(@r, @g, @b, (@a * factor).to_i)
      end

      def to_h
        { r: @r, g: @g, b: @b, a: @a }
      end

      def to_a
        [@r, @g, @b, @a]
      end
    end

    class FontStyle
      attr_reader :font, :size_enum, :line_height

      def initialize font:, size_enum:, line_height:
        @font = font
        @size_enum = size_enum
        @line_height = line_height
        @letter_size = nil
      end

      # Width and height of "W", measured once.
      def letter_size
        @letter_size ||= begin
          w, h = measure("W", @size_enum)
          [w > 0 ? w : 10, h > 0 ? h : 22]
        end
      end

      def line_height_px
        letter_size[1] * @line_height
      end

      def line_height_px_for size_enum
        (measure("W", size_enum)[1].nonzero? || letter_size[1]) * @line_height
      end

      def text_width text
        measure(text, @size_enum)[0]
      end

      def measure text, size_enum
        misc = $kor.respond_to?(:ffi_misc) ? $kor.ffi_misc : nil
        return [0, 0] unless misc && misc.respond_to?(:calcstringbox)
        box = misc.calcstringbox(text.to_s, size_enum, @font)
        [box[0].to_f, box[1].to_f]
      rescue Exception
        [0, 0]
      end

      # A label hash in this style; y is the bottom of the text.
      def label x:, y:, text:, color:, alignment_enum: 0, alpha: nil
        { x: x, y: y, text: text, font: @font, size_enum: @size_enum, alignment_enum: alignment_enum,
          vertical_alignment_enum: 0, r: color.r, g: color.g, b: color.b, a: alpha || color.a,
          primitive_marker: :label }
      end
    end

    MAX_LOG_LINES = 1000
    MAX_HISTORY = 1000
    # Longer commands are evaluated but not kept in the history file.
    MAX_HISTORY_COMMAND_LENGTH = 4096
    HISTORY_FILE = "logs/console_history.txt"
    TOGGLE_KEYS = [:backtick, :tilde, :superscript_two, :section_sign, :ordinal_indicator, :circumflex]
    QUIT_COMMANDS = ["quit", ":wq", ":q!", ":q", ":wqa"]
    PUBLISH_PREFIXES = ["./korvane-publish", ".\\korvane-publish", "korvane-publish"]
    SCANCODE_NAMES = { w_scancode: 26, a_scancode: 4, s_scancode: 22, d_scancode: 7 }
    FATAL = "* FATAL: The Kor::Console console threw an unhandled exception and has been reset. You should " \
            "report this exception (along with reproduction steps) to Korvane."
    HINT = "Press CTRL+g or ESCAPE to clear the prompt."
    # Presses and texts kept between two steps (a paste of a long text is one).
    MAX_TYPED = 1000
    ERROR_WORDS = ["exception:", "error:", "undefined method", "failed", "syntax error"]

    attr_reader :font_style, :menu, :prompt, :log, :archived_log, :command_history, :shown_at, :toggled_at,
                :show_reason, :toast_ids, :toasted_at, :toast_duration, :last_log_lines, :last_log_lines_count,
                :last_command, :last_command_errored, :command_set_at, :background_color, :text_color,
                :header_color, :header_2_color, :header_3_color, :code_color, :comment_color, :spam_color,
                :debug_color, :warn_color, :error_color, :unfiltered_color, :nonhistory_input,
                :add_primitive_queue, :clear_logs_request_queue
    attr_accessor :max_log_lines, :max_history, :log_offset, :command_history_index, :logo, :history_fname,
                  :animation_duration

    def initialize runtime = nil
      @runtime = runtime
      @font_style = FontStyle.new(font: "font.ttf", size_enum: -2, line_height: 1.1)
      @menu = Menu.new(self)
      @prompt = Prompt.new(self)
      @disabled = false
      @visible = false
      @log = ["Console ready."]
      @archived_log = []
      @max_log_lines = MAX_LOG_LINES
      @log_offset = 0
      @max_history = MAX_HISTORY
      @command_history = []
      @command_history_index = -1
      @nonhistory_input = ""
      @logo = "console-logo.png"
      @history_fname = HISTORY_FILE
      @animation_duration = 60
      @shown_at = -1
      @toggled_at = nil
      @show_reason = nil
      @toast_ids = []
      @toasted_at = nil
      @toast_duration = 0
      @last_log_lines = nil
      @last_log_lines_count = 1
      @add_primitive_queue = []
      @clear_logs_request_queue = []
      @scroll_inertia = 0
      @swallowed_key_ups = {}
      @typed = []
      @swallowed_scancode_ups = {}
      @step_scancodes = {}
      @background_color = Color.new(0, 0, 0, 255)
      @text_color = Color.new(255, 255, 255)
      @header_color = Color.new(94, 170, 248)
      @header_2_color = Color.new(216, 95, 135)
      @header_3_color = Color.new(214, 134, 214)
      @code_color = Color.new(210, 168, 255)
      @comment_color = Color.new(0, 200, 100)
      @spam_color = Color.new(160, 160, 160)
      @debug_color = Color.new(0, 255, 0)
      @warn_color = Color.new(255, 255, 0)
      @error_color = Color.new(255, 80, 80)
      @unfiltered_color = Color.new(0, 255, 255)
      @hint_color = Color.new(80, 80, 80)
      @level_colors = { 0 => @spam_color, 1 => @debug_color, 3 => @warn_color, 4 => @error_color,
                        5 => @unfiltered_color }
      load_history
    end

    def inspect
      "#<Kor::Console visible=#{@visible} log=#{@log.length} history=#{@command_history.length}>"
    end

    alias to_s inspect

    def console_toggle_keys
      TOGGLE_KEYS
    end

    # --- State ---

    def visible?
      @visible
    end

    def hidden?
      !@visible
    end

    alias ready? visible?

    # Disabled here, or by the game ($kor.disable_console).
    def disabled?
      return true if @disabled
      runtime = $kor
      runtime.respond_to?(:console_disabled?) && runtime.console_disabled? ? true : false
    end

    def disable
      hide if @visible
      @visible = false
      @disabled = true
    end

    def enable
      @disabled = false
    end

    def show reason = nil
      @shown_at = __global_tick__
      @show_reason = reason
      toggle unless @visible
      nil
    end

    alias open show

    def hide
      return nil unless @visible
      toggle
      @archived_log.concat @log
      @archived_log.shift(@archived_log.length - @max_log_lines) if @archived_log.length > @max_log_lines
      @log = []
      @log_offset = 0
      @last_log_lines = nil
      @last_log_lines_count = 1
      @show_reason = nil
      __clear_toast__
      recording = $recording
      recording.console_closed if recording.respond_to?(:console_closed)
      nil
    end

    alias close hide

    def toggle
      @cursor_was_hidden = !__cursor_shown__ unless @visible
      @visible = !@visible
      @toggled_at = __global_tick__
      # The game's cursor comes back as it was once the console is gone.
      __set_cursor__ @visible if @cursor_was_hidden
      nil
    end

    # Slide progress 0..1, eased in over the animation duration after
    # showing and out after hiding.
    def slide_progress
      return 0.0 if @toggled_at.nil?
      t = (__global_tick__ - @toggled_at).to_f / @animation_duration
      t = 0.0 if t < 0
      t = 1.0 if t > 1
      rest = (1.0 - t) ** 5
      @visible ? 1.0 - rest : rest
    end

    # --- The log ---

    def add_text obj, loglevel = -1
      return add_primitive(obj) if obj.is_a?(Hash) && obj[:w] && obj[:h] && obj[:path]
      level = loglevel.to_i
      level = -1 if level < -1
      level = 5 if level > 5
      text = obj.to_s
      level = 2 if level == -1 && text.start_with?("!c!")
      marker = level == -1 ? "" : "!c!#{level}"
      lines = []
      __tail__(text).split("\n").each do |line|
        line = line.chomp("\r")
        wrapped = Console.wrap_line(line, console_text_width)
        wrapped.each { |part| lines << (marker.empty? ? part : marker + part) }
      end
      lines = lines.last(@max_log_lines) if lines.length > @max_log_lines
      if !lines.empty? && lines == @last_log_lines && @log.length >= lines.length
        @last_log_lines_count += 1
        counted = "#{lines[-1]} (#{@last_log_lines_count})"
        @log.slice!(@log.length - lines.length, lines.length)
        @log.concat lines[0..-2]
        @log << counted
      else
        @log.concat lines
        @log.shift(@log.length - @max_log_lines) if @log.length > @max_log_lines
        @last_log_lines = lines
        @last_log_lines_count = 1
      end
      nil
    end

    # Lines of text, each at most width characters, broken at spaces when
    # a line has one.
    def self.wrap_line line, width
      return [line] if line.length <= width || width <= 0
      lines = []
      rest = line
      while rest.length > width
        cut = rest.rindex(" ", width)
        cut = width if cut.nil? || cut == 0
        lines << rest[0, cut]
        rest = rest[cut..-1]
        rest = rest[1..-1] if rest.start_with?(" ")
      end
      lines << rest
      lines
    end

    def self.wrap_words text, width
      lines = []
      current = ""
      text.split(" ").each do |word|
        if current.empty?
          current = word
        elsif current.length + 1 + word.length <= width
          current = "#{current} #{word}"
        else
          lines << current
          current = word
        end
      end
      lines << current unless current.empty?
      lines
    end

    def add_primitive obj, global_at: nil
      @add_primitive_queue << [global_at || __global_tick__, obj]
      nil
    end

    def clear
      @log = []
      @archived_log = []
      @log_offset = 0
      @last_log_lines = nil
      @last_log_lines_count = 1
      @prompt.clear
      :console_silent_eval
    end

    def clear_logs global_at: nil
      @clear_logs_request_queue << (global_at || __global_tick__)
      nil
    end

    # --- Scrolling ---

    def lines_on_one_page
      height = __logical_height__ - 4
      (height / @font_style.line_height_px).to_i
    end

    def scroll_up_full
      __scroll_by__ lines_on_one_page
    end

    def scroll_up_half
      __scroll_by__ lines_on_one_page / 2
    end

    def scroll_down_full
      __scroll_by__(-lines_on_one_page)
    end

    def scroll_down_half
      __scroll_by__(-(lines_on_one_page / 2))
    end

    def scroll_to_bottom
      @log_offset = 0
    end

    # The wrap width of log lines in characters.
    def console_text_width
      @console_text_width ||= begin
        width = ((__logical_width__ - 20) / @font_style.letter_size[0]).to_i
        width > 10 ? width : 10
      end
    end

    # --- Commands ---

    def set_command command, show_reason = nil
      set_command_extended command: command, show_reason: show_reason
    end

    def set_command_silent command, show_reason = nil
      set_command_extended command: command, show_reason: show_reason, silent: true
    end

    def set_command_with_history command, histories, show_reason = nil
      set_command_extended command: command, histories: histories, show_reason: show_reason
    end

    def set_command_extended opts
      opts = { command: "puts 'Hello World'", histories: [], show_reason: nil, force: false }.merge(opts)
      command = opts[:command].to_s
      (opts[:histories] || []).each { |entry| __remember_command__ entry.to_s }
      __remember_command__ command if @command_history.first != command
      if opts[:force] || @command_set_at != __global_tick__
        @prompt.current_input_str = command
      end
      @command_set_at = __global_tick__
      @command_history_index = -1
      @nonhistory_input = ""
      save_history
      show opts[:show_reason] unless opts[:silent]
      nil
    end

    # The command an exception offers on the prompt ($kor.reset seed: N, or
    # the documentation to read). It belongs to the paused game: once the
    # game runs again it goes, unless it was edited, so that what is typed
    # next is not appended to it.
    def set_exception_command command
      set_command_silent command
      @exception_command = @prompt.current_input_str == command ? command : nil
      nil
    end

    def set_system_command command
      runtime = $kor
      verb = runtime.respond_to?(:platform?) && runtime.platform?("Mac OS X") ? "open" : "start"
      set_command_silent "$kor.system #{"#{verb} #{command}".inspect}"
    end

    # Evaluates what the prompt holds.
    def eval_the_set_command
      cmd = @prompt.current_input_str.strip
      return nil if cmd.empty?
      scroll_to_bottom
      @prompt.clear
      __remember_command__ cmd
      @command_history_index = -1
      @nonhistory_input = ""
      save_history
      if QUIT_COMMANDS.include?(cmd)
        $kor.request_quit
      elsif PUBLISH_PREFIXES.any? { |prefix| cmd.start_with?(prefix) }
        add_text "-> #{cmd}"
        add_text "* INFO:\nIt looks like you are trying to publish your game. The korvane-publish\n" \
                 "command must be run from your terminal (not the Korvane Console).\n"
      elsif cmd.start_with?(":")
        __console_command__ cmd
      else
        __evaluate__ cmd
      end
      nil
    end

    # --- Toasts ---

    def toast id, *messages
      toast_extended id, nil, *messages
    end

    def perma_toast id, messages
      toast_extended id, 600, *messages
    end

    def toast_extended id = nil, duration = nil, *messages
      unless id.is_a?(Symbol)
        raise "* ERROR:\nargs.kor.console.toast has the following signature:\n\n" \
              "  def toast id, *messages\n  end\n\nThe id property uniquely defines the message and must be " \
              "a symbol.\n\nAfter that, you can provide all the objects you want to look at.\n\nExample:\n\n" \
              "  args.kor.console.toast :say_hello,\n                          \"Hello world.\",\n" \
              "                          args.state.tick_count\n\n" \
              "Toast messages autohide after 5 seconds. Use console.perma_toast to show the toast for longer.\n"
      end
      global = __global_tick__
      return nil if @toasted_at && @show_reason == :toast && global - @toasted_at < 300
      return nil if @toast_ids.include?(id)
      @toasted_at = global
      unless @toast_tip_shown
        @toast_tip_shown = true
        add_text "* TIP: Use console.perma_toast to show the toast for longer."
      end
      add_text "* TOAST: :#{id}"
      lines = 0
      messages.each do |message|
        text = "** #{message}"
        add_text text
        lines += text.split("\n").map { |line| Console.wrap_line(line, console_text_width).length }.inject(0, :+)
      end
      show :toast
      @toast_duration += duration ? duration * 60 : (5 + lines) * 60
      @toast_ids << id
      set_command_silent "$kor.console.hide"
      nil
    end

    # --- History ---

    # Written to the engine's own files (beside the executable in a
    # development build, the per-user folder in a production build), and only
    # when a command changed it.
    def save_history
      return nil unless @history_changed
      runtime = $kor
      return nil unless runtime.respond_to?(:write_file_in_write_dir)
      @history_changed = false if runtime.write_file_in_write_dir(@history_fname, @command_history.reverse.join("\n"))
      nil
    rescue Exception
      nil
    end

    def load_history
      runtime = @runtime || $kor
      text = runtime.respond_to?(:read_file) ? (runtime.read_file(@history_fname) rescue nil) : nil
      @command_history = []
      return nil unless text
      # The newest commands are the last lines; a file that holds more than
      # the history keeps loses its oldest.
      lines = text.split("\n").map { |line| line.chomp("\r") }.reject { |line| line.strip.empty? }
      lines.last(@max_history).each { |line| @command_history.unshift line }
      @command_history.uniq!
      nil
    end

    # --- The key events the console keeps from the game ---

    # The bridge asks before a key event reaches the keyboard (kind :key_down,
    # :key_up, :scancode_down, :scancode_up, :text). A key that went down while
    # the console was visible is released after it closed: that release
    # belongs to the console, not to the game (nor to a recording). While the
    # console is visible it also keeps the presses and texts in their order,
    # so that two presses of a key between two steps count twice.
    def swallow_key_event? kind, code, modifier = 0
      if @visible && (kind == :key_down || kind == :text)
        @typed << (kind == :text ? code.to_s : [code.to_i, modifier.to_i]) if @typed.length < MAX_TYPED
      end
      return false if kind == :text
      table = kind == :key_up || kind == :key_down ? @swallowed_key_ups : @swallowed_scancode_ups
      # The scancodes pressed in this step: when the console takes the step's
      # keys, their releases are its own too.
      @step_scancodes[code.to_i] = true if kind == :scancode_down
      if kind == :key_down || kind == :scancode_down
        # Pressed again while hidden: its earlier release was missed.
        table.delete(code) unless @visible
        return false
      end
      return false if table.empty?
      table.delete(code) && !@visible ? true : false
    end

    # --- The step ---

    def tick args
      __drop_exception_command__
      if disabled?
        hide if @visible
        if __toggle_key_down__(args.inputs.keyboard)
          $kor.notify "Console is currently disabled (this message will not show up in a production build)."
        end
        return nil
      end
      render args
      process_inputs args
      return nil if @toggled_at.nil? || slide_progress == 0 || !@visible
      calc args
      @prompt.tick
      global = __global_tick__
      __apply_primitive_queue__ global
      __apply_clear_logs_queue__ global
      @menu.tick args
      nil
    rescue Exception => e
      begin
        add_text "* EXCEPTION: #{e.class}: #{e.message}\n#{(e.backtrace || []).join("\n")}"
        add_text FATAL
        $kor.log_error "#{FATAL}\n#{e.class}: #{e.message}" if $kor.respond_to?(:log_error)
      rescue Exception
        nil
      end
      disable
      nil
    end

    def calc args
      global = __global_tick__
      hide if @show_reason == :toast && @toasted_at && global > @toasted_at + @toast_duration
      runtime = $kor
      if (@show_reason == :exception || @show_reason == :exception_on_load) && !runtime.paused?
        hide
      end
      if runtime.respond_to?(:files_reloaded) && !runtime.files_reloaded.empty?
        __clear_toast__
        @toast_ids.clear
      end
    end

    def process_inputs args
      inputs = args.inputs
      keyboard = inputs.keyboard
      typed = @typed
      @typed = []
      scancodes = @step_scancodes
      @step_scancodes = {}
      if __toggle_key_down__(keyboard)
        inputs.text.clear
        was_visible = @visible
        @visible ? hide : show
        if was_visible
          __swallow_pressed__ keyboard, scancodes
          keyboard.clear
          return
        end
        # What arrived with the key that opened the console is not typed, nor
        # recorded.
        typed = []
        recording = $recording
        recording.console_opened if recording.respond_to?(:console_opened)
      end
      return unless @visible
      __swallow_pressed__ keyboard, scancodes
      __scroll_with_wheel__ inputs.mouse
      if typed.empty?
        # Without the bridge's events (a test, a replay): this step's state.
        inputs.text.each { |text| @prompt.insert text }
        __press__ keyboard.key_down.truthy_keys, keyboard
      else
        typed.each do |item|
          if item.is_a?(String)
            @prompt.insert item
          else
            names = KeyboardKeys.sdl_to_key(item[0], item[1]) || []
            break if TOGGLE_KEYS.any? { |key| names.include?(KeyboardKeys.canonical(key)) }
            __press__ names, keyboard
            break unless @visible
          end
        end
      end
      inputs.text.clear
      keyboard.key_down.clear
      keyboard.key_up.clear
      keyboard.key_held.clear
    end

    # One key press into the console: names are the key's names with those of
    # the modifiers held.
    def __press__ names, keyboard
      return if names.empty?
      control = names.include?(:control) || names.include?(:meta)
      if names.include?(:enter)
        eval_the_set_command if slide_progress > 0.5
      elsif names.include?(:v) && control
        __paste__
      elsif names.include?(:home)
        @prompt.move_cursor_home
      elsif names.include?(:end)
        @prompt.move_cursor_end
      elsif names.include?(:up_arrow)
        __history_older__
      elsif names.include?(:down_arrow)
        __history_newer__
      elsif names.include?(:left_arrow)
        control || names.include?(:alt) ? @prompt.move_cursor_left_word : @prompt.move_cursor_left
      elsif names.include?(:right_arrow)
        control || names.include?(:alt) ? @prompt.move_cursor_right_word : @prompt.move_cursor_right
      elsif names.include?(:page_up) || (keyboard.key_up.b && keyboard.key_up.control)
        scroll_up_full
      elsif names.include?(:page_down) || (keyboard.key_up.f && keyboard.key_up.control)
        scroll_down_full
      elsif names.include?(:control) && (names.include?(:u) || names.include?(:b))
        scroll_up_half
      elsif names.include?(:control) && (names.include?(:d) || names.include?(:f))
        scroll_down_half
      elsif names.include?(:escape) || (names.include?(:control) && names.include?(:g))
        @prompt.clear
        @command_history_index = -1
        @nonhistory_input = ""
      elsif names.include?(:backspace)
        @prompt.backspace
      elsif names.include?(:delete)
        @prompt.delete
      elsif names.include?(:tab)
        @prompt.autocomplete
      end
    end

    # --- Drawing ---

    def render args
      return if @toggled_at.nil?
      progress = slide_progress
      return if progress <= 0
      reserved = args.outputs.reserved
      width = __logical_width__
      height = __logical_height__
      top = height
      bottom = top - height * progress
      alpha = (255 * progress).to_i
      bg = @background_color
      reserved << { x: 0, y: bottom, w: width, h: height, r: bg.r, g: bg.g, b: bg.b, a: (bg.a * progress).to_i,
                    primitive_marker: :solid }
      if __logo_exists__
        reserved << { x: 20, y: bottom + height - 120, w: 100, h: 100, path: @logo, a: (80 * progress).to_i,
                      primitive_marker: :sprite }
      end
      line_height = @font_style.line_height_px
      prompt_y = bottom + 2
      @prompt.render args, x: 10, y: prompt_y, alpha: alpha
      separator_y = prompt_y + line_height * 1.5
      reserved << { x: 0, y: separator_y, x2: width, y2: separator_y, r: 255, g: 255, b: 255, a: alpha,
                    primitive_marker: :line }
      y = __render_lines__(reserved, @log, @log_offset, separator_y + 4, top, progress, 1.0)
      if y < top && !@archived_log.empty?
        reserved << { x: 0, y: y, x2: width, y2: y, r: 255, g: 255, b: 255, a: (alpha * 0.25).to_i,
                      primitive_marker: :line }
        __render_lines__(reserved, @archived_log, 0, y + 4, top, progress, 0.5)
      end
      if @log_offset > 0
        reserved << @font_style.label(x: width - 10, y: top - line_height, text: "[#{@log_offset}/#{@log.length}]",
                                      color: @text_color, alignment_enum: 2, alpha: alpha)
      end
      if @prompt.current_input_str.length < 100
        reserved << @font_style.label(x: width - 10, y: prompt_y, text: HINT, color: @hint_color,
                                      alignment_enum: 2, alpha: alpha)
      end
    end

    # The colour of a log line's text (without its level marker).
    def color_for_line line, level = nil
      color = @level_colors[level] if level
      return color if color
      stripped = line.delete("*").strip
      return @code_color if __code_line__(stripped, line)
      return @comment_color if line.start_with?("# ")
      return @text_color if line.start_with?("|")
      return @error_color if __error_line__(line)
      if line.start_with?("* INFO: ") &&
         (line.include?("reloaded") || line.include?("exported the") || line.include?("~require~"))
        return @text_color.mult_alpha(0.5)
      end
      unless line.include?(".rb")
        return @header_3_color if line.start_with?("*** ")
        return @header_2_color if line.start_with?("** ")
        return @header_color if line.start_with?("* ")
      end
      return @header_color if line.start_with?("====")
      @text_color
    end

    private

    def __global_tick__
      Kernel.global_tick_count
    end

    def __logical_width__
      $kor.respond_to?(:logical_width) && $kor.logical_width || 1280
    end

    def __logical_height__
      $kor.respond_to?(:logical_height) && $kor.logical_height || 720
    end

    def __toggle_key_down__ keyboard
      down = keyboard.key_down
      TOGGLE_KEYS.any? { |key| down.get(key) }
    end

    # The keys pressed in this step: their releases belong to the console.
    def __swallow_pressed__ keyboard, scancodes = {}
      down = keyboard.key_down
      down.keycodes.each_key { |raw_key| @swallowed_key_ups[raw_key] = true }
      SCANCODE_NAMES.each { |name, code| @swallowed_scancode_ups[code] = true if down.get(name) }
      scancodes.each_key { |code| @swallowed_scancode_ups[code] = true }
    end

    # Text longer than the log can hold is cut to its last lines before it
    # is split, so a command that prints megabytes costs no more than the
    # lines kept.
    def __tail__ text
      limit = @max_log_lines * (console_text_width + 1)
      return text if text.bytesize <= limit
      cut = text.bytesize - limit
      "... (#{cut} bytes not shown)\n" + text.byteslice(cut, limit)
    end

    def __remember_command__ command
      return if command.empty? || command.length > MAX_HISTORY_COMMAND_LENGTH
      @command_history.pop while @command_history.length >= @max_history
      @command_history.unshift command
      @history_changed = true
    end

    def __scroll_by__ lines
      @log_offset += lines
      __clamp_offset__
    end

    def __clamp_offset__
      @log_offset = 0 if @log_offset < 0
      @log_offset = @log.length if @log_offset > @log.length
    end

    def __scroll_with_wheel__ mouse
      if mouse.click
        @scroll_inertia = 0
      elsif (wheel = mouse.wheel)
        y = wheel[:y].to_f
        @scroll_inertia = 1 if y > 0
        @scroll_inertia = -1 if y < 0
      end
      return if @scroll_inertia == 0
      @scroll_inertia *= 0.7
      @log_offset += @scroll_inertia > 0 ? 1 : -1
      @scroll_inertia = 0 if @scroll_inertia.abs < 0.01
      __clamp_offset__
    end

    def __paste__
      misc = $kor.respond_to?(:ffi_misc) ? $kor.ffi_misc : nil
      text = misc && misc.respond_to?(:getclipboard) ? misc.getclipboard.to_s : ""
      @prompt.insert text
    end

    def __history_older__
      if @command_history_index == -1
        @nonhistory_input = @prompt.current_input_str.dup
      end
      return if @command_history_index + 1 >= @command_history.length
      @command_history_index += 1
      @prompt.current_input_str = @command_history[@command_history_index].dup
    end

    def __history_newer__
      if @command_history_index == 0
        @command_history_index = -1
        @prompt.current_input_str = @nonhistory_input
        @nonhistory_input = ""
      elsif @command_history_index > 0
        @command_history_index -= 1
        @prompt.current_input_str = @command_history[@command_history_index].dup
      end
    end

    def __console_command__ cmd
      name = cmd[1..-1].to_s.strip.gsub("-", "_")
      if name.empty? || !respond_to?(name.to_sym)
        add_text "* ERROR: The console has no command ~#{cmd}~."
        return
      end
      result = __send__(name.to_sym)
      add_text "=> #{result.inspect}" unless result == :console_silent_eval || result.nil?
    rescue Exception => e
      __print_exception__ e
    end

    def __evaluate__ cmd
      add_text "-> #{cmd}"
      @last_command = cmd
      result = ConsoleEvaluator.evaluate(cmd)
      if result.nil?
        add_text "=> nil"
      elsif result == :console_silent_eval
        nil
      elsif cmd.include?("docs") && result.is_a?(String) && result.start_with?("*")
        add_text "=>\n#{result}"
      else
        add_text "=> #{__inspect__(result)}"
      end
      @last_command_errored = false
    rescue Exception => e
      @last_command_errored = true
      __print_exception__ e
    end

    def __inspect__ value
      value.inspect.to_s
    rescue Exception => e
      "#<#{value.class} (inspect raised #{e.class}: #{e.message})>"
    end

    def __print_exception__ e
      message = e.message.to_s
      if message.include?("wrong number of arguments")
        name = message.split(":").first.to_s.strip
        found = ConsoleEvaluator.docs_search(name)
        add_text found if found.is_a?(String) && !found.include?("no documentation")
      end
      backtrace = e.backtrace || []
      text = "* EXCEPTION: #{message}"
      unless backtrace.empty? || backtrace[0].to_s.start_with?("(eval)") || e.is_a?(SyntaxError)
        text += "\n** Backtrace:\n" + backtrace.map { |line| "- #{line}" }.join("\n")
      end
      add_text text
    end

    def __apply_primitive_queue__ global
      return if @add_primitive_queue.empty?
      due = @add_primitive_queue.select { |at, _| at <= global }
      return if due.empty?
      @add_primitive_queue -= due
      due.each { |_, primitive| @log << primitive }
      @log.shift(@log.length - @max_log_lines) if @log.length > @max_log_lines
    end

    def __apply_clear_logs_queue__ global
      return if @clear_logs_request_queue.empty?
      due = @clear_logs_request_queue.select { |at| at <= global }
      return if due.empty?
      @clear_logs_request_queue -= due
      @log = []
      @archived_log = []
      @log_offset = 0
    end

    def __drop_exception_command__
      return unless @exception_command
      runtime = $kor
      return if runtime.respond_to?(:paused?) && runtime.paused?
      @prompt.clear if @prompt.current_input_str == @exception_command
      @exception_command = nil
    end

    def __clear_toast__
      @toasted_at = nil
      @toast_duration = 0
    end

    # Draws lines from the newest (less the offset) upwards from y until the
    # top is passed: only the visible lines cost anything. Answers the y
    # above the last line drawn.
    def __render_lines__ reserved, lines, offset, y, top, progress, fade
      index = lines.length - 1 - offset
      line_height = @font_style.line_height_px
      while index >= 0 && y < top
        line = lines[index]
        if line.is_a?(Hash)
          reserved << line.merge(x: 10, y: y, a: ((line[:a] || 255) * progress * fade).to_i,
                                 primitive_marker: :sprite)
          y += line[:h].to_i + 10
        else
          text = line
          level = nil
          if text.start_with?("!c!") && text.length >= 4
            level = text[3].to_i
            text = text[4..-1]
          end
          color = color_for_line(text, level)
          reserved << @font_style.label(x: 10, y: y, text: text, color: color,
                                        alpha: (color.a * progress * fade).to_i)
          y += line_height
        end
        index -= 1
      end
      y
    end

    def __code_line__ stripped, line
      return true if line.start_with?("#+begin_src") || line.start_with?("#+end_src")
      return false unless stripped.start_with?(":") && stripped.length > 1
      stripped[1..-1].each_char.all? do |c|
        (c >= "a" && c <= "z") || (c >= "A" && c <= "Z") || (c >= "0" && c <= "9") || c == "_" || c == "?" || c == "!"
      end
    end

    def __error_line__ line
      text = line.downcase.gsub("outputsdeprecated", "")
      return true if ERROR_WORDS.any? { |word| text.include?(word) }
      at = text.index("deprecated")
      !at.nil? && (at == 0 || text[at - 1] != ":")
    end

    def __logo_exists__
      return @logo_exists unless @logo_exists.nil? || @logo_checked_for != @logo
      @logo_checked_for = @logo
      runtime = $kor
      @logo_exists = runtime.respond_to?(:file_exists?) ? !!runtime.file_exists?(@logo) : false
    rescue Exception
      @logo_exists = false
    end

    def __cursor_shown__
      runtime = $kor
      return runtime.cursor_shown? if runtime.respond_to?(:cursor_shown?)
      true
    end

    def __set_cursor__ shown
      runtime = $kor
      if shown
        runtime.show_cursor if runtime.respond_to?(:show_cursor)
      elsif runtime.respond_to?(:hide_cursor)
        runtime.hide_cursor
      end
    end
  end
end
