# The runtime's services for games, seen from the game: what each sends to the
# native objects (recorded by stand-ins put in place of ffi_draw and ffi_misc
# for one test), what it answers, and the HTTP result Hash and its callbacks.

# Records every call made on it and answers nil.
class ServicesTestRecorder
  attr_reader :calls

  def initialize
    @calls = []
  end

  def method_missing name, *args
    @calls << [name, *args]
    nil
  end

  def respond_to_missing? name, include_private = false
    true
  end
end

# Runs the block with a recorder as the runtime's ffi_draw (or another ivar)
# and answers the calls it recorded.
def services_test_record ivar = :@ffi_draw
  recorder = ServicesTestRecorder.new
  saved = $kor.instance_variable_get(ivar)
  $kor.instance_variable_set(ivar, recorder)
  begin
    yield
  ensure
    $kor.instance_variable_set(ivar, saved)
  end
  recorder.calls
end

def test_files_read_and_refuse_paths_outside_the_game args, assert
  assert.equal! $kor.read_file("data/missing.txt"), nil
  assert.true! $kor.read_file("metadata/game_metadata.txt").include?("gameid=framework-tests")
  assert.equal! $kor.read_file("../../../../../../etc/passwd"), nil
  assert.equal! $kor.write_file("../escaped.txt", "x"), false
  assert.equal! $kor.write_file("/tmp/escaped.txt", "x"), false
  assert.equal! $kor.list_files(".."), []
  assert.true! $kor.list_files("data").include?("level.json")
  assert.equal! $kor.stat_file("data")[:file_type], :directory
  assert.equal! $kor.stat_file("data/missing.txt"), nil
  assert.equal! $kor.delete_file("data/missing.txt"), nil, "nothing to delete"
  assert.equal! $kor.delete_file("../app/main.rb"), nil
  assert.equal! $kor.delete_file_if_exist?("data/missing.txt"), true
end

def test_game_queries args, assert
  assert.equal! $kor.get_game_id, "framework-tests"
  assert.equal! $kor.game_version, "1.0"
  assert.equal! $kor.game_directory("sprites/a.png").end_with?("framework/sprites/a.png"), true
  assert.false! $kor.game_directory("x").start_with?("/"), "no leading slash"
  assert.equal! $kor.get_pixels("data/missing.png"), nil
end

def test_exec_answers_standard_output args, assert
  assert.equal! $kor.exec("printf 'a b'; echo err >&2"), "a b"
  assert.equal! $kor.exec("exit 3"), ""
end

def test_cursor_and_window_records args, assert
  shown = $kor.cursor_shown?
  calls = services_test_record do
    $kor.show_cursor
    $kor.hide_cursor
    $kor.hide_cursor
    $kor.show_cursor
  end
  assert.true! shown
  assert.equal! calls, [[:toggle_cursor, false], [:toggle_cursor, true]], "only changes are sent"

  def $kor.console_visible?
    $services_test_console_up || super
  end
  $services_test_console_up = true
  calls = services_test_record { $kor.hide_cursor }
  $services_test_console_up = false
  assert.equal! calls, [], "the console keeps the cursor"
  assert.true! $kor.cursor_shown?

  calls = services_test_record do
    $kor.set_window_title nil
    $kor.set_window_title :Name
    $kor.set_system_cursor :hand
    $kor.set_cursor "sprites/c.png"
    $kor.reset_sprite :"sprites/a.png"
    $kor.openurl "https://example.invalid/"
  end
  assert.equal! calls, [[:set_window_title, ""], [:set_window_title, "Name"], [:set_system_cursor, "hand"],
                        [:set_cursor, "sprites/c.png", 0, 0], [:unload_sprite, "sprites/a.png"],
                        [:openurl, "https://example.invalid/"]]
end

def test_fullscreen_applies_the_mouse_grab_again args, assert
  calls = services_test_record do
    $kor.set_mouse_grab 2
    $kor.set_mouse_grab 2.0
    $kor.set_window_fullscreen
    $kor.set_window_fullscreen true
    $kor.set_window_fullscreen false
    $kor.set_mouse_grab 0
  end
  assert.equal! calls, [[:set_mouse_grab, 2], [:toggle_fullscreen, true], [:set_mouse_grab, 0], [:set_mouse_grab, 2],
                        [:toggle_fullscreen, false], [:set_mouse_grab, 0], [:set_mouse_grab, 2],
                        [:set_mouse_grab, 0]]
  assert.false! $kor.window_fullscreen?
end

def test_calcstringbox_sizes_and_fonts args, assert
  calls = services_test_record(:@ffi_misc) do
    $kor.calcstringbox "abc", size_px: 30
    $kor.calcstringbox "abc", 2, size_enum: 5
    $kor.calcstringbox "abc", 1, "fonts/a.ttf", font: "fonts/b.ttf"
    $kor.calcstringbox :abc
  end
  assert.equal! calls, [[:calcstringbox, "abc", 0.0, "font.ttf", 30.0], [:calcstringbox, "abc", 5.0, "font.ttf"],
                        [:calcstringbox, "abc", 1.0, "fonts/b.ttf"], [:calcstringbox, "abc", 0.0, "font.ttf"]]
  small = $kor.calcstringbox("abc")
  large = $kor.calcstringbox("abc", size_px: 40)
  assert.true! small[0] > 0 && large[0] > small[0], "real measurement: #{small.inspect} #{large.inspect}"
end

