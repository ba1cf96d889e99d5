// The shape records (circles, polygons, rounded solids and borders) and the
// state records of a pass (its camera, its clip and the clips of primitives):
// their readers for Hashes and plain objects and the checks that keep unusable
// values out of the frame.
#include "stream/pack.h"
#include "stream/pack_attrs.h"

#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <cmath>
#include <string_view>

#include "stream/records.h"
#include "stream/threadstream.h"

namespace {

// Used as the radius default, so a missing radius comes back from length_of as NaN and takes the
// warning path.
constexpr float not_given = NAN;

// A finite number, or NaN for anything else (nil, a String, NaN, an infinity).
double number_of(mrb_value v)
{
    // An Integer is widened to double; a very large one loses precision here and may then exceed
    // FLT_MAX in float_of.
    if (mrb_integer_p(v)) {
        return static_cast<double>(mrb_integer(v));
    }
    if (mrb_float_p(v)) {
        const double d = mrb_float(v);
        // NaN and both infinities become NaN, so callers test for a single value with isnan or
        // isfinite.
        return std::isfinite(d) ? d : NAN;
    }
    return NAN;
}

// A finite number that fits a float, or NaN.
float float_of(mrb_value v)
{
    const double d = number_of(v);
    // fabs of NaN fails the comparison, so NaN stays NaN. A finite double such as 1e39 lies beyond
    // FLT_MAX and also becomes NaN instead of an infinite float.
    return std::fabs(d) <= FLT_MAX ? static_cast<float>(d) : NAN;
}

// Reads an attribute of a Hash, or of an object that answers it (an exception in
// the call is cleared: the value counts as missing).
mrb_value attribute(mrb_state *mrb, mrb_value from, mrb_sym name)
{
    // A Hash is read by Symbol key only; a String key of the same name counts as missing.
    if (mrb_hash_p(from)) {
        return mrb_hash_fetch(mrb, from, mrb_symbol_value(name), mrb_nil_value());
    }
    // An object that does not answer the name reads as nil, which is the same as a missing value.
    if (!mrb_respond_to(mrb, from, name)) {
        return mrb_nil_value();
    }
    mrb_value value = mrb_funcall_argv(mrb, from, name, 0, nullptr);
    if (mrb->exc) {
        // Clearing the exception keeps one bad getter from aborting the whole frame; the nil
        // returned then fails the finiteness checks of the callers.
        mrb->exc = nullptr;
        return mrb_nil_value();
    }
    return value;
}

// x, y, w, h of a rectangle value; false when one is not a finite number.
bool rect_of(mrb_state *mrb, mrb_value value, float out[4])
{
    // An Array needs at least four elements, and any after the fourth are ignored.
    if (mrb_array_p(value)) {
        if (RARRAY_LEN(value) < 4) {
            return false;
        }
        for (mrb_int i = 0; i < 4; ++i) {
            out[i] = float_of(mrb_ary_ref(mrb, value, i));
        }
    } else {
        // Without an Array, x, y, w and h are read through attribute, from Hash keys or from
        // method calls.
        const int attrs[4] = {attr_x, attr_y, attr_w, attr_h};
        for (int i = 0; i < 4; ++i) {
            out[i] = float_of(attribute(mrb, value, pack_sym.attr[attrs[i]]));
        }
    }
    // All four are computed before this test, so any getter on the object has run even if an
    // earlier value was already bad.
    return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]) && std::isfinite(out[3]);
}

void write_clip(threadstream *s, int32_t scope, int32_t active, const float r[4])
{
    // The record carries its scope, whether it is active, and x, y, w, h after the record_clip
    // tag.
    const clip_record f{scope, active, r[0], r[1], r[2], r[3]};
    threadstream_pack_int(s, record_clip);
    threadstream_pack_bytes(s, &f, sizeof f);
}

// A primitive's clip_rect: the clip record before the primitive (1), none (0),
// or a clip that leaves nothing (-1): the primitive is not written.
int clip_begin(threadstream *s, mrb_state *mrb, mrb_value clip)
{
    return threadstream_pack_clip(s, mrb, clip_scope_primitive, clip);
}

