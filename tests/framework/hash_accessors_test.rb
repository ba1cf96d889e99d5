# Hash attribute accessors: the fixed getters and setters, method_missing and
# the methods it defines, the explicit entry points and the class methods.

FIXED_ACCESSORS = {
  x: :x, x1: :x, y: :y, y1: :y, dx: :dx, dy: :dy, x2: :x2, y2: :y2, x3: :x3, y3: :y3, w: :w, h: :h,
  text: :text, size_enum: :size_enum, size_px: :size_px, alignment_enum: :alignment_enum,
  vertical_alignment_enum: :vertical_alignment_enum, pos: :pos, z: :z, r: :r, g: :g, b: :b, a: :a,
  font: :font, tile_x: :tile_x, tile_y: :tile_y, tile_w: :tile_w, tile_h: :tile_h,
  source_x: :source_x, source_y: :source_y, source_w: :source_w, source_h: :source_h,
  flip_horizontally: :flip_horizontally, flip_vertically: :flip_vertically,
  angle_anchor_x: :angle_anchor_x, angle_anchor_y: :angle_anchor_y, angle: :angle, angle_x: :angle_x,
  angle_y: :angle_y, blendmode_enum: :blendmode_enum, at: :at, path: :path, anchor_x: :anchor_x,
  anchor_y: :anchor_y, s: :s, id: :id, area: :area, hypotenuse: :hypotenuse
}

def test_fixed_accessors_read_and_write_their_keys args, assert
  assert.equal! FIXED_ACCESSORS.length, 48
  FIXED_ACCESSORS.each do |name, key|
    hash = { key => 5 }
    assert.equal! hash.send(name), 5, "#{name} reads :#{key}"
    assert.equal! hash.send("#{name}=".to_sym, 7), 7, "#{name}= answers the value"
    assert.equal! hash, { key => 7 }, "#{name}= writes :#{key} and nothing else"
    assert.equal! Hash.instance_method(name).source_location, nil, "#{name} is native"
  end
  assert.equal!({}.x, nil, "a missing key reads nil")
  assert.equal!({ "x" => 1 }.x, nil, "String keys are not attributes")
  assert.equal!({ x: 1, y: 2 }.y1, 2)
end

def test_accessors_follow_every_form_of_a_hash args, assert
  hash = { x: 1, y: 2, w: 3 }
  hash.delete(:x)
  assert.equal! hash.x, nil, "a deleted key reads nil"
  hash.x = 5
  assert.equal! hash, { y: 2, w: 3, x: 5 }, "and is written as a new key, last"
  hash.delete(:y)
  hash.w = 4
  assert.equal! [hash.w, hash.to_a], [4, [[:w, 4], [:x, 5]]]

  defaulted = Hash.new(7)
  assert.equal! defaulted.x, 7, "an absent key reads the Hash's default"
  defaulted[:y] = 1
  assert.equal! [defaulted.x, defaulted.y], [7, 1], "with entries too"
  computed = Hash.new { |h, k| "#{k}!" }
  computed[:a] = 1
  assert.equal! computed.path, "path!"
  subclass = Class.new(Hash) { def default(key = nil); :from_subclass; end }
  instance = subclass.new
  instance[:a] = 1
  assert.equal! instance.x, :from_subclass, "a subclass's default method decides"

  big = {}
  40.times { |i| big["k#{i}".to_sym] = i }
  big[:x] = :big
  big.y = :bigger
  assert.equal! [big.x, big.y, big.size], [:big, :bigger, 42], "a Hash past the small form"
  assert.equal!({ "x" => 1, x: 2 }.x, 2)

  # Values written through the accessors stay alive across collections.
  kept = { x: nil, text: nil }
  2_000.times do |i|
    kept.x = "value #{i}"
    kept.text = [i, "#{i}"]
    GC.start if i % 250 == 0
  end
  GC.start
  assert.equal! [kept.x, kept.text], ["value 1999", [1999, "1999"]]
end

