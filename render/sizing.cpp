/*
 * Turns window, display and renderer sizes into the scale, offsets and sizes the renderer uses.
 * sizing_compute is the core: it takes the output's pixel density and how the logical size fits
 * the output, quantises their ratio on the ladder (sizing_ladder), caps it and floors the percent
 * (sizing_percent_floor). sizing_letterbox_bars then places bars from its offsets. The other
 * helpers stand alone: window sizing and placement, the window-scale record's steps, texture
 * factors and a clamped float-to-int conversion.
 */
#include "render/sizing.h"

#include <algorithm>
#include <climits>
#include <cmath>

void sizing_requested_window(int logical_w, int logical_h, int display_w, int display_h,
                             int *out_w, int *out_h)
{
    int w = logical_w, h = logical_h;
    // Width is shrunk first and height second, each keeping the ratio; e.g. logical 1280x720 on a
    // 1024x768 display gives h = 1024 / (1280/720) = 576 and w = 1024, and 768 > 576 leaves it at
    // that.
    if (display_w > 0 && display_h > 0 && w > 0 && h > 0) {
        if (display_w <= w) {
            h = (int)((float)display_w / ((float)w / (float)h));
            w = display_w;
        }
        if (display_h <= h) {
            w = (int)((float)display_h / ((float)h / (float)w));
            h = display_h;
        }
    }
    *out_w = w;
    *out_h = h;
}

SDL_Point sizing_place_window(const SDL_Rect &current, int w, int h, const SDL_Rect &usable)
{
    const auto place = [](int at, int size, int new_size, int area_at, int area_size) {
        const int centred = at + (size - new_size) / 2;
        // A window at least as large as the area would give std::clamp an empty range, which it
        // does not allow, so such a window starts at the area's edge.
        if (new_size >= area_size) {
            return area_at;
        }
        return std::clamp(centred, area_at, area_at + area_size - new_size);
    };
    return {place(current.x, current.w, w, usable.x, usable.w), place(current.y, current.h, h, usable.y, usable.h)};
}

float sizing_ladder(float s, int *out_percent)
{
    struct step { float from, scale; int percent; };
    static constexpr step ladder[] = {
        {4.0f, 4.0f, 400}, {3.0f, 3.0f, 300}, {2.5f, 2.5f, 250}, {2.0f, 2.0f, 200},
        {1.75f, 1.75f, 175}, {1.5f, 1.5f, 150}, {1.25f, 1.25f, 125}, {1.0f, 1.0f, 100},
        {0.75f, 0.75f, 100}, {0.5f, 0.5f, 100}, {0.25f, 0.25f, 100}, {0.1f, 0.1f, 100},
    };
    for (const step &st : ladder) {
        // Steps run from largest down, so s gets the largest step not above it; e.g. 2.2 gives 2.0
        // and 200, and steps below 1 keep the percent at 100. NaN fails every comparison.
        if (s >= st.from) {
            *out_percent = st.percent;
            return st.scale;
        }
    }
    *out_percent = 100;
    return s;  // below 0.1 (and NaN) stays as it is
}

int sizing_percent_floor(int percent)
{
    static constexpr int steps[] = {400, 300, 250, 200, 175, 150, 125};
    for (int st : steps) {
        // e.g. 260 gives 250; anything under 125 gives 100.
        if (percent >= st) {
            return st;
        }
    }
    return 100;
}

float sizing_window_scale(float scale)
{
    static constexpr float bounds[][2] = {
        {0.25f, 0.1f}, {0.5f, 0.25f}, {0.75f, 0.5f}, {1.0f, 0.75f}, {1.25f, 1.0f}, {1.5f, 1.25f},
        {1.75f, 1.5f}, {2.0f, 1.75f}, {2.5f, 2.0f}, {3.0f, 2.5f}, {4.0f, 3.0f},
    };
    if (std::isnan(scale)) {
        return 0.1f;
    }
    for (const auto &b : bounds) {
        // The first bound above scale picks the step below it, so 1.3 gives 1.25 and exactly 1.5
        // gives 1.5; under 0.25 gives 0.1.
        if (scale < b[0]) {
            return b[1];
        }
    }
    return 4.0f;
}

float sizing_texture_factor(int percent, float render_scale)
{
    switch (percent) {
    case 100: return 1.0f;
    case 125: return 1.25f;
    case 150: return 1.5f;
    case 200: return 2.0f;
    case 250: return 2.5f;
    case 300: return 3.0f;
    case 400: return 4.0f;
    default: return render_scale;
    }
}

// The scale that goes with a ladder percent, for the hd_max_scale cap.
static bool percent_scale(int percent, float *out_scale)
{
    switch (percent) {
    case 100: *out_scale = 1.0f; return true;
    case 125: *out_scale = 1.25f; return true;
    case 150: *out_scale = 1.5f; return true;
    case 175: *out_scale = 1.75f; return true;
    case 200: *out_scale = 2.0f; return true;
    case 250: *out_scale = 2.5f; return true;
    case 300: *out_scale = 3.0f; return true;
    case 400: *out_scale = 4.0f; return true;
    default: return false;
    }
}

