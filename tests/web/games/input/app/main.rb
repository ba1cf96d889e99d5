# Input in a page: arrow keys move a square, a click is reported where it
# landed, and whether the page scrolled is the test's to see.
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
end
