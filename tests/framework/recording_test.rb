# Recording and replay: the replay file's text both ways, hand-written files of
# both readable versions, refused files, and whole record-then-replay runs
# driven through the bridge methods and __sdl_tick__ the way the native tick
# calls them.

def tick args
  $recording_test_tick.call(args) if $recording_test_tick
end

# Runs steps; between steps the block given to `between` delivers input, as the
# native event translation does before a step.
def recording_test_run steps, between: nil, &body
  runtime = $kor
  no_tick = runtime.instance_variable_get(:@no_tick)
  runtime.instance_variable_set(:@no_tick, nil)
  $recording_test_clock ||= runtime.instance_variable_get(:@sdl_tick) + 1000
  $recording_test_tick = body
  steps.times do |step|
    between.call(step) if between
    $recording_test_clock += 17
    runtime.__sdl_tick__ $recording_test_clock
  end
ensure
  $recording_test_tick = nil
  runtime.instance_variable_set(:@no_tick, no_tick)
end

def recording_test_fresh
  $kor.unpause! if $kor.paused?
  $console.hide if $console.visible?
  recording_test_run(6) { }
end

# What a game that reacts to input and randomness shows in one tick.
def recording_test_trace args
  k = args.inputs.keyboard
  m = args.inputs.mouse
  args.state.x ||= 0
  args.state.x += 1 if k.key_held.d
  args.outputs.solids << { x: args.state.x, y: m.y, w: 5, h: 5, r: rand(255) }
  args.outputs.labels << { x: 0, y: 700, text: args.inputs.text.join }
  [args.state.tick_count, k.key_down.truthy_keys.sort, k.key_held.truthy_keys.sort, args.inputs.text.dup,
   m.x, m.y, !!m.click, args.state.x, rand(1000)]
end

TRICKY_TEXTS = [",", "]", "[", "\"", "\\", "a, b], \"c\\\"", "é ü 日本", "\n\t\e", "", "nil", ":sym", "true", "12"]

def test_replay_file_round_trips_text_and_numbers args, assert
  records = []
  TRICKY_TEXTS.each_with_index { |text, i| records << [:textinput, text, nil, 1, i + 1, i] }
  records << [:key_down_raw, 1073741903, 4097, 2, 20, 7]
  records << [:mouse_wheel, -1, 2.5, true, 3, 21, 8]
  records << [:finger_down, 3, 640, 360, 3, 22, 9]
  records << [:left_analog_x_player_2, -32768, nil, 1, 23, 10]
  text = Kor::ReplayFile.text(10, 42, "then", records)
  assert.true! text.start_with?("replay_version 2.1\nstopped_at 10\nseed 42\nrecorded_at then\n")
  data = Kor::ReplayFile.parse(text)
  assert.equal! [data[:stopped_at], data[:seed], data[:recorded_at]], [10, 42, "then"]
  texts = data[:entries].select { |e| e[0] == :textinput }.map { |e| e[1][0] }
  assert.equal! texts, TRICKY_TEXTS, "text comes back byte for byte"
  key = data[:entries].find { |e| e[0] == :key_down_raw }
  assert.equal! key, [:key_down_raw, [1073741903, 4097], 2, 20, 7]
  assert.true! key[1].all? { |v| v.is_a?(Integer) }, "integers stay Integers: #{key[1].inspect}"
  wheel = data[:entries].find { |e| e[0] == :mouse_wheel }
  assert.equal! wheel, [:mouse_wheel, [-1, 2.5, true], 3, 21, 8]
  assert.equal! data[:entries].find { |e| e[0] == :finger_down }, [:finger_down, [3, 640, 360], 3, 22, 9]
  assert.equal! data[:entries].last, [:left_analog_x_player_2, [-32768, nil], 1, 23, 10]
end

