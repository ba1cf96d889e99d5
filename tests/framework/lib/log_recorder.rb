# Records the text of every log entry the runtime writes while a block runs
# (and still hands each one on to the engine's log).
class LogRecorder
  def initialize misc, lines
    @misc = misc
    @lines = lines
  end

  def log subsystem, level, text
    @lines << text
    @misc.log subsystem, level, text
  end

  def method_missing name, *arguments, &block
    @misc.__send__ name, *arguments, &block
  end

  def respond_to_missing? name, include_private = false
    @misc.respond_to?(name, include_private)
  end
end

def log_recorder_lines
  runtime = $kor
  misc = runtime.instance_variable_get(:@ffi_misc)
  lines = []
  runtime.instance_variable_set :@ffi_misc, LogRecorder.new(misc, lines)
  begin
    yield
  ensure
    runtime.instance_variable_set :@ffi_misc, misc
  end
  lines
end
