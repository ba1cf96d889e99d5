# The collision searches: the engine's native ones (Kor::Geometry) and the same
# algorithms in Ruby (Kor::Geometry::Reference) run through one table of cases
# and must give the same answers.

GEOMETRY_ENGINES = [[:native, Kor::Geometry], [:ruby, Kor::Geometry::Reference]]
GeoStructRect = Struct.new(:x, :y, :w, :h, :anchor_x, :anchor_y)

# A rect of the given kind with the given attributes (anchors only where the
# kind can hold them).
def geo_rect kind, attributes
  case kind
  when :hash then attributes.dup
  when :entity
    entity = Kor::OpenEntity.new
    attributes.each { |key, value| entity.__hash__[key] = value }
    entity
  when :strict
    $args.state.new_entity_strict(:geometry_test_rect, { anchor_x: nil, anchor_y: nil }.merge(attributes))
  when :struct
    GeoStructRect.new(attributes[:x], attributes[:y], attributes[:w], attributes[:h],
                      attributes[:anchor_x], attributes[:anchor_y])
  when :array
    [attributes[:x], attributes[:y], attributes[:w], attributes[:h], "sprites/a.png"].sprite!
  end
end

# :value and the answer, or the exception's class.
def geo_outcome
  [:value, yield]
rescue StandardError => e
  [e.class, e.message]
end

# The block gets each engine; both must answer expected (a value, or an
# exception class that both must raise).
def geo_agree assert, label, expected
  GEOMETRY_ENGINES.each do |name, engine|
    kind, answer = geo_outcome { yield engine }
    got = kind == :value ? answer : kind
    assert.equal! got, expected, "#{label} (#{name})#{kind == :value ? '' : ": #{answer}"}"
  end
end

R10 = { x: 0, y: 0, w: 10, h: 10 }

OVERLAP_CASES = [
  # label, rect one, rect two, tolerance (:default when left out), overlap?
  ["touching, default tolerance", R10, { x: 10, y: 0, w: 10, h: 10 }, :default, false],
  ["touching, tolerance 0", R10, { x: 10, y: 0, w: 10, h: 10 }, 0, true],
  ["touching vertically, tolerance 0", R10, { x: 0, y: 10, w: 10, h: 10 }, 0, true],
  ["overlap 0.15 under 2 x 0.1", R10, { x: 9.85, y: 0, w: 10, h: 10 }, :default, false],
  ["overlap 0.25 over 2 x 0.1", R10, { x: 9.75, y: 0, w: 10, h: 10 }, :default, true],
  ["overlap exactly 2t", R10, { x: 9, y: 0, w: 10, h: 10 }, 0.5, true],
  ["overlap just under 2t", R10, { x: 9.25, y: 0, w: 10, h: 10 }, 0.5, false],
  ["a gap closed by a negative tolerance", R10, { x: 11, y: 0, w: 10, h: 10 }, -1, true],
  ["a gap too wide for it", R10, { x: 12.5, y: 0, w: 10, h: 10 }, -1, false],
  ["overlap on x only", R10, { x: 5, y: 20, w: 10, h: 10 }, 0, false],
  ["one inside the other", { x: 0, y: 0, w: 100, h: 100 }, { x: 40, y: 40, w: 2, h: 2 }, :default, true],
  ["Integer tolerance", R10, { x: 8, y: 0, w: 10, h: 10 }, 1, true],
  ["nil tolerance is the default", R10, { x: 10, y: 0, w: 10, h: 10 }, nil, false],
  ["true tolerance is the default", R10, { x: 9.85, y: 0, w: 10, h: 10 }, true, false],
  ["Symbol tolerance is the default", R10, { x: 9.75, y: 0, w: 10, h: 10 }, :loose, true],
  ["String tolerance is the default", R10, { x: 10, y: 0, w: 10, h: 10 }, "0", false],
  ["anchor_x 0.5 spans 0..20", { x: 10, y: 0, w: 20, h: 10, anchor_x: 0.5 }, { x: 19, y: 0, w: 10, h: 10 }, :default, true],
  ["anchor_x 0.5 ends at 20", { x: 10, y: 0, w: 20, h: 10, anchor_x: 0.5 }, { x: 21, y: 0, w: 10, h: 10 }, :default, false],
  ["anchor_y 1 spans -10..10", { x: 0, y: 10, w: 10, h: 20, anchor_y: 1 }, { x: 0, y: -5, w: 10, h: 4 }, :default, true],
  ["anchor_y 1 ends at 10", { x: 0, y: 10, w: 10, h: 20, anchor_y: 1 }, { x: 0, y: 12, w: 10, h: 4 }, :default, false],
  ["anchors on rect two", R10, { x: 15, y: 15, w: 10, h: 10, anchor_x: 1, anchor_y: 1 }, :default, true],
  ["a nil anchor counts as 0", R10, { x: 10, y: 0, w: 10, h: 10, anchor_x: nil }, 0.5, false],
]

