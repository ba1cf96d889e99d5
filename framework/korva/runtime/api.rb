# The development endpoints. The native development server hands each request
# to the runtime (new_http_request), which wraps it in an HTTPRequest and keeps
# it until it is answered. The game sees this step's requests in
# args.inputs.http_requests and may answer them in its tick (or take them with
# defer! and answer later); after the game's tick $api routes every request
# still unanswered: the index, the log, the remote console, the control panel,
# the code pages, completions for editors, source backups and static files.
module Kor
  class Runtime
    # One request of the development server.
    class HTTPRequest
      attr_reader :id, :address, :method, :uri, :headers, :raw_body, :body, :ignore_tick_count, :created_at

      MULTIPART_PREFIXES = ["--------------------------", "Content-Disposition"]

      # Request ids come from a generator of their own: the game's random
      # sequence (and so its replays) must not depend on requests arriving.
      def self.id_random
        @id_random ||= Random.new
      end

      def initialize runtime, address, method, uri, headers, raw_body, reqcptr
        @runtime = runtime
        random = HTTPRequest.id_random
        @id = "#{Time.now.to_i}-#{Array.new(3) { random.rand(100000) + 100000 }.join("-")}"
        @address = address
        @method = method
        @uri = uri
        @headers = headers || {}
        @raw_body = raw_body.to_s
        @body = @raw_body.split("\n").reject do |line|
          MULTIPART_PREFIXES.any? { |prefix| line.start_with?(prefix) }
        end.join("\n")
        @created_at = Kernel.global_tick_count
        @ignore_tick_count = @created_at + 1800
        @reqcptr = reqcptr
        @deferred = false
      end

      def respond httpcode, body = nil, headers = {}
        @runtime.http_respond self, httpcode, body, headers
      end

      def reject
        respond 400, "This request was rejected, sorry.\n", { "Content-Type" => "text/plain; charset=utf-8" }
      end

      # True once answered (by anyone): later answers do nothing.
      def responded?
        @reqcptr.nil?
      end

      # The game answers this request itself, maybe in a later tick: the
      # built-in routes leave it alone. Unanswered, it is rejected 1800 ticks
      # after it arrived.
      def defer!
        @deferred = true
        self
      end

      def deferred?
        @deferred
      end

      # The value of a header, whatever the case of its name; nil without it.
      def header name
        wanted = name.to_s.downcase
        @headers.each { |key, value| return value if key.to_s.downcase == wanted }
        nil
      end

      # Content type application/json (parameters such as a charset allowed).
      def json?
        type = header("content-type")
        return false unless type
        type.to_s.split(";").first.to_s.strip.downcase == "application/json"
      end

      # Hands the native handle over once; nil after that.
      def __take_handle__
        handle = @reqcptr
        @reqcptr = nil
        handle
      end

      def serialize
        { id: @id, uri: @uri, address: @address, method: @method, headers: @headers, raw_body: @raw_body,
          body: @body }
      end

      def to_s
        "* HTTPRequest\n** id\n#{@id}\n** address\n#{@address}\n** method\n#{@method}\n** uri\n#{@uri}\n" \
        "** headers\n#{@headers}\n** body\n#{@body}\n"
      end

      alias inspect to_s
    end

    # The runtime's side of the development server.
    module DevServer
      REJECT_AFTER_TICKS = 1800

      # Native entry point: one completed request.
      def new_http_request address, method, uri, headers, body, reqcptr
        @http_requests << HTTPRequest.new(self, address, method, uri, headers, body, reqcptr)
        nil
      end

      # Answers a request; a second answer to the same request does nothing.
      def http_respond request, code, body = nil, headers = {}
        @http_requests.delete request
        handle = request.__take_handle__
        return nil unless handle && @ffi_misc
        lines = (headers || {}).map { |name, value| "#{name}: #{value}" }
        @ffi_misc.http_respond handle, code.to_i, body.nil? ? nil : body.to_s, lines
        nil
      end

      # Opens the development server on the port of the cvar devserver.port
      # (loopback only unless devserver.listen_all is set). Once per run; a
      # production build only when asked.
      def start_server! port = nil, enable_in_prod: false
        return nil if @server_started
        return nil if @production && !enable_in_prod
        return nil unless @ffi_misc && @ffi_misc.respond_to?(:httpserver_init)
        @server_started = true
        port ||= @ffi_misc.cvar_get("devserver.port")
        listen_all = @ffi_misc.cvar_get("devserver.listen_all") == true
        @ffi_misc.httpserver_init port.to_i, listen_all
      end

      def server_started?
        !!@server_started
      end

      # The port the development server listens on, or nil.
      def server_port
        @ffi_misc && @ffi_misc.respond_to?(:httpserver_port) ? @ffi_misc.httpserver_port : nil
      end

      def tick_api
        $api.tick @args if $api.respond_to?(:tick)
      end

      # Requests nobody answered within 1800 ticks get a 400. Counted in
      # global ticks, which go on while the game is paused or reset.
      def __reject_stale_http_requests__
        return if @http_requests.empty?
        now = Kernel.global_tick_count
        @http_requests.select { |request| now >= request.ignore_tick_count }.each(&:reject)
      end

      # At shutdown: every request still pending is rejected.
      def __reject_all_http_requests__
        @http_requests.dup.each(&:reject)
        @http_requests.clear
      end

      def __tick_devserver__
        start_server! if Kernel.global_tick_count >= 1 && @load_status == :ready && !@server_started
      end
    end

    include DevServer
  end

  class Api
    TEXT = "text/plain; charset=utf-8"
    HTML = "text/html; charset=utf-8"
    JSON_TYPE = "application/json; charset=utf-8"
    FILE_EXTENSIONS = [".html", ".css", ".gif", ".txt", ".ico", ".rb"]

    STATIC_FILES = {
      "/korva/boot/" => { path: "tmp/src_backup/boot.txt", type: "text/plain", cached: false },
      "/samples.html" => { path: "docs/static/samples.html", type: "text/html", cached: false },
      "/docs.html" => { path: "docs/static/docs.html", type: "text/html", cached: false },
      "/docs.css" => { path: "docs/static/docs.css", type: "text/css", cached: true },
      "/docs_search.gif" => { path: "docs/static/docs_search.gif", type: "image/gif", cached: true },
      # The backups' index is their change list (Backup writes no other).
      "/src_backup_index.html" => { path: "tmp/src_backup/src_backup_changes.html", type: "text/html", cached: false },
      "/src_backup_index.txt" => { path: "tmp/src_backup/src_backup_changes.txt", type: "text/plain", cached: false },
      "/src_backup_changes.html" => { path: "tmp/src_backup/src_backup_changes.html", type: "text/html",
                                      cached: false },
      "/src_backup_changes.txt" => { path: "tmp/src_backup/src_backup_changes.txt", type: "text/plain",
                                     cached: false },
      "/src_backup.css" => { path: "tmp/src_backup/src_backup.css", type: "text/css", cached: true },
      "/favicon.ico" => { path: "docs/favicon.ico", type: "image/x-icon", cached: true, built_in: :favicon },
    }

    # The tab icon when the game has no docs/favicon.ico: "#" dark, "o" light,
    # "." see-through.
    FAVICON_ROWS = ["................", ".##############.", ".##############.", ".###oo####oo###.",
                    ".###oo###oo####.", ".###oo##oo#####.", ".###oo#oo######.", ".###oooo#######.",
                    ".###oooo#######.", ".###oo#oo######.", ".###oo##oo#####.", ".###oo###oo####.",
                    ".###oo####oo###.", ".##############.", ".##############.", "................"]
    FAVICON_BGRA = { "#" => [90, 80, 30, 255], "o" => [230, 240, 240, 255], "." => [0, 0, 0, 0] }

    LSP_COMPLETIONS = ["state", "inputs", "outputs", "kor", "pixel_array"]
    LSP_KIND_METHOD = 2

    attr_reader :routes, :static_reads

    def initialize runtime = nil
      @runtime = runtime
      @static_cache = {}
      @static_reads = 0
      @routes = __build_routes__
    end

    def runtime
      @runtime || $kor
    end

    # Routes this step's requests (args.inputs.http_requests) that the game
    # neither answered nor deferred.
    def tick args
      requests = args.inputs.http_requests
      return if requests.nil? || requests.empty?
      requests.each do |request|
        next if request.responded? || request.deferred?
        route request
      end
    end

    # The match candidate of a request (see ROUTES).
    def candidate request
      path, query = request.uri.to_s.split("?", 2)
      path = path.to_s
      has_extension = FILE_EXTENSIONS.any? { |extension| path.include?(extension) }
      path += "/" unless has_extension || path.end_with?("/")
      method = request.method.to_s.downcase.to_sym
      method = :get if method == :head  # answered as GET; the server leaves the body out
      { method: method, uri: path, query_string: query,
        has_query_string: !query.nil?, end_with_rb: path.end_with?(".rb"), has_file_extension: has_extension,
        has_trailing_slash: path.end_with?("/") }
    end

    def route request
      match = candidate request
      found = @routes.find { |criteria, _| criteria.all? { |key, value| match[key] == value } }
      unless found
        runtime.log_info "* INFO: Development server: no route for #{request.method} #{request.uri}\n" \
                         "** headers\n#{request.headers}", "HTTPServer"
        request.respond 404, "not found: #{request.uri}", { "Content-Type" => TEXT }
        return
      end
      begin
        __send__ found[1], match, request
      rescue Exception => e
        request.respond 200, "#{e.class}: #{e.message}\n#{(e.backtrace || []).join("\n")}", { "Content-Type" => TEXT }
      end
    end

    # "a=1&b=x%20y" -> {"a" => "1", "b" => "x y"}: names and values decoded.
    def query_parameters query
      parameters = {}
      query.to_s.split("&").each do |pair|
        name, value = pair.split("=", 2)
        parameters[Api.url_decode(name)] = Api.url_decode(value.to_s) unless name.nil? || name.empty?
      end
      parameters
    end

    # A relative path that stays where it is put: no absolute path, no "..",
    # no "." or empty parts, no backslash or drive letter.
    def self.safe_relative_path? path
      return false if path.nil? || path.empty? || path.start_with?("/")
      return false if path.include?("\\") || path.include?(":") || path.include?("\0")
      path.split("/", -1).none? { |part| part.empty? || part == "." || part == ".." }
    end

    def self.html_escape text
      text.to_s.gsub("&", "&amp;").gsub("<", "&lt;").gsub(">", "&gt;").gsub("\"", "&quot;")
    end

    URL_KEPT = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/"
    HEX_DIGITS = "0123456789abcdefABCDEF"

    # A query value as a link carries it: every byte but letters, digits,
    # "-._~" and "/" as %XX, so a file named "a&b c.rb" stays one value.
    def self.url_encode text
      encoded = ""
      text.to_s.bytes.each do |byte|
        char = byte.chr
        encoded << (URL_KEPT.include?(char) ? char : format("%%%02X", byte))
      end
      encoded
    end

    # %XX and "+" (a space) of a query back to bytes; a "%" not followed by two
    # hex digits stays as it is.
    def self.url_decode text
      text = text.to_s
      return text unless text.include?("%") || text.include?("+")
      decoded = ""
      i = 0
      while i < text.length
        char = text[i]
        if char == "+"
          decoded << " "
        elsif char == "%" && i + 2 < text.length &&
              HEX_DIGITS.include?(text[i + 1]) && HEX_DIGITS.include?(text[i + 2])
          decoded << text[i + 1, 2].to_i(16).chr
          i += 2
        else
          decoded << char
        end
        i += 1
      end
      decoded
    end

    # FAVICON_ROWS as an icon file: one 16 x 16 image of 32-bit pixels, rows
    # bottom up, with an empty transparency mask (the alpha channel decides).
    def self.favicon
      @favicon ||= begin
        le = lambda { |value, bytes| (0...bytes).map { |i| ((value >> (8 * i)) & 255).chr }.join }
        pixels = ""
        FAVICON_ROWS.reverse.each { |row| row.each_char { |c| FAVICON_BGRA[c].each { |byte| pixels << byte.chr } } }
        mask = 0.chr * 64
        bitmap = le.call(40, 4) + le.call(16, 4) + le.call(32, 4) + le.call(1, 2) + le.call(32, 2) + le.call(0, 4) +
                 le.call(pixels.length + mask.length, 4) + le.call(0, 16) + pixels + mask
        le.call(0, 2) + le.call(1, 2) + le.call(1, 2) + 16.chr + 16.chr + 0.chr + 0.chr + le.call(1, 2) +
          le.call(32, 2) + le.call(bitmap.length, 4) + le.call(22, 4) + bitmap
      end
    end

    def self.json_string text
      replacements = { "\\" => "\\\\", "\"" => "\\\"", "\n" => "\\n", "\r" => "\\r", "\t" => "\\t" }
      escaped = ""
      text.to_s.each_char do |char|
        escaped << (replacements[char] || (char.ord < 32 ? format("\\u%04x", char.ord) : char))
      end
      "\"#{escaped}\""
    end

    private

    def __build_routes__
      routes = [
        [{ method: :get, uri: "/" }, :__index__],
        [{ method: :get, uri: "/korva/" }, :__index__],
        [{ method: :get, uri: "/korva/log/" }, :__log_get__],
        [{ method: :post, uri: "/korva/log/" }, :__log_post__],
        [{ method: :get, uri: "/korva/eval/" }, :__eval_page__],
        [{ method: :post, uri: "/korva/eval/" }, :__eval__],
        [{ method: :get, uri: "/korva/control_panel/" }, :__control_panel__],
        [{ method: :post, uri: "/korva/reset/" }, :__reset__],
        [{ method: :post, uri: "/korva/record/" }, :__record__],
        [{ method: :post, uri: "/korva/record_stop/" }, :__record_stop__],
        [{ method: :post, uri: "/korva/replay/" }, :__replay__],
        [{ method: :post, uri: "/korva/show_console/" }, :__show_console__],
        [{ method: :get, uri: "/korva/code/" }, :__code_list__],
        [{ method: :get, uri: "/korva/autocomplete/" }, :__autocomplete_page__],
        [{ method: :post, uri: "/korva/autocomplete/" }, :__autocomplete__],
        [{ method: :get, uri: "/korva/lsp/pulse/" }, :__lsp_pulse__],
        [{ method: :post, uri: "/korva/lsp/completion/" }, :__lsp_completion__],
        [{ method: :get, uri: "/korva/code/edit/", has_query_string: true }, :__code_edit__],
        [{ method: :post, uri: "/korva/code/update/", has_query_string: true }, :__code_update__],
        [{ method: :get, end_with_rb: true }, :__source_backup__],
        [{ method: :get, uri: "/korva/changes/" }, :__changes__],
      ]
      STATIC_FILES.each_key { |uri| routes << [{ method: :get, uri: uri }, :__static_file__] }
      routes
    end

    def __text__ request, text, code = 200
      request.respond code, text.to_s, { "Content-Type" => TEXT }
    end

    def __html__ request, html, code = 200
      request.respond code, html, { "Content-Type" => HTML }
    end

    def __json__ request, json, code = 200
      request.respond code, json, { "Content-Type" => JSON_TYPE }
    end

    def __page__ title, body
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>#{title}</title>\n<style>\n" \
      "body { font-family: sans-serif; margin: 2em; max-width: 60em; }\n" \
      "textarea { width: 100%; font-family: monospace; }\npre { background: #f4f4f4; padding: 1em; " \
      "white-space: pre-wrap; }\nbutton { margin: 0.2em; padding: 0.4em 1em; }\n</style>\n</head>\n" \
      "<body>\n<p><a href=\"/korva/\">korvane</a></p>\n<h1>#{title}</h1>\n#{body}\n</body>\n</html>\n"
    end

    # A script that posts JSON and shows the answer in an element.
    def __post_json_script__
      "<script>\nasync function postJson(url, data, target) {\n" \
      "  const response = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, " \
      "body: JSON.stringify(data) });\n  const text = await response.text();\n" \
      "  if (target) document.getElementById(target).textContent = text;\n  return text;\n}\n</script>\n"
    end

    def __read__ path
      runtime.read_file path
    end

    # --- Handlers (criteria candidate, request) ---

    def __index__ _match, request
      links = [["/", "This page"], ["/docs.html", "Documentation"], ["/src_backup_changes.html", "Source backups"],
               ["/korva/control_panel/", "Control panel"], ["/korva/eval/", "Remote console"],
               ["/korva/log/", "Log"], ["/korva/code/", "Code"]]
      items = links.map { |href, text| "<li><a href=\"#{href}\">#{text}</a></li>" }.join("\n")
      __html__ request, __page__("korvane development server", "<ul>\n#{items}\n</ul>")
    end

    def __log_get__ _match, request
      text = __read__("logs/#{runtime.get_game_id}.log")
      return __text__(request, "The log file logs/#{runtime.get_game_id}.log does not exist (yet).\n", 404) if text.nil?
      __text__ request, text
    end

    # JSON only, like every route that acts: a page of another site may send a
    # plain-text POST without asking, but not a JSON one.
    def __log_post__ _match, request
      return __text__(request, "Send the log line as JSON {\"text\": \"...\"}.\n", 400) unless request.json?
      data = __json_body__(request)
      unless data.is_a?(Hash) && data["text"].is_a?(String)
        return __text__(request, "Expected a JSON object {\"text\": \"...\"}.\n", 400)
      end
      runtime.log_info data["text"], "HTTPServer"
      __text__ request, "ok"
    end

    def __eval_page__ _match, request
      body = "<p>Ruby to run inside the game (after its tick):</p>\n" \
             "<textarea id=\"code\" rows=\"12\">$kor.args.state</textarea>\n" \
             "<p><button onclick=\"postJson('/korva/eval/', { code: document.getElementById('code').value }, " \
             "'result')\">Run</button></p>\n<pre id=\"result\"></pre>\n#{__post_json_script__}"
      __html__ request, __page__("Remote console", body)
    end

    def __json_body__ request
      return nil unless request.json?
      runtime.parse_json request.raw_body
    end

    def __eval__ _match, request
      return __text__(request, "") unless request.json?
      data = __json_body__(request)
      unless data.is_a?(Hash) && data["code"].is_a?(String)
        return __text__(request, "Expected a JSON object {\"code\": \"...\"}.\n", 400)
      end
      __text__ request, __evaluate__(data["code"])
    end

    # The code runs as a command of the in-game console does: args, kor and
    # state are there, and local variables are kept from one request to the
    # next (and shared with the console). Whatever it raises becomes the
    # answer, and the game goes on.
    def __evaluate__ code
      result = if Kor.const_defined?(:ConsoleEvaluator)
                 Kor::ConsoleEvaluator.evaluate(code)
               else
                 Object.new.instance_eval(code)
               end
      result.is_a?(String) ? result : result.inspect
    rescue Exception => e
      e.message.to_s
    end

    def __control_panel_html__ notice = nil
      buttons = [["/korva/reset/", "Reset"], ["/korva/record/", "Record"], ["/korva/record_stop/", "Stop recording"],
                 ["/korva/replay/", "Replay"], ["/korva/show_console/", "Show console"]]
      html = buttons.map do |url, text|
        "<button onclick=\"postJson('#{url}', {}).then(t => { document.open(); document.write(t); " \
        "document.close(); })\">#{text}</button>"
      end.join("\n")
      notice_html = notice ? "<p id=\"notice\">#{Api.html_escape notice}</p>\n" : ""
      __page__ "Control panel", "#{notice_html}<p>\n#{html}\n</p>\n#{__post_json_script__}"
    end

    def __control_panel__ _match, request
      __html__ request, __control_panel_html__
    end

    # The control panel's actions run only for a JSON request (a page of
    # another site cannot send one); the panel is the answer either way.
    def __control_action__ request
      notice = request.json? ? yield : nil
      __html__ request, __control_panel_html__(notice)
    end

    def __reset__ _match, request
      __control_action__(request) do
        runtime.reset
        "The game was reset."
      end
    end

    def __record__ _match, request
      __control_action__(request) do
        next "Recording is not available in this build." unless $recording.respond_to?(:start)
        $recording.start 100
        "Recording started (seed 100)."
      end
    end

    def __record_stop__ _match, request
      __control_action__(request) do
        next "Recording is not available in this build." unless $recording.respond_to?(:stop)
        $recording.stop "replay.txt"
        "Recording stopped and saved to replay.txt."
      end
    end

    def __replay__ _match, request
      __control_action__(request) do
        next "Replay is not available in this build." unless $replay.respond_to?(:start)
        $replay.start "replay.txt"
        "Replay of replay.txt started."
      end
    end

    # As the console's key does, a replay that is running stops first: live
    # keys reach neither the game nor the console while one runs, and its end
    # resets the game, which closes the console.
    def __show_console__ _match, request
      __control_action__(request) do
        next "The console is not available in this build." unless runtime.respond_to?(:show_console)
        replaying = $recording.respond_to?(:is_replaying?) && $recording.is_replaying?
        $recording.stop_replay "Replay stopped: the console was opened from the control panel." if replaying
        runtime.show_console
        replaying ? "The replay was stopped and the console is shown." : "The console is shown."
      end
    end

    def __source_files__ directory, files = []
      (runtime.list_files(directory) || []).sort.each do |name|
        next if name.start_with?(".")
        path = "#{directory}/#{name}"
        stat = runtime.stat_file(path)
        next unless stat
        if stat[:file_type] == :directory
          __source_files__ path, files
        elsif name.end_with?(".rb")
          files << path
        end
      end
      files
    end

    def __code_list__ _match, request
      files = __source_files__("app") + __source_files__("lib")
      items = files.map do |file|
        "<li><a href=\"/korva/code/edit/?file=#{Api.html_escape Api.url_encode(file)}\">#{Api.html_escape file}</a></li>"
      end
      __html__ request, __page__("Code", "<ul>\n#{items.join("\n")}\n</ul>")
    end

    def __editor_html__ file, code, notice = nil
      notice_html = notice ? "<p id=\"notice\">#{Api.html_escape notice}</p>\n" : ""
      target = "/korva/code/update/?file=#{Api.url_encode file}"
      body = "#{notice_html}<textarea id=\"code\" rows=\"30\">#{Api.html_escape code}</textarea>\n" \
             "<p><button onclick=\"postJson(#{Api.html_escape Api.json_string(target)}, " \
             "{ code: document.getElementById('code').value }).then(t => { document.open(); document.write(t); " \
             "document.close(); })\">Save</button></p>\n#{__post_json_script__}"
      __page__ "Editing #{Api.html_escape file}", body
    end

    # The file named by the query's file parameter, when it may be touched;
    # otherwise the request is answered with 403 and nil returned.
    def __game_file__ match, request
      file = query_parameters(match[:query_string])["file"]
      return file if Api.safe_relative_path?(file)
      __text__ request, "Refused: #{file.inspect} is not a path inside the game's directory.\n", 403
      nil
    end

    def __code_edit__ match, request
      file = __game_file__(match, request)
      return unless file
      code = __read__(file)
      return __text__(request, "not found: #{file}\n", 404) if code.nil?
      __html__ request, __editor_html__(file, code)
    end

    def __code_update__ match, request
      file = __game_file__(match, request)
      return unless file
      return __text__(request, "Send the code as JSON {\"code\": \"...\"}.\n", 400) unless request.json?
      data = __json_body__(request)
      unless data.is_a?(Hash) && data["code"].is_a?(String)
        return __text__(request, "Expected a JSON object {\"code\": \"...\"}.\n", 400)
      end
      unless runtime.write_file(file, data["code"])
        return __text__(request, "Could not write #{file}.\n", 500)
      end
      __html__ request, __editor_html__(file, data["code"], "Saved #{file}.")
    end

    def __source_backup__ match, request
      relative = match[:uri]
      relative = relative[7..-1] if relative.start_with?("/korva/")
      relative = relative[1..-1] while relative.start_with?("/")
      unless Api.safe_relative_path?(relative)
        return __text__(request, "Refused: #{match[:uri]} is not a file of the source backups.\n", 403)
      end
      path = "#{Backup.backup_directory}/#{relative}"
      text = __read__(path)
      return __text__(request, "not found: #{request.uri}", 404) if text.nil?
      __text__ request, text
    end

    def __changes__ _match, request
      text = __read__(Backup.changes_file) || ""
      __text__ request, text
    end

    def __static_file__ match, request
      entry = STATIC_FILES[match[:uri]]
      content = entry[:cached] ? @static_cache[match[:uri]] : nil
      unless content
        @static_reads += 1
        content = __read__(entry[:path])
        content ||= Api.__send__(entry[:built_in]) if entry[:built_in]
        @static_cache[match[:uri]] = content if entry[:cached] && content
      end
      return __text__(request, "not found: #{request.uri}", 404) if content.nil?
      request.respond 200, content, { "Content-Type" => entry[:type] }
    end

    def __autocomplete_page__ _match, request
      body = "<textarea id=\"text\" rows=\"4\">args.state.</textarea>\n" \
             "<p><button onclick=\"const t = document.getElementById('text'); postJson('/korva/autocomplete/', " \
             "{ index: t.selectionStart, text: t.value }, 'result')\">Suggest</button></p>\n" \
             "<pre id=\"result\"></pre>\n#{__post_json_script__}"
      __html__ request, __page__("Completions", body)
    end

    def __autocomplete__ _match, request
      data = __json_body__(request)
      unless data.is_a?(Hash) && data["text"].is_a?(String)
        return __text__(request, "Expected a JSON object {\"index\": n, \"text\": \"...\"}.\n", 400)
      end
      index = data["index"].is_a?(Integer) ? data["index"] : data["text"].length
      suggestions = runtime.respond_to?(:suggest_autocompletion) ? runtime.suggest_autocompletion(index: index, text: data["text"]) : []
      __text__ request, suggestions.join("\n")
    end

    def __lsp_pulse__ _match, request
      __json__ request, "{\"result\": \"ok\"}"
    end

    def __lsp_completion__ _match, request
      return __text__(request, "Send the completion request as JSON.\n", 400) unless request.json?
      items = LSP_COMPLETIONS.map { |label| "{\"label\": #{Api.json_string label}, \"kind\": #{LSP_KIND_METHOD}}" }
      __json__ request, "[#{items.join(", ")}]"
    end
  end
end
