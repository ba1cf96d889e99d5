// Record codes of the frame stream: the first int of every record. The simulation
// thread writes them (tick walk, packers, FFI::Draw); the draw iteration reads them.
#pragma once

#include <cstdint>

// Top level.
constexpr int32_t record_nop = 0;
constexpr int32_t record_screenshot = 6;
constexpr int32_t record_set_grid = 7;
constexpr int32_t record_passes = 8;
constexpr int32_t record_unload_sprite = 10;
constexpr int32_t record_toggle_cursor = 11;
constexpr int32_t record_toggle_fullscreen = 12;
constexpr int32_t record_set_window_scale = 13;
constexpr int32_t record_upload_pixel_array = 14;
constexpr int32_t record_openurl = 15;
constexpr int32_t record_set_cursor = 16;
constexpr int32_t record_set_system_cursor = 17;
constexpr int32_t record_set_mouse_grab = 19;
constexpr int32_t record_set_window_title = 20;
constexpr int32_t record_a11ys = 21;

// Inside a pass.
constexpr int32_t record_solid = 1;
constexpr int32_t record_sprite = 2;
constexpr int32_t record_label = 3;
constexpr int32_t record_line = 4;
constexpr int32_t record_border = 5;
constexpr int32_t record_end_pass = 9;
constexpr int32_t record_triangle = 18;
// State for the primitives after it in the pass: the camera of the world, and
// the clip rectangle of the pass or of one primitive.
constexpr int32_t record_camera = 22;
constexpr int32_t record_clip = 23;
// Shapes drawn as triangles.
constexpr int32_t record_circle = 24;
constexpr int32_t record_polygon = 25;
constexpr int32_t record_thick_line = 26;
constexpr int32_t record_rounded_rect = 27;

// Fields after the code of each primitive record.
constexpr int record_solid_fields = 12;
constexpr int record_sprite_fields = 29;
constexpr int record_label_fields = 18;
constexpr int record_line_fields = 10;
constexpr int record_border_fields = 12;
constexpr int record_triangle_fields = 22;
constexpr int record_camera_fields = 5;
constexpr int record_clip_fields = 6;
constexpr int record_circle_fields = 14;
constexpr int record_thick_line_fields = 11;
constexpr int record_rounded_rect_fields = 14;
// A polygon: its 8 fixed fields, then point_count pairs of floats.
constexpr int record_polygon_fields = 8;
// The most points a polygon record holds.
constexpr int32_t record_polygon_max_points = 65536;

// Fixed parts of the primitive records, field for field as the stream holds them
// (every field is 4 bytes, so the structs have no padding). The packers write a
// record's fields as one block and the renderer reads them back the same way.
struct rect_record {        // solid and border
    float x, y, z, w, h;
    int32_t r, g, b, a, blendmode;
    float anchor_x, anchor_y;
};

struct sprite_record {      // after the path
    float x, y, z, w, h, angle_x, angle_y, angle;
    int32_t r, g, b, a;
    float tile_x, tile_y, tile_w, tile_h;
    float source_x, source_y, source_w, source_h;
    int32_t flip_horizontally, flip_vertically;
    float angle_anchor_x, angle_anchor_y;
    int32_t blendmode, texture_scale;
    float anchor_x, anchor_y;
};

struct label_record {       // after x, y, z, text and font
    float size_enum;
    int32_t alignment_enum, r, g, b, a, vertical_alignment_enum, blendmode;
    float size_px;
    int32_t has_anchor_x;
    float anchor_x;
    int32_t has_anchor_y;
    float anchor_y;
};

struct line_record {
    float x, y, z, x2, y2;
    int32_t r, g, b, a, blendmode;
};

struct triangle_record {    // before the path
    float x, y, z, x2, y2, z2, x3, y3, z3;
    int32_t r, g, b, a;
};

struct triangle_record_tail {      // after the path
    float source_x, source_y, source_x2, source_y2, source_x3, source_y3;
    int32_t blendmode, texture_scale;
};

// The camera of the world primitives that follow, until the next camera record or
// the end of the pass. The world point (x, y) is drawn at the centre of the pass's
// target, zoom times as large, turned by angle degrees counter-clockwise. Without
// camera_has_x (camera_has_y) the centre itself is the world point.
constexpr int32_t camera_active = 1, camera_has_x = 2, camera_has_y = 4;
struct camera_record {
    int32_t flags;
    float x, y, zoom, angle;
};

// Nothing outside the rectangle is drawn. A pass clip (scope 0) is in the pass's
// own coordinates and holds for the rest of the pass; a primitive clip (scope 1)
// is in the space of the primitives it clips (the world under a camera) and holds
// until the next primitive clip. active 0 removes the clip of that scope.
constexpr int32_t clip_scope_pass = 0, clip_scope_primitive = 1;
struct clip_record {
    int32_t scope, active;
    float x, y, w, h;
};

// A circle, an ellipse (radius_y), an arc or a pie (start_angle to end_angle,
// degrees counter-clockwise from +x); an outline of the thickness, drawn inside
// the radius, unless filled.
struct circle_record {
    float x, y, radius, radius_y, start_angle, end_angle, thickness;
    int32_t filled, r, g, b, a, blendmode;
    int32_t full;  // 1: the whole circle, the angles unused
};

// A polygon's fixed fields; point_count pairs (x, y) of floats follow. Filled by
// the even-odd rule, or its outline of the thickness, centred on the edges.
struct polygon_record {
    int32_t filled;
    float thickness;
    int32_t r, g, b, a, blendmode;
    int32_t point_count;
};

// A line of some width; cap: 0 butt, 1 square, 2 round.
constexpr int32_t cap_butt = 0, cap_square = 1, cap_round = 2;
struct thick_line_record {
    float x, y, x2, y2, width;
    int32_t cap, r, g, b, a, blendmode;
};

// A solid or border with rounded corners: the solid's fields, the radius, and
// whether it is the outline.
struct rounded_rect_record {
    rect_record rect;
    float corner_radius;
    int32_t border;
};

static_assert(sizeof(rect_record) == 12 * 4);
static_assert(sizeof(camera_record) == record_camera_fields * 4);
static_assert(sizeof(clip_record) == record_clip_fields * 4);
static_assert(sizeof(circle_record) == record_circle_fields * 4);
static_assert(sizeof(polygon_record) == record_polygon_fields * 4);
static_assert(sizeof(thick_line_record) == record_thick_line_fields * 4);
static_assert(sizeof(rounded_rect_record) == record_rounded_rect_fields * 4);
static_assert(sizeof(sprite_record) == 28 * 4);
static_assert(sizeof(label_record) == 13 * 4);
static_assert(sizeof(line_record) == 10 * 4);
static_assert(sizeof(triangle_record) == 13 * 4);
static_assert(sizeof(triangle_record_tail) == 8 * 4);

// Frame stream header: time stamp slot, then the int 1.
constexpr int32_t frame_header_marker = 1;

// Event stream: a 64-bit count, then raw SDL_Event records of this size.
constexpr uint64_t event_record_size = 56;
