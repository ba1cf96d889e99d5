# The frame benchmarks' game: N moving 32x32 sprites as Ruby hashes, updated in
# tick (position and bounce) and drawn through args.outputs, in one of four
# scenes. The scenes and the motion model match the plain SDL loop and the peer
# engine's version beside it.
#
#   korvane bench/bunnymark --bunnies 5000 --frames 420 [--scene sprites|mixed|tiles|labels] [--static 1]
#
# sprites: one texture; mixed: sixteen textures, sprite i from texture i % 16
# (the worst order for batching); tiles: the sprites over a full-screen background
# of 3,600 16x16 tiles from one atlas; labels: N short HUD strings in three sizes
# and colours whose five-digit numbers change every tick, plus a paragraph of 500 characters
# in ten lines (--bunnies is then the number of labels).
# --frames is the number of ticks to run before quitting; --static 1 puts the
# hashes into static_sprites once instead of pushing them into sprites every tick;
# --no_gc 1 turns off the framework's full garbage collection per tick.
# The timings come from the engine (--set engine.timings true).

BUNNY_PATH = "sprites/bunny.png"
MIXED_PATHS = (0...16).map { |i| format("sprites/mixed_%02d.png", i) }
TILES_PATH = "sprites/tiles.png"
SIZE = 32
GRAVITY = 0.5
MAX_X = 1280.0 - SIZE
MAX_Y = 720.0 - SIZE

LABEL_SIZES = [14, 20, 28]
LABEL_COLOURS = [[20, 20, 20], [180, 30, 30], [30, 60, 170]]
LABEL_PREFIXES = ["Score: ", "HP ", "Gold ", "Lv "]
PARAGRAPH = ("The quick brown fox jumps over the lazy dog while " \
             "five boxing wizards jump quickly over the old gate. ") * 5
PARAGRAPH_LINES = (0...10).map { |i| PARAGRAPH[i * 50, 50] }

def bench_words
  $bench_words ||= $kor.argv.split(" ")
end

def bench_option name, default
  at = bench_words.index("--#{name}")
  at && bench_words[at + 1] ? bench_words[at + 1].to_i : default
end

def bench_word name, default
  at = bench_words.index("--#{name}")
  at && bench_words[at + 1] ? bench_words[at + 1] : default
end

def make_bunnies count, scene
  bunnies = []
  count.times do |i|
    path = scene == "mixed" ? MIXED_PATHS[i % 16] : BUNNY_PATH
    bunnies << { x: ((i * 37) % MAX_X.to_i).to_f, y: ((i * 91) % MAX_Y.to_i).to_f,
                 w: SIZE, h: SIZE, path: path,
                 dx: ((i * 13) % 11 - 5) * 0.5 + 0.25, dy: ((i * 7) % 9 - 2).to_f }
  end
  bunnies
end

# 80 x 45 tiles of 16 x 16 cover the 1280 x 720 screen.
def make_tiles
  tiles = []
  45.times do |row|
    80.times do |column|
      tile = (column * 7 + row * 3) % 64
      tiles << { x: column * 16, y: row * 16, w: 16, h: 16, path: TILES_PATH,
                 tile_x: (tile % 8) * 16, tile_y: (tile / 8) * 16, tile_w: 16, tile_h: 16 }
    end
  end
  tiles
end

def make_labels count
  labels = []
  count.times do |i|
    colour = LABEL_COLOURS[i % 3]
    labels << { x: (i * 131) % 1180, y: 60 + (i * 53) % 640, text: "", size_px: LABEL_SIZES[i % 3],
                r: colour[0], g: colour[1], b: colour[2], prefix: LABEL_PREFIXES[i % 4] }
  end
  PARAGRAPH_LINES.each_with_index do |line, i|
    labels << { x: 20, y: 700 - i * 20, text: line, size_px: 16, r: 0, g: 0, b: 0 }
  end
  labels
end

def update_labels labels, count, tick
  i = 0
  while i < count
    label = labels[i]
    label[:text] = "#{label[:prefix]}#{10000 + (tick * 7 + i) % 90000}"
    i += 1
  end
end

# Attribute syntax on the Hashes (b.x reads b[:x] through the engine's native
# accessors).
def move_bunnies bunnies, tick
  kick = tick % 7
  # Constants read once per tick: each lookup of a constant walks the class's
  # variable table, and five per bunny cost more than the attribute reads.
  gravity = GRAVITY
  max_x = MAX_X
  max_y = MAX_Y
  bunnies.each do |b|
    x = b.x + b.dx
    y = b.y + b.dy
    dy = b.dy - gravity
    if x > max_x
      b.dx = -b.dx
      x = max_x
    elsif x < 0
      b.dx = -b.dx
      x = 0.0
    end
    if y < 0
      dy = -dy * 0.85 + kick
      y = 0.0
    elsif y > max_y
      dy = 0.0
      y = max_y
    end
    b.x = x
    b.y = y
    b.dy = dy
  end
end

def tick args
  state = args.state
  if args.state.tick_count == 0
    scene = bench_word("scene", "sprites")
    count = bench_option("bunnies", 1000)
    $bench = { scene: scene, count: count, frames: bench_option("frames", 600),
               static: bench_option("static", 0) == 1 }
    if scene == "labels"
      $bench[:labels] = make_labels(count)
    else
      $bench[:bunnies] = make_bunnies(count, scene)
    end
    $bench[:tiles] = make_tiles if scene == "tiles"
    args.outputs.static_sprites << $bench[:bunnies] if $bench[:static] && $bench[:bunnies]
    $kor.disable_aggressive_gc! if bench_option("no_gc", 0) == 1
    puts "bunnymark: scene #{scene}, #{count} #{scene == 'labels' ? 'labels' : 'bunnies'}, #{$bench[:frames]} ticks" \
         "#{$bench[:static] ? ', static sprites' : ''}"
  end
  if $bench[:labels]
    update_labels $bench[:labels], $bench[:count], state.tick_count
    args.outputs.labels << $bench[:labels]
  else
    bunnies = $bench[:bunnies]
    move_bunnies bunnies, state.tick_count
    args.outputs.sprites << $bench[:tiles] if $bench[:tiles]
    args.outputs.sprites << bunnies unless $bench[:static]
  end
  $kor.request_quit if state.tick_count + 1 == $bench[:frames]
end
