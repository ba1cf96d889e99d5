# Sound in a page: a looping tone starts at once; its playtime moves only
# once the page's sound runs (after the player's first click or key).
def tick args
  args.audio[:tone] ||= { input: "sounds/tone.wav", looping: true, gain: 0.5 }
  t = args.state.tick_count
  if t % 20 == 0
    puts "audio: tick #{t} playtime #{(args.audio[:tone][:playtime] || 0).round(3)}"
  end
end
