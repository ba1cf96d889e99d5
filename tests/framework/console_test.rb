# The developer console: its log, the evaluation of commands, the history,
# the keys it keeps from the game, toasts, Tab completion and the cost of
# drawing a long log, driven through the bridge methods and __sdl_tick__.

def tick args
  $console_test_tick.call(args) if $console_test_tick
end

def console_test_run steps, &body
  runtime = $kor
  no_tick = runtime.instance_variable_get(:@no_tick)
  runtime.instance_variable_set(:@no_tick, nil)
  $console_test_clock ||= runtime.instance_variable_get(:@sdl_tick) + 1000
  $console_test_tick = body
  steps.times do
    $console_test_clock += 17
    runtime.__sdl_tick__ $console_test_clock
  end
ensure
  $console_test_tick = nil
  runtime.instance_variable_set(:@no_tick, no_tick)
end

# A console of its own, so that the engine's log lines do not mix in.
def console_test_console
  console = Kor::Console.new($kor)
  console.clear
  console
end

def console_test_texts console
  console.log.map { |line| line.is_a?(String) && line.start_with?("!c!") ? line[4..-1] : line }
end

def console_test_eval console, command
  console.prompt.current_input_str = command
  console.eval_the_set_command
  console_test_texts(console)
end

def test_repeated_text_is_counted_and_long_lines_wrap args, assert
  console = console_test_console
  3.times { console.add_text "same line" }
  assert.equal! console.log, ["same line (3)"]
  2.times { console.add_text "two\nlines" }
  assert.equal! console.log, ["same line (3)", "two", "lines (2)"]
  width = console.console_text_width
  console.add_text "#{"a" * width} #{"b" * 5}", 4
  assert.equal! console.log.last(2), ["!c!4#{"a" * width}", "!c!4bbbbb"], "wrapped, each part keeps its level"
  assert.equal! console.color_for_line("bbbbb", 4), console.error_color
  console.max_log_lines.times { |i| console.add_text "line #{i}" }
  console.add_text "newest"
  assert.equal! console.log.length, 1000, "only the newest 1000 lines stay"
  assert.equal! console.log.last, "newest"
end

def test_line_colours args, assert
  console = console_test_console
  cases = [
    ["* EXCEPTION: boom", nil, :error_color],
    ["something failed", nil, :error_color],
    ["x is deprecated", nil, :error_color],
    ["* INFO: app/main.rb reloaded", nil, :faded_text],
    ["** docs for x.rb", nil, :text_color],
    ["* Heading", nil, :header_color],
    ["** Heading", nil, :header_2_color],
    ["*** Heading", nil, :header_3_color],
    [":some_symbol", nil, :code_color],
    ["# a comment", nil, :comment_color],
    ["plain", 0, :spam_color],
    ["plain", 3, :warn_color],
    ["plain", nil, :text_color]
  ]
  cases.each do |line, level, color|
    expected = color == :faded_text ? console.text_color.mult_alpha(0.5) : console.send(color)
    assert.equal! console.color_for_line(line, level).to_a, expected.to_a, line
  end
end

def test_commands_keep_their_locals_and_never_raise args, assert
  console = console_test_console
  console_test_eval console, "console_test_x = 5"
  texts = console_test_eval(console, "console_test_x + 1")
  assert.equal! texts, ["-> console_test_x = 5", "=> 5", "-> console_test_x + 1", "=> 6"]
  console.clear
  texts = console_test_eval(console, "raise 'console test boom'")
  assert.equal! texts, ["-> raise 'console test boom'", "* EXCEPTION: console test boom"]
  assert.true! console.last_command_errored
  console.clear
  texts = console_test_eval(console, "1 +* 2")
  assert.true! texts[1].start_with?("* EXCEPTION:") && texts[1].include?("syntax error"), texts.inspect
  console.clear
  texts = console_test_eval(console, "def console_test_recurse; console_test_recurse; end; console_test_recurse")
  assert.true! texts[1].start_with?("* EXCEPTION:"), texts.inspect
  console.clear
  texts = console_test_eval(console, "console_test_x * 2")
  assert.equal! texts.last, "=> 10", "locals survive a failed command"
  assert.equal! console_test_eval(console, ":clear"), [], ":clear empties the console and prints nothing"
end

def test_megabytes_of_output_stay_bounded args, assert
  console = console_test_console
  texts = console_test_eval(console, "'y' * 3_000_000")
  assert.true! console.log.length <= console.max_log_lines
  assert.true! texts.last.end_with?("yyy\""), texts.last
  console.clear
  console.add_text(("line\n" * 400_000) + "last")
  assert.equal! console.log.length, 1000
  assert.equal! console.log.last, "last"