def test_fixed_accessors_check_their_argument_count args, assert
  error = assert.raises!(ArgumentError) { { x: 1 }.x(1) }
  assert.equal! error.message, "wrong number of arguments (given 1, expected 0)"
  error = assert.raises!(ArgumentError) { { x: 1 }.send(:x=, 1, 2) }
  assert.equal! error.message, "wrong number of arguments (given 2, expected 1)"
  assert.raises!(ArgumentError) { { x: 1 }.x(key: 1) }
  assert.raises!(ArgumentError) { { x: 1 }.send(:x, *[1, 2]) }
  assert.equal!({ x: 1 }.tap { |h| h.send(:x=, *[3]) }, { x: 3 })
  error = assert.raises!(ArgumentError) { { x: 1 }.send(:x=) }
  assert.equal! error.message, "wrong number of arguments (given 0, expected 1)"
  frozen = { x: 1 }.freeze
  assert.raises!(FrozenError) { frozen.x = 2 }
  assert.equal! frozen.x, 1
end

def test_method_missing_defines_readers_and_writers args, assert
  assert.false!({}.respond_to?(:hash_test_speed), "not defined before first use")
  assert.equal!({}.hash_test_speed, nil)
  assert.true!({ a: 1 }.respond_to?(:hash_test_speed), "now every Hash answers it")
  assert.equal!({ hash_test_speed: 4 }.hash_test_speed, 4)

  hash = {}
  assert.equal!(hash.hash_test_heading = 90, 90)
  assert.equal! hash, { hash_test_heading: 90 }
  assert.true!({}.respond_to?(:hash_test_heading=))
  assert.equal! Hash.instance_method(:hash_test_heading=).source_location, nil, "the writer is native"

  # A name ending in "_" reads the key without it; its writer keeps the name.
  assert.equal!({ class: :knight }.class_, :knight)
  hash = { class: :knight }
  hash.class_ = :mage
  assert.equal! hash, { class: :knight, class_: :mage }
  assert.equal! hash.class, Hash, "the real method is untouched"
end

def test_method_missing_keeps_raising_for_calls_that_are_not_attributes args, assert
  cases = [
    ["a predicate", -> { {}.hash_test_ready? }, :hash_test_ready?],
    ["a bang", -> { {}.hash_test_reset! }, :hash_test_reset!],
    ["one argument, no =", -> { {}.hash_test_move(1) }, :hash_test_move],
    ["two arguments", -> { {}.hash_test_move2(1, 2) }, :hash_test_move2],
    ["a setter with two arguments", -> { {}.send(:hash_test_pair=, 1, 2) }, :hash_test_pair=],
    ["a block", -> { {}.hash_test_each { } }, :hash_test_each],
    ["a conversion the interpreter probes", -> { {}.to_ary }, :to_ary],
    ["the self-drawing hook", -> { {}.draw_override }, :draw_override],
  ]
  cases.each do |label, call, name|
    error = assert.raises!(NoMethodError, label) { call.call }
    assert.true! error.message.include?(name.to_s), "#{label}: #{error.message}"
    assert.false!({}.respond_to?(name), "#{label}: nothing was defined")
  end
  # Multiple assignment and splats still treat a Hash as one value.
  a, b = { x: 1 }
  assert.equal! [a, b], [{ x: 1 }, nil]
  assert.equal! [*{ x: 1 }], [[:x, 1]]
end

def test_explicit_property_entry_points args, assert
  hash = { hash_test_gain: 0.5 }
  assert.equal! hash.__get_hash_property__(:hash_test_gain), 0.5
  assert.true!({}.respond_to?(:hash_test_gain))
  assert.equal! hash.__set_hash_property__(:hash_test_pitch=, 2), 2
  assert.equal! hash[:hash_test_pitch], 2
  assert.equal!({}.tap { |h| h.hash_test_pitch = 3 }, { hash_test_pitch: 3 })
  assert.equal!({ hash_test_label: 1 }.__get_hash_property__("hash_test_label"), 1, "a String names it too")

  error = assert.raises!(TypeError) { {}.__get_hash_property__(12) }
  assert.equal! error.message, "Integer cannot be converted to String"
  error = assert.raises!(TypeError) { {}.__set_hash_property__(nil, 1) }
  assert.equal! error.message, "nil cannot be converted to String"

  # An existing Hash method is never replaced: every Hash in the process
  # (the engine's own ones too) would lose it.
  assert.equal!({ size: 3 }.__get_hash_property__(:size), 3)
  assert.equal!({ a: 1 }.size, 1)
  hash = { a: 1 }
  hash.__set_hash_property__(:merge=, 9)
  assert.equal! hash.merge(b: 2), { a: 1, merge: 9, b: 2 }
