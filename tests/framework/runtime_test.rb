# The runtime's step: tick counters, pause, exceptions, slow motion, resets,
# scheduled callbacks and the audio hand-over, driven through __sdl_tick__ the
# way the native simulation calls it (17 ms apart).

# The game's tick for these tests: whatever the running test puts here.
def tick args
  $runtime_test_tick.call(args) if $runtime_test_tick
end

def runtime_test_run steps, &body
  runtime = $kor
  no_tick = runtime.instance_variable_get(:@no_tick)
  runtime.instance_variable_set(:@no_tick, nil)
  $runtime_test_clock ||= runtime.instance_variable_get(:@sdl_tick) + 1000
  $runtime_test_tick = body
  steps.times do
    $runtime_test_clock += 17
    runtime.__sdl_tick__ $runtime_test_clock
  end
ensure
  $runtime_test_tick = nil
  runtime.instance_variable_set(:@no_tick, no_tick)
end

# Records what the audio engine would see while a test asks for it.
# (Singleton methods are defined once: removing them again is not reliable.)
def $kor.update_simulation_audio_state
  rounds = $runtime_test_audio_rounds
  if rounds
    entry = $kor.args.audio[:runtime_test_sound]
    rounds << [entry[:gain], entry[:playtime]] if entry
  elsif Kor::Runtime.method_defined?(:update_simulation_audio_state)
    super
  end
end

# Unpaused, normal speed, no reset pending; the next step is the game's tick 0.
def runtime_test_fresh
  $kor.instance_variable_set :@reset_next_tick_flag, false
  $kor.unpause! if $kor.paused?
  $kor.slowmo! 1
  runtime_test_run(1) { }
  $kor.__reset__
end

# Must stay first: it sees the runtime before the game ever ticked.
def test_first_tick_is_tick_zero_one_step_after_priming args, assert
  assert.equal! Kernel.tick_count, -1
  seen = []
  runtime_test_run(1) { |a| seen << a.state.tick_count }
  assert.equal! seen, [], "the priming step does not call tick"
  assert.equal! args.passes.map(&:target), ["pixel", "solid", nil], "the built-in targets, then the screen"
  assert.equal! args.render_target(:pixel).solids.first, { x: 0, y: 0, w: 1280, h: 1280, r: 255, g: 255, b: 255 }
  assert.equal! Kernel.tick_count, -1
  assert.equal! Kernel.global_tick_count, -1

  runtime_test_run(2) { |a| seen << [a.state.tick_count, Kernel.tick_count, Kernel.global_tick_count] }
  assert.equal! seen, [[0, 0, 0], [1, 1, 1]]
  assert.false! args.render_targets.key?("pixel"), "render targets live for one step"
end

def test_pause_skips_the_game_tick_but_not_the_step args, assert
  runtime_test_fresh
  calls = 0
  runtime_test_run(2) { calls += 1 }
  $kor.pause!
  global = Kernel.global_tick_count
  args.outputs.static_solids << { x: 1, y: 1, w: 1, h: 1 }
  runtime_test_run(3) { calls += 1 ; args.outputs.solids << { x: 0, y: 0, w: 5, h: 5 } }
  assert.equal! calls, 2, "no tick while paused"
  assert.equal! Kernel.global_tick_count, global + 3, "the global count goes on"
  assert.equal! Kernel.tick_count, 1
  assert.equal! args.outputs.static_solids.length, 1, "static outputs stay while paused"
  $kor.unpause!
  runtime_test_run(1) { |a| calls += 1; assert.equal! a.state.tick_count, 2, "the tick count resumes" }
  assert.equal! calls, 3
  args.outputs.static_solids.clear
end

