# require and require_relative, the once-per-second rule, load failures, and
# hotload's reload of a changed file with its backup. Files that tests change
# are written beside the engine (the base directory), never into the game.

def require_test_write name, text
  path = "tmp/require_test/#{name}"
  $kor.write_file_root path, text
  path
end

# Global ticks pass without stepping: require loads a path at most once a
# second.
def require_test_later
  Kernel.global_tick_count += 61
end

def test_require_adds_the_extension_and_loads_the_file_once args, assert
  require "lib/require_test_counted"
  require "lib/require_test_counted.rb"
  assert.equal! $require_test_counted_loads, 1
  assert.true! $kor.required_files.include?("lib/require_test_counted.rb"), "the file is watched from now on"
  assert.false! $kor.required_files.include?("lib/require_test_inner.rb")
  history = $kor.reload_list_history["lib/require_test_counted.rb"][:history].map { |record| record[:event] }
  assert.equal! history, [:reload_queued, :processing, :reload_completed]
  require_test_later
  require "lib/require_test_counted"
  assert.equal! $require_test_counted_loads, 1, "a second later it is still loaded"
end

# Required twice at the top of the game's first file, and again later: the
# file runs once, until it changes (its bytes, even within the same second, or
# its time).
def test_a_file_runs_once_until_it_changes args, assert
  lib = require_test_write "twice_lib.rb", "$require_test_twice = ($require_test_twice || 0) + 1\n"
  main = require_test_write "twice_main.rb", "require '#{lib}'\nrequire '#{lib}'\n"
  status = $kor.load_status
  $kor.instance_variable_set :@load_status, :korvane_started
  begin
    require main
  ensure
    $kor.instance_variable_set :@load_status, status
  end
  runs = [$require_test_twice]
  require_test_later
  require lib
  runs << $require_test_twice
  require_test_write "twice_lib.rb", "$require_test_twice += 10\n"
  require lib
  require lib
  runs << $require_test_twice
  $require_test_mtimes[lib] = 12345
  require lib
  runs << $require_test_twice
  assert.equal! runs, [1, 1, 11, 21]
end

# Files handed to the loader together (changed files queued while the game
# waits for its first load): one that requires another still waiting in the
# list loads it then and there, since it has not run yet.
def test_a_queued_file_required_by_an_earlier_one_loads_before_it_goes_on args, assert
  inner = require_test_write "queued_inner.rb", "$require_test_queued << :inner\n"
  outer = require_test_write "queued_outer.rb", "require '#{inner}'\n$require_test_queued << :outer\n"
  $require_test_queued = []
  require_test_later
  status = $kor.load_status
  $kor.instance_variable_set :@load_status, :korvane_started
  begin
    $kor.add_to_require_queue outer, true
    $kor.add_to_require_queue inner, true
    $kor.__require_sync__ outer
  ensure
    $kor.instance_variable_set :@load_status, status
  end
  assert.equal! $require_test_queued, [:inner, :outer]
end

def test_relative_requires args, assert
  require "lib/require_test_outer"
  assert.true! $require_test_inner_seen_by_outer, "the sibling loaded before the outer file went on"
  require_relative "require_test_app"
  assert.true! $require_test_app_loaded, "outside any require, relative means app/"
end

def test_require_failures args, assert
  missing = assert.raises!(RuntimeError) { require "lib/require_test_missing" }
  assert.equal! missing.message, "lib/require_test_missing.rb does not exist."
  syntax = assert.raises!(RuntimeError) { require "lib/require_test_syntax_error" }
  assert.true! syntax.message.start_with?("** Failed to load lib/require_test_syntax_error.rb.\nline "), syntax.message
  assert.false! Object.respond_to?(:require_test_broken, true)
end

def test_a_file_that_raised_can_load_again_at_once args, assert
  path = require_test_write "raises.rb", "$require_test_attempts = ($require_test_attempts || 0) + 1\nraise 'require test boom'\n"
  error = assert.raises!(RuntimeError) { require path }
  assert.true! error.message.include?("require test boom"), error.message
  assert.false! $kor.pending_reload?, "nothing is left half-loaded"
  require_test_write "raises.rb", "$require_test_attempts += 1\n$require_test_fixed = true\n"
  require path
  assert.true! $require_test_fixed, "the fixed file loaded within the same second"
  assert.equal! $require_test_attempts, 2
end