// A length that must be a finite number of 0 or more: the value, the default
// when it is nil, or NaN (a fault).
float length_of(mrb_value v, float fallback)
{
    // nil gives the fallback, 3 gives 3.0, and -2, NaN or a String give NaN. A NaN fallback
    // therefore makes a missing value a fault.
    if (mrb_nil_p(v)) {
        return fallback;
    }
    const float d = float_of(v);
    return d >= 0.0f ? d : NAN;
}

// Formats the value for a warning: a number with %g, "nil", or "a" plus the class name, cut to the
// 64-byte buffer. The view points into buffer, so .data() is valid only while buffer lives.
std::string_view describe(mrb_state *mrb, mrb_value v, char (&buffer)[64])
{
    if (mrb_integer_p(v) || mrb_float_p(v)) {
        SDL_snprintf(buffer, sizeof buffer, "%g", mrb_integer_p(v) ? (double)mrb_integer(v) : mrb_float(v));
    } else if (mrb_nil_p(v)) {
        SDL_strlcpy(buffer, "nil", sizeof buffer);
    } else {
        SDL_snprintf(buffer, sizeof buffer, "a %s", mrb_obj_classname(mrb, v));
    }
    return buffer;
}

// --- Circles ------------------------------------------------------------------

int write_circle(mrb_state *mrb, const pack_values &values)
{
    const mrb_value *v = values.v;
    int32_t alpha = 0;
    if (!pack_alpha_passes(v[attr_a], &alpha)) {
        return 0;
    }
    threadstream *s = pack_primitive_stream();
    if (!s) {
        return 0;
    }
    char text[64];
    circle_record f{};
    f.x = pack_to_float(v[attr_x], 0.0f);
    f.y = pack_to_float(v[attr_y], 0.0f);
    // A radius is required; without one the circle warns and is dropped.
    f.radius = length_of(v[attr_radius], not_given);
    // radius_y defaults to radius, so { radius: 5 } is round with both set to 5.
    f.radius_y = length_of(v[attr_radius_y], f.radius);
    if (std::isnan(f.radius) || std::isnan(f.radius_y)) {
        const bool x_bad = std::isnan(f.radius);
        pack_fault_warn(fault_radius,
                        "* WARNING: A circle's ~%s~ was %s; it must be a finite number of 0 or more. Such circles "
                        "are not drawn.\n(This warning is shown once.)",
                        x_bad ? "radius" : "radius_y",
                        describe(mrb, x_bad ? v[attr_radius] : v[attr_radius_y], text).data());
        return 0;
    }
    // full is 1 only when both angles are missing. With only end_angle 90, full is 0 and the arc
    // runs from 0 to 90.
    f.full = mrb_nil_p(v[attr_start_angle]) && mrb_nil_p(v[attr_end_angle]) ? 1 : 0;
    f.start_angle = mrb_nil_p(v[attr_start_angle]) ? 0.0f : float_of(v[attr_start_angle]);
    f.end_angle = mrb_nil_p(v[attr_end_angle]) ? 360.0f : float_of(v[attr_end_angle]);
    if (!std::isfinite(f.start_angle) || !std::isfinite(f.end_angle)) {
        const bool start_bad = !std::isfinite(f.start_angle);
        pack_fault_warn(fault_angle,
                        "* WARNING: A circle's ~%s~ was %s; it must be a finite number of degrees. Such circles "
                        "are not drawn.\n(This warning is shown once.)",
                        start_bad ? "start_angle" : "end_angle",
                        describe(mrb, start_bad ? v[attr_start_angle] : v[attr_end_angle], text).data());
        return 0;
    }
    // A missing filled means filled. The thickness is checked only for outlines, so a bad
    // thickness on a filled circle is ignored.
    f.filled = mrb_nil_p(v[attr_filled]) ? 1 : pack_to_flag(v[attr_filled]);
    f.thickness = length_of(v[attr_thickness], 1.0f);
    if (!f.filled && std::isnan(f.thickness)) {
        pack_fault_warn(fault_thickness,
                        "* WARNING: An outline's ~thickness~ was %s; it must be a finite number of 0 or more. Such "
                        "outlines are not drawn.\n(This warning is shown once.)",
                        describe(mrb, v[attr_thickness], text).data());
        return 0;
    }
    // A zero radius, or a zero-thickness outline, writes nothing and gives no warning.
    if (f.radius == 0.0f || f.radius_y == 0.0f || (!f.filled && f.thickness == 0.0f)) {
        return 0;  // nothing to see
    }
    f.r = pack_to_int(v[attr_r], 0);
    f.g = pack_to_int(v[attr_g], 0);
    f.b = pack_to_int(v[attr_b], 0);
    f.a = alpha;
    f.blendmode = pack_to_int(v[attr_blendmode_enum], 1);
    // The clip opens only after every check has passed, so no early return can leave a clip record
    // without its closing record.
    const int clip = clip_begin(s, mrb, v[attr_clip_rect]);
    if (clip < 0) {
        return 0;
    }
    threadstream_pack_int(s, record_circle);
    threadstream_pack_bytes(s, &f, sizeof f);
    if (clip) {
        threadstream_pack_clip_end(s, clip_scope_primitive);
    }
    return s->error ? 0 : 1;
}

