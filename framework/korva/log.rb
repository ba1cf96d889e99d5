# The framework's logging front. Every framework message reaches the engine's
# log (file, stdout and the console) through the runtime's log_* methods, which
# write one native entry per call; Kor::Log is the module games and framework
# code use when they want the runtime's log level to decide.
module Kor
  module Log
    def self.puts *objects
      runtime = $kor
      objects.each do |object|
        if runtime.respond_to?(:log)
          runtime.log object, Log
        else
          Kernel.puts object
        end
      end
      nil
    end

    # The text Kernel#puts writes for these objects: each on its own line,
    # arrays flattened, one newline for none.
    def self.puts_text objects
      Kernel.__puts_text__ objects
    end

    def self.log_level
      runtime = $kor
      runtime.respond_to?(:log_level) ? runtime.log_level : :on
    end
  end

  class Runtime
    # Native log entries by level; a nil subsystem is logged as "Game".
    module Logging
      LOG_LEVELS = { spam: 0, debug: 1, info: 2, warn: 3, error: 4, unfiltered: 2147483646 }
      LOG_LEVEL_SETTINGS = [:on, :off]

      def log_spam str, subsystem = nil
        __log_write__ 0, str, subsystem
      end

      def log_debug str, subsystem = nil
        __log_write__ 1, str, subsystem
      end

      def log_info str, subsystem = nil
        __log_write__ 2, str, subsystem
      end

      def log_warn str, subsystem = nil
        __log_write__ 3, str, subsystem
      end

      def log_error str, subsystem = nil
        __log_write__ 4, str, subsystem
      end

      def log_unfiltered str, subsystem = nil
        __log_write__ 2147483646, str, subsystem
      end

      # Framework messages sent through Kor::Log obey the log level; a direct
      # call always logs.
      def log obj, sender = nil, subsystem = nil
        return nil unless sender.nil? || (sender == Kor::Log && log_level == :on)
        log_info obj, subsystem
      end

      def log_level
        @log_level || :on
      end

      def log_level= value
        old = log_level
        value = :on unless LOG_LEVEL_SETTINGS.include?(value)
        return if value == old
        @log_level = value
        log_unfiltered "* IMPORTANT: Log level has been changed to: [#{value}] from [#{old}]."
      end

      PUTS_LOG = "logs/puts.log"
      # Where earlier versions kept the game's printed text.
      OLD_PUTS_LOGS = ["logs/puts.txt", "logs/log.txt"]
      PUTS_LOG_NOTE = "# logs/puts.log: what the game printed with ~puts~ while it ran in a development\n" \
                      "# build, one line per printed line, appended as it happens. The same text reaches\n" \
                      "# the console and the standard output; the engine's own log lines are in the log\n" \
                      "# file (~log.filename~, logs/<gameid>.log by default). The file starts afresh\n" \
                      "# with this note every time the game starts.\n\n"

      # Called once by the constructor: a fresh logs/puts.log with the note, and
      # a one-line pointer in place of an old file that held the same text.
      # The engine's own log file is never touched, whatever it is called. A
      # production build writes none of this into the player's data directory.
      def puts_log_init
        @puts_log_enabled = false
        return if @production
        engine_log = __engine_log_file__
        write_file_in_write_dir PUTS_LOG, PUTS_LOG_NOTE unless engine_log == PUTS_LOG
        OLD_PUTS_LOGS.each do |old|
          next if old == engine_log || !read_file_in_write_dir(old)
          write_file_in_write_dir old, "The game's printed text is now in #{PUTS_LOG}.\n"
        end
        @puts_log_enabled = engine_log != PUTS_LOG
      end

      # What the game printed with puts (the objects given to it), appended in
      # a development build.
      def puts_log_append objects
        append_file_in_write_dir PUTS_LOG, Kor::Log.puts_text(objects) if @puts_log_enabled
      end

      private

      # The log file as the engine names it: a name without "/" lives in logs/.
      def __engine_log_file__
        name = @ffi_misc && @ffi_misc.respond_to?(:cvar_get) ? @ffi_misc.cvar_get("log.filename").to_s : ""
        return nil if name.empty?
        name.include?("/") ? name : "logs/#{name}"
      end

      def __log_write__ level, str, subsystem
        text = str.to_s.delete("\0")
        subsystem = subsystem.nil? ? nil : subsystem.to_s
        misc = @ffi_misc
        if misc
          misc.log subsystem, level, text
        else
          # Before the native log binding exists (or in a bare interpreter).
          Kernel.puts "[#{subsystem || "Game"}] #{text}"
        end
        nil
      end
    end
  end
end

module Kernel
  alias __kor_stdout_puts__ puts

  # Prints as always, and in a development build also appends the printed
  # lines to logs/puts.log. The interpreter's own puts calls puts again for
  # the elements of an array: only the outermost call appends.
  def puts *objects
    return __kor_stdout_puts__(*objects) if $__kor_inside_puts__
    begin
      $__kor_inside_puts__ = true
      __kor_stdout_puts__(*objects)
    ensure
      $__kor_inside_puts__ = false
    end
    runtime = $kor
    runtime.puts_log_append objects if runtime.respond_to?(:puts_log_append)
    nil
  end
end