sizing_result sizing_compute(const sizing_input &in)
{
    sizing_result out{};
    if (!in.hd) {
        out.scale = 1.0f;
        out.percent = 100;
        out.native_w = in.logical_w;
        out.native_h = in.logical_h;
        return out;
    }

    // A window or logical size of 0 (minimised, or a bogus query) would divide by
    // zero: treat it as a 1:1 ratio and a fit of 1.
    const bool fixed_ratio = (in.output_w == 1080 && in.output_h == 2338) ||
                             (in.output_w == 2338 && in.output_h == 1080);
    float r = 1.0f;
    // r is output pixels per window unit; an output of exactly 1080x2338, in either orientation,
    // forces it to 3.
    if (fixed_ratio) {
        r = 3.0f;
    } else if (in.window_w > 0 && in.output_w > 0) {
        r = (float)in.output_w / (float)in.window_w;
    }
    float fit = 1.0f;
    if (in.logical_w > 0 && in.logical_h > 0 && in.output_w > 0 && in.output_h > 0) {
        fit = std::min((float)in.output_w / (float)in.logical_w,
                       (float)in.output_h / (float)in.logical_h);
    }

    int percent = 100;
    // e.g. an output of 2560x1440 for a 1280x720 window and logical size: r = 2, fit = 2, fit / r
    // = 1, so quantised is 1 and percent 100.
    float quantised = sizing_ladder(fit / r, &percent);

    int max = in.hd_max_scale;
    if (in.allscreen) {
        max = in.allscreen_max_scale;
        out.allscreen_warning = 1;
    }
    float capped;
    // The cap reads hd_max_scale; a value with no ladder step, such as 0, leaves the scale
    // uncapped. E.g. a cap of 150 with percent 200 gives quantised 1.5 and percent 150.
    if (percent > in.hd_max_scale && percent_scale(in.hd_max_scale, &capped)) {
        quantised = sizing_ladder(capped, &percent);
    }

    // The percent is carried back to output pixels: in the example above, 100 * 2 = 200.
    out.percent = sizing_percent_floor((int)((float)percent * r));
    // With max 0 the scale is the unquantised fit, filling the output; otherwise it is r *
    // quantised, 2 in the example.
    out.scale = (max != 0 || fixed_ratio) ? r * quantised : fit;

    // Centring is half the leftover: an output of 1920x1080 with logical 1280x800 at scale 1.35
    // gives centring_x = (1920 - 1728) / 2 = 96.
    out.centring_x = (int)(((float)in.output_w - (float)in.logical_w * out.scale) * 0.5f);
    out.centring_y = (int)(((float)in.output_h - (float)in.logical_h * out.scale) * 0.5f);

    out.native_w = in.output_w;
    out.native_h = in.output_h;
    out.letterbox_x = out.centring_x;
    out.letterbox_y = out.centring_y;
    // When letterboxed, the renderer's size shrinks to the game area, so no offset is left.
    if (max == 0 && in.hd_letterbox) {
        out.native_w = in.output_w - 2 * out.centring_x;
        out.native_h = in.output_h - 2 * out.centring_y;
        out.letterbox_x = 0;
        out.letterbox_y = 0;
    }
    return out;
}

sizing_bars sizing_letterbox_bars(int native_w, int native_h, int offset_x, int offset_y,
                                  float scale, int logical_w, int logical_h)
{
    sizing_bars bars{};
    const int gw = (int)((float)logical_w * scale + (float)offset_x + (float)offset_x);
    float left_w = (float)offset_x;
    float right_x = (float)(native_w - offset_x);
    // gw is the game width with an offset on both sides; when it differs from native_w, each side
    // bar takes half the difference plus the offset. E.g. native 1920, gw 1728 and offset 0 give
    // left_w 96 and right_x 1824.
    if (native_w != gw) {
        left_w = (float)std::abs(native_w - gw) * 0.5f + (float)offset_x;
        right_x = (float)native_w - left_w;
    }
    const int gh = (int)((float)logical_h * scale + (float)offset_y + (float)offset_y);
    float top_h = (float)offset_y;
    float bottom_y = (float)(native_h - offset_y);
    if (native_h != gh) {
        top_h = (float)std::abs(native_h - gh) * 0.5f + (float)offset_y;
        bottom_y = (float)native_h - top_h;
    }
    bars.left = {0.0f, 0.0f, left_w, (float)native_h};
    // The bottom and right bars reuse top_h and left_w, so opposite bars match in size.
    bars.bottom = {0.0f, bottom_y, (float)native_w, top_h};
    bars.right = {right_x, 0.0f, left_w, (float)native_h};
    bars.top = {0.0f, 0.0f, (float)native_w, top_h};
    return bars;
}

int sizing_to_int(float v)
{
    if (!std::isfinite(v)) {
        return 0;
    }
    // (float)INT_MAX rounds up to 2^31, so >= catches every float whose cast to int would
    // overflow.
    if (v >= (float)INT_MAX) return INT_MAX;
    if (v <= (float)INT_MIN) return INT_MIN;
    return (int)v;
}
