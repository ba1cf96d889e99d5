# The development API's Ruby side without a server: the request object and the
# runtime's answers (recorded by a stand-in for ffi_misc), the rejection of old
# requests, how a request's method and path pick a route, the path rules of the
# code editor and backups, and completions that never run game code.

class ApiTestRecorder
  attr_reader :calls

  def initialize
    @calls = []
  end

  def http_respond *args
    @calls << args
    nil
  end

  def parse_json text
    FFI::Misc.new.parse_json text
  end

  # The cvars are read from the real object; the log and the rest answer nil,
  # and a server start is written down.
  def cvar_get name
    FFI::Misc.new.cvar_get name
  end

  def method_missing name, *args
    @calls << [name, *args] if name == :httpserver_init
    nil
  end

  def respond_to_missing? name, include_private = false
    true
  end
end

# Runs the block with a recorder as the runtime's ffi_misc; answers its calls.
def api_test_record
  recorder = ApiTestRecorder.new
  saved = $kor.instance_variable_get(:@ffi_misc)
  $kor.instance_variable_set(:@ffi_misc, recorder)
  begin
    yield
  ensure
    $kor.instance_variable_set(:@ffi_misc, saved)
    $kor.http_requests.clear
  end
  recorder.calls
end

def api_test_request method, uri, headers = {}, body = ""
  $kor.new_http_request "127.0.0.1", method, uri, headers, body, :handle
  $kor.http_requests.last
end

def test_request_ids_leave_the_games_random_sequence_alone args, assert
  srand 42
  expected = Array.new(5) { rand(1000) }
  srand 42
  ids = []
  api_test_record do
    5.times { ids << api_test_request("GET", "/").id }
  end
  assert.equal! Array.new(5) { rand(1000) }, expected, "creating requests drew from the game's generator"
  parts = ids.first.split("-")
  assert.equal! parts.length, 4
  assert.true! parts[1..3].all? { |part| part.to_i >= 100000 && part.to_i < 200000 }
  assert.equal! ids.uniq.length, 5
end

def test_answers_go_out_once_and_forget_the_request args, assert
  request = nil
  calls = api_test_record do
    request = api_test_request("POST", "/x", { "Content-Type" => "application/json" },
                               "--------------------------abc\nContent-Disposition: form-data\nline one\nline two")
    assert.equal! request.body, "line one\nline two"
    assert.true! request.json?
    request.respond 201, "made", { "X-A" => 1 }
    request.respond 500, "again"
    request.reject
    assert.equal! $kor.http_requests, []
  end
  assert.equal! calls, [[:handle, 201, "made", ["X-A: 1"]]]
  assert.true! request.responded?
end

def test_requests_nobody_answered_are_rejected_after_1800_global_ticks args, assert
  saved = Kernel.global_tick_count
  calls = api_test_record do
    Kernel.global_tick_count = 100
    api_test_request "GET", "/waiting"
    Kernel.global_tick_count = 1899
    $kor.__reject_stale_http_requests__
    assert.equal! $kor.http_requests.length, 1, "rejected too early"
    Kernel.global_tick_count = 1900
    $kor.__reject_stale_http_requests__
    assert.equal! $kor.http_requests.length, 0
  end
  Kernel.global_tick_count = saved
  assert.equal! calls, [[:handle, 400, "This request was rejected, sorry.\n",
                         ["Content-Type: text/plain; charset=utf-8"]]]
end

def test_method_and_path_pick_the_route args, assert
  cases = [
    ["GET", "/korva/eval", 200, "Remote console"],          # no trailing slash
    ["GET", "/korva/eval/?x=1", 200, "Remote console"],     # the query is not part of the path
    ["HEAD", "/korva/", 200, "korvane development server"],
    ["GET", "/KORVA/", 404, "not found: /KORVA/"],
    ["DELETE", "/korva/", 404, "not found"],
    ["GET", "/korva/code/edit/", 404, "not found"],         # the editor needs a query string
    ["GET", "/korva/code/edit/?file=../app/main.rb", 403, "Refused"],
    ["GET", "/korva/code/edit/?file=app/main.rb", 200, "def tick args"],
    ["GET", "/korva/code/edit/?file=app%2Fma%69n.rb", 200, "def tick args"],  # decoded before use
    ["GET", "/korva/code/edit/?file=..%2Fapp/main.rb", 403, "Refused"],       # ... and checked after
    ["GET", "/korva/code/edit/?file=app/main.rb%00.txt", 403, "Refused"],
    ["POST", "/korva/lsp/completion/", 400, "JSON"],        # not sent as JSON
  ]
  cases.each do |method, uri, code, text|
    calls = api_test_record { $api.route api_test_request(method, uri) }
    assert.equal! calls.length, 1, "#{method} #{uri} answered once"
    assert.equal! calls[0][1], code, "#{method} #{uri}"
    assert.true! calls[0][2].include?(text), "#{method} #{uri}: #{calls[0][2][0, 200]}"
  end
