-- The frame benchmarks' scenes in the peer engine, with the motion model of the
-- korvane game and the plain SDL loop: N moving 32x32 sprites, one
-- love.graphics.draw each, from one PNG (sprites) or sixteen (mixed, sprite i from
-- texture i % 16), or over 3,600 16x16 tiles drawn as quads of one atlas (tiles);
-- or N short strings in three sizes and colours whose numbers change every frame
-- plus ten lines of a paragraph, each one love.graphics.print (labels). Prints
-- the renderer it got and the median frame time.
--
--   love bench/love --sprites bench/bunnymark/sprites --bunnies 5000 [--scene sprites|mixed|tiles|labels]
--                   [--font build/font.ttf --em 0.86] [--frames 300] [--warmup 60]
--
-- --em is the font's em size over its ascender minus descender: the engine sizes
-- text by the latter, this engine by the em.

local screen_w, screen_h, size = 1280, 720, 32
local gravity = 0.5
local max_x, max_y = screen_w - size, screen_h - size

local options = { bunnies = 1000, frames = 300, warmup = 60, scene = "sprites", em = 1.0 }
local bunnies = {}
local images = {}
local tiles, tile_quads
local fonts, labels, paragraph_lines, paragraph_font
local label_sizes = { 14, 20, 28 }
local label_colours = { { 20, 20, 20 }, { 180, 30, 30 }, { 30, 60, 170 } }
local label_prefixes = { "Score: ", "HP ", "Gold ", "Lv " }
local frame_ms = {}
local frame = 0

local function parse(args)
  local i = 1
  while i < #args do
    local key, value = args[i], args[i + 1]
    if key == "--sprites" then options.sprites = value
    elseif key == "--scene" then options.scene = value
    elseif key == "--font" then options.font = value
    elseif key == "--em" then options.em = tonumber(value)
    elseif key == "--bunnies" then options.bunnies = tonumber(value)
    elseif key == "--frames" then options.frames = tonumber(value)
    elseif key == "--warmup" then options.warmup = tonumber(value)
    end
    i = i + 2
  end
end

-- The PNG is read from the host file system: the game's own directory holds no sprite.
local function read_file(path)
  local file = assert(io.open(path, "rb"))
  local bytes = file:read("*a")
  file:close()
  return bytes
end

local function load_png(path)
  local data = love.filesystem.newFileData(read_file(path), "sprite.png")
  return love.graphics.newImage(love.image.newImageData(data))
end

local function load_font(size)
  local data = love.filesystem.newFileData(read_file(options.font), "font.ttf")
  return love.graphics.newFont(data, math.floor(size * options.em + 0.5))
end

function love.load(args)
  parse(args)
  love.graphics.setDefaultFilter("nearest", "nearest")
  if options.scene == "labels" then
    fonts = { load_font(14), load_font(20), load_font(28) }
    paragraph_font = load_font(16)
    labels = {}
    for i = 0, options.bunnies - 1 do
      labels[#labels + 1] = { x = (i * 131) % 1180, y = 60 + (i * 53) % 640, font = fonts[i % 3 + 1],
                              colour = label_colours[i % 3 + 1], prefix = label_prefixes[i % 4 + 1] }
    end
    local paragraph = string.rep("The quick brown fox jumps over the lazy dog while " ..
                                 "five boxing wizards jump quickly over the old gate. ", 5)
    paragraph_lines = {}
    for i = 0, 9 do paragraph_lines[#paragraph_lines + 1] = paragraph:sub(i * 50 + 1, i * 50 + 50) end
  else
    if options.scene == "mixed" then
      for i = 0, 15 do images[#images + 1] = load_png(string.format("%s/mixed_%02d.png", options.sprites, i)) end
    else
      images[1] = load_png(options.sprites .. "/bunny.png")
    end
    if options.scene == "tiles" then
      tiles = load_png(options.sprites .. "/tiles.png")
      tile_quads = {}
      for t = 0, 63 do
        tile_quads[t] = love.graphics.newQuad((t % 8) * 16, math.floor(t / 8) * 16, 16, 16, 128, 128)
      end
    end
    for i = 0, options.bunnies - 1 do
      bunnies[#bunnies + 1] = {
        x = (i * 37) % max_x, y = (i * 91) % max_y,
        vx = ((i * 13) % 11 - 5) * 0.5 + 0.25, vy = (i * 7) % 9 - 2,
        image = images[i % #images + 1],
      }
    end
  end
  local name, version, vendor, device = love.graphics.getRendererInfo()
  print(string.format("RENDERER %s %s (%s, %s)", name, version, vendor, device))
  io.stdout:flush()
end

local function update()
  local tick = frame
  for i = 1, #bunnies do
    local b = bunnies[i]
    b.x = b.x + b.vx
    b.y = b.y + b.vy
    b.vy = b.vy - gravity
    if b.x > max_x then b.vx = -b.vx; b.x = max_x
    elseif b.x < 0 then b.vx = -b.vx; b.x = 0 end
    if b.y < 0 then b.vy = -b.vy * 0.85 + tick % 7; b.y = 0
    elseif b.y > max_y then b.vy = 0; b.y = max_y end
  end
end

local function draw()
  local graphics = love.graphics
  local draw_image = graphics.draw
  if tiles then
    for row = 0, 44 do
      for column = 0, 79 do
        draw_image(tiles, tile_quads[(column * 7 + row * 3) % 64], column * 16, screen_h - 16 - row * 16)
      end
    end
  end
  for i = 1, #bunnies do
    local b = bunnies[i]
    draw_image(b.image, b.x, max_y - b.y)
  end
  if labels then
    local print_text, set_font, set_colour = graphics.print, graphics.setFont, graphics.setColor
    for i = 1, #labels do
      local l = labels[i]
      local c = l.colour
      set_font(l.font)
      set_colour(c[1] / 255, c[2] / 255, c[3] / 255, 1)
      print_text(l.prefix .. (10000 + (frame * 7 + i - 1) % 90000), l.x, screen_h - l.y)
    end
    set_font(paragraph_font)
    set_colour(0, 0, 0, 1)
    for i = 1, #paragraph_lines do
      print_text(paragraph_lines[i], 20, screen_h - (700 - (i - 1) * 20))
    end
    set_colour(1, 1, 1, 1)
  end
end

local function report()
  table.sort(frame_ms)
  local n = #frame_ms
  if n > 0 then
    print(string.format("RESULT frames=%d median_ms=%.3f p90_ms=%.3f", n,
                        frame_ms[math.floor(n / 2) + 1], frame_ms[math.floor(n * 9 / 10) + 1]))
  end
  io.stdout:flush()
end

-- The stock main loop minus its 1 ms sleep per frame, so the figure is the
-- engine's drawing cost and nothing else.
function love.run()
  love.load(love.arg.parseGameArguments(arg), arg)
  local last = love.timer.getTime()
  return function()
    love.event.pump()
    for name in love.event.poll() do
      if name == "quit" then return 0 end
    end
    love.timer.step()
    update()
    love.graphics.origin()
    love.graphics.clear(230 / 255, 230 / 255, 230 / 255, 1)
    draw()
    love.graphics.present()
    local now = love.timer.getTime()
    if frame >= options.warmup then
      frame_ms[#frame_ms + 1] = (now - last) * 1000
    end
    last = now
    frame = frame + 1
    if frame >= options.warmup + options.frames then
      report()
      return 0
    end
  end
end
