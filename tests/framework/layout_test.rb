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
