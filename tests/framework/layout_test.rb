# The layout grid: cell rectangles by row and column, spans, counting from
# the bottom and the right, and the control area, in both orientations.

def test_cell_rects_in_landscape args, assert
  layout = Kor::Layout.new(1280, 720, 16, 9, :landscape)
  rect = ->(opts) { r = layout.rect(opts); [r[:x], r[:y], r[:w], r[:h]] }
  cases = [
    [{ row: 0, col: 0 }, [18, 622, 48, 48]],
    [{ row: 0, col: 0, w: 2, h: 1 }, [18, 622, 100, 48]],
    [{ row: 1, col: 1 }, [70, 570, 48, 48]],
    [{ row: 0, col: 0, w: 1, h: 2 }, [18, 570, 48, 100]],
    [{ col: [2, -1] }, [122, 622, 1088, 48]],
    [{ col: [0, 0] }, [18, 622, 1244, 48]],
    [{ row_from_bottom: 0 }, [18, 50, 48, 48]],
    [{ col_from_right: 0 }, [1214, 622, 48, 48]],
    [{ row: 0, col: 0, w: 5, max_width: 2, dx: 1, dy: -1 }, [19, 621, 100, 48]],
    [{ row: 0, col: 0, include_row_gutter: true }, [14, 622, 56, 48]],
    [{ row: 0, col: 0, w: 0, h: 0 }, [18, 674, 0, 0]]
  ]
  cases.each { |opts, expected| assert.equal! rect.call(opts), expected, opts.inspect }
  assert.equal! layout.rect({ row: 0 }, { col: 1, merge: { path: :x } })[:path], :x, "several hashes merge"
  assert.equal! layout.rect(row: 0, col: 0)[:center], { x: 42, y: 646 }
  assert.equal! layout.row(0) - layout.row(1), 52
  assert.equal! layout.col(1) - layout.col(0), 52
  assert.equal! layout.w(2), 100
  assert.equal! layout.control_rect, { x: 18, y: 52, w: 1244, h: 621 }
  assert.equal! [layout.row_count, layout.col_count, layout.row_max_index, layout.col_max_index], [12, 24, 11, 23]
end

def test_portrait_gutters_and_counts args, assert
  layout = Kor::Layout.new(720, 1280, 9, 16, :portrait)
  assert.equal! [layout.row_count, layout.col_count], [24, 12]
  r = layout.rect(row: 0, col: 0)
  assert.equal! [r[:x], r[:y]], [50, 1280 - 15 - 48 - 3]
  assert.equal! layout.serialize[:gutter_left], 50
end

def test_rect_group_places_elements_in_turn args, assert
  layout = Kor::Layout.new(1280, 720, 16, 9, :landscape)
  placed = layout.rect_group(row: 1, col: 2, dcol: 2, w: 2, h: 1,
                             group: [{ text: "a", primitive_marker: :label, alignment_enum: 1 }, { text: "b" }])
  assert.equal! placed.map { |p| p[:x] }, [122 + 50, 226]
  assert.equal! placed.map { |p| p[:y] }, [570, 570]
end

def test_args_layout_and_the_class_forwarder args, assert
  assert.equal! args.layout.serialize[:ratio_w], 16
  assert.equal! Layout.rect(row: 0, col: 0)[:x], 18
  assert.equal! $layout, args.layout
end

