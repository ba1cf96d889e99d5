# Game state as text and back, and the Serialize mixin of framework objects.

# The save/load operations as the runtime mixes them in, on an object of the
# test's own so that loading never touches the live game's counters.
def serialize_test_io
  Object.new.extend(Kor::Runtime::SaveStateLoadState)
end

def test_state_round_trip_keeps_structure_and_ids args, assert
  state = Kor::OpenEntity.new
  state.player.x = 10
  state.player.name = "say \"hi\"\\ \n\ttab"
  state.player.inventory = [:sword, "shield", 2.5, -3, nil, true, false]
  state.settings = { volume: 0.75, "key" => :"odd symbol", 7 => [1, [2, { deep: :yes }]] }
  state.enemies = [Kor::OpenEntity.new, Kor::OpenEntity.new]
  state.enemies[0].hp = 3
  state.range = 1..5
  state.huge = 1.0e+20

  io = serialize_test_io
  text = io.serialize_state(state)
  assert.true! text.start_with?("{"), "the text form is a Hash literal"
  loaded = io.deserialize_state(text)

  assert.true! loaded.is_a?(Kor::OpenEntity)
  assert.true! loaded.player.is_a?(Kor::OpenEntity), "nested entities come back as entities"
  assert.equal! loaded.entity_id, state.entity_id, "stored ids win over new ones"
  assert.equal! loaded.player.entity_id, state.player.entity_id
  assert.equal! loaded.player.x, 10
  assert.equal! loaded.player.name, state.player.name
  assert.equal! loaded.player.inventory, state.player.inventory
  assert.true! loaded.settings.is_a?(Hash), "a Hash without entity_id stays a Hash"
  assert.equal! loaded.settings, state.settings
  assert.true! loaded.enemies.all? { |e| e.is_a?(Kor::OpenEntity) }
  assert.equal! loaded.enemies[0].hp, 3
  assert.equal! [loaded.range, loaded.huge], [1..5, 1.0e+20]
  assert.equal! io.serialize_state(loaded), text, "a second round gives the same text"

  fresh = Kor::OpenEntity.new
  assert.true! fresh.entity_id > state.enemies[1].entity_id, "new entities never reuse a loaded id"
end

# A save object whose writes succeed except for the files it refuses, with its
# log kept as [level, text] pairs.
def serialize_test_saving_io args, refused = []
  io = serialize_test_io
  io.instance_variable_set :@refused, refused
  io.instance_variable_set :@test_args, args
  def io.__write_state_file__ file, _text
    @refused.none? { |prefix| file.start_with?(prefix) }
  end
  def io.__log_state__ text, level = :info
    (@logged ||= []) << [level, text]
  end
  def io.args
    @test_args
  end
  io
end

# The answer says whether the file was written, and the log claims a save only
# when there was one (also for a state too large to save comfortably).
def test_a_failed_save_is_reported_not_claimed args, assert
  small = Kor::OpenEntity.new
  small.score = 3
  large = Kor::OpenEntity.new
  large.blob = "x" * 20_001
  cases = [
    ["small, written", small, true, [:text, [:info], false]],
    ["small, refused", small, false, [nil, [:error], false]],
    ["large, written", large, true, [:text, [:info, :warn], true]],
    ["large, refused", large, false, [nil, [:error, :warn], false]],
  ]
  outcomes = cases.map do |(name, state, writes, _expected)|
    io = serialize_test_saving_io(args, writes ? [] : ["slot.txt"])
    answer = io.serialize_state("slot.txt", state)
    logged = io.instance_variable_get(:@logged)
    [name, [answer == io.__state_text_of__(state) ? :text : answer, logged.map(&:first),
            logged.any? { |(_level, text)| text.include?("It was saved") }]]
  end
  assert.equal! outcomes.to_h, cases.map { |(name, _state, _writes, expected)| [name, expected] }.to_h
  refused = serialize_test_saving_io(args, ["slot.txt"])
  refused.serialize_state("slot.txt", small)
  assert.equal! refused.instance_variable_get(:@logged)[0][1],
                "* ERROR: The state could not be saved to slot.txt; the file keeps what it held."

  args.state.serialize_test_saved = :yes
  assert.true! serialize_test_saving_io(args).save_state.include?(":serialize_test_saved=>:yes")
  ["game_state.txt", "game_state_"].each do |file|
    assert.equal! serialize_test_saving_io(args, [file]).save_state, nil, "#{file} refused"
  end
end

