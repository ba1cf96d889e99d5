# Input recording and replay ($recording, $replay). A recording keeps every
# input the bridge methods deliver, tagged with the game tick it arrived after,
# together with the random seed; a replay resets the game, seeds the random
# generator the same way and feeds the recorded inputs back through the same
# bridge methods before the same ticks, optionally several ticks per frame.
#
# Beside every replay file the recorder writes FILE.hashes: the hash of what
# the game drew in each recorded tick (the engine's own overlay left out) and
# the mouse position the recording began with. `--replay FILE --verify`
# replays the file and compares the hashes tick by tick, which catches a game
# that is not deterministic (an unseeded rand, Time.now, unordered data).
module Kor
  # The replay file: writing (version 2.1) and reading (2.0 and 2.1).
  #
  # Records are written as Ruby array literals: Symbols as :name, Strings in
  # double quotes with their escapes, numbers, true, false and nil. Reading
  # follows the same literal syntax, so a text with "," "]" or a quote comes
  # back exactly and integers stay Integers. The engine reads the files
  # (FFI::ReplayFile): in one pass, bounded in size, and without turning
  # anything in a file into a Symbol; a bad file is refused with the reason.
  module ReplayFile
    VERSION = "2.1"
    READABLE_VERSIONS = ["2.0", "2.1"]

    # The bridge methods a replay may call: a replay file names methods of the
    # runtime, and it must not be able to name any other.
    INPUT_METHODS = begin
      names = [:key_down_raw, :key_up_raw, :scancode_down_raw, :scancode_up_raw, :textinput, :mouse_move,
               :mouse_move_relative, :mouse_button_pressed, :mouse_button_up, :mouse_pressed, :mouse_up,
               :mouse_wheel, :finger_down, :finger_move, :finger_up, :controller_key_down, :controller_key_held,
               :controller_key_up]
      [:one, :two, :three, :four].each do |word|
        [:key_down, :key_held, :key_up].each { |event| names << "#{event}_player_#{word}".to_sym }
      end
      [1, 2, 3, 4].each do |player|
        [:left_analog_x, :left_analog_y, :right_analog_x, :right_analog_y].each do |axis|
          names << "#{axis}_player_#{player}".to_sym
        end
      end
      names
    end

    # Larger files are refused unread (the engine's reader has the same bound).
    MAX_FILE_BYTES = 32 * 1024 * 1024

    class Error < StandardError
    end

    # --- Writing ---

    # records: Arrays, or the text of the record lines already formatted.
    def self.text stopped_at, seed, recorded_at, records
      head = "replay_version #{VERSION}\nstopped_at #{stopped_at}\nseed #{seed}\nrecorded_at #{recorded_at}\n"
      return head + records if records.is_a?(String)
      head + records.map { |record| format_record(record) + "\n" }.join
    end

    def self.format_record record
      "[" + record.map { |value| format_value(value) }.join(", ") + "]"
    end

    def self.format_value value
      case value
      when String, Symbol then value.inspect
      when nil then "nil"
      else value.to_s
      end
    end

    # --- Reading ---

    # The engine's reader of the text: answers version, seed, stopped_at,
    # recorded_at, size, [](tick) (that tick's entries by order) and entries
    # (all, in file order), each entry [name, values, value_count, order,
    # tick]. A version 2.0 file's w, a, s and d keys also press their
    # scancodes. Raises ReplayFile::Error with the reason for a file it
    # refuses.
    def self.read text
      unless Object.const_defined?(:FFI) && FFI.const_defined?(:ReplayFile)
        raise Error, "* ERROR:\nReplay files cannot be read in this build.\n"
      end
      reader = FFI::ReplayFile.new(text.to_s, INPUT_METHODS)
      raise Error, reader.error if reader.error
      reader
    end

    # { version:, stopped_at:, seed:, recorded_at:, entries: } with every
    # entry in file order.
    def self.parse text
      reader = read(text)
      { version: reader.version, stopped_at: reader.stopped_at, seed: reader.seed,
        recorded_at: reader.recorded_at, entries: reader.entries }
    end

    # --- The frame hashes beside a replay file ---

    HASHES_VERSION = "frame_hashes 1"

    def self.hashes_file_name file_name
      "#{file_name}.hashes"
    end

    # Frame hashes are kept as one String of HASH_SIZE characters per tick
    # (NO_HASH for a tick without one): one object however long the run, so
    # the garbage collection of every step does not grow with it.
    HASH_SIZE = 16
    NO_HASH = "-" * HASH_SIZE

    def self.hash_at hashes, tick
      return nil if hashes.nil? || tick < 0
      hash = hashes.byteslice(tick * HASH_SIZE, HASH_SIZE)
      hash.nil? || hash.length < HASH_SIZE || hash == NO_HASH ? nil : hash
    end

    def self.hash_count hashes
      hashes.nil? ? 0 : hashes.bytesize / HASH_SIZE
    end

    def self.hashes_text hashes, mouse
      text = "#{HASHES_VERSION}\nmouse #{mouse[0]} #{mouse[1]}\n"
      hash_count(hashes).times do |tick|
        hash = hash_at(hashes, tick)
        text << "#{tick} #{hash}\n" if hash
      end
      text
    end

    # { hashes: String of hashes by tick, mouse: [x, y] or nil }, or nil for
    # a text that is not a hash file. Ticks past max_tick are left out.
    def self.parse_hashes text, max_tick = MAX_FILE_BYTES
      return nil if text.nil? || !Object.const_defined?(:FFI) || !FFI.const_defined?(:ReplayFile)
      hashes, x, y = FFI::ReplayFile.parse_hashes(text.to_s, max_tick.to_i)
      return nil unless hashes
      { hashes: hashes, mouse: x.nil? ? nil : [x, y] }
    end
  end

  class Recording
    RECENT_TICKS = 5
    NOTIFY_TICKS = 300
    KEY_EVENTS = [:key_down_raw, :key_up_raw]
    # The keyboard's records: the console takes these from the game.
    KEYBOARD_RECORDS = ["[:key_down_raw, ", "[:key_up_raw, ", "[:scancode_down_raw, ", "[:scancode_up_raw, ",
                        "[:textinput, "]

    attr_reader :seed_number, :global_input_order, :keys_to_ignore_during_recording,
                :last_recorded_input_was_ignored, :last_recorded_input_was_ignored_at, :recording_stopped_at,
                :replay_started_at, :replay_stopped_at, :replay_completed_at, :replay_file_name, :frame_hashes,
                :verify_matched, :verify_differed, :verify_first_difference
    attr_accessor :should_reset_after_replay_completed

    def initialize runtime
      @runtime = runtime
      @is_recording = false
      @is_replaying = false
      @seed_number = nil
      @history_text = ""
      @global_input_order = 1
      @keys_to_ignore_during_recording = []
      @last_recorded_input_was_ignored = false
      @last_recorded_input_was_ignored_at = nil
      @should_reset_after_replay_completed = true
      @frame_hashes = ""
      @step_start = 0
      @toggle_key_events = {}
      @name_texts = {}
      # Game ticks completed since the recording or replay began; an input is
      # tagged with the last completed one (-1 before the first).
      @ticks = 0
    end

    def inspect
      "#<Kor::Recording recording=#{@is_recording} replaying=#{@is_replaying}>"
    end

    alias to_s inspect

    def is_recording?
      @is_recording
    end

    def is_replaying?
      @is_replaying
    end

    def replay_completed_successfully?
      !!@replay_completed_successfully
    end

    def verifying?
      !!@verify
    end

    def replay_recently_started?
      __recent__ @replay_started_at
    end

    def replay_recently_stopped?
      __recent__ @replay_stopped_at
    end

    def replay_recently_completed?
      __recent__ @replay_completed_at
    end

    def recording_recently_completed?
      __recent__ @recording_stopped_at
    end

    def on_replay_tick &block
      @on_replay_tick = block
    end

    def on_recording_tick &block
      @on_recording_tick = block
    end

    def on_replay_completed_successfully &block
      @on_replay_completed_successfully = block
    end

    # --- Recording ---

    def start_recording seed_number = nil, rng_seed: nil, simulation_speed: nil
      seed = seed_number || rng_seed
      if seed.nil?
        __log_error__ "* ERROR:\nTo start recording, you must provide an integer value to\nseed random number generation.\n"
        __console_command__ "$recording.start rng_seed: 100"
        return nil
      end
      if @is_recording
        __log_error__ "* ERROR:\nYou are already recording, first cancel (or stop) the current recording.\n"
        __console_command__ "$recording.cancel"
        return nil
      end
      if @is_replaying
        __log_error__ "* ERROR:\nYou are currently replaying a recording, first stop the replay.\n"
        return nil
      end
      seed = seed.to_i
      @runtime.log_info "Recording has begun with RNG seed value set to #{seed}.\nTo stop recording use " \
                        "stop_recording(filename).\nThe recording will stop without saving a file if a filename is nil.\n"
      __console_command__ "$recording.stop 'replay.txt'", silent: true
      @keys_to_ignore_during_recording = __console_toggle_keys__
      @toggle_key_events = {}
      @console = $console.respond_to?(:visible?) ? $console : nil
      @console_opened_at = nil
      @is_recording = true
      __reset_game__ seed
      @seed_number = seed
      @runtime.simulation_speed = simulation_speed.to_i.abs if simulation_speed && simulation_speed.to_i != 0
      @global_input_order = 1
      @history_text = ""
      @step_start = 0
      @frame_hashes = ""
      @start_mouse = __mouse_position__
      @ticks = 0
      @last_recorded_input_was_ignored = false
      @last_recorded_input_was_ignored_at = nil
      @runtime.notify "Recording started. When completed, open the console to save it using " \
                      "$recording.stop FILE_NAME (or cancel)."
      true
    end

    alias start start_recording

    # Each input goes straight into the text of the file: a long recording
    # stays one String instead of an object per input.
    def record_input_history name, value_1, value_2, value_count
      return unless @is_recording
      return __ignore_input__ if __excluded__(name, value_1, value_2)
      @last_recorded_input_was_ignored = false
      value_1 = __value_text__(value_1) unless value_1.is_a?(Integer)
      value_2 = __value_text__(value_2) unless value_2.is_a?(Integer)
      tick = @runtime.inside_tick? ? @ticks : @ticks - 1
      @history_text << "#{@name_texts[name] ||= "[#{name.inspect}, "}#{value_1}, #{value_2}, #{value_count}, " \
                       "#{@global_input_order}, #{tick}]\n"
      @global_input_order += 1
      nil
    end

    def record_input_history_3_params name, value_1, value_2, value_3
      return unless @is_recording
      return __ignore_input__ if __excluded__(name, value_1, value_2)
      @last_recorded_input_was_ignored = false
      value_1 = __value_text__(value_1) unless value_1.is_a?(Integer)
      value_2 = __value_text__(value_2) unless value_2.is_a?(Integer)
      value_3 = __value_text__(value_3) unless value_3.is_a?(Integer)
      tick = @runtime.inside_tick? ? @ticks : @ticks - 1
      @history_text << "#{@name_texts[name] ||= "[#{name.inspect}, "}#{value_1}, #{value_2}, #{value_3}, 3, " \
                       "#{@global_input_order}, #{tick}]\n"
      @global_input_order += 1
      nil
    end

    # The inputs recorded so far, as records.
    def input_history
      ReplayFile.read(ReplayFile.text(0, 0, "", @history_text)).entries.map do |name, values, count, order, tick|
        [name] + values + [count, order, tick]
      end
    end

    def stop_recording file_name = nil
      if file_name.nil? || file_name.to_s.strip.empty?
        __log_error__ "* ERROR:\nTo please specify a file name when calling:\n$recording.stop FILE_NAME\n\n" \
                      "If you do NOT want to save the recording, call:\n$recording.cancel\n"
        return nil
      end
      unless @is_recording
        @runtime.log_info "You are not currently recording. Use start_recording(seed_number) to start recording."
        return nil
      end
      file_name = file_name.to_s.strip
      # Stopped from the console: the recording ends where the console was
      # opened, so none of its use is part of it.
      stopped_at = @console_opened_at && __console_visible__ ? @console_opened_at : __current_tick__
      text = ReplayFile.text(stopped_at, @seed_number, __local_time__, @history_text)
      kept = @frame_hashes.byteslice(0, (stopped_at + 1) * ReplayFile::HASH_SIZE) || ""
      hashes = ReplayFile.hashes_text(kept, @start_mouse || [0, 0])
      unless __write__(file_name, text) && __write__(ReplayFile.hashes_file_name(file_name), hashes)
        # The recording goes on, so nothing is lost: another name may work.
        __log_error__ "* ERROR:\nThe recording could not be saved to #{file_name}. It is still running:\n" \
                      "call ~$recording.stop FILE_NAME~ with a relative path inside the game's folder, or " \
                      "~$recording.cancel~.\n"
        return nil
      end
      __write__ "last_replay.txt", text
      __write__ ReplayFile.hashes_file_name("last_replay.txt"), hashes
      @runtime.log_info "The recording has been saved successfully at #{file_name}. You can replay it " \
                        "using:\n$replay.start '#{file_name}', speed: 1\n"
      __console_command__ "$replay.start '#{file_name}', speed: 1"
      __end_recording__
      @runtime.__reset__
      @runtime.notify "Recording saved to #{file_name}. To replay it, open the console and press enter."
      @runtime.log_info "You can run the replay later on startup using: #{__replay_command__ file_name}"
      @recording_stopped_at = Kernel.global_tick_count
      file_name
    end

    alias stop stop_recording

    # The console opened by its toggle key while recording: the keys and
    # texts of this step are the console's (it takes them from the game, the
    # toggle key among them), and a stop from the console ends the recording
    # at this tick.
    def console_opened
      return nil unless @is_recording
      @console_opened_at = __current_tick__
      step = @history_text.byteslice(@step_start, @history_text.bytesize - @step_start) || ""
      unless step.empty?
        kept = step.split("\n").reject { |line| KEYBOARD_RECORDS.any? { |head| line.start_with?(head) } }
        @history_text = (@history_text.byteslice(0, @step_start) || "") + kept.map { |line| line + "\n" }.join
      end
      nil
    end

    def console_closed
      @console_opened_at = nil
    end

    def cancel
      return nil unless @is_recording
      __end_recording__
      @runtime.__reset__
      @runtime.notify "Recording cancelled."
      nil
    end

    # --- Replay ---

    def start_replay file_name = nil, speed: 1
      return nil if @replay_stopped_at && Kernel.global_tick_count - @replay_stopped_at < RECENT_TICKS &&
                    Kernel.global_tick_count >= @replay_stopped_at
      if file_name.nil? || file_name.to_s.strip.empty?
        __log_error__ "* ERROR:\nPlease provide a file name to $recording.start.\n"
        return nil
      end
      if @is_recording
        __log_error__ "* ERROR:\nYou are recording: stop (or cancel) the recording before starting a replay.\n"
        return nil
      end
      file_name = file_name.to_s.strip
      loaded = __load_replay__(file_name)
      return false if loaded.nil?
      if loaded.is_a?(String)
        # Refused with its reason; whatever runs goes on.
        __log_error__ "* ERROR:\nThe replay file #{file_name} was not replayed:\n#{loaded}"
        @replay_error = loaded
        return nil
      end
      data, hashes = loaded
      __end_replay__ if @is_replaying
      speed = __clamp_speed__(speed)
      seed = data.seed || @runtime.seed
      __reset_game__ seed
      __place_mouse__ hashes[:mouse] if hashes && hashes[:mouse]
      # The entries stay with the engine's reader, which hands out one tick's
      # at a time: input_history[tick].
      $replay_data = { input_history: data, stopped_at_current_tick: 0, seed: seed,
                       stopped_at: data.stopped_at, recorded_at: data.recorded_at }
      @recorded_hashes = hashes ? hashes[:hashes] : nil
      @replay_file_name = file_name
      @replay_speed = speed
      @replay_completed_successfully = false
      @is_replaying = true
      @ticks = 0
      @global_input_order = 1
      @runtime.simulation_speed = speed
      @replay_started_at = Kernel.global_tick_count
      @runtime.log_info "Replay started =#{file_name}= speed: #{speed}. (#{Kernel.global_tick_count})"
      @runtime.notify "Replay started =#{file_name}= speed: #{speed}."
      # Inputs recorded before the first tick arrive before it.
      __send_inputs__(-1)
      @replay_inputs_sent_at = Kernel.global_tick_count
      true
    end

    # Replays FILE and compares every tick's frame hash with the recorded
    # ones; the run ends when the replay does, with exit status 0 only when
    # every recorded tick matched.
    def start_verify file_name, speed: 1
      @verify = true
      @verify_matched = 0
      @verify_differed = 0
      @verify_first_difference = nil
      @verify_finished = false
      @replay_error = nil
      started = start_replay(file_name, speed: speed)
      if started.nil? && @replay_error
        __finish_verify__ "* VERIFY: the replay #{file_name} could not be read.\n#{@replay_error}"
        return false
      end
      unless started
        __finish_verify__ "* VERIFY: the replay file #{file_name} was not found."
        return false
      end
      unless ReplayFile.hash_count(@recorded_hashes) > 0
        __finish_verify__ "* VERIFY: #{ReplayFile.hashes_file_name(file_name)} is missing or holds no frame " \
                          "hashes: record the replay again with this version of Korvane."
        return false
      end
      true
    end

    def start_replay_next_tick file_name, speed: 1, &block
      @replay_next_tick = { file_name: file_name, speed: __clamp_speed__(speed), block: block }
      nil
    end

    alias replay_next_tick start_replay_next_tick

    def stop_replay message = "Replay has been stopped."
      @runtime.simulation_speed = 1
      unless @is_replaying
        __log_error__ "* ERROR:\nNo replay is currently running. Call ~$replay.start FILE_NAME, speed: 1~ to " \
                      "start a replay.\n"
        __console_command__ "$replay.start 'replay.txt', speed: 1"
        return nil
      end
      @runtime.log_info "#{message} (#{Kernel.global_tick_count})"
      file_name = @replay_file_name
      speed = @replay_speed
      __end_replay__
      @replay_stopped_at = Kernel.global_tick_count
      __console_command__ "$replay.start '#{file_name}', speed: #{speed}", silent: true
      @runtime.__reset__ if @should_reset_after_replay_completed
      @runtime.notify message
      __finish_verify__ if @verify
      nil
    end

    # --- The runtime's step ---

    # Before the game's tick (skip: the game's tick does not run in this
    # step): start what is pending, then hand the recorded inputs of the
    # coming tick to the bridge methods.
    def tick_before args, skip = false
      if skip
        # A replay that cannot go on (the game raised and is paused) ends a
        # verification instead of leaving it waiting.
        if @verify && @is_replaying && @runtime.paused?
          @runtime.log_error "* VERIFY: the game raised an exception during the replay at tick #{@ticks}."
          stop_replay "Replay stopped: the game raised an exception."
        end
        return
      end
      __start_pending__
      return unless @is_replaying
      stopped_at = $replay_data[:stopped_at]
      tick = @ticks - 1
      $replay_data[:stopped_at_current_tick] = tick
      # A replay started earlier in this step has sent the inputs before its
      # first tick already.
      started_now = tick == -1 && @replay_inputs_sent_at == Kernel.global_tick_count
      if tick >= stopped_at
        @replay_completed_successfully = true
        @on_replay_completed_successfully.call(args) if @on_replay_completed_successfully
        @replay_completed_at = Kernel.global_tick_count
        stop_replay "Replay completed [#{@replay_file_name}]. To rerun, bring up the Console and press enter."
        @runtime.simulation_speed = 1
        return
      end
      speed = @replay_speed || 1
      global = Kernel.global_tick_count
      if global > 0 && global % (60 * speed) == 0
        seconds = (stopped_at + @replay_started_at - global) / (60 * speed)
        seconds = 0 if seconds < 0
        @runtime.log_info "Replay ends in #{seconds} second(s). (#{global})"
      end
      __send_inputs__ tick unless started_now
    end

    # After a game tick ran.
    def tick_after args
      if @is_recording
        hash = __frame_hash__
        if hash && hash.length == ReplayFile::HASH_SIZE
          @frame_hashes << ReplayFile::NO_HASH while ReplayFile.hash_count(@frame_hashes) < @ticks
          @frame_hashes << hash if ReplayFile.hash_count(@frame_hashes) == @ticks
        end
        @on_recording_tick.call(args) if @on_recording_tick
        @ticks += 1
        @step_start = @history_text.bytesize
      elsif @is_replaying
        __verify_tick__ if @verify
        @on_replay_tick.call(args) if @on_replay_tick
        @one_run_callback.call(args) if @one_run_callback
        @ticks += 1
      end
      nil
    end

    # --- Command line: --record, --replay, --verify (from the first step) ---

    def record_at_startup seed, speed = 1
      @pending_record = seed
      @pending_record_speed = speed
    end

    def replay_at_startup file_name, speed, verify
      @pending_startup_replay = { file_name: file_name, speed: speed, verify: verify }
    end

    # Shutdown: a recording started with --record is saved under a name of
    # its own.
    def save_startup_recording
      return nil unless @is_recording && @recording_from_command_line
      stop_recording "replay_#{Time.now.to_i}.txt"
    end

    # Shutdown: a verification the game's own quit cut short still gives its
    # verdict (recorded ticks that were not replayed count as differing).
    def finish_verify
      __finish_verify__ if @verify
    end

    def recording_from_command_line?
      !!@recording_from_command_line
    end

    private

    def __recent__ at
      !at.nil? && Kernel.global_tick_count - at <= RECENT_TICKS && Kernel.global_tick_count >= at
    end

    def __clamp_speed__ speed
      speed = speed.to_i
      speed < 1 ? 1 : (speed > 60 ? 60 : speed)
    end

    # Scheduled starts wait until the game has booted and drawn its first
    # frame, so that a recording and its replay begin at the same point.
    def __start_pending__
      if (pending = @replay_next_tick)
        @replay_next_tick = nil
        started = start_replay(pending[:file_name], speed: pending[:speed])
        @one_run_callback = pending[:block] if started
      end
      return if Kernel.global_tick_count < 0
      if @pending_record
        seed = @pending_record
        @pending_record = nil
        @recording_from_command_line = !!start_recording(seed, simulation_speed: @pending_record_speed)
      end
      if (pending = @pending_startup_replay)
        @pending_startup_replay = nil
        if pending[:verify]
          start_verify pending[:file_name], speed: pending[:speed]
        else
          started = start_replay(pending[:file_name], speed: pending[:speed])
          __log_error__ "* ERROR:\nThe replay file #{pending[:file_name]} (--replay) was not found.\n" if started == false
        end
      end
    end

    def __send_inputs__ tick
      entries = $replay_data && $replay_data[:input_history][tick]
      return unless entries
      runtime = @runtime
      entries.each do |entry|
        count = entry[2]
        values = entry[1]
        case count
        when 0 then runtime.__send__ entry[0], :replay
        when 1 then runtime.__send__ entry[0], values[0], :replay
        when 2 then runtime.__send__ entry[0], values[0], values[1], :replay
        else runtime.__send__ entry[0], values[0], values[1], values[2], :replay
        end
        # A replayed input that stopped the replay ends the batch.
        break unless @is_replaying
      end
    end

    # Keys released after the console closed (the Enter that submitted a
    # command, the toggle key) never get here: the console keeps their
    # releases from the game and so from the recording.
    def __excluded__ name, value_1, value_2
      return true if @is_replaying || (@console && @console.visible?)
      return false unless name == :key_down_raw || name == :key_up_raw
      __toggle_key__(value_1, value_2)
    end

    def __ignore_input__
      unless @last_recorded_input_was_ignored
        @last_recorded_input_was_ignored = true
        @last_recorded_input_was_ignored_at = __current_tick__
      end
      nil
    end

    def __value_text__ value
      return "nil" if value.nil?
      return value.inspect if value.is_a?(String)
      ReplayFile.format_value(value)
    end

    # Whether a key event presses or releases a console toggle key; answers
    # are kept per key and modifiers.
    def __toggle_key__ raw_key, modifier
      key = raw_key.to_i * 65536 + (modifier.to_i & 65535)
      known = @toggle_key_events[key]
      return known unless known.nil?
      names = KeyboardKeys.sdl_to_key(raw_key.to_i, modifier.to_i) || []
      @toggle_key_events[key] = @keys_to_ignore_during_recording.any? { |name| names.include?(name) }
    end

    # The tick a stop belongs to: the one running when stopped from inside
    # the game's tick, else the last completed one.
    def __current_tick__
      @runtime.inside_tick? ? @ticks : @ticks - 1
    end

    def __end_recording__
      @is_recording = false
      @console_opened_at = nil
      @history_text = ""
      @frame_hashes = ""
      @global_input_order = 1
      @recording_from_command_line = false
      @last_recorded_input_was_ignored = false
      @last_recorded_input_was_ignored_at = nil
    end

    def __end_replay__
      $replay_data = nil
      @global_input_order = 1
      @is_replaying = false
      @one_run_callback = nil
    end

    # Reset with the seed, so that the game's own resets later in the run
    # seed the same way in the recording and the replay.
    def __reset_game__ seed
      @runtime.__reset__ seed: seed
      @runtime.set_rng seed
    end

    def __frame_hash__
      @runtime.respond_to?(:__frame_hash__) ? @runtime.__frame_hash__ : nil
    end

    def __verify_tick__
      recorded = ReplayFile.hash_at(@recorded_hashes, @ticks)
      return unless recorded
      replayed = __frame_hash__
      if replayed == recorded
        @verify_matched += 1
      else
        @verify_differed += 1
        unless @verify_first_difference
          @verify_first_difference = @ticks
          @runtime.log_error "* VERIFY: tick #{@ticks} differs from the recording: it drew something else " \
                             "(frame hash #{replayed}, recorded #{recorded}).\nLook for what changes between " \
                             "runs: an unseeded ~rand~, ~Time.now~, ~Kernel.global_tick_count~ or the order of " \
                             "unordered data."
        end
      end
    end

    # The run ends: recorded ticks that were never replayed count as
    # differing.
    def __finish_verify__ problem = nil
      return if @verify_finished
      @verify_finished = true
      @verify_matched ||= 0
      @verify_differed ||= 0
      (@ticks...ReplayFile.hash_count(@recorded_hashes)).each do |tick|
        next unless ReplayFile.hash_at(@recorded_hashes, tick)
        @verify_first_difference ||= tick
        @verify_differed += 1
      end
      @runtime.log_error problem if problem
      if @verify_first_difference && !problem
        @runtime.log_error "* VERIFY: the first tick that differs is tick #{@verify_first_difference}."
      end
      ok = problem.nil? && @verify_differed == 0 && @verify_matched > 0
      summary = "#{@verify_matched} ticks matched, #{@verify_differed} differed"
      if @runtime.respond_to?(:__set_final_line__)
        @runtime.__set_final_line__ summary
      else
        @runtime.log_info summary
      end
      @runtime.exit_status = ok ? 0 : 1
      @runtime.request_quit
    end

    # The mouse position in the window's logical pixels (origin top left), as
    # the bridge receives it.
    def __mouse_position__
      mouse = @runtime.args.inputs.mouse
      grid = $grid
      return [mouse.x, mouse.y] unless grid.respond_to?(:origin_x)
      [mouse.x + grid.origin_x, grid.origin_y - mouse.y]
    end

    # Puts the mouse where the recording found it, without an input event.
    def __place_mouse__ position
      mouse = @runtime.args.inputs.mouse
      grid = $grid
      x, y = position
      x, y = [x - grid.origin_x, grid.origin_y - y] if grid.respond_to?(:origin_x)
      x = x.to_i if x == x.to_i
      y = y.to_i if y == y.to_i
      mouse.x = x
      mouse.y = y
      mouse.previous_x = x if mouse.respond_to?(:previous_x=)
      mouse.previous_y = y if mouse.respond_to?(:previous_y=)
    end

    # The command line that ran this game, with --replay FILE instead of its
    # switches.
    def __replay_command__ file_name
      words = @runtime.respond_to?(:argv) ? @runtime.argv.to_s.split(" --").first.to_s.split(" ") : []
      words = ["./korvane"] if words.empty?
      "#{words.join(" ")} --replay #{file_name}"
    end

    # [reader, hashes] of a replay file, nil when there is no such file, or
    # the reason it is refused. Sizes are looked at before anything is read.
    def __load_replay__ file_name
      size = __file_size__(file_name)
      return nil if size.nil?
      if size > ReplayFile::MAX_FILE_BYTES
        return "The file is #{size} bytes; replay files are read up to #{ReplayFile::MAX_FILE_BYTES} bytes."
      end
      text = @runtime.read_file(file_name)
      return nil unless text
      begin
        data = ReplayFile.read(text)
      rescue ReplayFile::Error => e
        return e.message
      end
      hashes_name = ReplayFile.hashes_file_name(file_name)
      hashes_size = __file_size__(hashes_name)
      hashes = nil
      if hashes_size && hashes_size <= ReplayFile::MAX_FILE_BYTES
        hashes = ReplayFile.parse_hashes(@runtime.read_file(hashes_name), data.stopped_at + 1)
      end
      [data, hashes]
    end

    # Size in bytes, 0 when it cannot be told, nil when there is no such file.
    def __file_size__ file_name
      if @runtime.respond_to?(:stat_file)
        stat = @runtime.stat_file(file_name)
        return stat ? stat[:file_size].to_i : nil
      end
      @runtime.respond_to?(:file_exists?) && !@runtime.file_exists?(file_name) ? nil : 0
    end

    def __local_time__
      Time.now.to_s
    end

    def __write__ file_name, text
      @runtime.write_file_in_write_dir file_name, text
    end

    def __log_error__ text
      @runtime.log_error text
    end

    def __console__
      console = $console
      console.respond_to?(:set_command) ? console : nil
    end

    def __console_visible__
      console = $console
      console.respond_to?(:visible?) && console.visible?
    end

    def __console_toggle_keys__
      console = $console
      keys = console.respond_to?(:console_toggle_keys) ? console.console_toggle_keys : Runtime::CBridge::CONSOLE_TOGGLE_KEYS
      keys.map { |key| KeyboardKeys.canonical(key) || key }.uniq
    end

    def __console_command__ command, silent: false
      console = __console__
      return unless console
      silent ? console.set_command_silent(command) : console.set_command(command)
    end
  end

  # $replay: Replay.start and Replay.stop on the one recorder.
  module Replay
    def self.start file_name = nil, speed: 1
      $recording.start_replay file_name, speed: speed
    end

    def self.stop
      $recording.stop_replay
    end
  end
end
