# Input in a page: arrow keys move a square, a click, a touch and a game
# pad's button are reported, and whether the page scrolled is the test's to see.
def tick args
  args.state.x ||= 600
  before = args.state.x
  args.state.x += 10 if args.inputs.keyboard.right
  args.state.x -= 10 if args.inputs.keyboard.left
  args.outputs.solids << { x: args.state.x, y: 300, w: 80, h: 80, r: 20, g: 120, b: 220 }
  puts "input: square at #{args.state.x}" if args.state.x != before
  if args.inputs.keyboard.key_down.space
    puts "input: space at tick #{args.state.tick_count}"
  end
  if (click = args.inputs.mouse.click)
    puts "input: click at #{click.x.to_i}, #{click.y.to_i}"
  end
  tick_touch_and_pad args
end

# A finger's first tick down and a game pad's A: where they landed and that
# they came, as native touch and controller input do.
def tick_touch_and_pad args
  finger = args.inputs.finger_one
  if finger && finger.first_tick_down
    puts "input: finger at #{finger.x.to_i}, #{finger.y.to_i} touches #{args.inputs.touch.length}"
  end
  puts "input: pad a down at tick #{args.state.tick_count}" if args.inputs.controller_one.key_down.a
  puts "input: pad a up" if args.inputs.controller_one.key_up.a
end