def test_tick_that_raises_is_reported_once_and_pauses args, assert
  runtime_test_fresh
  calls = 0
  runtime_test_run(4) do |a|
    calls += 1
    a.state.runtime_test_marker = "still here"
    raise "runtime test boom" if a.state.tick_count == 1
  end
  assert.equal! calls, 2, "tick is not called again after raising"
  assert.true! $kor.paused?
  report = $kor.read_file("logs/exceptions/current.txt")
  assert.true! report.start_with?("# * EXCEPTION: runtime test boom\n"), report[0, 80]
  assert.true! report.include?("\n\nGame State:\n"), "the state follows the commented report"
  assert.true! report.include?("still here"), "the dump holds args.state"
  assert.equal! $kor.read_file("logs/exceptions/game_state_1.txt"), report
  runtime_test_run(2) { calls += 1 }
  assert.equal! calls, 2, "still paused"
  $kor.unpause!
  runtime_test_run(1) { calls += 1 }
  assert.equal! calls, 3, "unpause! resumes the tick"
end

def test_slowmo_runs_the_tick_every_factor_steps_while_asked args, assert
  runtime_test_fresh
  ticks = []
  runtime_test_run(7) do |a|
    ticks << Kernel.global_tick_count
    $kor.slowmo! 2
  end
  steps = (1...ticks.length).map { |i| ticks[i] - ticks[i - 1] }
  assert.equal! steps, [2, 2, 2], "one step out of two once slow motion is on"
  assert.equal! $kor.slowmo_factor, 2
  count = ticks.length
  runtime_test_run(6) { ticks << Kernel.global_tick_count }
  assert.equal! $kor.slowmo_factor, 1, "a tick without slowmo! returns to normal speed"
  assert.true! ticks.length - count >= 5, "back to one tick per step"
end

def test_slowmo_keeps_outputs_of_skipped_steps args, assert
  runtime_test_fresh
  runtime_test_run(1) do |a|
    $kor.slowmo! 3
    a.outputs.solids << { x: 0, y: 0, w: 10, h: 10 }
  end
  runtime_test_run(1) { }
  assert.equal! args.outputs.solids.length, 1, "a skipped step keeps the last tick's primitives"
  $kor.slowmo! 1
end

def test_reset_is_ignored_before_the_game_ticked args, assert
  runtime_test_fresh
  args.state.runtime_test_kept = 1
  $kor.reset
  assert.equal! args.state.runtime_test_kept, 1, "tick count -1, not paused: nothing happens"
end

def test_reset_inside_tick_empties_state_and_restarts_the_tick_count args, assert
  runtime_test_fresh
  seen = []
  runtime_test_run(5) do |a|
    seen << a.state.tick_count
    a.state.runtime_test_value ||= :set
    $kor.reset if a.state.tick_count == 2
  end
  assert.equal! seen, [0, 1, 2, 0, 1]
  assert.equal! args.state.runtime_test_value, :set
  runtime_test_run(1) { |a| $kor.reset }
  assert.equal! args.state.runtime_test_value, nil, "the state was emptied"
  assert.not_equal! args.state.entity_id, nil, "and given a new id"
end

def test_reset_next_tick_resets_before_the_next_tick args, assert
  runtime_test_fresh
  seen = []
  runtime_test_run(4) do |a|
    seen << [a.state.tick_count, a.state.runtime_test_flag]
    a.state.runtime_test_flag = true
    $kor.reset_next_tick if a.state.tick_count == 1 && seen.length == 2
  end
  assert.equal! seen, [[0, nil], [1, true], [0, nil], [1, true]], "the tick after the request is tick 0 of a fresh state"
end

def test_schedule_callback_runs_just_before_its_tick args, assert
  runtime_test_fresh
  order = []
  $kor.scheduled_callbacks.clear
  $kor.schedule_callback(2) { order << [:callback, Kernel.tick_count] }
  error = assert.raises!(RuntimeError) { $kor.schedule_callback(2) { } }
  assert.true! error.message.start_with?("Callback has already been scheduled for tick 2.")
  runtime_test_run(4) { |a| order << [:tick, a.state.tick_count] }
  assert.equal! order, [[:tick, 0], [:tick, 1], [:callback, 2], [:tick, 2], [:tick, 3]]
  $kor.scheduled_callbacks.clear
