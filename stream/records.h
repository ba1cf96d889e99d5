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

// Fields after the code of each primitive record.
constexpr int record_solid_fields = 12;
constexpr int record_sprite_fields = 29;
constexpr int record_label_fields = 20;
constexpr int record_line_fields = 10;
constexpr int record_border_fields = 12;
constexpr int record_triangle_fields = 22;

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
    float max_width;        // the widest a line may be; +infinity: lines break only at "\n"
    float line_spacing;     // lines follow each other at this many line heights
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

static_assert(sizeof(rect_record) == 12 * 4);
static_assert(sizeof(sprite_record) == 28 * 4);
static_assert(sizeof(label_record) == 15 * 4);
static_assert(sizeof(line_record) == 10 * 4);
static_assert(sizeof(triangle_record) == 13 * 4);
static_assert(sizeof(triangle_record_tail) == 8 * 4);

// Frame stream header: time stamp slot, then the int 1.
constexpr int32_t frame_header_marker = 1;

// Event stream: a 64-bit count, then raw SDL_Event records of this size.
constexpr uint64_t event_record_size = 56;
