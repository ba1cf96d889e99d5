# The geometry toolbox: angles, rects, lines, vectors, the quad-tree builder and
# navigation between laid-out rects.

G = Kor::Geometry

# Rounds every Float inside value, so results of trigonometry compare exactly.
def rounded value
  case value
  when Float then value.round(6)
  when Hash then value.map { |k, v| [k, rounded(v)] }.to_h
  when Array then value.map { |v| rounded(v) }
  else value
  end
end

def check_table assert, cases
  cases.each do |label, call, expected|
    assert.equal! rounded(call.call), rounded(expected), label
  end
end

def test_the_toolbox_is_reachable_everywhere args, assert
  assert.true! Geometry.equal?(Kor::Geometry)
  assert.true! args.geometry.equal?(Kor::Geometry)
  assert.true! $geometry.equal?(Kor::Geometry)
  [Hash, Kor::OpenEntity, Kor::StrictEntity].each { |klass| assert.true! klass.include?(Kor::Geometry), klass.to_s }

  outer = { x: 0, y: 0, w: 100, h: 100 }
  entity = Kor::OpenEntity.new
  entity.x = 10
  entity.y = 10
  entity.w = 5
  entity.h = 5
  strict = args.state.new_entity_strict(:toolbox_rect, x: 95, y: 10, w: 10, h: 10)
  marked = [20, 20, 5, 5, "sprites/a.png"].sprite!
  assert.true! entity.inside_rect?(outer), "an entity"
  assert.false! strict.inside_rect?(outer), "a strict entity without anchors"
  assert.true! G.inside_rect?(marked, outer), "a marked Array"
  assert.true! entity.intersect_rect?(marked, 0) == false && entity.intersect_rect?({ x: 12, y: 12, w: 1, h: 1 })
  assert.equal! entity.angle_to(x: 10, y: 20).round(6), 90.0
  assert.false! entity.respond_to?(:distance), "module functions are not instance methods"
  assert.equal!({ distance: 4 }.distance, 4, "so a Hash key of that name still reads")
end

def test_points_and_angles args, assert
  origin = { x: 0, y: 0 }
  check_table assert, [
    ["distance", -> { G.distance(origin, { x: 3, y: 4 }) }, 5.0],
    ["distance_squared", -> { G.distance_squared(origin, { x: 3, y: 4 }) }, 25],
    ["angle_to up", -> { G.angle_to(origin, { x: 0, y: 10 }) }, 90.0],
    ["angle_to left", -> { G.angle_to(origin, { x: -10, y: 0 }) }, 180.0],
    ["angle_to right", -> { G.angle_to(origin, { x: 10, y: 0 }) }, 0.0],
    ["angle_to down", -> { G.angle_to(origin, { x: 0, y: -10 }) }, 270.0],
    ["angle is angle_to", -> { G.angle(origin, { x: 10, y: 10 }) }, 45.0],
    ["angle_from swaps", -> { G.angle_from(origin, { x: 0, y: 10 }) }, 270.0],
    ["instance angle_from", -> { origin.angle_from({ x: -10, y: 0 }) }, 0.0],
    ["angle_delta 350 -> 10", -> { G.angle_delta(350, 10) }, 20],
    ["angle_delta 10 -> 350", -> { G.angle_delta(10, 350) }, -20],
    ["angle_delta half a turn", -> { G.angle_delta(0, 180) }, -180],
    ["angle_delta beyond a turn", -> { G.angle_delta(720, 30) }, 30],
    ["angle_delta of negatives", -> { G.angle_delta(-30, 30) }, 60],
    ["within range", -> { G.angle_within_range?(10, 350, 20) }, true],
    ["outside range", -> { G.angle_within_range?(10, 350, 19) }, false],
    ["rotate a point a quarter turn", -> { G.rotate_point({ x: 10, y: 0, tag: :a }, 90) }, { x: 0.0, y: 10.0, tag: :a }],
    ["rotate around a centre", -> { G.rotate_point({ x: 20, y: 10 }, 180, { x: 10, y: 10 }) }, { x: 0.0, y: 10.0 }],
    ["cubic_bezier at 0", -> { G.cubic_bezier(0, 1, 2, 3, 4) }, 1],
    ["cubic_bezier at 1", -> { G.cubic_bezier(1, 1, 2, 3, 4) }, 4],
    ["cubic_bezier half way", -> { G.cubic_bezier(0.5, 0, 0, 1, 1) }, 0.5],
    ["on the circle is outside", -> { G.point_inside_circle?({ x: 3, y: 4 }, origin, 5) }, false],
    ["just inside", -> { G.point_inside_circle?({ x: 3, y: 4 }, origin, 5.01) }, true],
    ["radius from the centre", -> { { x: 1, y: 1 }.point_inside_circle?({ x: 0, y: 0, radius: 2 }) }, true],
  ]