end

def test_audio_plain_hash_is_replaced_and_new_entries_start_silent args, assert
  runtime_test_fresh
  runtime_test_run(1) { |a| a.audio = { music: { input: "sounds/x.ogg" } } }
  assert.true! args.audio.is_a?(AudioHash)
  assert.equal! args.audio.length, 0

  rounds = $runtime_test_audio_rounds = []
  begin
    runtime_test_run(1) { |a| a.audio[:runtime_test_sound] = { input: "sounds/x.wav", gain: 0.5, playtime: 3.0 } }
  ensure
    $runtime_test_audio_rounds = nil
  end
  # Per new entry once with gain 0, then from the start with its own gain;
  # then once more after the step.
  assert.equal! rounds, [[0, 3.0], [0.5, 0], [0.5, 0]]
  args.audio.clear
end

def test_legacy_sounds_become_audio_entries args, assert
  runtime_test_fresh
  # The audio engine is kept out: it would remove the entry of a file that is not there.
  $runtime_test_audio_rounds = []
  begin
    runtime_test_run(1) { |a| a.outputs.sounds << "sounds/ding.wav" << "sounds/bad.txt" }
  ensure
    $runtime_test_audio_rounds = nil
  end
  entries = args.audio.values
  assert.equal! entries, [{ input: "sounds/ding.wav", gain: 1.0, playtime: 0.0 }], "only sound files are queued"
  assert.true! args.audio.keys.first.to_s.start_with?("ONE_TIME_SOUND_")
  assert.equal! args.outputs.sounds, []
  args.audio.clear
end

def test_args_hints_at_a_forgotten_state args, assert
  args.state.runtime_test_score = 3
  error = assert.raises!(RuntimeError) { args.runtime_test_score }
  assert.true! error.message.start_with?("* ERROR - :runtime_test_score method missing on ~Kor::Args~.\n")
  assert.true! error.message.include?("Did you forget ~.state~ before ~.runtime_test_score~?")
  assert.raises!(NoMethodError) { args.runtime_test_never_set }
end

def test_cli_arguments args, assert
  runtime = $kor
  saved = runtime.argv
  cases = [
    ["./korvane mygame --speed 3 --eval app/x.rb --no-tick",
     { korvane: "mygame", speed: "3", eval: "app/x.rb", "no-tick": nil }],
    ["korvane", { korvane: "mygame" }],
    ["korvane ./ --test a test.rb", { korvane: "", test: "a test.rb" }]
  ]
  cases.each do |argv, expected|
    runtime.instance_variable_set :@argv, argv
    runtime.instance_variable_set :@cli_arguments, nil
    assert.equal! runtime.cli_arguments, expected, argv
  end
ensure
  runtime.instance_variable_set :@argv, saved
  runtime.instance_variable_set :@cli_arguments, nil
end

def test_ctrl_r_resets_the_game_before_its_next_tick args, assert
  runtime_test_fresh
  runtime_test_run(3) { |a| a.state.runtime_test_ctrl_r = :before }
  $kor.key_down_raw 114, 64
  seen = []
  runtime_test_run(2) { |a| seen << [a.state.tick_count, a.state.runtime_test_ctrl_r] }
  $kor.key_up_raw 114, 64
  runtime_test_run(1) { }
  assert.equal! seen, [[0, nil], [1, nil]]
end

require "lib/log_recorder.rb"