constexpr std::initializer_list<int> circle_attrs = {
    attr_x,      attr_y, attr_radius, attr_radius_y, attr_start_angle, attr_end_angle, attr_filled, attr_thickness,
    attr_r,      attr_g, attr_b,      attr_a,        attr_blendmode_enum, attr_clip_rect};

// --- Polygons -----------------------------------------------------------------

// A point of a polygon: an Array [x, y] or anything answering x and y.
bool point_of(mrb_state *mrb, mrb_value point, float *x, float *y)
{
    if (mrb_array_p(point)) {
        // An Array point needs at least two elements; any after the second are ignored.
        if (RARRAY_LEN(point) < 2) {
            return false;
        }
        *x = float_of(mrb_ary_ref(mrb, point, 0));
        *y = float_of(mrb_ary_ref(mrb, point, 1));
    } else if (mrb_hash_p(point)) {
        *x = float_of(attribute(mrb, point, pack_sym.attr[attr_x]));
        *y = float_of(attribute(mrb, point, pack_sym.attr[attr_y]));
    } else {
        // Only Arrays and Hashes are read as points; any other value counts as a bad point.
        return false;
    }
    return std::isfinite(*x) && std::isfinite(*y);
}

// Checks every point before anything is written: pairs of finite numbers, at
// least three, not all on one line.
bool points_usable(mrb_state *mrb, mrb_value points)
{
    char text[64];
    if (!mrb_array_p(points)) {
        pack_fault_warn(fault_point_value,
                        "* WARNING: A polygon's ~points~ was %s; it must be an Array of points, [[x, y], ...]. Such "
                        "polygons are not drawn.\n(This warning is shown once.)",
                        describe(mrb, points, text).data());
        return false;
    }
    const mrb_int count = RARRAY_LEN(points);
    // The count is checked before any point is read, so an oversized Array warns without
    // converting its elements.
    if (count > record_polygon_max_points) {
        pack_fault_warn(fault_points_count,
                        "* WARNING: A polygon of %ld points was not drawn: a polygon has at most %d points.\n"
                        "Split it into smaller ones. (This warning is shown once.)",
                        (long)count, (int)record_polygon_max_points);
        return false;
    }
    float x0 = 0, y0 = 0, dx = 0, dy = 0;
    bool direction = false, turns = false;
    // Tracks the first point, the first direction away from it, and whether any later point leaves
    // that line.
    for (mrb_int i = 0; i < count; ++i) {
        float x, y;
        if (!point_of(mrb, mrb_ary_ref(mrb, points, i), &x, &y)) {
            pack_fault_warn(fault_point_value,
                            "* WARNING: Point %ld of a polygon is not two finite numbers ([x, y] or { x:, y: }). "
                            "Such polygons are not drawn.\n(This warning is shown once.)",
                            (long)i);
            return false;
        }
        if (i == 0) {
            x0 = x, y0 = y;
        } else if (!direction && (x != x0 || y != y0)) {
            dx = x - x0, dy = y - y0;
            direction = true;
        } else if (direction && !turns) {
            // A nonzero cross product means the point is off the line. For [[0,0],[1,0],[2,0]] it
            // is 1*0 - 0*2 = 0; for [[0,0],[1,0],[0,1]] it is 1*1 - 0*0 = 1. Doubles keep the
            // products of large floats from losing precision.
            turns = (double)dx * ((double)y - y0) - (double)dy * ((double)x - x0) != 0.0;
        }
    }
    // Fewer than three points can never set turns, so this single test covers both short and
    // collinear lists.
    if (!turns) {
        pack_fault_warn(fault_points_degenerate,
                        "* WARNING: A polygon of %ld points encloses nothing (fewer than three points, or all on "
                        "one line) and was not drawn.\n(This warning is shown once.)",
                        (long)count);
        return false;
    }
    return true;
}