end

def test_angle_turn_direction_takes_the_short_way args, assert
  [
    [350, 10, 1], [10, 350, -1],       # past 0 both ways
    [200, 10, 1], [10, 200, -1],       # differences past -180 and 180
    [0, 180, 1], [180, 0, -1],         # exactly half a turn: the plain difference's sign
    [90, 90, 0], [0, 90, 1], [0, 270, -1], [370, 5, -1], [-90, 80, 1],
  ].each do |angle, target, expected|
    assert.equal! G.angle_turn_direction(angle, target), expected, "#{angle} -> #{target}"
  end
end

def test_rects args, assert
  r = { x: 0, y: 0, w: 10, h: 10 }
  anchored = { x: 5, y: 5, w: 10, h: 10, anchor_x: 0.5, anchor_y: 0.5 }
  check_table assert, [
    ["inside", -> { G.inside_rect?({ x: 2, y: 2, w: 3, h: 3 }, r) }, true],
    ["on the edges is inside", -> { G.inside_rect?(r.dup, r) }, true],
    ["poking out", -> { G.inside_rect?({ x: 5, y: 2, w: 6, h: 3 }, r) }, false],
    ["tolerance on both sides", -> { G.inside_rect?({ x: 5, y: 2, w: 6, h: 3 }, r, 0.5) }, true],
    ["anchored inner, both axes", -> { G.inside_rect?(anchored, r) }, true],
    ["anchored inner shifted out on y only", -> { G.inside_rect?(anchored.merge(y: 6), r) }, false],
    ["anchored outer", -> { G.inside_rect?(r, anchored.merge(x: 10, y: 10)) }, false],
    ["nil inner", -> { G.inside_rect?(nil, r) }, nil],
    ["instance form", -> { { x: 1, y: 1, w: 1, h: 1 }.inside_rect?(r) }, true],
    ["rect_center_point", -> { G.rect_center_point({ x: 0, y: 0, w: 5, h: 10 }) }, { x: 2.5, y: 5.0 }],
    ["center of a rect", -> { G.center(r) }, { x: 5.0, y: 5.0 }],
    ["center of a line", -> { G.center({ x: 0, y: 0, x2: 10, y2: 4 }) }, { x: 5.0, y: 2.0 }],
    ["line_center_point", -> { G.line_center_point({ x: 2, y: 2, x2: 4, y2: 6 }) }, { x: 3.0, y: 4.0 }],
    ["rect_props", -> { G.rect_props(anchored) }, { x: 0.0, y: 0.0, w: 10, h: 10, center: { x: 5.0, y: 5.0 } }],
    ["rect_normalize", -> { G.rect_normalize(r) }, { x: 0, y: 0, w: 10, h: 10, center: { x: 5.0, y: 5.0 } }],
    ["scale_rect about the centre", -> { G.scale_rect(r, 0.5, 0.5) }, { x: 2.5, y: 2.5, w: 5.0, h: 5.0 }],
    ["scale_rect from the corner", -> { G.scale_rect(r, 2) }, { x: 0.0, y: 0.0, w: 20, h: 20 }],
    ["scale_rect anchors as an Array", -> { r.scale_rect(0.5, [1, 0]) }, { x: 5.0, y: 0.0, w: 5.0, h: 5.0 }],
    ["scale_rect_extended", -> { G.scale_rect_extended(r, percentage_x: 2, anchor_x: 0.5) }, { x: -5.0, y: 0.0, w: 20, h: 10.0 }],
    ["scale an Array", -> { G.scale_rect([0, 0, 10, 10, :tag], 0.5) }, [0.0, 0.0, 5.0, 5.0, :tag]],
    ["center_inside_rect", -> { G.center_inside_rect({ w: 10, h: 10, tag: 1 }, { x: 0, y: 0, w: 100, h: 50 }) },
     { w: 10, h: 10, tag: 1, x: 45.0, y: 20.0 }],
    ["center_inside_rect_x", -> { { x: 1, y: 1, w: 10, h: 10 }.center_inside_rect_x({ x: 0, y: 7, w: 100, h: 50 }) },
     { x: 45.0, y: 7, w: 10, h: 10 }],
    ["center_inside_rect_y", -> { { x: 1, y: 1, w: 10, h: 10 }.center_inside_rect_y({ x: 3, y: 0, w: 100, h: 50 }) },
     { x: 3, y: 20.0, w: 10, h: 10 }],
    ["center an Array", -> { G.center_inside_rect([0, 0, 10, 10], { x: 0, y: 0, w: 20, h: 20 }) }, [5.0, 5.0, 10, 10]],
    ["anchor_rect", -> { { x: 10, y: 10, w: 20, h: 10 }.anchor_rect(0.5, 0.5) }, { x: 0.0, y: 5.0, w: 20, h: 10 }],
    ["shift_rect", -> { G.shift_rect(r, 3, -2) }, { x: 3, y: -2, w: 10, h: 10 }],
    ["rect_to_line", -> { G.rect_to_line({ x: 0, y: 0, w: 10, h: 5 }) }, { x: 0, y: 0, x2: 9, y2: 5 }],
  ]
  assert.equal! r, { x: 0, y: 0, w: 10, h: 10 }, "Hashes are copied, not changed"
  shifted = G.shift_rect([1, 2, 3, 4, "a.png"].sprite!, 1, 1)
  assert.equal! [shifted.x, shifted.y, shifted.path], [2, 3, "a.png"], "a marked Array stays one"
  struct = Struct.new(:x, :y, :w, :h).new(0, 0, 10, 10)
  assert.true! G.scale_rect(struct, 0.5).equal?(struct), "other objects are scaled in place"
  assert.equal! struct.w, 5.0
