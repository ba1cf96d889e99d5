# Loads the native extension hello.so that sits beside app/ and shows what its
# methods answer.
def tick args
  if Kernel.tick_count == 0
    args.state.loaded = $kor.dlopen("hello")
    args.state.greeting = args.state.loaded ? "#{Hello.greet("korvane")} Half of 3.0 is #{Hello.half(3.0)}." : "hello.so did not load: see the log."
    puts args.state.greeting
  end
  args.outputs.labels << { x: 640, y: 360, text: args.state.greeting, alignment_enum: 1 }
end