int write_polygon(mrb_state *mrb, const pack_values &values)
{
    const mrb_value *v = values.v;
    int32_t alpha = 0;
    if (!pack_alpha_passes(v[attr_a], &alpha)) {
        return 0;
    }
    threadstream *s = pack_primitive_stream();
    // Every point is validated before any byte is written, so a bad point never leaves a partly
    // written polygon in the stream.
    if (!s || !points_usable(mrb, v[attr_points])) {
        return 0;
    }
    polygon_record f{};
    f.filled = mrb_nil_p(v[attr_filled]) ? 1 : pack_to_flag(v[attr_filled]);
    f.thickness = length_of(v[attr_thickness], 1.0f);
    if (!f.filled && std::isnan(f.thickness)) {
        char text[64];
        pack_fault_warn(fault_thickness,
                        "* WARNING: An outline's ~thickness~ was %s; it must be a finite number of 0 or more. Such "
                        "outlines are not drawn.\n(This warning is shown once.)",
                        describe(mrb, v[attr_thickness], text).data());
        return 0;
    }
    // A zero-thickness outline is dropped without a warning, as for circles.
    if (!f.filled && f.thickness == 0.0f) {
        return 0;
    }
    f.r = pack_to_int(v[attr_r], 0);
    f.g = pack_to_int(v[attr_g], 0);
    f.b = pack_to_int(v[attr_b], 0);
    f.a = alpha;
    f.blendmode = pack_to_int(v[attr_blendmode_enum], 1);
    const mrb_value points = v[attr_points];
    // points_usable has already bounded this count by record_polygon_max_points, so the cast to
    // int32_t cannot overflow.
    f.point_count = static_cast<int32_t>(RARRAY_LEN(points));
    const int clip = clip_begin(s, mrb, v[attr_clip_rect]);
    if (clip < 0) {
        return 0;
    }
    // Room is claimed for the tag, the header, 8 bytes per point, and 4 * 7 bytes for a closing
    // clip record (tag plus six 4-byte values). If the claim fails, a clip record may already have
    // been written.
    if (!threadstream_claim_space(s, 4 + sizeof f + static_cast<uint64_t>(f.point_count) * 8 + 4 * 7)) {
        return 0;
    }
    threadstream_pack_int(s, record_polygon);
    threadstream_pack_bytes(s, &f, sizeof f);
    for (int32_t i = 0; i < f.point_count; ++i) {
        float xy[2];
        // The result is not checked: points_usable accepted this same point, and reading an Array
        // or Hash point runs no script code.
        point_of(mrb, mrb_ary_ref(mrb, points, i), &xy[0], &xy[1]);
        threadstream_pack_bytes(s, xy, sizeof xy);
    }
    if (clip) {
        threadstream_pack_clip_end(s, clip_scope_primitive);
    }
    return s->error ? 0 : 1;
}