def test_intersect_rect_table_through_both_engines_and_every_rect_kind args, assert
  OVERLAP_CASES.each do |label, one, two, tolerance, expected|
    anchored = one.key?(:anchor_x) || one.key?(:anchor_y) || two.key?(:anchor_x) || two.key?(:anchor_y)
    kinds = anchored ? [:hash, :entity, :strict, :struct] : [:hash, :entity, :strict, :struct, :array]
    kinds.each do |kind|
      a = geo_rect(kind, one)
      b = geo_rect(kind, two)
      geo_agree(assert, "#{label}, #{kind}", expected) do |g|
        tolerance == :default ? g.intersect_rect?(a, b) : g.intersect_rect?(a, b, tolerance)
      end
      answer = tolerance == :default ? a.intersect_rect?(b) : a.intersect_rect?(b, tolerance) unless kind == :struct || kind == :array
      assert.equal! answer, expected, "#{label}, #{kind}: instance form" unless kind == :struct || kind == :array
    end
  end
  assert.equal! Kor::Geometry.method(:intersect_rect?).source_location, nil, "the engine's is native"
  assert.equal! Hash.instance_method(:find_all_intersect_rect).source_location, nil
end

def test_invalid_rects_raise_naming_both args, assert
  good = { x: 0, y: 0, w: 10, h: 10 }
  [
    ["without w", { x: 0, y: 0, h: 10 }],
    ["w a String", { x: 0, y: 0, w: "10", h: 10 }],
    ["x nil", { x: nil, y: 0, w: 10, h: 10 }],
    ["nil itself", nil],
    ["an entity without h", geo_rect(:entity, { x: 0, y: 0, w: 10 })],
  ].each do |label, bad|
    GEOMETRY_ENGINES.each do |name, g|
      error = assert.raises!(ArgumentError, "#{label} (#{name})") { g.intersect_rect?(good, bad) }
      assert.equal! error.message,
                    "* ERROR: ~Geometry::intersect_rect~\nI was given arguments that look invalid.\n" \
                    "** rect_one:\n#{good}\n** rect_two:\n#{bad}\n** NOTE:\n~intersect_rect?~ must be given two " \
                    "objects that ~respond_to?~ ~:x~, ~:y~, ~:w~, and ~:h~ all of which must return ~Numeric~ values.",
                    "#{label} (#{name})"
    end
  end
  # Any length of text: the message holds both rects whole.
  long_one = { x: 0, y: 0, w: 10, h: 10, note: "a" * 200_000 }
  long_two = { x: 1, y: 1, w: "wide", h: 10, note: "b" * 300_000 }
  error = assert.raises!(ArgumentError) { Kor::Geometry.intersect_rect?(long_one, long_two) }
  assert.true! error.message.include?(long_one.to_s) && error.message.include?(long_two.to_s)
  assert.true! error.message.end_with?("~Numeric~ values.")
end