# The members the framework's step reads every step refuse values that would
# make every step (and reset) fail; the value they held stays.
def test_args_members_refuse_values_that_break_every_step args, assert
  runtime_test_fresh
  cases = [
    [:outputs, nil], [:outputs, {}], [:inputs, nil], [:passes, nil], [:render_targets, []],
    [:pixel_arrays, nil], [:grid, nil], [:events, nil], [:state, {}], [:state, 5]
  ]
  cases.each do |name, value|
    before = args.__send__(name)
    error = assert.raises!(ArgumentError, "args.#{name} = #{value.inspect}") { args.__send__("#{name}=", value) }
    assert.true! error.message.start_with?("* ERROR: ~args.#{name}~ can't be set to #{value.inspect}."), error.message
    assert.true! args.__send__(name).equal?(before), "args.#{name} kept its value"
  end
  # Values of the right kind are taken, and a state may be nil.
  state = args.state
  args.state = nil
  assert.equal! args.state, nil
  args.state = state
  outputs = Kor::TopLevelOutputs.new(args: args)
  previous = args.outputs
  args.outputs = outputs
  assert.true! args.outputs.equal?(outputs)
  args.outputs = previous
end

# A member broken behind the writers' back makes the framework's own step fail
# in every step: that is reported and exported once, counted while it repeats,
# and a reset rebuilds what is missing so the game runs again.
def test_a_step_failing_the_same_way_is_reported_once_and_reset_mends_it args, assert
  runtime_test_fresh
  runtime_test_run(1) { }
  ticks = []
  lines = log_recorder_lines do
    args.instance_variable_set :@outputs, nil
    runtime_test_run(6) { |a| ticks << a.state.tick_count }
    $kor.reset
    runtime_test_run(2) { |a| ticks << a.state.tick_count }
  end
  exports = lines.count { |line| line.start_with?("Game state and exception will be written to") }
  reports = lines.count { |line| line.start_with?("* EXCEPTION") && line.include?("target=") }
  assert.equal! exports, 1, "one export for six failing steps"
  assert.equal! reports, 1, "one report"
  repeated = lines.select { |line| line.start_with?("* EXCEPTION REPEATED:") }
  assert.equal! repeated.length, 1, lines.inspect
  assert.true! repeated[0].include?("each of the next 5 steps"), repeated[0]
  assert.true! args.outputs.is_a?(Kor::TopLevelOutputs), "reset rebuilt args.outputs"
  assert.true! $outputs.equal?(args.outputs)
  assert.equal! ticks, [0, 1], "the game runs again from tick 0"
  assert.false! $kor.paused?
end

# An exception raised in a block of the game's, called by the framework from
# the game's tick: the report names the game's frames first, in their order,
# and folds the engine's frames around them into one line; the exported report
# lists those after the game's, under their own heading.
def test_exception_reports_show_the_games_frames_first args, assert
  runtime_test_fresh
  engine_frame = lambda { |frame| frame.start_with?("korva/") || frame.start_with?("(unknown)") }
  lines = log_recorder_lines do
    runtime_test_run(2) do |a|
      a.state.new_entity(:runtime_test_folded) { raise "runtime test folded" } if a.state.tick_count == 1
    end
  end
  report = lines.find { |line| line.start_with?("* EXCEPTION: runtime test folded\n") }
  assert.true! report, lines.inspect
  shown = report.split("\n")[1..-1]
  game_frames = shown[0..-2]
  assert.true! game_frames.length >= 2, report
  assert.true! game_frames.none?(&engine_frame), report
  assert.true! game_frames[0].include?("runtime_test.rb"), "the raising block comes first: #{report}"
  assert.true! shown.last.start_with?("** "), report

  exported = $kor.read_file("logs/exceptions/current.txt").split("\n\nGame State:").first
  exported = exported.split("\n").map { |line| line[2..-1] }
  heading = exported.index { |line| line.start_with?("** ENGINE FRAMES (") }
  assert.true! heading, exported.join("\n")
  assert.equal! exported[1...heading], game_frames
  engine_frames = exported[heading + 1..-1]
  assert.true! engine_frames.all?(&engine_frame), exported.join("\n")
  assert.true! engine_frames.any? { |frame| frame.include?("new_entity") }, "the frame between the game's two"
  assert.true! shown.last.include?("#{engine_frames.length} engine frames folded"), shown.last
  $kor.unpause!
end