constexpr std::initializer_list<int> polygon_attrs = {attr_points, attr_filled, attr_thickness, attr_r,
                                                      attr_g,      attr_b,      attr_a,         attr_blendmode_enum,
                                                      attr_clip_rect};

} // namespace

// --- Rounded solids and borders -------------------------------------------------

int threadstream_pack_rounded_rect(threadstream *s, mrb_state *mrb, bool border, mrb_value x, mrb_value y,
                                   mrb_value w, mrb_value h, mrb_value r, mrb_value g, mrb_value b, mrb_value a,
                                   mrb_value blendmode, mrb_value anchor_x, mrb_value anchor_y,
                                   mrb_value corner_radius)
{
    // A nil corner_radius gives 0 and hands the same arguments to the plain border or solid
    // writer. A negative or non-numeric radius becomes NaN, which is not 0, and so reaches the
    // warning below.
    const float radius = length_of(corner_radius, 0.0f);
    if (radius == 0.0f) {
        auto pack = border ? threadstream_pack_border : threadstream_pack_solid;
        return pack(s, mrb, x, y, w, h, r, g, b, a, blendmode, anchor_x, anchor_y);
    }
    int32_t alpha = 0;
    // The stream and alpha checks come after the zero-radius branch, because the plain writers
    // make their own checks.
    if (!s || !pack_alpha_passes(a, &alpha)) {
        return 0;
    }
    if (std::isnan(radius)) {
        char text[64];
        pack_fault_warn(fault_corner_radius,
                        "* WARNING: A ~corner_radius~ was %s; it must be a finite number of 0 or more. Such %s are "
                        "not drawn.\n(This warning is shown once.)",
                        describe(mrb, corner_radius, text).data(), border ? "borders" : "solids");
        return 0;
    }
    rounded_rect_record f{};
    // The rect part takes the solid's layout, with a z of 0 after x and y, and defaults of colour
    // 0, blend mode 1 and anchors 0.
    f.rect = {pack_to_float(x, 0.0f), pack_to_float(y, 0.0f), 0.0f, pack_to_float(w, 0.0f), pack_to_float(h, 0.0f),
              pack_to_int(r, 0), pack_to_int(g, 0), pack_to_int(b, 0), alpha, pack_to_int(blendmode, 1),
              pack_to_float(anchor_x, 0.0f), pack_to_float(anchor_y, 0.0f)};
    f.corner_radius = radius;
    f.border = border ? 1 : 0;
    threadstream_pack_int(s, record_rounded_rect);
    threadstream_pack_bytes(s, &f, sizeof f);
    return s->error ? 0 : 1;
}

// --- Circles and polygons -------------------------------------------------------

int threadstream_pack_circle_hash(mrb_state *mrb, mrb_value hash)
{
    // Anything but a Hash returns 0 and writes nothing.
    if (!mrb_hash_p(hash)) {
        return 0;
    }
    pack_values values;
    pack_fetch_hash(mrb, hash, circle_attrs, values);
    return write_circle(mrb, values);
}

int threadstream_pack_circle_object(mrb_state *mrb, mrb_value obj)
{
    // When pack_drew_itself reports true, or an attribute call fails, nothing is packed and 0 is
    // returned.
    if (pack_drew_itself(mrb, obj)) {
        return 0;
    }
    pack_values values;
    if (!pack_call_attributes(mrb, obj, circle_attrs, values)) {
        return 0;
    }
    return write_circle(mrb, values);
}

int threadstream_pack_polygon_hash(mrb_state *mrb, mrb_value hash)
{
    if (!mrb_hash_p(hash)) {
        return 0;
    }
    pack_values values;
    pack_fetch_hash(mrb, hash, polygon_attrs, values);
    return write_polygon(mrb, values);
}

int threadstream_pack_polygon_object(mrb_state *mrb, mrb_value obj)
{
    // Same flow as the circle object reader, but with the polygon attribute list.
    if (pack_drew_itself(mrb, obj)) {
        return 0;
    }
    pack_values values;
    if (!pack_call_attributes(mrb, obj, polygon_attrs, values)) {
        return 0;
    }
    return write_polygon(mrb, values);
}

