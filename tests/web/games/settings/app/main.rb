# Cvars set by the page's address (?set=NAME:VALUE), as the game reads them.
def tick args
  return unless args.state.tick_count == 1
  puts "settings: vsync #{$cvars["renderer.vsync"].value.inspect}"
end
