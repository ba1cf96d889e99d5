# Regexp work over one megabyte of text, run by the engine (--eval) and by the
# reference Ruby: for each pattern, every match found with scan and one gsub of
# the whole text, each the best of three runs. Prints one line per pattern:
# "RESULT <name> <scan ms> <gsub ms> <matches> <length after gsub>".
WORDS = %w[the quick brown fox jumps over lazy dog foo foobar food call me at tomorrow café naïve Über Zoë
           player score level enemy sprite tick args state 42 007 2024 x y]

def corpus bytes
  state = 12345
  out = []
  size = 0
  while size < bytes
    state = (state * 1103515245 + 12345) % 2147483648
    pick = state % 97
    piece = if pick < 3
              "555-#{1000 + state % 9000}"
            elsif pick < 5
              "user#{state % 1000}@example.com"
            elsif pick < 7
              "\n  # note #{state % 100}\n"
            elsif pick < 15
              "\n"
            else
              WORDS[state % WORDS.length]
            end
    out << piece
    size += piece.bytesize + 1
  end
  out.join(" ")
end

PATTERNS = [
  ["word-prefix", /\bfoo\w*/, "<\\0>"],
  ["digits", /\d{3}-\d{4}/, "###-####"],
  ["email-groups", /(\w+)@(\w+)\.com/, "\\2 at \\1"],
  ["comment-lines", /^\s*#.*$/, ""],
  ["unicode-caps", /\p{Lu}\p{Ll}+/, "[\\0]"],
]

def best_ms
  best = nil
  3.times do
    started = Time.now
    value = yield
    ms = (Time.now - started) * 1000.0
    best = ms if best.nil? || ms < best
    @last = value
  end
  [best, @last]
end

text = corpus(1_000_000)
puts "TEXT #{text.bytesize}"
PATTERNS.each do |name, pattern, replacement|
  scan_ms, matches = best_ms { text.scan(pattern).size }
  gsub_ms, length = best_ms { text.gsub(pattern, replacement).bytesize }
  puts format("RESULT %s %.3f %.3f %d %d", name, scan_ms, gsub_ms, matches, length)
end
