-- The start-up benchmark scene's window: 1280x720 with the engine's defaults for
-- everything else, as a game would start.
function love.conf(t)
  t.identity = "korvane-startup"
  t.window.title = "start-up (peer engine)"
  t.window.width = 1280
  t.window.height = 720
end
