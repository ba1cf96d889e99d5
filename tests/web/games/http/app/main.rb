# HTTP in a page: the test writes data/urls.txt (one "name url" a line) and
# serves the answers; each request's result is printed once it completes.
def start urls
  {
    "hello" => $kor.http_get(urls["hello"]),
    "echo" => $kor.http_post_body(urls["echo"], "ping from the page", { "Content-Type" => "text/plain" }),
    "form" => $kor.http_post(urls["form"], { "name" => "a b&c" }),
    "large" => $kor.http_get(urls["large"], nil, 100),
    "blocked" => $kor.http_get(urls["blocked"]),
    "refused" => $kor.http_get(urls["hello"], { "X-Note" => "hi\r\nX-Admin: yes" }),
  }
end

def tick args
  if args.state.tick_count == 1
    urls = $kor.read_file("data/urls.txt").split("\n").map { |line| line.split(" ", 2) }.to_h
    args.state.requests = start(urls)
    args.state.reported = {}
  end
  (args.state.requests || {}).each do |name, request|
    if request.nil?
      puts "http: #{name} not started" unless args.state.reported[name]
      args.state.reported[name] = true
      next
    end
    next if !request[:complete] || args.state.reported[name]
    args.state.reported[name] = true
    headers = request[:response_headers] || {}
    marker = headers.find { |key, _| key.to_s.downcase == "x-korvane-test" }
    puts "http: #{name} code #{request[:http_response_code]} data #{request[:response_data].inspect} " \
         "read #{request[:response_read]} header #{marker ? marker[1] : "-"} error #{request[:error].inspect}"
  end
end