end

def test_lines args, assert
  rising = { x: 0, y: 0, x2: 2, y2: 2 }
  up = { x: 5, y: 0, x2: 5, y2: 10 }
  down = { x: 5, y: 10, x2: 5, y2: 0 }
  flat = { x: 0, y: 3, x2: 10, y2: 3 }
  check_table assert, [
    ["line_rect", -> { G.line_rect({ x: 10, y: 20, x2: 0, y2: 0 }) }, { x: 0, y: 0, w: 10, h: 20 }],
    ["line_rect minimum width", -> { G.line_rect(up, min_w: 4) }, { x: 3.0, y: 0, w: 4, h: 10 }],
    ["line_to_rect passes no minimum", -> { up.line_to_rect(min_w: 4) }, { x: 5, y: 0, w: 0, h: 10 }],
    ["line_length", -> { G.line_length({ x: 0, y: 0, x2: 3, y2: 4 }) }, 5.0],
    ["line_vec2", -> { G.line_vec2({ x: 1, y: 1, x2: 4, y2: 5 }) }, { x: 3, y: 4 }],
    ["line_rise_run", -> { G.line_rise_run({ x: 0, y: 0, x2: 3, y2: 4 }) }, { x: 0.6, y: 0.8 }],
    ["line_rise_run of a point", -> { G.line_rise_run({ x: 1, y: 1, x2: 1, y2: 1 }) }, { x: 0, y: 0 }],
    ["slope of a flat line", -> { G.line_slope(flat) }, 0],
    ["slope of a rising line", -> { G.line_slope(rising) }, 1.0],
    ["slope pointing up", -> { G.line_slope(up) }, Float::INFINITY],
    ["slope pointing down", -> { G.line_slope(down) }, -Float::INFINITY],
    ["slope with a replacement", -> { G.line_slope(down, replace_infinity: 1000) }, -1000],
    ["the line's own replacement", -> { G.line_slope(up.merge(replace_infinity: 7), replace_infinity: nil) }, 7],
    ["no replacement", -> { G.line_slope(up, replace_infinity: nil) }, nil],
    ["line_angle flat", -> { G.line_angle(flat) }, 0.0],
    ["line_angle up", -> { G.line_angle(up) }, 90],
    ["line_angle down", -> { G.line_angle(down) }, 270],
    ["line_angle rising", -> { G.line_angle(rising) }, 45.0],
    ["horizontal?", -> { [G.line_horizontal?(flat), G.line_horizontal?(rising)] }, [true, false]],
    ["vertical?", -> { [G.line_vertical?(down), G.line_vertical?(flat)] }, [true, false]],
    ["y intercept", -> { G.line_y_intercept({ x: 1, y: 3, x2: 2, y2: 5 }) }, 1.0],
    ["angle_between_lines", -> { G.angle_between_lines(rising, flat) }, 45.0],
    ["shift an Array line", -> { G.shift_line([0, 0, 1, 1], 2, 3) }, [2, 3, 3, 4]],
    ["shift a Hash line", -> { G.shift_line(rising, 1, 1) }, { x: 1, y: 1, x2: 3, y2: 3 }],
    ["a point above a rising line", -> { G.ray_test({ x: 0, y: 10 }, rising) }, :left],
    ["a point below it", -> { G.ray_test({ x: 10, y: 0 }, rising) }, :right],
    ["a point on it", -> { G.ray_test({ x: 5, y: 5 }, rising) }, :on],
    ["a point below a falling line", -> { G.ray_test({ x: 0, y: 0 }, { x: 10, y: 0, x2: 0, y2: 10 }) }, :left],
  ]
  zero = { x: 1, y: 1, x2: 1, y2: 1 }
  error = assert.raises!(RuntimeError) { G.line_slope(zero) }
  assert.equal! error.message, "* ERROR: ~Geometry::line_slope~\n  I was given a line with zero length and can't compute its slope:\n  #{zero}"
  error = assert.raises!(ArgumentError) { G.line_rect(flat, min_w: -1) }
  assert.true! error.message.start_with?("* ERROR: ~Geometry::line_rect~") && error.message.include?(flat.to_s)
  error = assert.raises!(RuntimeError) { G.line_y_intercept(up) }
  assert.true! error.message.end_with?("Consider passing in ~replace_infinity: VALUE~ to handle for vertical lines.\n")
  error = assert.raises!(RuntimeError) { G.shift_line(Object.new, 1, 1) }
  assert.true! error.message.start_with?("shift_line for #<Object") && error.message.end_with?(" is not supported.")
