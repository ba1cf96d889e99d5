# Array, Hash, Enumerable, Struct and Set as Ruby has them: the conversions,
# errors and enumerator sizes game makers meet first. Expected values are what
# CRuby 3.1 answers.

# An Enumerable without a size.
class CollectionsTestCounter
  include Enumerable

  def initialize *values
    @values = values
  end

  def each(&block)
    @values.each(&block)
    self
  end
end

# Something that is not an Array but converts to one.
class CollectionsTestPair
  def to_ary
    [:left, :right]
  end
end

# A value object: equal when its coordinates are.
class CollectionsTestPoint
  attr_reader :x, :y

  def initialize x, y
    @x = x
    @y = y
  end

  def hash
    [x, y].hash
  end

  def eql? other
    other.is_a?(CollectionsTestPoint) && x == other.x && y == other.y
  end
end

# A random generator that answers a fixed list of values.
class CollectionsTestDice
  attr_reader :asked

  def initialize *answers
    @answers = answers
    @asked = []
  end

  def rand limit
    @asked << limit
    @answers.shift
  end
end

def test_enumerators_know_their_size args, assert
  [
    [-> { [1, 2, 3].map }, 3],
    [-> { [1, 2, 3].select! }, 3],
    [-> { [1, 2, 3].each_with_index }, 3],
    [-> { { a: 1, b: 2 }.each }, 2],
    [-> { { a: 1 }.transform_values }, 1],
    [-> { [1, 2, 3, 4, 5].each_slice(2) }, 3],
    [-> { [].each_slice(2) }, 0],
    [-> { [1, 2, 3].to_enum(:each) { 42 } }, 42],
    [-> { Struct.new(:a, :b).new(1, 2).each }, 2],
    [-> { CollectionsTestCounter.new(1, 2).map }, nil],
    [-> { [1, 2, 3].slice_when { |a, b| a > b } }, nil],
  ].each_with_index do |(make, size), i|
    assert.equal! make.call.size, size, "case #{i}"
  end
end

def test_flatten_and_zip_convert_with_to_ary args, assert
  [
    [-> { [1, [2, [3, [4]]]].flatten(-1) }, [1, 2, 3, 4]],
    [-> { [1, [2, [3, [4]]]].flatten(1) }, [1, 2, [3, [4]]]],
    [-> { [1, [2, [3]]].flatten(1.9) }, [1, 2, [3]]],
    [-> { [1, CollectionsTestPair.new].flatten }, [1, :left, :right]],
    [-> { [1, 2].flatten! }, nil],
  ].each_with_index do |(make, expected), i|
    assert.equal! make.call, expected, "case #{i}"
  end
  looped = [1]
  looped << looped
  error = assert.raises!(ArgumentError) { looped.flatten }
  assert.equal! error.message, "tried to flatten recursive array"
  assert.equal! [1, 2].zip(CollectionsTestPair.new, 3..9), [[1, :left, 3], [2, :right, 4]]
  assert.raises!(TypeError) { [1, 2].zip(3) }
end

def test_changing_methods_refuse_a_frozen_array_even_when_nothing_changes args, assert
  [
    -> (a) { a.select! { true } },
    -> (a) { a.reject! { false } },
    -> (a) { a.map! { |e| e } },
    -> (a) { a.uniq! },
    -> (a) { a.flatten! },
    -> (a) { a.shuffle! },
  ].each_with_index do |change, i|
    array = [1, 2, 3].freeze
    assert.raises!(FrozenError, "case #{i}") { change.call(array) }
  end
end

def test_in_place_filters_keep_the_rest_after_an_error args, assert
  array = [1, 2, 3, 4]
  assert.raises!(RuntimeError) do
    array.select! { |e| raise "stop" if e == 3; e != 2 }
  end
  assert.equal! array, [1, 3, 4], "the element the error came from and the later ones stay"
end

def test_methods_that_walk_an_array_see_what_the_block_adds args, assert
  array = [1, 2, 3]
  total = array.sum { |e| array << e + 3 if e < 9; e }
  assert.equal! total, 66
  array = [1, 2, 3]
  array.map! { |e| array << e + 3 if e < 6; e * 10 }
  assert.equal! array, [10, 20, 30, 40, 50, 60, 70, 80]
end

def test_uniq_uses_hash_and_eql args, assert
  points = [CollectionsTestPoint.new(1, 2), CollectionsTestPoint.new(1, 2), CollectionsTestPoint.new(2, 1)]
  assert.equal! points.uniq.size, 2
  assert.equal! [1, 1.0, 1].uniq, [1, 1.0], "1 and 1.0 are == but not eql?"
  assert.equal! %w[a bb c dd].uniq(&:size), %w[a bb]
  assert.equal! [%w[a b], %w[a b], ["b", 1.5], ["b", 1.5]].uniq, [%w[a b], ["b", 1.5]]
  looped = [1, "two"]
  looped << looped
  assert.equal! [looped, looped, 1].uniq.size, 2, "an Array that holds itself"
  # Different hash values are different elements whatever eql? says: eql? is
  # only asked within the same hash value.
  asked = []
  loose = Array.new(3) do |i|
    element = Object.new
    element.define_singleton_method(:hash) { i }
    element.define_singleton_method(:eql?) { |_other| asked << i; true }
    element
  end
  assert.equal! loose.uniq.size, 3
  assert.equal! asked, []
