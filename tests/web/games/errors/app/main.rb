# A game whose tick raises: the page shows the report and keeps running.
def tick args
  args.outputs.labels << { x: 40, y: 680, text: "before the error" }
  raise "boom from the game at tick #{args.state.tick_count}" if args.state.tick_count == 10
end