end

def test_history_browsing_and_file args, assert
  console = console_test_console
  console.command_history.clear
  console_test_eval console, "1 + 1"
  console_test_eval console, "2 + 2"
  console.prompt.current_input_str = "abc"
  key = lambda do |name|
    console.send(name == :up ? :__history_older__ : :__history_newer__)
    console.prompt.current_input_str
  end
  assert.equal! [key.call(:up), key.call(:up), key.call(:up), key.call(:down), key.call(:down)],
                ["2 + 2", "1 + 1", "1 + 1", "2 + 2", "abc"]
  assert.equal! $kor.read_file("logs/console_history.txt").split("\n").last(2), ["1 + 1", "2 + 2"],
                "saved oldest first"

  lines = (1..1500).map { |i| "cmd #{i % 1200}" }
  $kor.write_file_in_write_dir "logs/console_history.txt", lines.join("\n") + "\n\n"
  loaded = console_test_console
  assert.equal! loaded.command_history.length, 1000, "the history file never makes more than 1000 entries"
  assert.equal! loaded.command_history.first, "cmd 300", "newest first"
  assert.equal! loaded.command_history.uniq, loaded.command_history
end

# The game sees no key that went into the console: not the toggle key, not
# what was typed, not their releases after the console closed.
def test_keys_typed_into_the_console_never_reach_the_game args, assert
  $console.hide
  console_test_run(3) { }
  seen = []
  record = lambda { |a| k = a.inputs.keyboard; seen << (k.key_down.truthy_keys + k.key_held.truthy_keys + k.key_up.truthy_keys) }
  $kor.key_down_raw 96, 0
  console_test_run(1, &record)
  assert.true! $console.visible?
  $kor.key_up_raw 96, 0
  $kor.key_down_raw 97, 0
  $kor.textinput "a"
  console_test_run(3, &record)
  $kor.key_down_raw 96, 0
  console_test_run(1, &record)
  assert.false! $console.visible?
  $kor.key_up_raw 97, 0
  $kor.key_up_raw 96, 0
  console_test_run(3, &record)
  assert.equal! seen.flatten, [], "keys seen by the game"
  $kor.key_down_raw 97, 0
  console_test_run(1, &record)
  $kor.key_up_raw 97, 0
  console_test_run(1, &record)
  assert.true! seen.flatten.include?(:a), "keys pressed after the console closed reach the game"
end

def test_enter_is_ignored_during_the_first_half_of_the_slide args, assert
  $console.hide
  console_test_run(3) { }
  $console.show
  $console.prompt.current_input_str = "$console_test_entered = true"
  $console_test_entered = nil
  $kor.key_down_raw 13, 0
  console_test_run(1) { }
  $kor.key_up_raw 13, 0
  assert.equal! $console_test_entered, nil
  console_test_run(20) { }
  $kor.key_down_raw 13, 0
  console_test_run(1) { }
  $kor.key_up_raw 13, 0
  assert.equal! $console_test_entered, true
  $console.hide
end

def test_toasts_show_and_hide_by_themselves args, assert
  $console.hide
  console_test_run(2) { }
  error = assert.raises!(RuntimeError) { $console.toast "not a symbol", "x" }
  assert.true! error.message.start_with?("* ERROR:\nargs.kor.console.toast has the following signature:")
  $console.toast :console_test_toast, "one line"
  assert.true! $console.visible?
  assert.equal! $console.show_reason, :toast
  console_test_run(6 * 60 - 5) { }
  assert.true! $console.visible?, "5 seconds plus one per line"
  console_test_run(10) { }
  assert.false! $console.visible?
  $console.toast :console_test_toast, "again"
  assert.false! $console.visible?, "an id toasts once"
end