def test_hand_written_files_of_both_versions args, assert
  v21 = "replay_version 2.1\nstopped_at 300\nseed 100\nrecorded_at 2024-05-01 10:00:00 +0200\n" \
        "[:key_down_raw, 100, 0, 2, 2, 5]\n[:textinput, \"hi\", 0.0, 1, 1, 5]\n" \
        "[:mouse_wheel, 0.0, 1.0, false, 9, 3, 7]\n\n"
  data = Kor::ReplayFile.parse(v21)
  assert.equal! [data[:version], data[:stopped_at], data[:seed], data[:recorded_at]],
                ["2.1", 300, 100, "2024-05-01 10:00:00 +0200"]
  assert.equal! data[:entries], [[:key_down_raw, [100, 0], 2, 2, 5], [:textinput, ["hi", 0.0], 1, 1, 5],
                                 [:mouse_wheel, [0.0, 1.0, false], 3, 3, 7]],
                "a mouse_wheel always passes three values, whatever its count says"

  v20 = "replay_version 2.0\r\nstopped_at 60\r\nseed 7\r\nrecorded_at x\r\n" \
        "[:key_down_raw, 119, 0, 2, 1, 3]\r\n[:key_up_raw, 119, 0, 2, 2, 9]\r\n[:key_down_raw, 106, 0, 2, 3, 10]\r\n"
  data = Kor::ReplayFile.parse(v20)
  assert.equal! data[:entries], [[:key_down_raw, [119, 0], 2, 1, 3], [:scancode_down_raw, [26, 0], 2, 1, 3],
                                 [:key_up_raw, [119, 0], 2, 2, 9], [:scancode_up_raw, [26, 0], 2, 2, 9],
                                 [:key_down_raw, [106, 0], 2, 3, 10]],
                "2.0 files press the scancodes of w, a, s and d too"
end

def test_unreadable_files_are_refused_with_the_line args, assert
  head = "replay_version 2.1\nstopped_at 5\nseed 1\n"
  cases = [
    ["replay_version 1.0\nstopped_at 5\n", "The replay file is not compatible"],
    ["stopped_at 5\nseed 1\n", "The replay file is not compatible"],
    [head + "hello there\n", "Replay data seems corrupt. I don't know how to parse hello there."],
    [head + "[:key_down_raw, 100, 0, 1, 2]\n", "Unable able to parse replay entry [:key_down_raw, 100, 0, 1, 2]. Expected 6 or 7 values."],
    [head + "[:mouse_wheel, 1, 2, 3]\n", "Expected 6 or 7 values for mouse_wheel."],
    [head + "[:request_quit, 1, 2, 2, 1, 0]\n", ":request_quit in [:request_quit, 1, 2, 2, 1, 0] is not an input event"],
    [head + "[:textinput, \"open, 1, 1, 0]\n", "Replay data seems corrupt"],
    [head + "[:textinput, \"a\", nil, 1, one, 0]\n", "must be numbers"]
  ]
  cases.each do |text, expected|
    error = assert.raises!(Kor::ReplayFile::Error) { Kor::ReplayFile.parse(text) }
    assert.true! error.message.include?(expected), "#{text.inspect}: #{error.message}"
  end
  $kor.write_file_in_write_dir "tmp/recording_test_v1.txt", "replay_version 1.0\nstopped_at 5\nseed 1\n"
  assert.equal! $recording.start_replay("tmp/recording_test_v1.txt"), nil, "refused with a log line, not raised"
  assert.false! $recording.is_replaying?
  assert.equal! $recording.start_replay("tmp/recording_test_missing.txt"), false, "a missing file answers false"
end

# Records a run with key, text and mouse input between steps, then replays it:
# the game sees the same inputs and the same random numbers tick by tick, and
# draws the same frames.
def test_record_then_replay_reproduces_every_tick args, assert
  recording_test_fresh
  $recording.start_recording 42
  recorded = []
  input = lambda do |step|
    case step
    when 3 then $kor.key_down_raw 100, 0
    when 4 then $kor.textinput TRICKY_TEXTS[5]
    when 6 then $kor.mouse_move 300, 200
    when 8 then $kor.key_up_raw 100, 0
    when 9 then $kor.mouse_pressed 310, 210
    when 10 then $kor.mouse_up 310, 210
    when 11 then $kor.textinput "é"
    end
  end
  recording_test_run(20, between: input) { |a| recorded << recording_test_trace(a) }
  recording_test_run(1) { |a| $recording.stop_recording "tmp/recording_test_run.txt" }
  text = $kor.read_file("tmp/recording_test_run.txt")
  assert.true! text.include?("[:textinput, #{TRICKY_TEXTS[5].inspect}"), text
  hashes = Kor::ReplayFile.parse_hashes($kor.read_file("tmp/recording_test_run.txt.hashes"))
  assert.equal! Kor::ReplayFile.hash_count(hashes[:hashes]), 20,
                "one hash per recorded tick: 0..19, the stop came inside tick 20"

  # Whatever the mouse and the random generator hold now must not matter.
  $kor.mouse_move 5, 5
  srand 9
  replayed = []
  replayed_hashes = []
  $recording.on_replay_tick { replayed_hashes << $kor.__frame_hash__ }
  assert.true! $recording.start_replay("tmp/recording_test_run.txt")
  # Live input is ignored while a replay runs.
  live = lambda { |step| $kor.key_down_raw(97, 0) if step == 2 }
  recording_test_run(25, between: live) { |a| replayed << recording_test_trace(a) if $recording.is_replaying? }
  $recording.on_replay_tick
  assert.false! $recording.is_replaying?, "the replay completed"
  assert.true! $recording.replay_completed_successfully?
  assert.equal! replayed.length, 21, "ticks 0..20, as recorded"
  recorded.each_with_index { |line, i| assert.equal! replayed[i], line, "tick #{i}" }
  assert.equal! replayed_hashes[0, 20].join, hashes[:hashes], "the same frames"
  assert.true! recorded.any? { |line| line[1].include?(:d) } && recorded.any? { |line| line[6] }, "input was recorded"