def test_find_intersect_rect_and_find_all_table args, assert
  r = { x: 0, y: 0, w: 10, h: 10 }
  near = { x: 5, y: 5, w: 10, h: 10 }
  far = { x: 50, y: 50, w: 10, h: 10 }
  twin = r.dup
  bad = { x: 0, y: 0 }
  [
    ["first overlapping element", ->(g) { g.find_intersect_rect(r, [far, near, twin]) }, near],
    ["a rect finds itself", ->(g) { g.find_intersect_rect(r, [r]) }, r],
    ["none overlaps", ->(g) { g.find_intersect_rect(r, [far]) }, nil],
    ["all overlapping, in order", ->(g) { g.find_all_intersect_rect(r, [twin, far, near]) }, [twin, near]],
    ["all skips the rect itself", ->(g) { g.find_all_intersect_rect(r, [r]) }, []],
    ["all keeps an equal copy", ->(g) { g.find_all_intersect_rect(r, [r, twin]).map(&:object_id) }, [twin.object_id]],
    ["touching counts with tolerance 0", ->(g) { g.find_all_intersect_rect(r, [{ x: 10, y: 0, w: 5, h: 5 }], 0).length }, 1],
    ["nil rect, first", ->(g) { g.find_intersect_rect(nil, [r]) }, nil],
    ["nil rect, all", ->(g) { g.find_all_intersect_rect(nil, [r]) }, nil],
    ["nil Array, all", ->(g) { g.find_all_intersect_rect(r, nil) }, nil],
    ["an invalid rect and an empty Array", ->(g) { g.find_all_intersect_rect(bad, []) }, []],
    ["an invalid rect at the first comparison", ->(g) { g.find_intersect_rect(bad, [far]) }, ArgumentError],
    ["an invalid element when compared", ->(g) { g.find_all_intersect_rect(r, [near, bad]) }, ArgumentError],
    ["a nil element", ->(g) { g.find_intersect_rect(r, [far, nil]) }, ArgumentError],
    ["the invalid element comes after the hit", ->(g) { g.find_intersect_rect(r, [near, bad]) }, near],
    ["not an Array", ->(g) { g.find_all_intersect_rect(r, { a: r }) }, TypeError],
    ["entities among Hashes", ->(g) { g.find_all_intersect_rect(r, [geo_rect(:entity, near)]).length }, 1],
  ].each do |label, call, expected|
    geo_agree(assert, label, expected) { |g| call.call(g) }
  end
  assert.equal!({ x: 1 }.find_intersect_rect(r, [near]), near, "the instance form ignores its receiver")
end

def test_searches_survive_arrays_changed_by_attribute_methods args, assert
  rects = []
  shrinking = GeoStructRect.new(0, 0, 10, 10)
  shrinking.define_singleton_method(:x) { rects.clear; 0 }
  GEOMETRY_ENGINES.each do |name, g|
    rects.replace([{ x: 50, y: 50, w: 1, h: 1 }, shrinking, { x: 0, y: 0, w: 5, h: 5 }])
    assert.equal! g.find_all_intersect_rect(R10, rects), [shrinking], "the walk ends at the shortened end (#{name})"
    rects.replace([shrinking, { x: 0, y: 0, w: 5, h: 5 }])
    assert.true! g.find_collisions(rects).is_a?(Hash), "find_collisions reads a copy (#{name})"
  end
  raising = GeoStructRect.new(0, 0, 10, 10)
  raising.define_singleton_method(:w) { raise "w is unavailable" }
  geo_agree(assert, "a raising attribute method", RuntimeError) { |g| g.find_collisions([R10, raising]) }
  geo_agree(assert, "a raising attribute method, all", RuntimeError) { |g| g.find_all_intersect_rect(R10, [raising]) }
end