// --- Camera and clips -------------------------------------------------------------

int threadstream_pack_camera(threadstream *s, mrb_state *mrb, mrb_value camera)
{
    // mrb_test is false only for nil and false, so a missing camera writes nothing and returns 0.
    if (!s || !mrb_test(camera)) {
        return 0;
    }
    const mrb_value x = attribute(mrb, camera, pack_sym.attr[attr_x]);
    const mrb_value y = attribute(mrb, camera, pack_sym.attr[attr_y]);
    const mrb_value zoom = attribute(mrb, camera, pack_sym.zoom);
    const mrb_value angle = attribute(mrb, camera, pack_sym.attr[attr_angle]);
    // The defaults are position 0, zoom 1 and angle 0, with only the active flag set.
    camera_record f{camera_active, 0.0f, 0.0f, 1.0f, 0.0f};
    bool usable = true;
    // A nil attribute keeps its default. A given one is converted, marks usable false if it is not
    // finite, and sets its flag.
    const auto take = [&](mrb_value v, float *out, int32_t flag) {
        if (mrb_nil_p(v)) {
            return;
        }
        *out = float_of(v);
        usable = usable && std::isfinite(*out);
        f.flags |= flag;
    };
    take(x, &f.x, camera_has_x);
    take(y, &f.y, camera_has_y);
    // Flag 0 leaves flags unchanged, so only x and y record whether they were given.
    take(zoom, &f.zoom, 0);
    take(angle, &f.angle, 0);
    // !(zoom > 0) also rejects a NaN zoom. zoom: 0 or zoom: -1 warns, while a missing zoom keeps
    // 1.
    if (!usable || !(f.zoom > 0.0f)) {
        pack_fault_warn(fault_camera,
                        "* WARNING: A camera's ~x~, ~y~ and ~angle~ must be finite numbers and its ~zoom~ a finite "
                        "number above 0 (it had x %g, y %g, zoom %g, angle %g); what it shows was not drawn.\n"
                        "(This warning is shown once.)",
                        (double)f.x, (double)f.y, (double)f.zoom, (double)f.angle);
        // -1 tells the caller that what the camera shows must not be drawn; no camera record was
        // written.
        return -1;
    }
    threadstream_pack_int(s, record_camera);
    threadstream_pack_bytes(s, &f, sizeof f);
    return 1;
}

void threadstream_pack_camera_end(threadstream *s)
{
    // The closing record has flags 0 and the default values, and it is written without checking
    // the stream.
    const camera_record f{0, 0.0f, 0.0f, 1.0f, 0.0f};
    threadstream_pack_int(s, record_camera);
    threadstream_pack_bytes(s, &f, sizeof f);
}

int threadstream_pack_clip(threadstream *s, mrb_state *mrb, int32_t scope, mrb_value clip)
{
    // No stream or no clip_rect returns 0 and writes nothing.
    if (!s || mrb_nil_p(clip)) {
        return 0;
    }
    float r[4];
    // w and h must be above 0. For example, [0, 0, 0, 10] fails on w and warns.
    if (rect_of(mrb, clip, r) && r[2] > 0.0f && r[3] > 0.0f) {
        write_clip(s, scope, 1, r);
        return 1;
    }
    pack_fault_warn(fault_clip,
                    "* WARNING: A ~clip_rect~ needs finite numbers ~x~, ~y~, ~w~ and ~h~, with ~w~ and ~h~ above 0; "
                    "what it clips is not drawn.\n(This warning is shown once.)");
    // An invalid pass clip still writes an active clip of zero size, so the pass itself clips
    // everything away. For a primitive, the caller just skips it on -1.
    if (scope == clip_scope_pass) {
        const float empty[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        write_clip(s, scope, 1, empty);
    }
    return -1;
}

void threadstream_pack_clip_end(threadstream *s, int32_t scope)
{
    // The closing record is inactive with a zero rectangle, under the same scope as the record it
    // closes.
    const float none[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    write_clip(s, scope, 0, none);
}
