# A replay recorded in a page: the game records from tick 5, the test presses
# keys, and at tick 150 the recording is saved as replay.txt, which the native
# engine verifies. The game's state follows the keys and its random numbers.
def tick args
  args.state.x ||= 100
  args.state.bumps ||= 0
  args.state.x += 7 if args.inputs.keyboard.right
  args.state.x -= 5 if args.inputs.keyboard.left
  args.state.bumps += rand(10) if args.inputs.keyboard.key_down.space
  args.outputs.solids << { x: args.state.x % 1280, y: 100 + args.state.bumps % 500, w: 40, h: 40, r: 200, g: 50, b: 50 }
  args.outputs.labels << { x: 20, y: 700, text: "x #{args.state.x} bumps #{args.state.bumps}" }
  global = Kernel.global_tick_count
  return if $kor.replaying?
  if global == 5
    $recording.start_recording 11
    puts "replay: recording"
  end
  if global == 150 && $recording.is_recording?
    $recording.stop_recording "replay.txt"
    puts "replay: saved"
  end
end
