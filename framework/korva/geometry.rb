# The geometry toolbox (Kor::Geometry, also Geometry and args.geometry): points,
# rects, lines and rays, angles, circles, 2D vectors, a quad-tree builder and
# navigation between laid-out rects. The searches that must be fast
# (intersect_rect?, find_intersect_rect, find_all_intersect_rect, the quad-tree
# queries and find_collisions) are native and are defined into this module by
# the engine after the framework has loaded; Geometry::Reference holds the same
# algorithms in plain Ruby.
#
# A point, rect or line is anything that answers x, y (w, h; x2, y2): a Hash
# through its native accessors, a marked Array, an entity. Angles are degrees,
# counter-clockwise, 0 pointing right; y grows upwards.
module Kor
  module Geometry
    # A rect of zero or negative size fits into a quarter at every level; below
    # this depth it stays where it is (the queries visit every node whose box
    # touches a rect, so the answers are the same).
    QUADTREE_MAX_DEPTH = 16
    QUADTREE_CHILDREN = [:top_left, :top_right, :bottom_left, :bottom_right]
    DEGREES_PER_RADIAN = 180.0 / Math::PI
    RADIANS_PER_DEGREE = Math::PI / 180.0
    SLOPE_HINT = "Consider passing in ~replace_infinity: VALUE~ to handle for vertical lines.\n"

    class << self
      # --- points and angles ------------------------------------------------

      def distance point_one, point_two
        dx = point_two.x - point_one.x
        dy = point_two.y - point_one.y
        Math.sqrt(dx * dx + dy * dy)
      rescue StandardError => e
        __fail__ e, ":distance failed for point_one: #{point_one} point_two #{point_two}.\n"
      end

      def distance_squared point_one, point_two
        dx = point_one.x - point_two.x
        dy = point_one.y - point_two.y
        dx * dx + dy * dy
      rescue StandardError => e
        __fail__ e, ":distance_squared failed for point_one: #{point_one} point_two #{point_two}.\n"
      end

      # The direction from start_point to end_point, 0 <= angle < 360.
      def angle_to start_point, end_point
        degrees = Math.atan2(end_point.y - start_point.y, end_point.x - start_point.x) * DEGREES_PER_RADIAN
        degrees % 360
      rescue StandardError => e
        __fail__ e, ":angle_to failed for start_point: #{start_point} end_point #{end_point}.\n"
      end

      def angle start_point, end_point
        angle_to start_point, end_point
      end

      def angle_from start_point, end_point
        angle_to end_point, start_point
      end

      # The signed difference from angle_one to angle_two, -180 <= d < 180.
      def angle_delta angle_one, angle_two
        ((angle_two % 360) - (angle_one % 360) + 180) % 360 - 180
      end

      def angle_within_range? test_angle, target_angle, range
        angle_delta(target_angle, test_angle).abs <= range
      end

      # -1, 0 or 1: the sign of the shorter turn from angle to target (at exactly
      # 180 degrees apart, the sign of the plain difference).
      def angle_turn_direction angle, target_angle
        turn = (target_angle % 360) - (angle % 360)
        if turn > 180
          turn -= 360
        elsif turn < -180
          turn += 360
        end
        turn <=> 0
      end

      def rotate_point point, angle, around = nil
        radians = angle * RADIANS_PER_DEGREE
        cx = around ? around.x : 0
        cy = around ? around.y : 0
        px = point.x - cx
        py = point.y - cy
        cos = Math.cos(radians)
        sin = Math.sin(radians)
        x = px * cos - py * sin + cx
        y = px * sin + py * cos + cy
        point.respond_to?(:merge) ? point.merge(x: x, y: y) : { x: x, y: y }
      rescue StandardError => e
        __fail__ e, ":rotate_point failed for point: #{point} angle #{angle} around #{around}.\n"
      end

      def cubic_bezier t, a, b, c, d
        s = 1 - t
        s * s * s * a + 3 * s * s * t * b + 3 * s * t * t * c + t * t * t * d
      end

      # Strictly inside: a point on the circle is outside.
      def point_inside_circle? point, circle_center_point, radius = nil
        r = radius || circle_center_point.radius
        dx = point.x - circle_center_point.x
        dy = point.y - circle_center_point.y
        dx * dx + dy * dy < r * r
      rescue StandardError => e
        __fail__ e, ":point_inside_circle? failed for point: #{point} circle_center_point " \
                    "#{circle_center_point} radius #{radius}.\n"
      end

      # --- cameras ----------------------------------------------------------

      # Where a point of the world is drawn under a camera ({ x:, y:, zoom:,
      # angle: }, as args.outputs.camera takes it): the camera's world point
      # sits at the centre of the screen (or of `screen`, a rect such as a
      # render target's { x: 0, y: 0, w:, h: }), zoom times as large, the world
      # turned by angle degrees counter-clockwise. nil is no camera.
      def world_to_screen point, camera, screen = nil
        cx, cy, zoom, cos, sin, sx, sy = __camera_terms__ camera, screen
        dx = point.x - cx
        dy = point.y - cy
        __camera_point__ point, sx + zoom * (dx * cos - dy * sin), sy + zoom * (dx * sin + dy * cos)
      rescue StandardError => e
        __fail__ e, ":world_to_screen failed for point: #{point} camera #{camera}.\n"
      end

      # The point of the world a camera shows at a point of the screen (the
      # mouse, say): the inverse of world_to_screen.
      def screen_to_world point, camera, screen = nil
        cx, cy, zoom, cos, sin, sx, sy = __camera_terms__ camera, screen
        dx = (point.x - sx) / zoom
        dy = (point.y - sy) / zoom
        __camera_point__ point, cx + dx * cos + dy * sin, cy - dx * sin + dy * cos
      rescue StandardError => e
        __fail__ e, ":screen_to_world failed for point: #{point} camera #{camera}.\n"
      end

      # --- rects ------------------------------------------------------------

      # Both rects shifted by their anchors; nil when either is missing.
      def inside_rect? inner_rect, outer_rect, tolerance = 0.0
        return nil if inner_rect.nil? || outer_rect.nil?
        t = tolerance || 0.0
        ix, iy, iw, ih = __anchored__(inner_rect)
        ox, oy, ow, oh = __anchored__(outer_rect)
        ix + t >= ox - t && ix + iw - t <= ox + ow + t && iy + t >= oy - t && iy + ih - t <= oy + oh + t
      rescue StandardError => e
        __fail__ e, ":inside_rect? failed for inner_rect: #{inner_rect} outer_rect #{outer_rect}.\n"
      end

      def rect_center_point rect
        { x: rect.x + rect.w / 2.0, y: rect.y + rect.h / 2.0 }
      rescue StandardError => e
        __fail__ e, ":rect_center_point failed for rect: #{rect}.\n"
      end

      # The centre of a rect, or of a line when the object has no size.
      def center object
        w = __optional__(object, :w)
        h = __optional__(object, :h)
        w && h ? rect_center_point(object) : line_center_point(object)
      end

      def line_center_point line
        { x: (__start_x__(line) + line.x2) / 2.0, y: (__start_y__(line) + line.y2) / 2.0 }
      rescue StandardError => e
        __fail__ e, ":line_center_point failed for line: #{line}.\n"
      end

      # The rect with its anchors applied, and its centre.
      def rect_props rect
        x, y, w, h = __anchored__(rect)
        { x: x, y: y, w: w, h: h, center: { x: x + w / 2.0, y: y + h / 2.0 } }
      rescue StandardError => e
        __fail__ e, ":rect_props failed for rect: #{rect}.\n"
      end

      def rect_normalize rect
        rect_props rect
      end

      # A copy of the rect moved by dx, dy (an Array keeps its primitive kind;
      # an object that cannot be copied answers a Hash).
      def shift_rect rect, dx, dy
        x, y = __xywh__(rect)
        __moved_copy__ rect, x + dx, y + dy
      rescue StandardError => e
        __fail__ e, ":shift_rect failed for rect: #{rect} dx #{dx} dy #{dy}.\n"
      end

      def scale_rect_extended rect, percentage_x: 1.0, percentage_y: 1.0, anchor_x: 0.0, anchor_y: 0.0
        rx, ry, rw, rh = __xywh__(rect)
        w = rw * percentage_x
        h = rh * percentage_y
        x = rx + (rw - w) * anchor_x
        y = ry + (rh - h) * anchor_y
        if rect.is_a?(Array)
          [x, y, w, h] + (rect[4..-1] || [])
        elsif rect.is_a?(Hash)
          rect.merge(x: x, y: y, w: w, h: h)
        else
          rect.x = x
          rect.y = y
          rect.w = w
          rect.h = h
          rect
        end
      rescue StandardError => e
        __fail__ e, ":scale_rect_extended failed for rect: #{rect} percentage_x #{percentage_x} " \
                    "percentage_y #{percentage_y} anchor_x #{anchor_x} anchor_y #{anchor_y}.\n"
      end

      def scale_rect rect, percentage, *anchors
        anchors = anchors.flatten
        anchor_x = anchors[0] || 0.0
        anchor_y = anchors[1] || anchor_x
        scale_rect_extended rect, percentage_x: percentage, percentage_y: percentage,
                                  anchor_x: anchor_x, anchor_y: anchor_y
      end

      def center_inside_rect rect, other_rect
        _, _, w, h = __xywh__(rect)
        x = other_rect.x + (other_rect.w - w) / 2.0
        y = other_rect.y + (other_rect.h - h) / 2.0
        __moved_copy__ rect, x, y
      rescue StandardError => e
        __fail__ e, ":center_inside_rect failed for rect: #{rect} other_rect #{other_rect}.\n"
      end

      def center_inside_rect_x rect, other_rect
        x = other_rect.x + (other_rect.w - __xywh__(rect)[2]) / 2.0
        __moved_copy__ rect, x, other_rect.y
      rescue StandardError => e
        __fail__ e, ":center_inside_rect_x failed for rect: #{rect} other_rect #{other_rect}.\n"
      end

      def center_inside_rect_y rect, other_rect
        y = other_rect.y + (other_rect.h - __xywh__(rect)[3]) / 2.0
        __moved_copy__ rect, other_rect.x, y
      rescue StandardError => e
        __fail__ e, ":center_inside_rect_y failed for rect: #{rect} other_rect #{other_rect}.\n"
      end

      def rect_to_line rect
        { x: rect.x, y: rect.y, x2: rect.x + rect.w - 1, y2: rect.y + rect.h }
      rescue StandardError => e
        __fail__ e, ":rect_to_line failed for rect: #{rect}.\n"
      end

      # --- lines ------------------------------------------------------------

      # The rect spanned by the line's end points, at least min_w by min_h
      # (grown around the line).
      def line_rect line, min_w: 0, min_h: 0
        if min_w < 0 || min_h < 0
          raise ArgumentError, "* ERROR: ~Geometry::line_rect~\n  min_w and min_h must not be negative.\n" \
                               "  line: #{line}\n  min_w: #{min_w}\n  min_h: #{min_h}\n"
        end
        x, y, x2, y2 = __line__(line)
        rx = x < x2 ? x : x2
        ry = y < y2 ? y : y2
        w = (x2 - x).abs
        h = (y2 - y).abs
        if w < min_w
          w = min_w
          rx -= min_w / 2.0
        end
        if h < min_h
          h = min_h
          ry -= min_h / 2.0
        end
        { x: rx, y: ry, w: w, h: h }
      end

      # As line_rect without minimums (the keywords are accepted for callers that
      # pass them).
      def line_to_rect line, min_w: 0, min_h: 0
        line_rect line, min_w: 0, min_h: 0
      end

      def line_length line
        x, y, x2, y2 = __line__(line)
        Math.sqrt((x2 - x) * (x2 - x) + (y2 - y) * (y2 - y))
      end

      def line_vec2 line
        x, y, x2, y2 = __line__(line)
        { x: x2 - x, y: y2 - y }
      end

      # The unit vector along the line; (0, 0) for a line of zero length.
      def line_rise_run line
        vec = line_vec2(line)
        length = Math.sqrt(vec.x * vec.x + vec.y * vec.y)
        return { x: 0, y: 0 } if length == 0
        { x: vec.x / length, y: vec.y / length }
      end

      # 0 for a horizontal line, replace_infinity for a vertical one (negated
      # when it points down). replace_infinity given as nil or false takes the
      # line Hash's own :replace_infinity; without one a vertical line answers
      # nil.
      def line_slope line, replace_infinity: Float::INFINITY
        replace = replace_infinity
        replace = line[:replace_infinity] if !replace && line.is_a?(Hash)
        x, y, x2, y2 = __line__(line)
        dx = x2 - x
        dy = y2 - y
        if dx == 0 && dy == 0
          raise "* ERROR: ~Geometry::line_slope~\n  I was given a line with zero length and can't compute its slope:\n  #{line}"
        end
        return 0 if dy == 0
        if dx == 0
          return nil unless replace
          return dy < 0 ? -replace : replace
        end
        slope = dy.to_f / dx
        return slope unless slope.infinite?
        return nil unless replace
        slope > 0 ? replace : -replace
      end

      def line_angle line
        slope = line_slope(line)
        return 90 if slope == Float::INFINITY
        return 270 if slope == -Float::INFINITY
        Math.atan(slope) * DEGREES_PER_RADIAN
      rescue StandardError => e
        __fail__ e, ":line_angle failed for line: #{line}.\n"
      end

      def line_horizontal? line
        a = line_angle(line)
        a == 0 || a == 180
      end

      def line_vertical? line
        a = line_angle(line)
        a == 90 || a == 270
      end

      def line_y_intercept line, replace_infinity: nil
        slope = __slope_or_raise__(line, replace_infinity)
        line.y - slope * line.x
      rescue StandardError => e
        __fail__ e, ":line_y_intercept failed for line: #{line}.\n", SLOPE_HINT
      end

      def angle_between_lines line_one, line_two, replace_infinity: nil
        m1 = __slope_or_raise__(line_one, replace_infinity).to_f
        m2 = __slope_or_raise__(line_two, replace_infinity).to_f
        Math.atan((m1 - m2) / (1 + m2 * m1)) * DEGREES_PER_RADIAN
      rescue StandardError => e
        __fail__ e, ":angle_between_lines failed for line_one: #{line_one} line_two #{line_two}.\n", SLOPE_HINT
      end

      def shift_line line, dx, dy
        if line.is_a?(Array)
          copy = line.frozen? ? line.dup : line.clone
          copy[0] += dx
          copy[1] += dy
          copy[2] += dx
          copy[3] += dy
          copy
        elsif line.is_a?(Hash)
          line.merge(x: line.x + dx, y: line.y + dy, x2: line.x2 + dx, y2: line.y2 + dy)
        else
          raise "shift_line for #{line} is not supported."
        end
      end

      # :on, :left or :right: the side of the line the point lies on, looking
      # along the line from its left end.
      def ray_test point, line
        x, y, x2, y2 = __line__(line)
        slope = (y2 - y).to_f / (x2 - x)
        if x2 < x
          x, x2 = x2, x
          y, y2 = y2, y
        end
        r = (x2 - x) * (point.y - y) - (point.x - x) * (y2 - y)
        return :on if r == 0
        if r < 0
          slope >= 0 ? :right : :left
        else
          slope >= 0 ? :left : :right
        end
      rescue StandardError => e
        __fail__ e, ":ray_test failed for point: #{point} line #{line}.\n"
      end

      # Where the two infinite lines cross; nil when they are parallel.
      def ray_intersect line_one, line_two
        x1, y1, x2, y2 = __line__(line_one)
        x3, y3, x4, y4 = __line__(line_two)
        d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4)
        return nil if d == 0
        t = ((x1 - x3) * (y3 - y4) - (y1 - y3) * (x3 - x4)).to_f / d
        { x: x1 + t * (x2 - x1), y: y1 + t * (y2 - y1) }
      rescue StandardError => e
        __fail__ e, ":ray_intersect failed for line_one: #{line_one} line_two #{line_two}.\n"
      end

      # Where the two segments cross; nil when they do not.
      def line_intersect line_one, line_two
        point = ray_intersect(line_one, line_two)
        return nil unless point
        point_on_line?(point, line_one) && point_on_line?(point, line_two) ? point : nil
      rescue StandardError => e
        __fail__ e, ":line_intersect failed for line_one: #{line_one} line_two #{line_two}.\n" \
                    "NOTE: ~line_intersect~ treats lines as segments; ~ray_intersect~ treats them as infinite lines.\n"
      end

      # Whether the point's projection onto the line falls within the segment
      # (its distance from the line is not tested). A line of zero length holds
      # only its own point.
      def point_on_line? point, line
        x, y, x2, y2 = __line__(line)
        length = Math.sqrt((x2 - x) * (x2 - x) + (y2 - y) * (y2 - y))
        return point.x == x && point.y == y if length == 0
        projection = ((x2 - x) * (point.x - x) + (y2 - y) * (point.y - y)) / length
        projection >= 0 && projection <= length
      rescue StandardError => e
        __fail__ e, ":point_on_line? failed for point: #{point} line #{line}.\n"
      end

      # The foot of the perpendicular from point (default: the line's start)
      # onto the infinite line.
      def line_normal line, point = nil
        x, y, x2, y2 = __line__(line)
        px = point ? point.x : x
        py = point ? point.y : y
        length = Math.sqrt((x2 - x) * (x2 - x) + (y2 - y) * (y2 - y))
        return { x: x, y: y } if length == 0
        ux = (x2 - x) / length
        uy = (y2 - y) / length
        along = ux * (px - x) + uy * (py - y)
        { x: x + ux * along, y: y + uy * along }
      rescue StandardError => e
        __fail__ e, ":line_normal failed for line: #{line} point #{point}.\n"
      end

      def circle_intersect_line? circle, line
        radius = circle.radius
        center = { x: circle.x, y: circle.y }
        foot = line_normal(line, center)
        return false if distance_squared(center, foot) > radius * radius
        return true if point_on_line?(foot, line)
        x, y, x2, y2 = __line__(line)
        distance_squared(center, { x: x, y: y }) <= radius * radius ||
          distance_squared(center, { x: x2, y: y2 }) <= radius * radius
      rescue StandardError => e
        __fail__ e, ":circle_intersect_line? failed for circle: #{circle} line #{line}.\n"
      end

      # --- 2D vectors -------------------------------------------------------

      def vec2_dot_product vector_one, vector_two
        vector_one.x * vector_two.x + vector_one.y * vector_two.y
      rescue StandardError => e
        __fail__ e, "* ERROR:\nGeometry::vec2_dot_product for vector_one #{vector_one} vector_two #{vector_two}.\n"
      end

      def vec2_magnitude vector
        Math.sqrt(vector.x * vector.x + vector.y * vector.y)
      rescue StandardError => e
        __fail__ e, "* ERROR:\nGeometry::vec2_magnitude for v #{vector}.\n"
      end

      # The unit vector; the zero vector stays (0, 0) instead of becoming NaN.
      def vec2_normalize vector
        magnitude = vec2_magnitude(vector)
        return { x: 0.0, y: 0.0 } if magnitude == 0
        { x: vector.x / magnitude, y: vector.y / magnitude }
      rescue StandardError => e
        __fail__ e, "* ERROR:\nGeometry::vec2_normalize for v #{vector}.\n"
      end

      def vec2_normal vector
        { x: -vector.y, y: vector.x }
      rescue StandardError => e
        __fail__ e, "* ERROR:\nGeometry::vec2_normal for v #{vector}.\n"
      end

      # --- quad tree --------------------------------------------------------

      def quadtree_bounding_box rects
        return { x: 0, y: 0, w: 0, h: 0 } if rects.nil? || rects.empty?
        first = rects[0]
        min_x = first.x
        min_y = first.y
        max_x = first.x + first.w
        max_y = first.y + first.h
        rects.each do |r|
          min_x = r.x if r.x < min_x
          min_y = r.y if r.y < min_y
          right = r.x + r.w
          top = r.y + r.h
          max_x = right if right > max_x
          max_y = top if top > max_y
        end
        { x: min_x, y: min_y, w: max_x - min_x, h: max_y - min_y }
      end

      # A quad tree of the rects for find_intersect_rect_quad_tree and
      # find_all_intersect_rect_quad_tree: build it once for rects that stay put.
      def quadtree_create rects
        root = { bounding_box: quadtree_bounding_box(rects), rects: [] }
        rects.each { |rect| quadtree_insert_rect root, rect } if rects
        root
      end

      # Puts the rect into the smallest quarter of the node that holds it;
      # nothing when the node's box does not hold it.
      def quadtree_insert_rect node, rect
        x, y, w, h = __anchored__(rect)
        __quadtree_insert__ node, rect, x, y, x + w, y + h, 0
        node
      end

      # --- navigation between laid-out rects --------------------------------

      # The rect a selection moves to from rect among rects, for arrow keys
      # (left_right, up_down: -1, 0, 1) or a stick (directional_vector). using
      # maps each item to the rect that stands for it.
      def rect_navigate rect:, rects:, left_right: nil, up_down: nil, directional_vector: nil,
                        wrap_x: true, wrap_y: true, using: nil
        left_right, up_down = __directions__(left_right, up_down, directional_vector)
        current = rect_navigate_left_right(rect: rect, rects: rects, left_right: left_right,
                                           wrap_x: wrap_x, using: using)
        if !wrap_y && rect && !current.equal?(rect)
          start_y = __navigation_center__(rect, using).y
          moved_y = __navigation_center__(current, using).y
          current = rect if (left_right > 0 && moved_y > start_y) || (left_right < 0 && moved_y < start_y)
        end
        rect_navigate_up_down(rect: current, rects: rects, up_down: up_down, wrap_y: wrap_y, using: using)
      end

      def rect_navigate_left_right rect:, rects:, left_right: nil, up_down: nil, directional_vector: nil,
                                   wrap_x: true, wrap_y: true, using: nil
        left_right, = __directions__(left_right, up_down, directional_vector)
        return rect if rect.nil? || rects.nil? || rects.empty? || left_right == 0
        start = __navigation_center__(rect, using)
        entries = __navigation_entries__(rects, start, using)
        if left_right > 0
          row = entries.select { |e| e[:dy] == 0 && e[:dx] > 0 }
          found = __nearest__(row)
          if !found && wrap_x
            below = entries.select { |e| e[:dy] < 0 }
            if below.empty?
              found = __first_by__(entries) { |e| [-e[:center].y, e[:center].x] }
            else
              row_y = __first_by__(below) { |e| [-e[:center].y, e[:distance]] }[:center].y
              found = below.select { |e| e[:center].y == row_y }.min_by { |e| e[:center].x }
            end
          end
        else
          row = entries.select { |e| e[:dy] == 0 && e[:dx] < 0 }
          found = __nearest__(row)
          if !found && wrap_x
            above = entries.select { |e| e[:dy] > 0 }
            if above.empty?
              found = __first_by__(entries) { |e| [e[:center].y, -e[:center].x] }
            else
              row_y = __first_by__(above) { |e| [e[:center].y, e[:distance]] }[:center].y
              found = above.select { |e| e[:center].y == row_y }.min_by { |e| -e[:center].x }
            end
          end
        end
        found ? found[:item] : rect
      end

      def rect_navigate_up_down rect:, rects:, left_right: nil, up_down: nil, directional_vector: nil,
                                wrap_x: true, wrap_y: true, using: nil
        _, up_down = __directions__(left_right, up_down, directional_vector)
        return rect if rect.nil? || rects.nil? || rects.empty? || up_down == 0
        start = __navigation_center__(rect, using)
        entries = __navigation_entries__(rects, start, using)
        if up_down > 0
          order = ->(e) { [e[:center].y, e[:dx].abs] }
          candidates = entries.select { |e| e[:dy] > 0 }
        else
          order = ->(e) { [-e[:center].y, e[:dx].abs] }
          candidates = entries.select { |e| e[:dy] < 0 }
        end
        candidates = entries if candidates.empty? && wrap_y
        found = __first_by__(candidates, &order)
        found ? found[:item] : rect
      end

      # --- deprecated names -------------------------------------------------

      def to_square size, x, y, anchor_x = 0.5, anchor_y = nil
        anchor_y ||= anchor_x
        unless @to_square_warned
          @to_square_warned = true
          Kor.log_message "* WARNING: ~to_square~ is deprecated. Use a Hash instead: " \
                          "~{ x: x - size * anchor_x, y: y - size * anchor_y, w: size, h: size }~.\n", :warn
        end
        [x - size * anchor_x, y - size * anchor_y, size, size]
      end

      def intersects_rect? *_args
        raise "* ERROR: ~intersects_rect?~ has been deprecated. Use ~intersect_rect?~ instead (without the s)."
      end

      # --- helpers ----------------------------------------------------------

      # Raises an error of the same class whose message names the function and
      # its arguments before the original message.
      # The screen's centre, the camera's world point, its zoom and the cosine
      # and sine of its angle.
      def __camera_terms__ camera, screen
        if screen
          sx = screen.x + screen.w / 2.0
          sy = screen.y + screen.h / 2.0
        else
          grid = $grid
          sx = grid ? grid.center_x : 640
          sy = grid ? grid.center_y : 360
        end
        return [sx, sy, 1, 1, 0, sx, sy] if camera.nil?
        cx = __camera_value__(camera, :x) || sx
        cy = __camera_value__(camera, :y) || sy
        zoom = __camera_value__(camera, :zoom) || 1
        raise ArgumentError, "the camera's zoom must be above 0, not #{zoom}" unless zoom > 0
        radians = (__camera_value__(camera, :angle) || 0) * RADIANS_PER_DEGREE
        [cx, cy, zoom, Math.cos(radians), Math.sin(radians), sx, sy]
      end

      def __camera_value__ camera, name
        return camera[name] if camera.is_a?(Hash)
        camera.respond_to?(name) ? camera.send(name) : nil
      end

      def __camera_point__ point, x, y
        point.is_a?(Hash) ? point.merge(x: x, y: y) : { x: x, y: y }
      end

      def __fail__ error, prefix, suffix = ""
        text = "#{prefix}#{error.message}#{suffix.empty? || error.message.end_with?("\n") ? '' : "\n"}#{suffix}"
        wrapped = begin
          error.class.new(text)
        rescue StandardError
          RuntimeError.new(text)
        end
        raise wrapped
      end

      # An attribute that may be missing: nil when the object does not have it.
      def __optional__ object, name
        return object[name] if object.is_a?(Hash)
        return object.__hash__[name] if object.is_a?(Kor::OpenEntity)
        object.respond_to?(name) ? object.__send__(name) : nil
      end

      # [x, y, w, h] of the area the rect covers: shifted left by anchor_x * w
      # and down by anchor_y * h.
      def __anchored__ rect
        x = rect.x
        y = rect.y
        w = rect.w
        h = rect.h
        ax = __optional__(rect, :anchor_x) || 0
        ay = __optional__(rect, :anchor_y) || 0
        [x - ax * w, y - ay * h, w, h]
      end

      # x, y, w, h of a rect; an Array (marked or not) by position.
      def __xywh__ rect
        return [rect[0], rect[1], rect[2], rect[3]] if rect.is_a?(Array)
        [rect.x, rect.y, rect.w, rect.h]
      end

      def __line__ line
        [line.x, line.y, line.x2, line.y2]
      end

      def __start_x__ line
        line.is_a?(Hash) || line.respond_to?(:x1) ? line.x1 : line.x
      end

      def __start_y__ line
        line.is_a?(Hash) || line.respond_to?(:y1) ? line.y1 : line.y
      end

      # A copy of the rect at x, y: an Array keeps its primitive kind, a Hash (or
      # anything that merges) is merged, any other object answers a Hash.
      def __moved_copy__ rect, x, y
        if rect.is_a?(Array)
          copy = rect.frozen? ? rect.dup : rect.clone
          copy[0] = x
          copy[1] = y
          copy
        elsif rect.respond_to?(:merge)
          rect.merge(x: x, y: y)
        else
          { x: x, y: y, w: rect.w, h: rect.h }
        end
      end

      def __slope_or_raise__ line, replace_infinity
        slope = line_slope(line, replace_infinity: replace_infinity)
        raise "I was given a vertical line and can't use its slope: #{line}" if slope.nil?
        slope
      end

      def __quadtree_insert__ node, rect, left, bottom, right, top, depth
        box = node[:bounding_box]
        return unless __box_holds__(box, left, bottom, right, top)
        if depth < QUADTREE_MAX_DEPTH
          __quadtree_split__ node, box
          QUADTREE_CHILDREN.each do |key|
            child = node[key]
            if __box_holds__(child[:bounding_box], left, bottom, right, top)
              return __quadtree_insert__(child, rect, left, bottom, right, top, depth + 1)
            end
          end
        end
        node[:rects] << rect
      end

      def __box_holds__ box, left, bottom, right, top
        bx = box[:x]
        by = box[:y]
        left >= bx && right <= bx + box[:w] && bottom >= by && top <= by + box[:h]
      end

      def __quadtree_split__ node, box
        half_w = box[:w] / 2.0
        half_h = box[:h] / 2.0
        x = box[:x]
        y = box[:y]
        node[:top_left] ||= { bounding_box: { x: x, y: y + half_h, w: half_w, h: half_h }, rects: [] }
        node[:top_right] ||= { bounding_box: { x: x + half_w, y: y + half_h, w: half_w, h: half_h }, rects: [] }
        node[:bottom_left] ||= { bounding_box: { x: x, y: y, w: half_w, h: half_h }, rects: [] }
        node[:bottom_right] ||= { bounding_box: { x: x + half_w, y: y, w: half_w, h: half_h }, rects: [] }
      end

      def __directions__ left_right, up_down, directional_vector
        vector = directional_vector || { x: 0, y: 0 }
        left_right ||= vector.x <=> 0
        up_down ||= vector.y <=> 0
        [left_right <=> 0, up_down <=> 0]
      end

      def __navigation_center__ item, using
        rect_normalize(using ? using.call(item) : item)[:center]
      end

      def __navigation_entries__ rects, start, using
        rects.map do |item|
          rect = rect_normalize(using ? using.call(item) : item)
          center = rect[:center]
          dx = center.x - start.x
          dy = center.y - start.y
          { item: item, center: center, rect: rect, dx: dx, dy: dy, distance: Math.sqrt(dx * dx + dy * dy) }
        end
      end

      def __nearest__ entries
        entries.min_by { |e| e[:distance] }
      end

      # The first entry in the order of the key the block makes (an Array of
      # numbers, compared element by element); nil for no entries.
      def __first_by__ entries
        best = nil
        best_key = nil
        entries.each do |entry|
          key = yield entry
          if best.nil? || (key <=> best_key) < 0
            best = entry
            best_key = key
          end
        end
        best
      end
    end

    # --- instance forms: the object itself is the first argument --------------

    def inside_rect? outer_rect, tolerance = 0.0
      Geometry.inside_rect? self, outer_rect, tolerance
    end

    def scale_rect percentage, *anchors
      Geometry.scale_rect self, percentage, *anchors
    end

    def scale_rect_extended percentage_x: 1.0, percentage_y: 1.0, anchor_x: 0.0, anchor_y: 0.0
      Geometry.scale_rect_extended self, percentage_x: percentage_x, percentage_y: percentage_y,
                                         anchor_x: anchor_x, anchor_y: anchor_y
    end

    def angle_to other_point
      Geometry.angle_to self, other_point
    end

    def angle_from other_point
      Geometry.angle_from self, other_point
    end

    def point_inside_circle? circle_center_point, radius = nil
      Geometry.point_inside_circle? self, circle_center_point, radius
    end

    def center_inside_rect other_rect
      Geometry.center_inside_rect self, other_rect
    end

    def center_inside_rect_x other_rect
      Geometry.center_inside_rect_x self, other_rect
    end

    def center_inside_rect_y other_rect
      Geometry.center_inside_rect_y self, other_rect
    end

    def line_to_rect min_w: 0, min_h: 0
      Geometry.line_to_rect self, min_w: min_w, min_h: min_h
    end

    def rect_to_line
      Geometry.rect_to_line self
    end

    def rect_center_point
      Geometry.rect_center_point self
    end

    def shift_rect dx, dy
      Geometry.shift_rect self, dx, dy
    end

    def anchor_rect anchor_x, anchor_y
      Geometry.shift_rect self, -anchor_x * w, -anchor_y * h
    end

    def angle_given_point *_args
      raise ":angle_given_point has been deprecated use :angle_from instead."
    end

    def intersects_rect? *_args
      Geometry.intersects_rect?
    end

    # The native searches in plain Ruby: the same algorithms, answers and errors
    # (in double precision where the engine's use 32-bit floats). The engine's
    # native versions serve games; these stand in where they are missing (a bare
    # interpreter) and are what the benchmark and the tests compare them with.
    module Reference
      DEFAULT_TOLERANCE = 0.1
      COLLISION_MAX_DEPTH = 24
      # Far deeper than any tree quadtree_create builds: a deeper one is a cycle.
      MAX_QUERY_DEPTH = 64
      INVALID_NOTE = "~intersect_rect?~ must be given two objects that ~respond_to?~ ~:x~, ~:y~, ~:w~, " \
                     "and ~:h~ all of which must return ~Numeric~ values."

      class << self
        def intersect_rect? rect_one, rect_two, tolerance = DEFAULT_TOLERANCE
          __overlap__ rect_one, __read__(rect_one), rect_two, __read__(rect_two), __tolerance__(tolerance)
        end

        def find_intersect_rect rect, rects, tolerance = DEFAULT_TOLERANCE
          return nil if rect.nil? || rects.nil?
          __check_array__ "find_intersect_rect", rects
          __find_first__ rect, nil, rects, __tolerance__(tolerance)
        end

        def find_all_intersect_rect rect, rects, tolerance = DEFAULT_TOLERANCE
          return nil if rect.nil? || rects.nil?
          __check_array__ "find_all_intersect_rect", rects
          result = []
          __find_all__ rect, nil, rects, __tolerance__(tolerance), result
          result
        end

        def find_intersect_rect_quad_tree rect, node, tolerance = DEFAULT_TOLERANCE
          return nil if rect.nil?
          __tree_first__ rect, __read__(rect), node, __tolerance__(tolerance)
        end

        def find_all_intersect_rect_quad_tree rect, node, tolerance = DEFAULT_TOLERANCE
          result = []
          return result if rect.nil?
          __tree_all__ rect, __read__(rect), node, __tolerance__(tolerance), result
          result
        end

        alias find_intersect_rect_quadtree find_intersect_rect_quad_tree
        alias find_all_intersect_rect_quadtree find_all_intersect_rect_quad_tree

        # Every rect that collides with another (touching counts), mapped to the
        # first one found for it, through a quad tree.
        def find_collisions rects
          result = {}
          return result if rects.nil?
          __check_array__ "find_collisions", rects
          return result if rects.empty?
          items = []
          rects.each { |r| items << [__number__(r.x), __number__(r.y), __number__(r.w), __number__(r.h), r] if r }
          return result if items.empty?
          min_x = items.map { |i| i[0] }.min
          min_y = items.map { |i| i[1] }.min
          max_x = items.map { |i| i[0] + i[2] }.max
          max_y = items.map { |i| i[1] + i[3] }.max
          # node: [x, y, w, h, children or nil, items]
          root = [min_x, min_y, min_x.abs + max_x.abs, min_y.abs + max_y.abs, nil, []]
          items.each { |item| __collision_insert__ root, item }
          items.each do |item|
            found = __collision_search__(root, item)
            result[item[4]] = found[4] if found
          end
          result
        end

        def __collision_insert__ node, item
          depth = 0
          while depth < COLLISION_MAX_DEPTH
            x, y, w, h = node
            half_w = w * 0.5
            half_h = h * 0.5
            node[4] ||= [[x, y, half_w, half_h, nil, []], [x + half_w, y, half_w, half_h, nil, []],
                         [x, y + half_h, half_w, half_h, nil, []], [x + half_w, y + half_h, half_w, half_h, nil, []]]
            child = node[4].find do |c|
              item[0] >= c[0] && item[0] + item[2] <= c[0] + c[2] && item[1] >= c[1] && item[1] + item[3] <= c[1] + c[3]
            end
            break unless child
            node = child
            depth += 1
          end
          node[5] << item
        end

        def __collision_search__ node, item
          x, y, w, h = item
          return nil if x > node[0] + node[2] || node[0] > x + w || y > node[1] + node[3] || node[1] > y + h
          node[5].each do |entry|
            next if entry[4].equal?(item[4])
            return entry unless entry[0] > x + w || x > entry[0] + entry[2] || entry[1] > y + h || y > entry[1] + entry[3]
          end
          children = node[4]
          return nil unless children
          children.each do |child|
            found = __collision_search__(child, item)
            return found if found
          end
          nil
        end

        def __find_first__ rect, read, rects, t
          i = 0
          while i < rects.length
            element = rects[i]
            read ||= __read__(rect)
            return element if __overlap__(rect, read, element, __read__(element), t)
            i += 1
          end
          nil
        end

        def __find_all__ rect, read, rects, t, result
          i = 0
          while i < rects.length
            element = rects[i]
            unless element.equal?(rect)
              read ||= __read__(rect)
              result << element if __overlap__(rect, read, element, __read__(element), t)
            end
            i += 1
          end
          read
        end

        def __tree_first__ rect, read, node, t, depth = 0
          return nil unless __touched__(rect, read, node, depth, "find_intersect_rect_quad_tree", t)
          rects = node[:rects]
          found = rects && __find_first__(rect, read, rects, t)
          return found if found
          __tree_first__(rect, read, node[:top_left], t, depth + 1) ||
            __tree_first__(rect, read, node[:top_right], t, depth + 1) ||
            __tree_first__(rect, read, node[:bottom_left], t, depth + 1) ||
            __tree_first__(rect, read, node[:bottom_right], t, depth + 1)
        end

        def __tree_all__ rect, read, node, t, result, depth = 0
          return unless __touched__(rect, read, node, depth, "find_all_intersect_rect_quad_tree", t)
          rects = node[:rects]
          __find_all__ rect, read, rects, t, result if rects
          __tree_all__ rect, read, node[:top_left], t, result, depth + 1
          __tree_all__ rect, read, node[:top_right], t, result, depth + 1
          __tree_all__ rect, read, node[:bottom_left], t, result, depth + 1
          __tree_all__ rect, read, node[:bottom_right], t, result, depth + 1
        end

        def __touched__ rect, read, node, depth, function, t
          return false if node.nil?
          raise TypeError, "* ERROR: ~Geometry::#{function}~ expects quad tree nodes to be Hashes, but was given #{node.class}." unless node.is_a?(Hash)
          if depth > MAX_QUERY_DEPTH
            raise ArgumentError, "* ERROR: ~Geometry::#{function}~: the quad tree is more than #{MAX_QUERY_DEPTH} levels deep " \
                                 "(does a node contain itself?)."
          end
          rects = node[:rects]
          __check_array__ function, rects unless rects.nil?
          box = node[:bounding_box]
          __overlap__ box, __read__(box), rect, read, t
        end

        # [x, y, w, h (anchors applied), valid]
        def __read__ rect
          return [0.0, 0.0, 0.0, 0.0, false] unless rect
          source = rect.is_a?(Hash) ? rect : (rect.class == Kor::OpenEntity ? rect.__hash__ : nil)
          if source
            x, y, w, h = source[:x], source[:y], source[:w], source[:h]
            ax, ay = source[:anchor_x], source[:anchor_y]
          else
            x, y, w, h = rect.x, rect.y, rect.w, rect.h
            ax = rect.respond_to?(:anchor_x) ? rect.anchor_x : nil
            ay = rect.respond_to?(:anchor_y) ? rect.anchor_y : nil
          end
          valid = __numeric__(x) && __numeric__(y) && __numeric__(w) && __numeric__(h)
          x = __number__(x)
          y = __number__(y)
          w = __number__(w)
          h = __number__(h)
          [x - __number__(ax) * w, y - __number__(ay) * h, w, h, valid]
        end

        def __overlap__ one, r1, two, r2, t
          unless r1[4] && r2[4]
            raise ArgumentError, "* ERROR: ~Geometry::intersect_rect~\nI was given arguments that look invalid.\n" \
                                 "** rect_one:\n#{one}\n** rect_two:\n#{two}\n** NOTE:\n#{INVALID_NOTE}"
          end
          r2[0] + t <= r1[0] + r1[2] - t && r1[0] + t <= r2[0] + r2[2] - t &&
            r2[1] + t <= r1[1] + r1[3] - t && r1[1] + t <= r2[1] + r2[3] - t
        end

        def __numeric__ value
          value.is_a?(Integer) || value.is_a?(Float)
        end

        def __number__ value
          __numeric__(value) ? value.to_f : 0.0
        end

        def __tolerance__ value
          __numeric__(value) ? value.to_f : DEFAULT_TOLERANCE
        end

        def __check_array__ function, value
          return if value.is_a?(Array)
          raise TypeError, "* ERROR: ~Geometry::#{function}~ expects an Array of rects, but was given #{value.class}."
        end
      end
    end

    # Where the engine has not installed the native searches, the Ruby ones
    # serve. Reloading this file leaves installed native ones in place.
    [:find_collisions, :intersect_rect?, :find_intersect_rect, :find_all_intersect_rect,
     :find_intersect_rect_quad_tree, :find_intersect_rect_quadtree,
     :find_all_intersect_rect_quad_tree, :find_all_intersect_rect_quadtree].each do |name|
      unless Geometry.respond_to?(name)
        Geometry.singleton_class.send(:define_method, name) { |*args| Reference.__send__(name, *args) }
      end
      next if method_defined?(name)
      if name == :intersect_rect?
        define_method(name) { |other, tolerance = nil| Reference.intersect_rect?(self, other, tolerance) }
      else
        define_method(name) { |*args| Reference.__send__(name, *args) }
      end
    end
  end
end

Geometry = Kor::Geometry unless Object.const_defined?(:Geometry)

class Hash
  include Kor::Geometry
end
