# What the engine does around the Ruby it adds: the exception report names a
# Ruby method the interpreter lacks, and exit and abort are quit requests.
# (The methods' results are compared with the reference Ruby in
# tests/e2e/ruby_oracle_test.cpp.)

def tick args
  $ruby_core_test_tick.call(args) if $ruby_core_test_tick
end

def ruby_core_test_step &body
  runtime = $kor
  no_tick = runtime.instance_variable_get(:@no_tick)
  runtime.instance_variable_set(:@no_tick, nil)
  $ruby_core_test_clock ||= runtime.instance_variable_get(:@sdl_tick) + 1000
  $ruby_core_test_tick = body
  # The priming step first, then the game's tick.
  3.times do
    $ruby_core_test_clock += 17
    runtime.__sdl_tick__ $ruby_core_test_clock
  end
ensure
  $ruby_core_test_tick = nil
  runtime.instance_variable_set(:@no_tick, no_tick)
  runtime.unpause! if runtime.paused?
end

def ruby_core_test_report &body
  $kor.send(:write_file_in_write_dir, "logs/exceptions/current.txt", "")
  ruby_core_test_step(&body)
  $kor.read_file("logs/exceptions/current.txt").to_s
end

def test_report_names_a_ruby_method_the_interpreter_lacks args, assert
  report = ruby_core_test_report { sleep 0.5 }
  assert.true! report.include?("undefined method 'sleep' for main:Object"), report[0, 300]
  assert.true! report.include?("** NOTE: ~Kernel#sleep~ is part of Ruby (CRuby 3.1) but not of this engine's interpreter"),
               report[0, 300]
  assert.true! report.include?("count ticks instead"), "the hint says what to write instead"

  report = ruby_core_test_report { 1.5.rationalize }
  assert.true! report.include?("~Float#rationalize~"), report[0, 300]

  report = ruby_core_test_report { Random.new_seed }
  assert.true! report.include?("~Random.new_seed~"), report[0, 300]
  assert.true! report.include?("\"Ruby in games\""), "without a hint the report points at the guide's table"
end

def test_report_has_no_note_for_a_method_ruby_lacks_too args, assert
  report = ruby_core_test_report { [1, 2].frobnicate }
  assert.true! report.include?("undefined method 'frobnicate' for an instance of Array"), report[0, 300]
  assert.false! report.include?("** NOTE"), report[0, 300]
end

def test_exit_and_abort_request_a_quit_with_a_status args, assert
  runtime = $kor
  [[-> { exit }, 0], [-> { exit 3 }, 3], [-> { exit false }, 1], [-> { exit! }, 1], [-> { abort "ruby core bye" }, 1]].each do |call, status|
    runtime.instance_variable_set(:@quit_requested, false)
    runtime.exit_status = 0
    after = :not_reached
    call.call
    after = :reached
    assert.true! runtime.quit_requested?, "quit requested"
    assert.equal! runtime.exit_status, status
    assert.equal! after, :reached, "the code after the request still runs"
  end
ensure
  runtime.instance_variable_set(:@quit_requested, false)
  runtime.exit_status = 0
end