# Wrapped text measures as the label draws it: no wider than max_width, one
# line height for the first line and line_spacing line heights for each more;
# "\n" always breaks; a width no label can use measures nothing.
def test_calcstringbox_measures_the_lines_a_label_draws args, assert
  calls = services_test_record(:@ffi_misc) do
    $kor.calcstringbox "abc", max_width: 50, line_spacing: 2
    $kor.calcstringbox "abc", 1, size_px: 30, max_width: 50
  end
  assert.equal! calls, [[:calcstringbox, "abc", 0.0, "font.ttf", -1.0, 50, 2],
                        [:calcstringbox, "abc", 1.0, "font.ttf", 30.0, 50, nil]]
  text = "one two three four five"
  width, line = $kor.calcstringbox(text)
  wrapped = $kor.calcstringbox(text, max_width: width / 2)
  lines = (wrapped[1] / line).round
  assert.true! wrapped[0] <= width / 2 && lines >= 2 && (wrapped[1] - lines * line).abs < 0.01,
               "#{width} x #{line} wrapped at #{width / 2}: #{wrapped.inspect}"
  spaced = $kor.calcstringbox(text, max_width: width / 2, line_spacing: 1.5)
  assert.equal! spaced, [wrapped[0], line + (lines - 1) * 1.5 * line]
  assert.equal! $kor.calcstringbox("one\ntwo")[1], 2 * line
  assert.equal! $kor.calcstringbox(text, max_width: width + 1), [width, line]
  [0, -10, Float::NAN].each { |bad| assert.equal! $kor.calcstringbox(text, max_width: bad), [0.0, 0.0], bad.to_s }
  assert.equal! $kor.calcstringbox(text, line_spacing: -1), [0.0, 0.0]
end

# Text is measured at the size its label draws: every pixel of size_px counts,
# also odd and fractional ones, and the fraction of 2 * size_enum is dropped as
# the label drops it.
def test_calcstringbox_measures_at_the_size_the_label_draws args, assert
  text = "Hello world"
  widths = [24, 25, 25.5, 26].map { |px| $kor.calcstringbox(text, size_px: px)[0] }
  assert.true! widths[0] < widths[1] && widths[1] < widths[2] && widths[2] < widths[3],
               "widths by size_px 24, 25, 25.5, 26: #{widths.inspect}"
  assert.equal! $kor.calcstringbox(text, size_px: 24), $kor.calcstringbox(text, 1)
  assert.equal! $kor.calcstringbox(text, 0.25), $kor.calcstringbox(text, 0)
  assert.equal! $kor.calcstringbox(text, 1.5), $kor.calcstringbox(text, size_px: 25)
  assert.equal! $kor.calcstringbox(text, 3, size_px: 0), $kor.calcstringbox(text, 3)
end

def test_http_requests_send_what_the_game_gave args, assert
  calls = services_test_record(:@ffi_misc) do
    $kor.http_post "http://h/p", { a: 1, "b" => :two }
    $kor.http_post "http://h/p", nil, ["X-A: 1"]
    $kor.http_get "http://h/g", { "Accept" => "text/plain" }
    $kor.http_post_body "http://h/b", 42
    $kor.http_put "http://h/u", :"saves/x.txt"
    $kor.http_get "http://h/small", nil, 100
  end
  assert.equal! calls.map { |c| c[0] }, [:http_post, :http_post, :http_get, :http_post_body, :http_put, :http_get]
  assert.equal! calls[0][2..-1], ["http://h/p", nil, ["a", "1", "b", "two"]]
  assert.equal! calls[1][2..-1], ["http://h/p", ["X-A: 1"], nil]
  assert.equal! calls[2][2..-1], ["http://h/g", ["Accept: text/plain"]]
  assert.equal! calls[3][2..-1], ["http://h/b", nil, "42"]
  assert.equal! calls[4][2..-1], ["http://h/u", nil, "saves/x.txt"]
  assert.equal! calls[5][2..-1], ["http://h/small", nil, 100], "the limit only when the game gives one"
  assert.true! calls.all? { |c| c[1].is_a?(Kor::Runtime::HTTPCallbacks) }
end

def test_http_refused_urls_answer_nil args, assert
  assert.equal! $kor.http_get("ftp://127.0.0.1/file"), nil
  assert.equal! $kor.http_post("file:///etc/hostname", { a: 1 }), nil
end

def test_http_callbacks_fill_the_result_and_cancel args, assert
  callbacks = Kor::Runtime::HTTPCallbacks.new
  assert.equal! callbacks.ready(nil), nil
  result = callbacks.ready({ complete: false })
  assert.equal! result, { complete: false, cancel: false, response_headers: {}, response_data: "" }
  assert.true! callbacks.http_response_header("Content-Type", "text/plain")
  assert.true! callbacks.http_response_data("ab")
  assert.true! callbacks.http_response_data("c")
  assert.equal! result[:response_headers], { "Content-Type" => "text/plain" }
  assert.equal! result[:response_data], "abc"
  result[:cancel] = true
  assert.false! callbacks.http_response_data("d"), "a cancelled request stops at its next chunk"
  callbacks.http_done
  assert.equal! callbacks.state, nil
  assert.false! callbacks.http_response_header("Late", "1")
end

def test_log_level_and_console_switches args, assert
  assert.equal! $kor.log_level, :on
  $kor.log_level = :loud
  assert.equal! $kor.log_level, :on, "unknown levels are ignored"
  $kor.disable_console
  assert.false! $kor.reset_via_ctrl_r
  $kor.enable_console
  assert.true! $kor.reset_via_ctrl_r
  $kor.queue_key_up "a"
  assert.equal! $kor.key_up_queue.last, :a
  $kor.key_up_queue.pop
  assert.equal! $kor.register_cvar("services_test.speed", "speed", :int, 3), true
  assert.equal! $kor.ffi_misc.cvar_get("services_test.speed"), 3
end