end

def test_line_intersections args, assert
  a = { x: 0, y: 0, x2: 10, y2: 10 }
  b = { x: 0, y: 10, x2: 10, y2: 0 }
  short = { x: 0, y: 0, x2: 1, y2: 1 }
  check_table assert, [
    ["crossing segments", -> { G.line_intersect(a, b) }, { x: 5.0, y: 5.0 }],
    ["segments whose lines cross outside them", -> { G.line_intersect(short, b) }, nil],
    ["their rays cross anyway", -> { G.ray_intersect(short, b) }, { x: 5.0, y: 5.0 }],
    ["parallel rays", -> { G.ray_intersect(a, { x: 0, y: 1, x2: 10, y2: 11 }) }, nil],
    ["projection within the segment", -> { G.point_on_line?({ x: 3, y: 8 }, { x: 0, y: 0, x2: 10, y2: 0 }) }, true],
    ["projection beyond its end", -> { G.point_on_line?({ x: 11, y: 0 }, { x: 0, y: 0, x2: 10, y2: 0 }) }, false],
    ["a zero-length line holds its point", -> { G.point_on_line?({ x: 1, y: 1 }, { x: 1, y: 1, x2: 1, y2: 1 }) }, true],
    ["and no other", -> { G.point_on_line?({ x: 5, y: 5 }, { x: 1, y: 1, x2: 1, y2: 1 }) }, false],
    ["line_normal", -> { G.line_normal({ x: 0, y: 0, x2: 10, y2: 0 }, { x: 3, y: 5 }) }, { x: 3.0, y: 0.0 }],
    ["line_normal from the start", -> { G.line_normal(a) }, { x: 0.0, y: 0.0 }],
    ["circle far from a line", -> { G.circle_intersect_line?({ x: 5, y: 5, radius: 2 }, { x: 0, y: 0, x2: 10, y2: 0 }) }, false],
    ["circle touching a line", -> { G.circle_intersect_line?({ x: 5, y: 5, radius: 5 }, { x: 0, y: 0, x2: 10, y2: 0 }) }, true],
    ["circle beyond the end, reaching it", -> { G.circle_intersect_line?({ x: 12, y: 0, radius: 3 }, { x: 0, y: 0, x2: 10, y2: 0 }) }, true],
    ["circle beyond the end, short of it", -> { G.circle_intersect_line?({ x: 12, y: 0, radius: 1 }, { x: 0, y: 0, x2: 10, y2: 0 }) }, false],
  ]
