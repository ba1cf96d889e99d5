-- The start-up benchmark scene in the peer engine: a background, a sprite and a
-- text drawn for two frames, then quit. Prints the moment the first frame was
-- presented on CLOCK_MONOTONIC, the clock bench/startup.py reads.
--
--   love bench/love_startup --png bench/startup/sprites/bunny.png

local ffi_ok, ffi = pcall(require, "ffi")
if ffi_ok then
  ffi.cdef [[
    typedef struct { long tv_sec; long tv_nsec; } kvn_timespec;
    int clock_gettime(int clock, kvn_timespec *out);
  ]]
end

local function monotonic_ns()
  if not ffi_ok then return nil end
  local t = ffi.new("kvn_timespec")
  ffi.C.clock_gettime(1, t) -- CLOCK_MONOTONIC
  return string.format("%d%09d", tonumber(t.tv_sec), tonumber(t.tv_nsec))
end

local image
local frames = 0

local function load_png(path)
  local file = assert(io.open(path, "rb"))
  local bytes = file:read("*a")
  file:close()
  return love.graphics.newImage(love.image.newImageData(love.filesystem.newFileData(bytes, "bunny.png")))
end

function love.load(args)
  local png
  for i = 1, #args - 1 do
    if args[i] == "--png" then png = args[i + 1] end
  end
  image = load_png(png)
end

function love.draw()
  love.graphics.clear(230 / 255, 230 / 255, 230 / 255, 1)
  love.graphics.draw(image, 624, 720 - 400 - 32)
  love.graphics.setColor(1, 1, 1, 1)
  love.graphics.printf("Hello, start-up", 0, 360, 1280, "center")
end

-- The stock main loop updates before it draws: the second update comes right
-- after the first present (and a 1 ms sleep); the quit it asks for ends the loop
-- after the second present.
function love.update()
  frames = frames + 1
  if frames == 2 then
    print("FIRST_PRESENT_NS " .. (monotonic_ns() or "-"))
    io.stdout:flush()
    love.event.quit()
  end
end