end

def test_shuffle_and_sample_take_a_random_generator args, assert
  dice = CollectionsTestDice.new(0, 0.5, 1, 0)
  assert.equal! %w[a b c d].shuffle(random: dice), %w[c b d a]
  assert.equal! dice.asked, [4, 3, 2, 1], "rand(n) for each place from the last; a Float answer is truncated"
  assert.equal! %w[a b c].sample(random: CollectionsTestDice.new(2)), "c"
  assert.equal! [].sample(random: CollectionsTestDice.new), nil
  assert.equal! [1, 2, 3].sample(2.5).size, 2, "the count converts with to_int"
  [-1, 3].each do |answer|
    assert.raises!(RangeError, "rand answered #{answer}") { [1, 2, 3].sample(random: CollectionsTestDice.new(answer)) }
  end
end

def test_hash_fetch_merge_and_friends args, assert
  hash = { a: 1 }
  error = assert.raises!(KeyError) { hash.fetch(:b) }
  assert.equal! error.message, "key not found: :b"
  assert.true! error.receiver.equal?(hash)
  assert.equal! error.key, :b
  assert.equal! hash.fetch(:b) { |key| "no #{key}" }, "no b"
  assert.equal! hash.fetch(:b, 0), 0

  merged = { a: 1, b: 2 }.merge({ b: 10 }, { b: 100, c: 3 }) { |_key, old, new| old + new }
  assert.equal! merged, { a: 1, b: 112, c: 3 }
  assert.equal! hash.merge, hash
  assert.false! hash.merge.equal?(hash), "merge without arguments copies"
  assert.raises!(FrozenError) { {}.freeze.merge!({}) }

  assert.equal!({ 1.0 => :float }.assoc(1), [1.0, :float])
  seen = []
  { 1 => 2, 3 => 4 }.select { |*pair| seen << pair }
  assert.equal! seen, [[1, 2], [3, 4]], "select yields key and value"
  assert.raises!(TypeError) { { a: 1 }.dig(:a, :b) }
end

def test_enumerable_grouping_and_extremes args, assert
  [
    [-> { %w[a b a].tally }, { "a" => 2, "b" => 1 }],
    [-> { %w[a b].tally({ "a" => 5 }) }, { "a" => 6, "b" => 1 }],
    [-> { %w[aaa b cc].max_by(2, &:size) }, %w[aaa cc]],
    [-> { %w[aaa b cc].min_by(2, &:size) }, %w[b cc]],
    [-> { [1, 2, 4, 9, 10].slice_when { |a, b| b != a + 1 }.to_a }, [[1, 2], [4], [9, 10]]],
    [-> { [1, 2, 4, 9, 10].chunk_while { |a, b| b == a + 1 }.to_a }, [[1, 2], [4], [9, 10]]],
    [-> { [7, 6, 5, 4, 3, 2, 1].slice_before { |x| x.even? }.to_a }, [[7], [6, 5], [4, 3], [2, 1]]],
    [-> { ["a", 1, "b", 2].slice_after(Integer).to_a }, [["a", 1], ["b", 2]]],
    [-> { [1, 1, 2, 3, 3].chunk(&:odd?).to_a }, [[true, [1, 1]], [false, [2]], [true, [3, 3]]]],
    [-> { %w[apple bat axe].grep_v(/x/) }, %w[apple bat]],
    [-> { [1, 2, 3].count(2) { |x| x > 0 } }, 1],
    [-> { { a: 1, b: 2 }.group_by { |pair| pair[1].odd? } }, { true => [[:a, 1]], false => [[:b, 2]] }],
  ].each_with_index do |(make, expected), i|
    assert.equal! make.call, expected, "case #{i}"
  end

  counts = { "a" => 1 }.freeze
  assert.raises!(FrozenError) { %w[a].tally(counts) }
  assert.raises!(ArgumentError) { [1].slice_when }
  assert.raises!(ArgumentError) { [1].chunk_while }
  assert.raises!(ArgumentError) { [1].slice_before(1) { true } }
  assert.raises!(RuntimeError) { [1].chunk { :_other }.to_a }
  counter = CollectionsTestCounter.new(1, 2, 3)
  assert.true! counter.each_slice(2) {}.equal?(counter), "each_slice answers its receiver"
end