# A state that contains itself is written with "{...}" where it comes round
# again (as Hash#inspect does), so the exception report can dump it.
def test_cycles_are_written_once args, assert
  state = Kor::OpenEntity.new
  state.me = state
  state.list = [state, { back: state }]
  text = state.to_s
  assert.true! text.include?(":me=>{...}"), text
  assert.true! text.include?(":back=>{...}"), text
  assert.equal! state.inspect, text
  strict = args.state.new_entity_strict(:serialize_test_cycle, value: 1)
  strict.value = strict
  assert.true! strict.to_s.include?(":value=>{...}"), strict.to_s
  assert.true!({ state: state }.to_s.start_with?("{:state=>{"), "inside plain hashes too")
end

def test_serialize_state_drops_thrash_counters args, assert
  state = Kor::OpenEntity.new
  state.child.value = 1
  state.hp + 1
  state.child.hp - 1
  assert.true! state.as_hash.key?(:__thrash_count__)
  text = serialize_test_io.serialize_state(state)
  assert.false! text.include?("__thrash_count__")
  assert.false! state.child.as_hash.key?(:__thrash_count__), "removed through nested entities too"
end

def test_strict_entity_shared_reference_round_trip args, assert
  shared = [1, 2, 3]
  io = serialize_test_io
  entity = args.state.new_entity_strict(:serialize_test_holder, a: shared, b: shared, c: [1, 2, 3], n: 5, m: 5)
  text = io.serialize_state(entity)
  assert.equal! entity.entity_keys_by_ref, { b: :a }, "only the same object counts, not equal values or numbers"

  loaded = io.deserialize_state(text)
  assert.true! loaded.is_a?(Kor::StrictEntity)
  assert.equal! loaded.a, [1, 2, 3]
  assert.true! loaded.a.equal?(loaded.b), "both attributes hold one and the same Array"
  assert.false! loaded.a.equal?(loaded.c)
  assert.equal! [loaded.n, loaded.m], [5, 5]
  assert.equal! loaded.entity_id, entity.entity_id
end

def test_strict_entity_load_adds_unknown_attributes args, assert
  io = serialize_test_io
  args.state.new_entity_strict(:serialize_test_saved, x: 1)
  text = "{:entity_id=>900, :entity_strict=>true, :entity_name=>:serialize_test_saved, :x=>4, :added_later=>9}"
  loaded = io.deserialize_state(text)
  assert.equal! [loaded.x, loaded.added_later], [4, 9]
end

def test_deserialize_state_inputs args, assert
  io = serialize_test_io
  assert.equal! io.deserialize_state("serialize_test_no_such_file.txt"), nil
  assert.equal! io.deserialize_state(nil), nil
  plain = io.deserialize_state("{:a=>1, :b=>[2, 3]}")
  assert.true! plain.is_a?(Hash)
  assert.equal! plain, { a: 1, b: [2, 3] }
  assert.equal! io.deserialize_state("  [1, {x: 2}]"), [1, { x: 2 }], "leading blanks and the key: form"
end

