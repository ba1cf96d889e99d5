# Tests for the game, run with: korvane GAME_DIR --test tests/main_test.rb
# Each test_ method gets the game's live args and an assert object; the run
# prints one line per test and ends with "N passed, N failed". The tests share
# one args, so a test compares with what was there before it ran.

def test_the_hero_starts_in_the_middle args, assert
  tick args
  assert.equal! args.state.hero_x, 624
  assert.equal! args.state.hero_y, 344
end

def test_each_tick_draws_the_hero_and_a_label args, assert
  sprites = args.outputs.sprites.length
  labels = args.outputs.labels.length
  tick args
  assert.equal! args.outputs.sprites.length, sprites + 1
  assert.equal! args.outputs.labels.length, labels + 1
  assert.equal! args.outputs.sprites.last[:path], "sprites/hero.png"
end

def test_space_beeps_from_the_very_first_tick args, assert
  args.state.blips = nil # as before the first tick
  args.inputs.keyboard.key_down.set :space
  tick args
  args.inputs.keyboard.key_down.clear_key :space
  assert.equal! args.state.blips, 1
  assert.equal! args.audio[:blip][:input], "sounds/blip.wav"
end