def test_struct_like_ruby args, assert
  point = Struct.new(:x, :y, keyword_init: true)
  assert.equal! point.new(x: 1, y: 2).to_a, [1, 2]
  assert.equal! point.new({ x: 1 }).to_a, [1, nil]
  assert.equal! point.keyword_init?, true
  assert.equal! Struct.new(:a).keyword_init?, nil
  assert.raises!(ArgumentError) { point.new(1, 2) }
  error = assert.raises!(ArgumentError) { point.new(z: 1) }
  assert.equal! error.message, "unknown keywords: z"
  error = assert.raises!(ArgumentError) { Struct.new(:a, :a) }
  assert.equal! error.message, "duplicate member: a"

  pair = Struct.new(:a, :b)
  value = pair.new(1, [10, 20])
  assert.equal! value.deconstruct, [1, [10, 20]]
  [
    [[:a], { a: 1 }],
    [["b"], { "b" => [10, 20] }],
    [[0, :b], { 0 => 1, :b => [10, 20] }],
    [[:c, :a], {}],
    [[:a, :c], { a: 1 }],
    [nil, { a: 1, b: [10, 20] }],
  ].each do |keys, expected|
    assert.equal! value.deconstruct_keys(keys), expected, "deconstruct_keys(#{keys.inspect})"
  end
  assert.raises!(TypeError) { value.deconstruct_keys(:a) }

  assert.equal! value.to_h { |k, v| [k.to_s, v] }, { "a" => 1, "b" => [10, 20] }
  assert.raises!(TypeError) { value.to_h { |k, v| k } }
  assert.equal! value.select(&:nil?), []
  assert.equal! value.filter { |v| v == 1 }, [1]
  assert.equal! value.dig(:b, 1), 20
  assert.equal! value.dig(:nope), nil
  assert.raises!(TypeError) { value.dig(:a, 0) }
  assert.equal! value.values_at(0..2), [1, [10, 20], nil]
  assert.raises!(IndexError) { value.values_at(2) }
  assert.raises!(RangeError) { value.values_at(-3..1) }

  scores = { pair.new(1, 2) => :found }
  assert.equal! scores[pair.new(1, 2)], :found, "equal structs are the same Hash key"
  assert.true! value.is_a?(Enumerable)
end

def test_sets_check_what_they_are_given args, assert
  set = Set[1, 2, 3]
  [:subset?, :superset?, :proper_subset?, :proper_superset?].each do |method|
    error = assert.raises!(ArgumentError) { set.send(method, [1, 2]) }
    assert.equal! error.message, "value must be a set", method.to_s
  end
  assert.raises!(ArgumentError) { set | Object.new }
  assert.raises!(ArgumentError, "a number is not a collection") { set | 3 }
  assert.raises!(ArgumentError) { set.merge(1, 2) }
  assert.equal! set | (4..5), Set[1, 2, 3, 4, 5]
  assert.equal! set & { 1 => true }.keys, Set[1]
  assert.true! set.superset?(Set[1, 2])
  assert.false! set.proper_superset?(Set[1, 2, 3])
end

def test_name_errors_name_their_receiver args, assert
  error = assert.raises!(NameError) { CollectionsTestMissingConstant }
  assert.true! error.receiver.equal?(Object)
  assert.equal! error.message, "uninitialized constant CollectionsTestMissingConstant"
  error = assert.raises!(NameError) { CollectionsTestCounter::Missing }
  assert.true! error.receiver.equal?(CollectionsTestCounter)
  assert.equal! error.name, :Missing
end

# Comparable, ordered by a number; nothing else compares.
class CollectionsTestLevel
  include Comparable
  attr_reader :number

  def initialize number
    @number = number
  end

  def <=> other
    other.is_a?(CollectionsTestLevel) ? number <=> other.number : nil
  end
end

def test_comparable args, assert
  unordered = Class.new { include Comparable }
  a = unordered.new
  assert.true! a == a
  assert.false! a == unordered.new, "without <=> of its own, == answers false instead of recursing"
  assert.true! CollectionsTestLevel.new(1) == CollectionsTestLevel.new(1)
  assert.true! CollectionsTestLevel.new(1) < CollectionsTestLevel.new(2)
  [[7, "comparison of CollectionsTestLevel with 7 failed"],
   [nil, "comparison of CollectionsTestLevel with nil failed"],
   ["7", "comparison of CollectionsTestLevel with String failed"]].each do |other, message|
    error = assert.raises!(ArgumentError) { CollectionsTestLevel.new(1) < other }
    assert.equal! error.message, message
  end
end

def test_instance_exec_passes_keywords_to_the_block args, assert
  target = Object.new
  target.instance_variable_set(:@hp, 10)
  [
    [-> { target.instance_exec(x: 1) { |x:| x } }, 1],
    [-> { target.instance_exec(5, y: 2) { |a, y:| [a, y, @hp] } }, [5, 2, 10]],
    [-> { target.instance_exec(x: 1) { |options| options } }, { x: 1 }],
    [-> { target.instance_exec({ x: 1 }) { |options| options } }, { x: 1 }],
    [-> { target.instance_exec(1, 2) { |a, b = 0, scale: 3| (a + b) * scale } }, 9],
  ].each_with_index do |(make, expected), i|
    assert.equal! make.call, expected, "case #{i}"
  end
end
