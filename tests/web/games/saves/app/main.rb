# Saves in a page: the first run finds no save and writes one (large enough
# that storing it takes a moment); a later run reads it back whole.
SLOT = "saves/slot.txt"

def expected_save
  lines = (1..4000).map { |i| "line #{i}: the quick brown fox jumps over the lazy dog" }
  "save 1\n" + lines.join("\n") + "\nend of save\n"
end

def tick args
  return unless args.state.tick_count == 1
  found = $kor.read_file(SLOT)
  if found.nil?
    puts "saves: none yet"
    ok = $kor.write_file(SLOT, expected_save)
    puts "saves: written #{ok}"
  elsif found == expected_save
    puts "saves: read back whole, #{found.size} bytes"
  else
    puts "saves: read back something else, #{found.size} bytes"
  end
end