end

def test_vectors args, assert
  check_table assert, [
    ["dot product", -> { G.vec2_dot_product({ x: 1, y: 2 }, { x: 3, y: 4 }) }, 11],
    ["magnitude", -> { G.vec2_magnitude({ x: 3, y: 4 }) }, 5.0],
    ["normalize", -> { G.vec2_normalize({ x: 3, y: 4 }) }, { x: 0.6, y: 0.8 }],
    ["normalize the zero vector", -> { G.vec2_normalize({ x: 0, y: 0 }) }, { x: 0.0, y: 0.0 }],
    ["normal", -> { G.vec2_normal({ x: 1, y: 2 }) }, { x: -2, y: 1 }],
  ]
end

def test_errors_name_the_function_and_its_arguments args, assert
  [
    [-> { G.distance({ x: 1 }, { x: 2, y: 2 }) }, StandardError, ":distance failed for point_one: {:x=>1} point_two {:x=>2, :y=>2}.\n"],
    [-> { G.vec2_normalize({ x: "a", y: 1 }) }, StandardError, "* ERROR:\nGeometry::vec2_normalize for v {:x=>\"a\", :y=>1}.\n"],
    [-> { G.inside_rect?({ x: 1 }, { x: 0, y: 0, w: 1, h: 1 }) }, StandardError, ":inside_rect? failed for inner_rect: {:x=>1}"],
    [-> { G.line_intersect({ x: 0 }, { x: 1 }) }, StandardError, ":line_intersect failed for line_one: {:x=>0}"],
  ].each do |call, klass, start|
    error = assert.raises!(klass, start) { call.call }
    assert.true! error.message.start_with?(start), error.message
  end
  error = assert.raises!(StandardError) { G.line_intersect({ x: 0 }, { x: 1 }) }
  assert.true! error.message.include?("~ray_intersect~ treats them as infinite lines")
  error = assert.raises!(RuntimeError) { G.intersects_rect?({}, {}) }
  assert.true! error.message.include?("~intersect_rect?~")
  error = assert.raises!(RuntimeError) { { x: 1 }.angle_given_point({ x: 2 }) }
  assert.equal! error.message, ":angle_given_point has been deprecated use :angle_from instead."
  assert.equal! G.to_square(10, 50, 50), [45.0, 45.0, 10, 10]
  assert.equal! G.to_square(10, 50, 50, 0, 1), [50, 40, 10, 10]