# Hash#inspect writes an operator key right against its arrow ({:!=>1},
# {:<=>1}); every one must read back as the key it was, as a key and as a value.
def test_operator_symbols_read_back_beside_arrows args, assert
  io = serialize_test_io
  operators = [:[]=, :[], :<=>, :===, :==, :=~, :!=, :!~, :**, :+@, :-@, :<<, :>>,
               :<=, :>=, :+, :-, :*, :/, :%, :<, :>, :!, :&, :|, :^, :~, :`]
  operators.each do |op|
    state = { op => 1, :v => op, :list => [op, op], op.to_s => { op => op } }
    assert.equal! io.deserialize_state(state.inspect), state, state.inspect
  end
  assert.equal! io.deserialize_state("{:< => 1, :<=> => 2, :a => :<=>}"), { :< => 1, :<=> => 2, :a => :<=> }
end

# Ranges with a missing end, or both, as Range#inspect writes them.
def test_open_ranges_read_back args, assert
  io = serialize_test_io
  [(nil..nil), (nil...nil), (1..nil), (nil..2), ("a"...nil)].each do |range|
    state = { r: range, list: [range] }
    assert.equal! io.deserialize_state(state.inspect), state, state.inspect
  end
  assert.equal! io.deserialize_state(".."), (nil..nil)
end

# Floats keep every digit through a save, including ones whose 15-digit form
# reads back as another number and large ones the interpreter used to garble;
# Float#inspect writes the shortest text that reads back, inside a save or not.
def test_floats_survive_a_save_exactly args, assert
  io = serialize_test_io
  computed = [0.1 + 0.2, 1.0 / 3, 123456789.123456789, 2.0**62, ("9" * 72 + ".1").to_f]
  literal = [1e26, 1e306, -1e-306, 1.7976931348623157e308, 5e-324, 1e15, 1e16, 0.0001, 0.00001, -0.0]
  r = Random.new(5)
  drawn = Array.new(200) { (r.rand - 0.5) * 10.0**(r.rand(600) - 300) }
  (computed + literal + drawn).each do |value|
    loaded = io.deserialize_state(io.serialize_state({ v: value, list: [value] }))
    assert.true! loaded[:v] == value && loaded[:list][0] == value && (1.0 / loaded[:v]) == (1.0 / value),
                 "#{value} saved as #{io.serialize_state({ v: value })}"
  end
  nan = io.deserialize_state(io.serialize_state([Float::NAN, Float::INFINITY, -Float::INFINITY]))
  assert.true! nan[0].nan? && nan[1] == Float::INFINITY && nan[2] == -Float::INFINITY, nan.inspect
  assert.equal! [(0.1 + 0.2).inspect, 1e26.inspect, 1e26.to_s], ["0.30000000000000004", "1.0e+26", "1.0e+26"]
end

def test_deserialize_state_never_runs_code args, assert
  io = serialize_test_io
  $serialize_test_marker = nil
  texts = [
    "{:a=>($serialize_test_marker = 1)}",
    "[1, 2].each { |x| $serialize_test_marker = x }",
    "{:a=>Object.new}",
    "{:a=>1",
    "{:a=>1} trailing",
    # Ranges whose ends are not numbers or strings have no text that reads back.
    "{:r=>.. .. 44}",
    "[1..[2]]"
  ]
  texts.each do |text|
    error = assert.raises!(RuntimeError, text) { io.deserialize_state(text) }
    assert.true! error.message.start_with?("Failed to eval: #{text}. "), text
    assert.true! error.message.end_with?(".\nSerialization data may be corrupt."), text
  end
  assert.equal! $serialize_test_marker, nil
end

def test_corrupt_entity_data_names_the_data args, assert
  io = serialize_test_io
  text = "{:entity_id=>901, :entity_strict=>true, :entity_name=>:serialize_test_corrupt, :entity_keys_by_ref=>5}"
  error = assert.raises!(RuntimeError) { io.deserialize_state(text) }
  assert.true! error.message.include?("* ERROR:\nFailed to load entity data from:\n\n#+begin_src\n")
  assert.true! error.message.include?("The save data looks to be corrupt.\n\n** INNER EXCEPTION:\n")
  assert.true! error.message.end_with?("Serialization data may be corrupt.")

  error = assert.raises!(RuntimeError) { Kor::OpenEntity.new.load_entity_data!(5) }
  assert.true! error.message.start_with?("* ERROR:\nFailed to load entity data from:\n\n#+begin_src\n5\n#+end_src\n")
end

def test_literal_text_round_trips args, assert
  values = [
    nil, true, false, 0, -17, 1_234_567_890_123, 1.5, -0.25, 1.5e-07, 1.0e+20,
    "", "plain", "q\"uote", "back\\slash", "line\nbreak\ttab\e", "\x01\x7f", "caf\xc3\xa9", "\#{not code}",
    :sym, :"with space", :a?, :b!, :c=, :[], :[]=, :+, :<=>, :@ivar, :Const, :"9lives",
    :`, :"$!", :"$~", :"$;", :"$\"", :"$-w", :"$1", :"$gvar", :"@@cvar", :"$", :"@", { :` => 1, :"$!" => 2 },
    [], [1, [2, [3]]], {}, { a: 1, "b" => 2, 3 => :c, nil => [nil], [1] => { x: 1 }, :set= => 1, :ok? => 2 },
    1..5, 1...5, -2.5..2.5
  ]
  values.each do |value|
    text = value.inspect
    assert.equal! Kor::Serialize::LiteralReader.read(text), value, text
  end
  infinite = Kor::Serialize::LiteralReader.read("[Infinity, -Infinity, NaN]")
  assert.equal! infinite[0..1], [1.0 / 0.0, -1.0 / 0.0]
  assert.true! infinite[2].nan?
end

class SerializeTestThing
  include Kor::Serialize

  def initialize
    @count = 3
    @name = "thing"
    @unset = nil
    @off = false
    @on = true
    @list = [1, 2]
    @pairs = { a: 1 }
    @child = SerializeTestChild.new
  end
end

class SerializeTestChild
  include Kor::Serialize

  def initialize
    @depth = 1
  end
end

def test_serialize_mixin args, assert
  thing = SerializeTestThing.new
  expected = { count: 3, name: "thing", on: true, list: [1, 2], pairs: { a: 1 }, child: { depth: 1 } }
  assert.equal! thing.serialize, expected, "nil and false left out, nested objects by their serialize"
  assert.equal! thing.inspect, thing.serialize.to_s
  assert.equal! [nil.serialize, false.serialize], ["nil", "nil"]
end