def test_reload_keeps_the_last_good_code_until_a_good_version_comes args, assert
  path = require_test_write "hot.rb", "def require_test_version; 1; end\n"
  require path
  assert.equal! require_test_version, 1
  args.state.require_test_kept = :state

  require_test_later
  require_test_write "hot.rb", "def require_test_version; 2; end\n"
  assert.true! $kor.reload_ruby_file(path)
  assert.equal! require_test_version, 2
  assert.equal! $kor.read_file("tmp/src_backup/src_backup_tmp_require_test_hot.rb"),
                "def require_test_version; 2; end\n", "the reloaded text is backed up"
  assert.true! $kor.read_file("tmp/src_backup/src_backup_changes.txt").include?(",#{path}")

  require_test_later
  require_test_write "hot.rb", "def require_test_version; 3\n"
  assert.false! $kor.reload_ruby_file(path)
  assert.true! $kor.paused?, "a broken reload pauses the game"
  assert.equal! require_test_version, 2, "the previous code stays"
  assert.true! $kor.read_file("logs/exceptions/current.txt").include?("Failed to load/reload #{path}.")

  require_test_later
  require_test_write "hot.rb", "def require_test_version; 4; end\n"
  assert.true! $kor.reload_ruby_file(path)
  assert.equal! require_test_version, 4
  assert.false! $kor.paused?, "a good reload resumes the game"
  assert.equal! args.state.require_test_kept, :state
end

def test_unchanged_times_do_not_reload args, assert
  path = require_test_write "mtime.rb", "$require_test_mtime_loads = ($require_test_mtime_loads || 0) + 1\n"
  require path
  $kor.reload_if_needed path
  $kor.reload_if_needed path
  assert.equal! $require_test_mtime_loads, 1, "a file seen with the same time is not loaded again"
  assert.true! $kor.files_to_reload.include?(path)
  assert.true! $kor.files_to_reload.include?("app/main.rb")
end

# Modification times chosen by the tests: hotload sees these instead of the
# file system's, so no test waits for the clock.
$require_test_mtimes = {}
def $kor.__mtime__ path
  $require_test_mtimes.key?(path) ? $require_test_mtimes[path] : super
end

# Each poll (after `ticks` global ticks: a poll every 20 at 20 fps) sees the file with the
# time and version given; a change must end up loaded once two polls in a row
# saw the same time, whenever the file last loaded and whatever the clock says.
def test_a_changed_file_always_ends_up_loaded args, assert
  future = Time.now.to_i + 3600
  cases = [
    ["edited before the first poll after its require", 20, [[101, 2], [101, 2]], [1, 2]],
    ["edited again a second after a reload", 20, [[101, 2], [101, 2], [102, 3], [102, 3]], [1, 2, 2, 3]],
    ["time in the future", 60, [[future, 2], [future, 2]], [1, 2]],
    ["still being written", 60, [[101, 2], [102, 3], [102, 3]], [1, 1, 3]],
  ]
  loaded_by_case = {}
  cases.each_with_index do |(name, ticks, polls, _expected), index|
    path = require_test_write "poll_#{index}.rb", "$require_test_poll = 1\n"
    $require_test_mtimes[path] = 100
    require_test_later
    require path
    loaded_by_case[name] = polls.map do |(mtime, version)|
      Kernel.global_tick_count += ticks
      require_test_write "poll_#{index}.rb", "$require_test_poll = #{version}\n" if $require_test_mtimes[path] != mtime
      $require_test_mtimes[path] = mtime
      $kor.reload_if_needed path
      $require_test_poll
    end
  end
  expected = cases.map { |(name, _ticks, _polls, versions)| [name, versions] }.to_h
  assert.equal! loaded_by_case, expected
end

# Both files changed: the outer one's reload requires the inner one, whose own
# reload in the same poll then has nothing new to load.
def test_a_file_required_by_another_changed_file_loads_once_per_change args, assert
  inner = require_test_write "inner_changed.rb", "$require_test_inner_loads = ($require_test_inner_loads || 0) + 1\n"
  outer = require_test_write "outer_changed.rb", "require '#{inner}'\n"
  [inner, outer].each { |path| $require_test_mtimes[path] = 100 }
  require_test_later
  require outer
  assert.equal! $require_test_inner_loads, 1
  2.times do
    Kernel.global_tick_count += 60
    [inner, outer].each { |path| $require_test_mtimes[path] = 101 }
    [outer, inner].each { |path| $kor.reload_if_needed path }
  end
  assert.equal! $require_test_inner_loads, 2
end