end

def test_quadtree_builder args, assert
  bl = { x: 0, y: 0, w: 10, h: 10 }
  br = { x: 10, y: 0, w: 10, h: 10 }
  tl = { x: 0, y: 10, w: 10, h: 10 }
  tr = { x: 10, y: 10, w: 10, h: 10 }
  straddling = { x: 5, y: 5, w: 10, h: 10 }
  tree = G.quadtree_create([bl, br, tl, tr, straddling])
  assert.equal! tree[:bounding_box], { x: 0, y: 0, w: 20, h: 20 }
  assert.equal! tree[:rects], [straddling], "a rect over the centre stays at the root"
  [[:bottom_left, bl], [:bottom_right, br], [:top_left, tl], [:top_right, tr]].each do |key, rect|
    assert.equal! tree[key][:rects], [rect], "#{key} holds its quarter's rect"
  end
  assert.equal! tree[:top_right][:bounding_box], { x: 10.0, y: 10.0, w: 10.0, h: 10.0 }

  G.quadtree_insert_rect tree, { x: 50, y: 50, w: 1, h: 1 }
  assert.equal! G.find_all_intersect_rect_quad_tree({ x: 49, y: 49, w: 5, h: 5 }, tree), [], "outside: not inserted"
  assert.equal! G.quadtree_bounding_box(nil), { x: 0, y: 0, w: 0, h: 0 }
  assert.equal! G.quadtree_bounding_box([]), { x: 0, y: 0, w: 0, h: 0 }

  # Degenerate rects descend no further than the depth limit.
  [{ x: 3, y: 3, w: 0, h: 0 }, { x: 15, y: 15, w: -5, h: -5 }].each do |shape|
    rects = Array.new(10_000) { |i| shape.merge(id: i) } + [{ x: 0, y: 0, w: 20, h: 20 }]
    started = Time.now
    tree = G.quadtree_create(rects)
    elapsed = Time.now - started
    depth = 0
    node = tree
    while (child = G::QUADTREE_CHILDREN.map { |k| node[k] }.compact.find { |n| n[:rects].any? || n[:top_left] })
      node = child
      depth += 1
    end
    assert.true! depth <= G::QUADTREE_MAX_DEPTH, "#{shape}: depth #{depth}"
    found = G.find_all_intersect_rect_quad_tree({ x: 2, y: 2, w: 20, h: 20 }, tree, 0)
    assert.equal! found.length, rects.length, "#{shape}: every rect is found"
    assert.true! elapsed < 10, "#{shape}: took #{elapsed} s"
  end
end

NAV = {
  a: { x: 0, y: 100, w: 50, h: 50 }, b: { x: 100, y: 100, w: 50, h: 50 }, c: { x: 200, y: 100, w: 50, h: 50 },
  d: { x: 0, y: 0, w: 50, h: 50 }, e: { x: 100, y: 0, w: 50, h: 50 }, f: { x: 200, y: 0, w: 50, h: 50 },
}

def nav_name rect
  NAV.key(rect) || rect
end

