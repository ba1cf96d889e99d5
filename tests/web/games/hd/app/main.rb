# High-resolution variants in a page: sprites/hero.png is red, hero@200.png
# green; on a canvas twice the game's size the green one is drawn.
def tick args
  args.outputs.background_color = [0, 0, 0]
  args.outputs.sprites << { x: 100, y: 100, w: 200, h: 200, path: "sprites/hero.png" }
  puts "hd: texture scale #{args.grid.texture_scale_enum}" if args.state.tick_count == 2
end