end

def test_class_merge args, assert
  first = { a: 1, b: 5 }
  merged = Hash.merge(first, { a: 2, c: 3 }) { |key, old, new| old + new }
  assert.equal! merged, { a: 3, b: 5, c: 3 }
  assert.equal! first, { a: 1, b: 5 }, "merge leaves its target alone"
  assert.equal! Hash.merge(first, { a: 2 }), { a: 2, b: 5 }, "without a block the new value wins"

  seen = []
  result = Hash.merge!(first, { a: 2, d: 4 }) { |key, old, new| seen << key; old * 10 + new }
  assert.true! result.equal?(first)
  assert.equal! first, { a: 12, b: 5, d: 4 }
  assert.equal! seen, [:a], "the block runs for keys both have"

  subclass = Class.new(Hash)
  instance = subclass.new
  instance[:a] = 1
  copy = Hash.merge(instance, { b: 2 })
  assert.equal! copy.class, subclass
  assert.equal! copy.to_a, [[:a, 1], [:b, 2]]

  other = { a: 1, b: 2 }
  Hash.merge!({ a: 0 }, other) { |key, old, new| other.delete(:b); new }
  assert.equal! other, { a: 1 }, "the block may change the other Hash while it is merged"

  assert.raises!(TypeError) { Hash.merge([1], { a: 1 }) }
  assert.raises!(TypeError) { Hash.merge!({ a: 1 }, nil) }
end

def test_class_find_all_and_select args, assert
  hash = { a: 1, b: 2, c: 3 }
  assert.equal! Hash.find_all(hash) { |key, value| value > 1 }, [[:b, 2], [:c, 3]]
  assert.equal! Hash.select(hash) { |key, value| key == :a }, [[:a, 1]]
  assert.equal! Hash.find_all(hash).to_a, hash.to_a, "without a block: an enumerator"
  keys = []
  Hash.find_all(hash) { |key, value| hash.delete(:c); keys << key; true }
  assert.equal! keys, [:a, :b, :c], "keys are taken before the block runs"
  assert.raises!(TypeError) { Hash.find_all([[:a, 1]]) { true } }
end

def test_engine_hash_use_survives_defined_accessors args, assert
  # Names games use on Hashes now exist as methods; the framework's own Hash
  # paths must still read keys.
  { hash_test_serialize: 1 }.hash_test_serialize
  { gain: 1 }.gain
  sprite = { x: 10, y: 20, w: 30, h: 40, path: "sprites/a.png", gain: 0.5 }
  args.outputs.sprites << sprite
  assert.true! args.outputs.sprites.include?(sprite)
  args.outputs.sprites.clear
  assert.equal! Kor::Serialize.value_of(sprite), sprite
  assert.false! sprite.respond_to?(:draw_override)
  assert.equal! [sprite].flatten, [sprite]
end

def test_hashes_as_keys args, assert
  [
    # one, other, eql?
    [{ a: 1, b: 2 }, { b: 2, a: 1 }, true],
    [{ a: 1 }, { a: 1.0 }, false],
    [{ a: 0.0 }, { a: -0.0 }, true],
    [{ a: 1 }, { b: 1 }, false],
    [{ a: 1 }, { a: 1, b: nil }, false],
    [{ s: "text", l: [1, { n: nil }] }, { l: [1, { n: nil }], s: "text" }, true],
    [{ "k" => :v }, { k: :v }, false],
    [{ nil => false }, { false => nil }, false],
  ].each do |one, other, eql|
    assert.equal! one.eql?(other), eql, "#{one} eql? #{other}"
    assert.equal! one.hash == other.hash, true, "#{one} and #{other} hash alike" if eql
  end
  assert.false!({ a: 1 }.eql?([[:a, 1]]))
  assert.not_equal!({ x: 1, y: 2 }.hash, { x: 2, y: 1 }.hash, "swapped values hash apart")

  rects = Array.new(2_000) { |i| { x: i % 50, y: i / 50, w: 1, h: 1 } }
  index = {}
  rects.each { |r| index[r] = r }
  assert.equal! index.length, 2_000
  assert.true! index[{ y: 3, x: 7, w: 1, h: 1 }].equal?(rects[157]), "found by content, in any key order"

  cyclic = {}
  cyclic[:self] = cyclic
  assert.raises!(SystemStackError) { cyclic.hash }
end
