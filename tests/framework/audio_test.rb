# args.audio through the runtime's step and the engine's native binding (on the
# null sound device of the test run): what a new entry gets written back, entries
# that go, looping, pausing, and the master volume. Procedural sounds only, so
# the test needs no sound files.

def audio_test_run steps, &body
  runtime = $kor
  no_tick = runtime.instance_variable_get(:@no_tick)
  runtime.instance_variable_set(:@no_tick, nil)
  $audio_test_clock ||= runtime.instance_variable_get(:@sdl_tick) + 1000
  $audio_test_tick = body
  steps.times do
    $audio_test_clock += 17
    runtime.__sdl_tick__ $audio_test_clock
  end
ensure
  $audio_test_tick = nil
  runtime.instance_variable_set(:@no_tick, no_tick)
end

def tick args
  $audio_test_tick.call(args) if $audio_test_tick
end

# Busy-waits: the null device plays in real time.
def audio_test_wait seconds
  start = Time.now
  while Time.now - start < seconds
  end
end

def test_new_entry_is_started_and_written_back args, assert
  args.audio.clear
  audio_test_run(2) { }
  audio_test_run(1) { |a| a.audio[:tone] = { input: [1, 8000, [0.2] * 800], gain: 0.5, mine: :kept } }
  entry = args.audio[:tone]
  assert.equal! entry[:cptr].class, FFI::CPtr
  assert.true! (entry[:length] - 0.1).abs < 1e-6, "length #{entry[:length]}"
  assert.equal! entry[:gain], 0.5, "the gain is the entry's own again after the silent first round"
  assert.equal! entry[:playtime].class, Float
  assert.equal! entry[:mine], :kept

  audio_test_wait 0.5
  audio_test_run(1) { }
  assert.false! args.audio.key?(:tone), "a sound that ended goes"
end

def test_looping_paused_and_bad_entries args, assert
  args.audio.clear
  audio_test_run(1) do |a|
    a.audio[:loop] = { input: [1, 8000, [0.2] * 400], looping: true }
    a.audio[:held] = { input: [1, 8000, [0.2] * 400], paused: true }
    a.audio[:gen] = { input: [1, 8000, -> { [0.1] * 200 }] }
    a.audio[:short] = { input: [1, 800] }
    a.audio[:nothing] = { input: nil }
    a.audio[:text] = "sounds/not-a-hash.wav"
    a.audio[:missing] = { input: "sounds/no-such-file.wav" }
  end
  assert.equal! args.audio.keys.sort, [:gen, :held, :loop]
  audio_test_wait 0.15
  audio_test_run(2) { }
  assert.equal! args.audio.keys.sort, [:gen, :held, :loop], "looping, held and streaming sounds stay"
  assert.equal! args.audio[:held][:playtime], 0.0
  args.audio.clear
  audio_test_run(1) { }
end

def test_volume_is_clamped_and_plain_hash_replaced args, assert
  args.audio.volume = 3
  assert.equal! args.audio.volume, 1.0
  args.audio.volume = -1
  assert.equal! args.audio.volume, 0.0
  args.audio.volume = 1.0
  audio_test_run(1) { |a| a.audio = { x: { input: [1, 8000, [0.1] * 80] } } }
  assert.true! args.audio.is_a?(AudioHash)
  assert.equal! args.audio.length, 0
end

def test_a_gain_that_is_not_a_number_never_plays_at_full_volume args, assert
  args.audio.clear
  audio_test_run(1) do |a|
    a.audio[:off] = { input: [1, 8000, [0.2] * 800], gain: false }
    a.audio[:plain] = { input: [1, 8000, [0.2] * 800] }
  end
  assert.equal! args.audio[:off][:gain], false, "the game's own gain comes back after the silent first round"
  assert.false! args.audio[:plain].key?(:gain), "an entry without a gain is left without one"
  args.audio.clear
  audio_test_run(1) { }

  # One-shot sounds: nil is full volume, anything else that is not a number silence.
  assert.equal! Kor::Sound.parse({ path: "sounds/a.wav", gain: false }).gain, false
  queue = $kor.instance_variable_get(:@sound_queue)
  [[false, 0.0], [:loud, 0.0], [nil, 1.0], [0.5, 0.5], [1, 1.0]].each do |gain, expected|
    queue << { input: "sounds/a.wav", gain: gain }
    $kor.__send__ :__move_legacy_sounds__
    key = args.audio.keys.last
    assert.equal! args.audio[key][:gain], expected, "gain #{gain.inspect}"
    args.audio.delete(key)
  end
end
