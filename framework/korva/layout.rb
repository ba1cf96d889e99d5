# The layout grid (args.layout, $layout, Layout): the logical screen as a fixed
# grid of square cells with gutters, so menus and HUDs are placed by row and
# column instead of by pixel. Rows count from the top. The runtime builds one
# from the logical size and resets it when the window was resized; the console
# menu places its buttons on it.
module Kor
  class Layout
    CELL_SIZE = 48
    GUTTER = 4
    # Per orientation: left, right, top, bottom gutters, rows, columns.
    GEOMETRY = {
      landscape: { gutter_left: 18, gutter_right: 18, gutter_top: 47, gutter_bottom: 52, row_count: 12,
                   col_count: 24 },
      portrait: { gutter_left: 50, gutter_right: 50, gutter_top: 15, gutter_bottom: 15, row_count: 24,
                  col_count: 12 }
    }

    attr_reader :ratio_w, :ratio_h, :orientation, :gutter_left, :gutter_right, :gutter_top, :gutter_bottom,
                :cell_size, :gutter, :row_count, :col_count

    # Unknown class-level calls (Layout.rect ...) go to the layout of the
    # running game and are defined for later calls.
    def self.method_missing name, *args, &block
      layout = $layout
      return super unless layout.is_a?(Layout) && layout.respond_to?(name)
      define_singleton_method(name) { |*a, &b| Layout.__forward__ name, a, b }
      layout.__send__ name, *args, &block
    end

    def self.respond_to_missing? name, include_private = false
      $layout.is_a?(Layout) && $layout.respond_to?(name)
    end

    def self.__forward__ name, args, block
      layout = $layout
      raise NoMethodError.new("undefined method '#{name}' for Layout: the game has no layout yet", name) unless layout
      layout.__send__ name, *args, &block
    end

    def initialize w, h, ratio_w, ratio_h, orientation
      @w = w
      @h = h
      @ratio_w = ratio_w
      @ratio_h = ratio_h
      @orientation = orientation == :portrait ? :portrait : :landscape
      reset
    end

    def reset
      GEOMETRY[@orientation].each { |name, value| instance_variable_set "@#{name}".to_sym, value }
      @cell_size = CELL_SIZE
      @gutter = GUTTER
      @logical_rect = nil
      @control_rect = nil
      @debug_primitives = nil
      self
    end

    def serialize
      { w: @w, h: @h, ratio_w: @ratio_w, ratio_h: @ratio_h, orientation: @orientation,
        gutter_left: @gutter_left, gutter_right: @gutter_right, gutter_top: @gutter_top,
        gutter_bottom: @gutter_bottom, cell_size: @cell_size, gutter: @gutter }
    end

    def inspect
      serialize.to_s
    end

    alias to_s inspect

    def row_max_index
      @row_count - 1
    end

    def col_max_index
      @col_count - 1
    end

    def cell_width
      @cell_size
    end

    def cell_height
      @cell_size
    end

    def gutter_width
      @gutter
    end

    def gutter_height
      @gutter
    end

    def outer_gutter
      @gutter_left
    end

    # Without n: the layout's own width; with n: the width of n columns.
    def w n = nil
      return @w if n.nil?
      rect(row: 0, col: 0, w: n, h: 1)[:w]
    end

    def h n = nil
      return @h if n.nil?
      rect(row: 0, col: 0, w: 1, h: n)[:h]
    end

    def row n
      rect(row: n, col: 0, w: 0, h: 0)[:y]
    end

    def row_from_bottom n
      rect(row: @row_count - n, col: 0, w: 0, h: 0)[:y]
    end

    def col n
      rect(row: 0, col: n, w: 0, h: 0)[:x]
    end

    def col_from_right n
      rect(row: 0, col: col_max_index - n, w: 0, h: 0)[:x]
    end

    def logical_rect
      @logical_rect ||= { x: 0, y: 0, w: @w, h: @h }
    end

    alias safe_rect logical_rect

    def control_rect
      @control_rect ||= { x: @gutter_left, y: @gutter_bottom, w: @w - @gutter_left - @gutter_right,
                          h: @h - @gutter_top - @gutter_bottom }
    end

    # The rectangle of a cell span. One Hash, or several merged in order.
    def rect *all_opts
      opts = __merge_opts__(all_opts)
      col, w = __span__(opts[:col] || 0, opts[:w], @col_count)
      row, h = __span__(opts[:row] || 0, opts[:h], @row_count)
      row = row_max_index - opts[:row_from_bottom] if opts[:row_from_bottom]
      col = col_max_index - opts[:col_from_right] if opts[:col_from_right]
      h = opts[:max_height] if opts[:max_height] && h > opts[:max_height]
      w = opts[:max_width] if opts[:max_width] && w > opts[:max_width]
      pitch = @gutter + @cell_size
      x = @gutter_left + pitch * col + (opts[:dx] || 0)
      y = @h - @gutter_top - pitch * row - @cell_size * h - (@gutter * h - 1) + (opts[:dy] || 0)
      rect_w = @gutter * (w - 1) + @cell_size * w
      rect_h = @gutter * (h - 1) + @cell_size * h
      if opts[:include_row_gutter]
        x -= @gutter
        rect_w += @gutter * 2
      end
      if opts[:include_col_gutter]
        y -= @gutter
        rect_h += @gutter * 2
      end
      rect_w = 0 if rect_w < 0
      rect_h = 0 if rect_h < 0
      result = { x: x, y: y, w: rect_w, h: rect_h, center_x: x + rect_w / 2, center_y: y + rect_h / 2,
                 center: { x: x + rect_w / 2, y: y + rect_h / 2 } }
      opts[:merge] ? result.merge(opts[:merge]) : result
    end

    # A 1 x 1 cell, moved by fractions of its size when anchors are given.
    def point opts = {}
      result = rect(row: opts[:row] || 0, col: opts[:col] || 0, w: 1, h: 1)
      result[:x] += result[:w] * opts[:col_anchor] if opts[:col_anchor]
      result[:y] += result[:h] * opts[:row_anchor] if opts[:row_anchor]
      result
    end

    # A rect of reference's size centred on target.
    def rect_center reference, target
      { x: target[:x] - (reference[:w] - target[:w]) / 2, y: target[:y] - (reference[:h] - target[:h]) / 2,
        w: reference[:w], h: reference[:h] }
    end

    # Elements of opts[:group] placed one after another from a start cell,
    # each on a w x h cell rect; row_offset / col_offset centre the group.
    def rect_group opts
      group = opts[:group] || []
      row = opts[:row] || (opts[:row_from_bottom] ? row_max_index - opts[:row_from_bottom] : 0)
      col = opts[:col] || (opts[:col_from_right] ? col_max_index - opts[:col_from_right] : 0)
      if (offset = opts[:row_offset])
        row = (@row_count - offset[:count] * offset[:h]) / 2
      end
      if (offset = opts[:col_offset])
        col = (@col_count - offset[:count] * offset[:w]) / 2
      end
      drow = opts[:drow] || 0
      dcol = opts[:dcol] || 0
      placed_group = []
      group.each_with_index do |element, index|
        cell = rect(row: row + drow * index, col: col + dcol * index, w: opts[:w] || 0, h: opts[:h] || 0)
        placed = cell.merge(opts[:merge] || {}).merge(element)
        if placed[:primitive_marker] == :label
          placed[:x] += placed[:w] / 2 if placed[:alignment_enum] == 1
          placed[:x] += placed[:w] if placed[:alignment_enum] == 2
        end
        placed_group << placed
      end
      placed_group
    end

    def font_size_cell
      cell_height / 1.33333
    end

    alias font_size_xl font_size_cell

    def font_size_lg
      font_size_cell * 0.8
    end

    def font_size_med
      font_size_cell * 0.7
    end

    alias font_size font_size_med

    def font_size_sm
      font_size_cell * 0.6
    end

    def font_size_xs
      font_size_cell * 0.5
    end

    def font_px_to_pt px
      (px / 1.33333).floor
    end

    def font_pt_to_px pt
      pt * 1.333333
    end

    def font_relative_size_enum size_enum
      size_enum = 1 if size_enum <= 0
      (font_size_med / 22) * size_enum
    end

    # Primitives that show the grid over the game (args.outputs.debug <<
    # args.layout.debug_primitives): every cell's border with its row and column
    # and its x and y, the two centre lines, the outline of the safe area and a
    # caption with the texture scaling, the safe area and the cell sizes. opts
    # may give the colour (r, g, b, a) of the cell borders. Made once, until
    # reset.
    def debug_primitives opts = {}
      @debug_primitives ||= __debug_primitives__(opts || {})
    end

    private

    def __debug_primitives__ opts
      colour = { r: opts[:r] || 255, g: opts[:g] || 255, b: opts[:b] || 255, a: opts[:a] || 128 }
      text = { r: colour[:r], g: colour[:g], b: colour[:b], a: 255, size_px: 10 }
      primitives = []
      @row_count.times do |row|
        @col_count.times do |col|
          cell = rect(row: row, col: col)
          primitives << { x: cell[:x], y: cell[:y], w: cell[:w], h: cell[:h], primitive_marker: :border }.merge(colour)
          primitives << { x: cell[:x] + 2, y: cell[:y] + cell[:h] - 2, text: "#{row},#{col}",
                          primitive_marker: :label }.merge(text)
          primitives << { x: cell[:x] + 2, y: cell[:y] + 12, text: "#{cell[:x]},#{cell[:y]}",
                          primitive_marker: :label }.merge(text)
        end
      end
      centre = { r: 255, g: 0, b: 0, a: 255, primitive_marker: :line }
      primitives << { x: @w / 2, y: 0, x2: @w / 2, y2: @h }.merge(centre)
      primitives << { x: 0, y: @h / 2, x2: @w, y2: @h / 2 }.merge(centre)
      safe = safe_rect
      primitives << { x: safe[:x], y: safe[:y], w: safe[:w], h: safe[:h], r: 0, g: 255, b: 0, a: 255,
                      primitive_marker: :border }
      grid = $grid
      scaling = grid.respond_to?(:texture_scale) ? "#{grid.texture_scale} (#{grid.texture_scale_enum})" : "unknown"
      caption = "Texture scaling: #{scaling}. Safe area: #{safe}. " \
                "Single cell: #{w(1)}x#{h(1)}. Double cell: #{w(2)}x#{h(2)}."
      primitives << { x: @w / 2, y: @gutter_bottom - 8, text: caption, alignment_enum: 1,
                      primitive_marker: :label }.merge(text)
      primitives
    end

    def __merge_opts__ all_opts
      return {} if all_opts.empty?
      return all_opts[0] if all_opts.length == 1
      all_opts.inject({}) { |merged, opts| merged.merge(opts) }
    end

    # A start and a size; a [from, to] pair is a span whose to of 0 or less
    # counts from the end.
    def __span__ value, size, count
      return [value, size || 1] unless value.is_a?(Array)
      from = value[0]
      to = value[1]
      to = to - 1 + count if to <= 0
      [from, to - from + 1]
    end
  end
end
Layout = Kor::Layout