def test_layout_helpers_points_and_font_sizes args, assert
  layout = Kor::Layout.new(1280, 720, 16, 9, :landscape)
  xywh = ->(r) { [r[:x], r[:y], r[:w], r[:h]] }
  assert.equal! xywh.call(layout.point(row: 1, col: 2)), xywh.call(layout.rect(row: 1, col: 2))
  assert.equal! xywh.call(layout.point(row: 1, col: 2, col_anchor: 0.5, row_anchor: 1)), [122 + 24.0, 570 + 48, 48, 48]
  assert.equal! layout.rect_center({ w: 100, h: 20 }, { x: 10, y: 10, w: 50, h: 50 }), { x: -15, y: 25, w: 100, h: 20 }
  assert.equal! layout.row_from_bottom(1), layout.rect(row: 11, w: 0, h: 0)[:y]
  assert.equal! layout.col_from_right(0), 1214
  assert.equal! layout.h(3), 152
  assert.equal! [layout.w, layout.h], [1280, 720]
  assert.equal! layout.logical_rect, { x: 0, y: 0, w: 1280, h: 720 }
  assert.equal! layout.safe_rect, layout.logical_rect
  assert.equal! xywh.call(layout.rect(row: 0, col: 0, include_col_gutter: true)), [18, 618, 48, 56]
  assert.equal! xywh.call(layout.rect(row: 0, col: 0, h: 4, max_height: 2)), [18, 570, 48, 100]
  assert.equal! [layout.cell_width, layout.cell_height, layout.gutter_width, layout.gutter_height, layout.outer_gutter],
                [48, 48, 4, 4, 18]
  cell = 48 / 1.33333
  assert.equal! [layout.font_size_xl, layout.font_size_lg, layout.font_size_med, layout.font_size, layout.font_size_sm,
                 layout.font_size_xs], [cell, cell * 0.8, cell * 0.7, cell * 0.7, cell * 0.6, cell * 0.5]
  assert.equal! [layout.font_px_to_pt(40), layout.font_pt_to_px(30)], [30, 30 * 1.333333]
  assert.equal! layout.font_relative_size_enum(0), layout.font_relative_size_enum(1)
  assert.equal! layout.font_relative_size_enum(2), cell * 0.7 / 22 * 2
  assert.equal! layout.serialize.keys, [:w, :h, :ratio_w, :ratio_h, :orientation, :gutter_left, :gutter_right,
                                        :gutter_top, :gutter_bottom, :cell_size, :gutter]
  assert.equal! layout.to_s, layout.serialize.to_s
end

def test_rect_group_offsets_merge_and_alignment args, assert
  layout = Kor::Layout.new(1280, 720, 16, 9, :landscape)
  group = [{ text: "a", primitive_marker: :label, alignment_enum: 2 }, { text: "b", r: 1 }, { text: "c" }]
  placed = layout.rect_group(row_offset: { count: 3, h: 2 }, col_offset: { count: 1, w: 4 }, drow: 2, w: 4, h: 2,
                             merge: { r: 9, g: 9 }, group: group)
  # (12 - 3 * 2) / 2 = row 3; (24 - 4) / 2 = col 10.
  start = layout.rect(row: 3, col: 10, w: 4, h: 2)
  assert.equal! placed.map { |p| p[:y] }, [3, 5, 7].map { |row| layout.rect(row: row, col: 10, w: 4, h: 2)[:y] }
  assert.equal! placed.map { |p| p[:x] }, [start[:x] + start[:w], start[:x], start[:x]]
  assert.equal! placed.map { |p| [p[:r], p[:g]] }, [[9, 9], [1, 9], [9, 9]], "the element wins over merge"
  bottom = layout.rect_group(row_from_bottom: 0, col_from_right: 1, group: [{}])
  corner = layout.rect(row: 11, col: 22, w: 0, h: 0)
  assert.equal! [bottom[0][:x], bottom[0][:y], bottom[0][:w]], [corner[:x], corner[:y], 0]
end

def test_debug_primitives_are_made_once_until_reset args, assert
  layout = Kor::Layout.new(1280, 720, 16, 9, :landscape)
  primitives = layout.debug_primitives
  borders = primitives.select { |p| p[:primitive_marker] == :border }
  labels = primitives.select { |p| p[:primitive_marker] == :label }
  lines = primitives.select { |p| p[:primitive_marker] == :line }
  assert.equal! borders.length, 12 * 24 + 1, "every cell and the safe area"
  assert.equal! labels.length, 12 * 24 * 2 + 1
  assert.equal! lines.map { |l| [l[:x], l[:y], l[:x2], l[:y2]] }, [[640, 0, 640, 720], [0, 360, 1280, 360]]
  assert.true! labels.any? { |l| l[:text] == "11,23" }, "row and column of the last cell"
  assert.true! labels.any? { |l| l[:text] == "18,622" }, "x and y of the first cell"
  caption = labels.last[:text]
  assert.true! caption.include?("Single cell: 48x48. Double cell: 100x100."), caption
  assert.true! caption.include?("Texture scaling: "), caption
  assert.true! borders.all? { |b| b[:x] >= 0 && b[:y] >= 0 && b[:x] + b[:w] <= 1280 && b[:y] + b[:h] <= 720 }
  assert.true! layout.debug_primitives.equal?(primitives), "cached"
  layout.reset
  assert.false! layout.debug_primitives.equal?(primitives), "made again after reset"
  assert.equal! layout.debug_primitives(r: 1).length, primitives.length
end