end

def test_speed_runs_several_ticks_per_native_tick args, assert
  recording_test_fresh
  $recording.start_recording 1
  recording_test_run(12) { }
  recording_test_run(1) { $recording.stop_recording "tmp/recording_test_speed.txt" }
  $recording.start_replay "tmp/recording_test_speed.txt", speed: 4
  ticks = []
  recording_test_run(2) { |a| ticks << a.state.tick_count }
  assert.equal! ticks, [0, 1, 2, 3, 4, 5, 6, 7]
  assert.equal! $kor.simulation_speed, 4
  recording_test_run(3) { }
  assert.false! $recording.is_replaying?
  assert.equal! $kor.simulation_speed, 1, "back to one step per tick"
end

def test_replay_stops_on_ctrl_r_or_a_console_key args, assert
  recording_test_fresh
  $recording.start_recording 3
  recording_test_run(30) { }
  recording_test_run(1) { $recording.stop_recording "tmp/recording_test_stop.txt" }
  [[114, 64], [96, 0]].each do |raw_key, modifier|
    recording_test_run(6) { }
    $recording.start_replay "tmp/recording_test_stop.txt"
    recording_test_run(3) { }
    assert.true! $recording.is_replaying?
    $kor.key_down_raw raw_key, modifier
    assert.false! $recording.is_replaying?, "key #{raw_key} stops the replay"
    recording_test_run(2) { }
    $kor.key_up_raw raw_key, modifier
    $console.hide
    recording_test_run(2) { }
  end
end

def recording_test_type text
  text.each_char { |c| $kor.textinput c }
end

# A key as the engine delivers it: the key, its scancode and the text it types.
def recording_test_press keycode, scancode, text = nil
  $kor.key_down_raw keycode, 0
  $kor.scancode_down_raw scancode, 0
  $kor.textinput text if text
end

def recording_test_release keycode, scancode
  $kor.key_up_raw keycode, 0
  $kor.scancode_up_raw scancode, 0
end

GRAVE = [96, 53]
ESCAPE = [27, 41]
ENTER = [13, 40]
KEY_D = [100, 7]

# Opens the console, clears its prompt, types the command and submits it; the
# releases come after the command ran, as a person's do.
def recording_test_console_command command, before_opening: nil
  before_opening.call if before_opening
  recording_test_press(*GRAVE, "`")
  recording_test_run(1) { }
  recording_test_release(*GRAVE)
  recording_test_press(*ESCAPE)
  recording_test_run(1) { }
  recording_test_release(*ESCAPE)
  recording_test_type command
  recording_test_run(20) { }
  recording_test_press(*ENTER)
  recording_test_run(1) { }
  recording_test_release(*ENTER)
end

# The console starts and stops a recording: the Enter that submitted the
# start, the keys typed into the console and the toggle key (its key, its
# scancode and its text) are not part of it, and it ends at the tick the
# console was opened, whatever else arrived in that step.
def test_console_use_is_left_out_of_a_recording args, assert
  recording_test_fresh
  recording_test_console_command "$recording.start 5"
  assert.true! $recording.is_recording?, $console.log.last(25).join("\n")
  assert.false! $console.visible?
  seen = []
  game_input = lambda do |step|
    recording_test_press(*KEY_D, "d") if step == 2
    recording_test_release(*KEY_D) if step == 4
  end
  recording_test_run(8, between: game_input) { |a| seen << a.inputs.keyboard.key_up.truthy_keys }
  assert.false! seen.flatten.include?(:enter), "the game never saw the Enter that started the recording"
  opened_at = Kernel.tick_count
  # The console's key comes in the same step as a key and a mouse move of the
  # game's.
  same_step = lambda do
    recording_test_press(*KEY_D, "d")
    $kor.mouse_move 300, 200
  end
  recording_test_console_command "$recording.stop 'tmp/recording_test_console.txt'", before_opening: same_step
  recording_test_release(*KEY_D)
  recording_test_run(3) { }
  assert.false! $recording.is_recording?
  data = Kor::ReplayFile.parse($kor.read_file("tmp/recording_test_console.txt"))
  names = [:key_down_raw, :key_up_raw, :scancode_down_raw, :scancode_up_raw, :textinput]
  keys = data[:entries].select { |e| names.include?(e[0]) }.map { |e| [e[0], e[1][0]] }
  assert.equal! keys, [[:key_down_raw, 100], [:scancode_down_raw, 7], [:textinput, "d"], [:key_up_raw, 100],
                       [:scancode_up_raw, 7]],
                "only the game's own key"
  assert.equal! data[:stopped_at], opened_at, "it stops at the tick the console was opened"
  assert.true! data[:entries].any? { |e| e[0] == :mouse_move && e[4] == opened_at }, "the mouse move stays"
  $console.hide