end

def test_handler_that_raises_answers_its_exception args, assert
  def $api.__lsp_pulse__ match, request
    raise ArgumentError, "broken handler"
  end
  calls = api_test_record { $api.route api_test_request("GET", "/korva/lsp/pulse/") }
  class << $api
    remove_method :__lsp_pulse__
  end
  assert.equal! calls[0][1], 200
  assert.true! calls[0][2].start_with?("ArgumentError: broken handler\n")
end

def test_editor_and_backup_paths_stay_inside args, assert
  good = ["app/main.rb", "app/lib/x.rb", "a.b/c..d.rb"]
  bad = [nil, "", "/etc/passwd", "../x.rb", "app/../../x.rb", "app/..", "./x.rb", "app//x.rb", "app/",
         "app\\..\\x.rb", "C:/x.rb", "app/x.rb\0.txt"]
  good.each { |path| assert.true! Kor::Api.safe_relative_path?(path), path }
  bad.each { |path| assert.false! Kor::Api.safe_relative_path?(path), path.inspect }
end

# A file name with spaces, "&", "+", "%" or non-ASCII letters stays one query
# value from the code list's link to the editor's save address and back.
def test_file_names_survive_the_query_string args, assert
  names = ["app/my level.rb", "app/a&b=c.rb", "app/1+1%.rb", "app/n\u00e4me #2.rb", "app/plain.rb"]
  names.each do |name|
    encoded = Kor::Api.url_encode(name)
    assert.false! encoded.include?("&") || encoded.include?(" ") || encoded.include?("#"), encoded
    assert.equal! $api.query_parameters("x=1&file=#{encoded}")["file"], name, encoded
  end
  decoded = [["a+b%20c", "a b c"], ["100%", "100%"], ["%zz%4", "%zz%4"], ["%41%42", "AB"], ["", ""]]
  decoded.each { |text, expected| assert.equal! Kor::Api.url_decode(text), expected, text }

  html = $api.__editor_html__("app/a&b c.rb", "code")
  assert.true! html.include?("/korva/code/update/?file=app/a%26b%20c.rb"), "the save address keeps the name"
end

def test_completions_never_call_into_the_game args, assert
  args.state.api_test_player = { x: 1 }
  assert.true! $kor.suggest_autocompletion(index: 11, text: "args.state.").include?("api_test_player")
  assert.equal! $kor.suggest_autocompletion(index: 20, text: "args.inputs.keyboar"), ["keyboard"]
  mid_line = $kor.suggest_autocompletion(index: 8, text: "args.sta + 1")  # the cursor after "args.sta"
  assert.true! mid_line.include?("state") && mid_line.all? { |name| name.start_with?("sta") }, mid_line.inspect
  assert.equal! $kor.suggest_autocompletion(index: 5, text: "$kor."),
                $kor.suggest_autocompletion(index: 9, text: "$runtime.")
  assert.equal! $kor.suggest_autocompletion(index: 19, text: "$kor.request_quit.x"), []
  assert.false! $kor.quit_requested?, "a completion ran request_quit"
  assert.equal! $kor.suggest_autocompletion(index: 14, text: "args.nothing.x"), []
end

def test_server_starts_once_in_development_builds_only args, assert
  saved_production = $kor.production
  saved_started = $kor.instance_variable_get(:@server_started)
  begin
    $kor.instance_variable_set(:@production, true)
    calls = api_test_record { $kor.start_server! }
    assert.equal! calls, [], "a production build opened the server"
    $kor.instance_variable_set(:@production, false)
    calls = api_test_record do
      $kor.start_server!
      $kor.start_server!
    end
    assert.equal! calls, [[:httpserver_init, 9001, false]], "loopback only, on devserver.port, once"
  ensure
    $kor.instance_variable_set(:@production, saved_production)
    $kor.instance_variable_set(:@server_started, saved_started)
  end
end

# The remote console evaluates as the in-game console does: args is there, and
# a local variable set by one request is there for the next.
def test_the_remote_console_keeps_locals_and_knows_args args, assert
  answers = ["api_test_local = 20", "api_test_local + 1", "args.equal?($args) && kor.equal?($kor)",
             "raise 'remote boom'"].map do |code|
    calls = api_test_record do
      $api.route api_test_request("POST", "/korva/eval/", { "Content-Type" => "application/json" },
                                  "{\"code\": \"#{code}\"}")
    end
    calls[0][2]
  end
  assert.equal! answers, ["20", "21", "true", "remote boom"]
end
