# The start-up benchmark's game: a small scene (a background, a sprite, a label)
# drawn for two ticks, then the engine quits. bench/startup.py times it from exec
# to exit beside the same scene in the peer engine.
def tick args
  args.outputs.background_color = [230, 230, 230]
  args.outputs.sprites << { x: 624, y: 400, w: 32, h: 32, path: "sprites/bunny.png" }
  args.outputs.labels << { x: 640, y: 360, text: "Hello, start-up", alignment_enum: 1 }
  $kor.request_quit if args.state.tick_count >= 1
end