def test_quad_tree_queries_table args, assert
  rects = []
  20.times { |i| rects << { x: (i * 37) % 200, y: (i * 53) % 200, w: 10 + i % 7, h: 12, id: i } }
  rects << { x: 90, y: 90, w: 20, h: 20, id: :middle }
  tree = Kor::Geometry.quadtree_create(rects)
  probes = [{ x: 95, y: 95, w: 4, h: 4 }, { x: 0, y: 0, w: 60, h: 60 }, { x: 500, y: 500, w: 5, h: 5 },
            { x: 0, y: 0, w: 300, h: 300 }, { x: 110, y: 100, w: 10, h: 10 }]
  probes.each do |probe|
    expected = Kor::Geometry.find_all_intersect_rect(probe, rects).map { |r| r[:id] }.sort_by(&:to_s)
    geo_agree(assert, "all in the tree = all in the Array for #{probe}", expected) do |g|
      g.find_all_intersect_rect_quad_tree(probe, tree).map { |r| r[:id] }.sort_by(&:to_s)
    end
    geo_agree(assert, "the alias for #{probe}", expected) do |g|
      g.find_all_intersect_rect_quadtree(probe, tree).map { |r| r[:id] }.sort_by(&:to_s)
    end
    first = Kor::Geometry.find_intersect_rect_quad_tree(probe, tree)
    assert.equal! first.nil?, expected.empty?
    assert.true! expected.include?(first[:id]) if first
    geo_agree(assert, "the first in tree order for #{probe}", first) { |g| g.find_intersect_rect_quadtree(probe, tree) }
  end

  cycle = { bounding_box: { x: 0, y: 0, w: 10, h: 10 }, rects: [] }
  cycle[:top_left] = cycle
  [
    ["nil tree, first", ->(g) { g.find_intersect_rect_quad_tree(R10, nil) }, nil],
    ["nil tree, all", ->(g) { g.find_all_intersect_rect_quad_tree(R10, nil) }, []],
    ["nil rect, all", ->(g) { g.find_all_intersect_rect_quad_tree(nil, tree) }, []],
    ["nil rect, first", ->(g) { g.find_intersect_rect_quad_tree(nil, tree) }, nil],
    ["an empty tree", ->(g) { g.find_all_intersect_rect_quad_tree(R10, Kor::Geometry.quadtree_create([])) }, []],
    ["a node that is not a Hash", ->(g) { g.find_all_intersect_rect_quad_tree(R10, [1, 2]) }, TypeError],
    ["a node that contains itself", ->(g) { g.find_all_intersect_rect_quad_tree(R10, cycle) }, ArgumentError],
    ["an invalid rect", ->(g) { g.find_intersect_rect_quad_tree({ x: 1 }, tree) }, ArgumentError],
  ].each do |label, call, expected|
    geo_agree(assert, label, expected) { |g| call.call(g) }
  end
end

def test_find_collisions_table args, assert
  a = { x: 0, y: 0, w: 10, h: 10 }
  b = { x: 5, y: 5, w: 10, h: 10 }
  c = { x: 50, y: 50, w: 10, h: 10 }
  touching = { x: 10, y: 0, w: 10, h: 10 }
  e1 = geo_rect(:entity, a)
  e2 = geo_rect(:struct, b)
  [
    ["only the first two overlap", [a, b, c], { a => b, b => a }],
    ["touching rects collide", [a, touching], { a => touching, touching => a }],
    ["the same object twice", [a, a], {}],
    ["nil", nil, {}],
    ["an empty Array", [], {}],
    ["nil elements collide with nothing", [nil, a, nil, c], {}],
    ["an entity and a Struct", [e1, e2], { e1 => e2, e2 => e1 }],
    ["not an Array", { a: 1 }, TypeError],
  ].each do |label, rects, expected|
    geo_agree(assert, label, expected) { |g| g.find_collisions(rects) }
  end

  # A pseudo-random field on integer coordinates: both engines build the same
  # tree and find the same first collisions.
  field = []
  300.times { |i| field << { x: (i * 7919) % 1000, y: (i * 104_729) % 700, w: 5 + i % 23, h: 5 + i % 17, id: i } }
  expected = {}
  Kor::Geometry::Reference.find_collisions(field).each { |k, v| expected[k[:id]] = v[:id] }
  got = {}
  Kor::Geometry.find_collisions(field).each { |k, v| got[k[:id]] = v[:id] }
  assert.equal! got, expected
  assert.true! got.length > 50, "the field has collisions (#{got.length})"
end

def test_find_collisions_returns_promptly_for_degenerate_rects args, assert
  zero = { x: 3, y: 3, w: 0, h: 0 }
  negative = { x: 20, y: 20, w: -5, h: -5 }
  geo_agree(assert, "one rect of size 0", {}) { |g| g.find_collisions([zero]) }
  geo_agree(assert, "one rect of size -5", {}) { |g| g.find_collisions([negative, R10]) }
  zero_twin = zero.merge(id: 2)
  geo_agree(assert, "two rects of size 0 at one point", { zero => zero_twin, zero_twin => zero }) do |g|
    g.find_collisions([zero, zero_twin])
  end
  [{ x: 0, y: 0, w: 10, h: 10 }, zero, negative].each do |shape|
    rects = Array.new(10_000) { |i| shape.merge(id: i) }
    started = Time.now
    result = Kor::Geometry.find_collisions(rects)
    elapsed = Time.now - started
    collide = shape[:w] >= 0
    assert.equal! result.length, collide ? 10_000 : 0, "10,000 identical #{shape}"
    assert.true! result[rects[0]].equal?(rects[1]) if collide
    assert.true! elapsed < 5, "10,000 identical #{shape} took #{elapsed} s"
  end
end