def test_rect_navigate args, assert
  rects = NAV.values
  [
    # from, options, to
    [:a, { left_right: 1 }, :b],
    [:c, { left_right: 1 }, :d],                      # last of a row: first of the next row down
    [:f, { left_right: 1 }, :a],                      # last of the last row: the top-left rect
    [:f, { left_right: 1, wrap_y: false }, :f],       # ... unless the layout may not wrap vertically
    [:c, { left_right: 1, wrap_x: false }, :c],
    [:b, { left_right: -1 }, :a],
    [:d, { left_right: -1 }, :c],                     # first of a row: last of the row above
    [:a, { left_right: -1 }, :f],                     # nothing above: the bottom-right rect
    [:a, { left_right: -1, wrap_y: false }, :a],
    [:d, { up_down: 1 }, :a],
    [:b, { up_down: -1 }, :e],
    [:a, { up_down: 1 }, :d],                         # wraps to the bottom row, nearest column
    [:a, { up_down: 1, wrap_y: false }, :a],
    [:a, { left_right: 1, up_down: -1 }, :e],         # right, then down
    [:a, { directional_vector: { x: 0.7, y: 0 } }, :b],
    [:e, { directional_vector: { x: 0, y: 0.9 } }, :b],
    [:a, {}, :a],
  ].each do |from, options, to|
    got = G.rect_navigate(**{ rect: NAV[from], rects: rects }.merge(options))
    assert.equal! nav_name(got), to, "#{from} #{options}"
  end

  buttons = NAV.map { |name, rect| { name: name, frame: rect } }
  got = G.rect_navigate(rect: buttons[0], rects: buttons, left_right: 1, using: ->(button) { button[:frame] })
  assert.equal! got[:name], :b, "using maps items to their rects"
  assert.equal! nav_name(G.rect_navigate_left_right(rect: NAV[:a], rects: rects, left_right: 1)), :b
  assert.equal! nav_name(G.rect_navigate_up_down(rect: NAV[:e], rects: rects, up_down: 1)), :b
  assert.equal! G.rect_navigate(rect: nil, rects: rects, left_right: 1), nil
  assert.true! G.rect_navigate(rect: NAV[:a], rects: [], left_right: 1).equal?(NAV[:a])
end

# The camera helpers answer what the renderer draws: the camera's world point at
# the screen's centre (640, 360 here, the bottom-left origin), zoom times as
# large, turned counter-clockwise; screen_to_world takes a point back.
def test_camera_points_both_ways args, assert
  camera = { x: 100, y: 50, zoom: 2, angle: 90 }
  check_table assert, [
    ["the camera's point is the centre", -> { G.world_to_screen({ x: 100, y: 50 }, camera) }, { x: 640.0, y: 360.0 }],
    ["right of it is drawn above", -> { G.world_to_screen({ x: 110, y: 50 }, camera) }, { x: 640.0, y: 380.0 }],
    ["no angle: zoom about the point", -> { G.world_to_screen({ x: 110, y: 40 }, { x: 100, y: 50, zoom: 3 }) },
     { x: 670.0, y: 330.0 }],
    ["no camera: as it is", -> { G.world_to_screen({ x: 7, y: 8 }, nil) }, { x: 7.0, y: 8.0 }],
    ["no x and y: the centre stays", -> { G.world_to_screen({ x: 650, y: 360 }, { zoom: 2 }) }, { x: 660.0, y: 360.0 }],
    ["another screen: its own centre", -> { G.world_to_screen({ x: 0, y: 0 }, { x: 0, y: 0 }, { x: 0, y: 0, w: 200, h: 100 }) },
     { x: 100.0, y: 50.0 }],
    ["a Hash keeps its other keys", -> { G.screen_to_world({ x: 640, y: 380, w: 4 }, camera) }, { x: 110.0, y: 50.0, w: 4 }],
  ]
  mouse = Struct.new(:x, :y).new(123.5, 456.25)
  [camera, { x: -3000.5, y: 7, zoom: 0.37, angle: -33 }, { angle: 400 }].each do |c|
    there = G.world_to_screen(G.screen_to_world(mouse, c), c)
    assert.equal! [there.x.round(6), there.y.round(6)], [123.5, 456.25], c.inspect
  end
  error = assert.raises!(ArgumentError) { G.screen_to_world({ x: 1, y: 1 }, { zoom: 0 }) }
  assert.true! error.message.include?(":screen_to_world failed"), error.message
end
