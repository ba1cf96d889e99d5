# The engine's services a game calls, printed one result a line: the test
# compares the page's lines with the native engine's.
def show name, value
  puts "svc: #{name} #{value.inspect}"
end

def tick args
  return unless args.state.tick_count == 1
  show "regexp match", "tick 42 at (3, 4)".match(/(\d+) at \((\d+), (\d+)\)/).captures
  show "regexp scan", "a1b22c333".scan(/\d+/)
  show "regexp gsub", "Hello World".gsub(/o(.)/) { "0#{$1.upcase}" }
  begin
    Regexp.new("(unclosed")
    show "regexp error", nil
  rescue RegexpError => e
    show "regexp error", e.class.name
  end
  show "json", $kor.parse_json('{"a": [1, 2.5, "x"], "b": null, "c": true}')
  show "json bad", $kor.parse_json('{"a": ')
  show "json text", $kor.to_json({ "n" => 1.25, "s" => "q\"uote", "l" => [1, nil] }) rescue show("json text", "n/a")
  show "xml", $kor.parse_xml('<root a="1"><item>text</item><item/></root>')
  show "float", [0.1 + 0.2, 1e300 * 10, 2.5.round, (10.0 / 3).round(5), "2.5".to_f, 1099511627776]
  show "integer", [2**62, -7 / 2, 7 % -3, 12345678901234 * 3]
  show "geometry intersect", args.geometry.intersect_rect?({ x: 0, y: 0, w: 10, h: 10 }, { x: 5, y: 5, w: 10, h: 10 })
  show "geometry distance", args.geometry.distance({ x: 0, y: 0 }, { x: 3, y: 4 })
  show "geometry angle", args.geometry.angle_to({ x: 0, y: 0 }, { x: 1, y: 1 })
  show "string", ["hello".size, "hello".reverse, "abc".center(9, "*"), "%05.2f|%-4s|%x" % [3.14159, "ab", 255]]
  # What the interpreter's configuration decides (the native build may still
  # use the distribution's): printed for the page only.
  puts "page: #{["héllo".size, "héllo".reverse, "8.51525".to_f].inspect}"
  show "time", Time.at(0).utc.year
  show "sort", [3, 1, 2].sort_by { |v| -v }
  show "done", true
  # Natively the test reads the printed lines once the engine has quit.
  $kor.request_quit if $kor.platform != "Emscripten"
end