# Key presses (and their releases) that arrive while slow motion skips the
# game's tick reach the next tick that runs.
def test_key_presses_during_slow_motion_reach_the_next_tick args, assert
  runtime_test_fresh
  seen = []
  body = proc do |a|
    $kor.slowmo! 3
    keyboard = a.inputs.keyboard
    seen << [!!keyboard.key_down.a, !!keyboard.key_up.a, !!keyboard.key_down.w_scancode]
  end
  runtime_test_run(2, &body)  # a tick, then a skipped step
  $kor.key_down_raw 97, 0
  $kor.scancode_down_raw 26, 0
  $kor.key_up_raw 97, 0
  runtime_test_run(2, &body)  # one more skipped step, then the tick
  assert.equal! seen, [[false, false, false], [true, true, true]]
ensure
  $kor.slowmo! 1
  args.inputs.keyboard.clear
end

# Ctrl+R resets by the modifier bits R was pressed with: in a quick chord the
# control key's own press came a step earlier and its release arrives in the
# same step as R, before the check.
def test_ctrl_r_resets_whatever_step_the_control_key_events_fall_in args, assert
  # As the window system reports them: a modifier's press already carries
  # its own bit, its release no longer does.
  ctrl = 1073742048
  cases = [
    ["chord in one step", [], [[:down, ctrl, 64], [:down, 114, 64], [:up, 114, 64], [:up, ctrl, 0]], true],
    ["control a step earlier", [[:down, ctrl, 64]], [[:down, 114, 64], [:up, 114, 64], [:up, ctrl, 0]], true],
    ["right control held", [[:down, 1073742052, 128]], [[:down, 114, 128]], true],
    ["r after control", [[:down, ctrl, 64], [:up, ctrl, 0]], [[:down, 114, 0], [:up, 114, 0]], false]
  ]
  cases.each do |name, earlier, events, resets|
    runtime_test_fresh
    runtime_test_run(2) { |a| a.state.runtime_test_ctrl_r = :before }
    deliver = proc do |list|
      list.each { |kind, key, modifier| kind == :down ? $kor.key_down_raw(key, modifier) : $kor.key_up_raw(key, modifier) }
    end
    deliver.call earlier
    runtime_test_run(1) { }
    deliver.call events
    seen = []
    runtime_test_run(1) { |a| seen << [a.state.tick_count, a.state.runtime_test_ctrl_r] }
    expected = resets ? [[0, nil]] : [[3, :before]]
    assert.equal! seen, expected, name
    args.inputs.keyboard.clear
  end
end

# A reset leaves no callback of the old game behind; a callback scheduled right
# after reset_next_tick is for the fresh game and stays.
def test_reset_drops_callbacks_of_the_game_it_resets args, assert
  ["reset_next_tick", "reset"].each do |kind|
    runtime_test_fresh
    $kor.scheduled_callbacks.clear
    ran = []
    runtime_test_run(2) { |a| $kor.schedule_callback(4) { ran << :old } if a.state.tick_count == 0 }
    runtime_test_run(1) do |a|
      if kind == "reset"
        $kor.reset
      else
        $kor.reset_next_tick
        $kor.schedule_callback(2) { ran << :fresh }
      end
    end
    runtime_test_run(1) { |a| $kor.schedule_callback(4) { ran << :new } if a.state.tick_count == 0 }
    assert.false! $kor.paused?, "#{kind}: scheduling tick 4 again did not raise"
    runtime_test_run(6) { }
    assert.equal! ran, kind == "reset" ? [:new] : [:fresh, :new], kind
  end
  $kor.scheduled_callbacks.clear
end

# A slow-motion notice is logged once, whether or not it is also a notification.
def test_slowmo_notice_is_logged_once args, assert
  [true, false].each do |notify|
    runtime_test_fresh
    lines = log_recorder_lines { runtime_test_run(2) { $kor.slowmo! 2, notify } }
    count = lines.count { |line| line.start_with?("Simulation loop slowed down to 30 fps.") }
    assert.equal! count, 1, "notify #{notify}: #{lines.inspect}"
  end
  $kor.slowmo! 1
end