def test_tab_completes_method_names args, assert
  console = console_test_console
  prompt = console.prompt
  prompt.current_input_str = "x = $kor.request_qu"
  prompt.autocomplete
  assert.equal! console_test_texts(console).first, "* AUTOCOMPLETE CANDIDATES: x = $kor.request_qu.."
  assert.true! console_test_texts(console).join("\n").include?("request_quit_fatal")
  assert.equal! prompt.current_input_str, "x = $kor.request_qu", "the first Tab lists"
  prompt.autocomplete
  assert.equal! prompt.current_input_str, "x = $kor.request_quit"
  prompt.autocomplete
  assert.equal! prompt.current_input_str, "x = $kor.request_quit_fatal"
  prompt.autocomplete
  assert.equal! prompt.current_input_str, "x = $kor.request_quit", "candidates cycle"
  prompt.insert "x"
  # The guide's example.
  prompt.current_input_str = "$kor.req"
  prompt.autocomplete
  listed = console_test_texts(console).last(3).join(" ").split(" ")
  assert.true! (["request_quit", "request_quit_fatal", "require"] - listed).empty?, listed.inspect
  assert.equal! prompt.current_input_str, "$kor.req"
  prompt.autocomplete
  assert.equal! prompt.current_input_str, "$kor.request_quit"
  prompt.current_input_str = "$kor.simulation_sp"
  prompt.autocomplete
  prompt.autocomplete
  assert.equal! prompt.current_input_str, "$kor.simulation_speed"
  prompt.autocomplete
  assert.equal! prompt.current_input_str, "$kor.simulation_speed = ", "a setter is completed as an assignment"
  prompt.current_input_str = "console_test_nothing_here.fo"
  prompt.autocomplete
  prompt.autocomplete
  assert.equal! prompt.current_input_str, "console_test_nothing_here.fo", "an unknown receiver has no candidates"
end

# Drawing cost follows the screen, not the log: a log of 100,000 lines
# draws exactly as many primitives as one of 1,000.
def test_only_visible_lines_are_drawn args, assert
  counts = [1_000, 100_000].map do |size|
    console = Kor::Console.new($kor)
    console.max_log_lines = size
    console.clear
    size.times { |i| console.log << "line #{i}" }
    console.show
    console.instance_variable_set :@toggled_at, Kernel.global_tick_count - 120
    args.outputs.reserved.clear
    console.render args
    count = args.outputs.reserved.length
    args.outputs.reserved.clear
    count
  end
  assert.equal! counts[0], counts[1]
  assert.true! counts[0] < 100, "one screen of lines: #{counts[0]}"
end

def test_an_exception_in_the_console_disables_it args, assert
  console = console_test_console
  console.show
  console.instance_variable_set :@toggled_at, Kernel.global_tick_count - 120
  console.instance_variable_set :@prompt, nil
  console.tick args
  assert.true! console.disabled?
  assert.false! console.visible?
  assert.true! console.archived_log.any? { |line| line.include?("* FATAL: The Kor::Console console threw") },
               console.archived_log.inspect
end

# Presses and texts that arrive between two steps are taken in their order
# and each counts: a slow game loses no keystroke.
def test_keys_between_two_steps_all_count_in_order args, assert
  $console.hide
  console_test_run(2) { }
  $console.show
  console_test_run(30) { }
  $console.prompt.clear
  $kor.textinput "a"
  $kor.textinput "b"
  $kor.key_down_raw 8, 0
  $kor.key_up_raw 8, 0
  $kor.key_down_raw 8, 0
  $kor.key_up_raw 8, 0
  $kor.textinput "c"
  $kor.key_down_raw 1073741904, 0
  $kor.textinput "d"
  console_test_run(1) { }
  assert.equal! $console.prompt.current_input_str, "dc", "a, b, two backspaces, c, left, d"
  $console.hide
end

# An exception pauses the game and offers "$kor.reset seed: N" on the prompt;
# once the game runs again the offer goes (unless it was edited), so the next
# command typed is not appended to it and Enter alone does not reset.
def test_the_reset_offered_after_an_exception_goes_when_the_game_runs_again args, assert
  cases = [
    [:closed_by_its_key, nil, ""],
    [:resumed_by_the_game, nil, ""],
    [:edited, "x = 1; ", "x = 1; $kor.reset seed: "]
  ]
  cases.each do |name, edit, expected|
    $console.hide
    console_test_run(3) { }
    console_test_run(1) { raise "console test boom" }
    assert.true! $kor.paused?, name
    assert.true! $console.visible?, name
    assert.true! $console.prompt.current_input_str.start_with?("$kor.reset seed: "), name
    console_test_run(2) { }
    assert.true! $console.prompt.current_input_str.start_with?("$kor.reset seed: "), "#{name}: kept while paused"
    if edit
      $console.prompt.move_cursor_home
      $console.prompt.insert edit
    end
    if name == :resumed_by_the_game
      $kor.unpause!
    else
      $kor.key_down_raw 96, 0
      console_test_run(1) { }
      $kor.key_up_raw 96, 0
    end
    console_test_run(3) { }
    assert.false! $kor.paused?, name
    assert.false! $console.visible?, name
    prompt = $console.prompt.current_input_str
    kept = expected.empty? ? prompt.empty? : prompt.start_with?(expected)
    assert.true! kept, "#{name}: #{prompt.inspect}"
    $console.prompt.clear
  end
end
