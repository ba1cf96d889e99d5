# Every kind of primitive, the same on every tick: the web test compares the
# page's pixels with the native engine's screenshot of the same scene. The
# test adds sprites/quad.png (4x4 pixels in four coloured quadrants) and
# fonts/mono.ttf before packaging.
SHOT_TICK = 5

def quad attributes
  { path: "sprites/quad.png", w: 64, h: 64 }.merge(attributes)
end

def scene args
  args.outputs.background_color = [230, 230, 230]
  out = args.outputs

  # Solids: plain, translucent over another, added, a triangle.
  out.solids << { x: 20, y: 20, w: 200, h: 100, r: 200, g: 30, b: 30 }
  out.solids << { x: 120, y: 60, w: 200, h: 100, r: 30, g: 30, b: 200, a: 128 }
  out.solids << { x: 340, y: 20, w: 100, h: 100, r: 100, g: 100, b: 0, blendmode_enum: 2 }
  out.solids << { x: 460, y: 20, x2: 560, y2: 20, x3: 510, y3: 120, r: 0, g: 160, b: 80 }

  # Borders and lines.
  out.borders << { x: 20, y: 150, w: 200, h: 100, r: 0, g: 0, b: 255 }
  out.lines << { x: 240, y: 150, x2: 440, y2: 250, r: 0, g: 128, b: 0 }
  out.lines << { x: 240, y: 250, x2: 440, y2: 250, r: 128, g: 0, b: 128 }
  out.lines << { x: 460, y: 150, x2: 460, y2: 250, r: 0, g: 0, b: 0, a: 160 }

  # Sprites: plain, flipped, turned, tinted, translucent, a source rectangle,
  # a tile, blend modes, and the white pixel.
  out.sprites << quad(x: 20, y: 280)
  out.sprites << quad(x: 100, y: 280, flip_horizontally: true, flip_vertically: true)
  out.sprites << quad(x: 180, y: 280, angle: 30)
  out.sprites << quad(x: 260, y: 280, r: 128, g: 255, b: 128)
  out.sprites << quad(x: 340, y: 280, a: 100)
  out.sprites << quad(x: 420, y: 280, source_x: 0, source_y: 0, source_w: 2, source_h: 2)
  out.sprites << quad(x: 500, y: 280, tile_x: 2, tile_y: 0, tile_w: 2, tile_h: 2)
  out.sprites << quad(x: 580, y: 280, blendmode_enum: 2)
  out.sprites << quad(x: 660, y: 280, blendmode_enum: 3)
  out.sprites << quad(x: 740, y: 280, w: 128, h: 32, angle: 45, angle_anchor_x: 0, angle_anchor_y: 0)
  out.sprites << { x: 900, y: 280, w: 50, h: 50, r: 255, g: 128, b: 0 }
  out.sprites << quad(x: 980, y: 280, x2: 1080, y2: 280, x3: 1030, y3: 380,
                      source_x: 0, source_y: 0, source_x2: 4, source_y2: 0, source_x3: 2, source_y3: 4)

  # Labels in the engine's font and in the game's own.
  out.labels << { x: 20, y: 450, text: "Korvane in a page", r: 0, g: 0, b: 0 }
  out.labels << { x: 640, y: 450, text: "centred, size 6", size_enum: 6, alignment_enum: 1, r: 200, g: 0, b: 0 }
  out.labels << { x: 1260, y: 450, text: "right", alignment_enum: 2, r: 0, g: 0, b: 200, a: 150 }
  out.labels << { x: 20, y: 500, text: "mono 0123456789 {}[]", font: "fonts/mono.ttf", size_px: 30,
                  r: 20, g: 20, b: 20 }
  out.labels << { x: 20, y: 540, text: "éàü ß", size_enum: 2, vertical_alignment_enum: 1 }

  # A render target drawn as a sprite, stretched.
  panel = args.outputs[:panel]
  panel.w = 64
  panel.h = 64
  panel.background_color = [255, 255, 255]
  panel.solids << { x: 8, y: 8, w: 48, h: 48, r: 0, g: 150, b: 150 }
  panel.labels << { x: 10, y: 40, text: "rt", r: 255, g: 255, b: 255 }
  out.sprites << { x: 700, y: 500, w: 128, h: 128, path: :panel }

  # Mixed primitives and a pixel array.
  out.primitives << { x: 900, y: 500, w: 60, h: 60, r: 90, g: 0, b: 0, primitive_marker: :solid }
  out.primitives << { x: 980, y: 500, text: "mixed", primitive_marker: :label }
  image = args.pixel_array(:stripes)
  image.w = 2
  image.h = 2
  image.pixels = [0xFF0000FF, 0xFF00FF00, 0xFF00FF00, 0xFF0000FF]
  out.sprites << { x: 1100, y: 500, w: 100, h: 100, path: :stripes }
end

def tick args
  scene args
  t = args.state.tick_count
  if t == SHOT_TICK
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "scene.png" }
    puts "scene: drawn"
  end
  if args.inputs.mouse.click
    puts "scene: click at tick #{t}"
  end
  # Natively the test reads the screenshot file once the engine has quit.
  if $kor.platform != "Emscripten" && t > SHOT_TICK && $kor.ffi_file.stat("scene.png")
    $kor.request_quit
  end
end