end

def test_stop_and_start_errors_leave_things_as_they_were args, assert
  recording_test_fresh
  assert.equal! $recording.start_recording, nil, "no seed"
  assert.false! $recording.is_recording?
  $recording.start_recording 8
  assert.equal! $recording.start_recording(9), nil, "already recording"
  assert.equal! $recording.stop_recording, nil, "no file name"
  assert.true! $recording.is_recording?
  assert.equal! $recording.stop_recording("/tmp/../../outside.txt"), nil, "a path that leaves the folder"
  assert.true! $recording.is_recording?, "a failed save loses nothing"
  $recording.cancel
  assert.false! $recording.is_recording?
  $console.hide
end

# "Show console" on the control panel during a replay stops the replay, as the
# console's key does, and the console stays open to be typed into.
def test_show_console_from_the_control_panel_stops_a_replay args, assert
  recording_test_fresh
  $recording.start_recording 4
  recording_test_run(20) { }
  recording_test_run(1) { $recording.stop_recording "tmp/recording_test_panel.txt" }
  recording_test_run(6) { }
  assert.true! $recording.start_replay("tmp/recording_test_panel.txt")
  recording_test_run(3) { }
  $kor.new_http_request "127.0.0.1", "POST", "/korva/show_console/", { "Content-Type" => "application/json" },
                        "{}", :handle
  recording_test_run(3) { }
  assert.false! $recording.is_replaying?
  assert.true! $console.visible?
  $console.prompt.clear
  recording_test_run(30) { }
  recording_test_type "12"
  recording_test_run(1) { }
  assert.equal! $console.prompt.current_input_str, "12", "typed into the console"
  $console.prompt.clear
  $console.hide
end

# Hostile replay files are refused with one log line and the game runs on: no
# exception screen, no Symbol made from the file, nothing read past the size
# bound.
def test_hostile_replay_files_are_refused_and_the_game_runs_on args, assert
  recording_test_fresh
  head = "replay_version 2.1\nstopped_at 5\nseed 1\n"
  symbols = Symbol.respond_to?(:all_symbols) ? Symbol.all_symbols.length : nil
  quoted = Array.new(3000) { |i| "[:textinput, :\"recording_test_hostile_#{i}\", nil, 1, #{i}, 0]\n" }.join
  cases = [
    ["quoted symbols, then a name that is no input", head + quoted + "[:\"recording_test_nothing\", 1, 2, 2, 1, 0]\n",
     "is not an input event"],
    ["one long line", head + "[" + "1, " * 300_000 + "1]\n", "Expected 6 or 7 values"],
    ["a binary file", "\x7fELF" + "\xff\xfe" * 1000, "not compatible"],
    ["larger than the bound", head + "x" * (32 * 1024 * 1024), "replay files are read up to"]
  ]
  $recording_test_errors = []
  def $kor.log_error text, *rest
    $recording_test_errors << text.to_s
    super
  end
  cases.each do |name, text, reason|
    $recording_test_errors.clear
    $kor.write_file_in_write_dir "tmp/recording_test_hostile.txt", text
    ticks = []
    assert.equal! $recording.start_replay("tmp/recording_test_hostile.txt"), nil, name
    recording_test_run(3) { |a| ticks << a.state.tick_count }
    assert.false! $recording.is_replaying?, name
    assert.false! $kor.paused?, name
    assert.equal! ticks.length, 3, "#{name}: the game runs on"
    assert.equal! $recording_test_errors.length, 1, "#{name}: one log line"
    assert.true! $recording_test_errors[0].include?("was not replayed") && $recording_test_errors[0].include?(reason),
                 "#{name}: #{$recording_test_errors[0].to_s[0, 300]}"
  end
  class << $kor
    remove_method :log_error
  end
  $kor.write_file_in_write_dir "tmp/recording_test_hostile.txt", ""
  assert.equal! Symbol.all_symbols.length, symbols, "no Symbol was made from a file" if symbols
end
