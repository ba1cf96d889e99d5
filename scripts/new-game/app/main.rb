# The engine calls `tick` sixty times a second. Everything the game draws is
# put into `args.outputs` during the tick, everything the player did is read
# from `args.inputs`, and everything the game remembers lives in `args.state`.
# Save this file while the game runs: the change shows at once.

def tick args
  # `||=` sets a value only the first time, so these lines set up the hero and
  # the count of beeps on the first tick and leave them alone afterwards. Set
  # a value up before anything changes it: `+=` on one never set is an error.
  # (0, 0) is the bottom-left corner of the 1280x720 screen, and y grows
  # upwards.
  args.state.hero_x ||= 624
  args.state.hero_y ||= 344
  args.state.blips ||= 0

  # The arrow keys or WASD (and a controller's stick or d-pad) answer
  # -1, 0 or 1 on each axis.
  args.state.hero_x += args.inputs.left_right * 6
  args.state.hero_y += args.inputs.up_down * 6

  # Space plays a short sound. A new entry in args.audio starts playing; it is
  # removed by itself once it is done.
  if args.inputs.keyboard.key_down.space
    args.audio[:blip] = { input: "sounds/blip.wav" }
    args.state.blips += 1
  end

  # Drawing: a background colour, a label and the hero's sprite, 64x64 units
  # from the 32x32 picture in sprites/hero.png.
  args.outputs.background_color = [40, 44, 60]
  args.outputs.labels << { x: 640, y: 680, text: "Arrow keys move, space beeps (#{args.state.blips} so far)",
                           alignment_enum: 1, r: 230, g: 230, b: 240 }
  args.outputs.sprites << { x: args.state.hero_x, y: args.state.hero_y, w: 64, h: 64,
                            path: "sprites/hero.png" }
end
