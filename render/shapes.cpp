#include "render/shapes.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;
// A chord may stray this far (render units) from the curve it stands for.
constexpr double curve_tolerance = 0.25;
constexpr int min_circle_segments = 8;
constexpr int max_circle_segments = 1024;
// A mitre longer than this many half-widths is bevelled.
constexpr double miter_limit = 4.0;
// Triangles reaching further than this beyond the bounds are cut to them.
constexpr float safe_margin = 8192.0f;

int add_vertex(shape_mesh &mesh, float x, float y, SDL_Color colour)
{
    mesh.vertices.push_back({{x, y}, colour, {0.0f, 0.0f}});
    return (int)mesh.vertices.size() - 1;
}

int add_vertex(shape_mesh &mesh, SDL_FPoint p, SDL_Color colour)
{
    return add_vertex(mesh, p.x, p.y, colour);
}

void add_triangle(shape_mesh &mesh, int a, int b, int c)
{
    mesh.indices.push_back(a);
    mesh.indices.push_back(b);
    mesh.indices.push_back(c);
}

// Two triangles over four vertices in order around a quadrilateral.
void add_quad_indices(shape_mesh &mesh, int a, int b, int c, int d)
{
    add_triangle(mesh, a, b, c);
    add_triangle(mesh, a, c, d);
}

// Points along an ellipse: the centre c plus ax cos t plus ay sin t, for t from
// start over sweep in n steps (n + 1 points). The turn by one step is applied
// as a rotation in double precision: two calls of the trigonometric functions
// per curve, not two per point.
template <typename Out>
void ellipse_points(SDL_FPoint c, SDL_FPoint ax, SDL_FPoint ay, double start, double sweep, int n, Out out)
{
    const double step = sweep / n;
    const double cs = std::cos(step), sn = std::sin(step);
    double cosine = std::cos(start), sine = std::sin(start);
    for (int k = 0; k <= n; ++k) {
        out(k, SDL_FPoint{shapes_to_float(c.x + ax.x * cosine + ay.x * sine), shapes_to_float(c.y + ax.y * cosine + ay.y * sine)});
        const double next_cosine = cosine * cs - sine * sn;
        sine = sine * cs + cosine * sn;
        cosine = next_cosine;
    }
}

SDL_FPoint sub(SDL_FPoint a, SDL_FPoint b)
{
    return {a.x - b.x, a.y - b.y};
}

double cross(SDL_FPoint a, SDL_FPoint b)
{
    return (double)a.x * b.y - (double)a.y * b.x;
}

// Copies the points without repeats (also the last one repeating the first).
void distinct_points(shape_scratch &scratch, const SDL_FPoint *points, int n)
{
    std::vector<SDL_FPoint> &out = scratch.points;
    out.clear();
    for (int i = 0; i < n; ++i) {
        if (out.empty() || out.back().x != points[i].x || out.back().y != points[i].y) {
            out.push_back(points[i]);
        }
    }
    while (out.size() > 1 && out.back().x == out.front().x && out.back().y == out.front().y) {
        out.pop_back();
    }
}

// Convex and winding once around: every turn the same way, and each coordinate
// changing direction at most twice along the loop.
bool convex(const std::vector<SDL_FPoint> &p)
{
    const size_t n = p.size();
    int sign = 0, x_changes = 0, y_changes = 0;
    int last_dx = 0, last_dy = 0, first_dx = 0, first_dy = 0;
    for (size_t i = 0; i < n; ++i) {
        const SDL_FPoint a = p[i], b = p[(i + 1) % n], c = p[(i + 2) % n];
        const double turn = cross(sub(b, a), sub(c, b));
        if (turn != 0.0) {
            const int s = turn > 0 ? 1 : -1;
            if (sign != 0 && s != sign) {
                return false;
            }
            sign = s;
        }
        const int dx = b.x > a.x ? 1 : b.x < a.x ? -1 : 0;
        const int dy = b.y > a.y ? 1 : b.y < a.y ? -1 : 0;
        if (dx != 0) {
            if (last_dx != 0 && dx != last_dx) ++x_changes;
            if (first_dx == 0) first_dx = dx;
            last_dx = dx;
        }
        if (dy != 0) {
            if (last_dy != 0 && dy != last_dy) ++y_changes;
            if (first_dy == 0) first_dy = dy;
            last_dy = dy;
        }
    }
    // The step from the last edge back to the first counts too.
    if (last_dx != 0 && first_dx != 0 && last_dx != first_dx) ++x_changes;
    if (last_dy != 0 && first_dy != 0 && last_dy != first_dy) ++y_changes;
    return sign != 0 && x_changes <= 2 && y_changes <= 2;
}

// x of an edge at height y; exact at its ends, so pieces that meet at a corner
// share it.
double edge_x(const shape_scratch::edge &e, double y)
{
    if (y <= e.y0) return e.x0;
    if (y >= e.y1) return e.x1;
    return e.x0 + (y - e.y0) * e.slope;
}

struct slab_filler {
    shape_mesh &mesh;
    shape_scratch &s;
    SDL_Color colour;
    int pieces_left;

    // Fills between the active edges, paired in the given order, from ya to yb.
    bool emit(double ya, double yb)
    {
        const std::vector<int> &order = s.order;
        for (size_t j = 0; j + 1 < order.size(); j += 2) {
            if (--pieces_left < 0) {
                return false;
            }
            const shape_scratch::edge &l = s.edges[(size_t)s.active[(size_t)order[j]]];
            const shape_scratch::edge &r = s.edges[(size_t)s.active[(size_t)order[j + 1]]];
            const float top = (float)ya, bottom = (float)yb;
            const int a = add_vertex(mesh, shapes_to_float(edge_x(l, ya)), top, colour);
            const int b = add_vertex(mesh, shapes_to_float(edge_x(r, ya)), top, colour);
            const int c = add_vertex(mesh, shapes_to_float(edge_x(r, yb)), bottom, colour);
            const int d = add_vertex(mesh, shapes_to_float(edge_x(l, yb)), bottom, colour);
            add_quad_indices(mesh, a, b, c, d);
        }
        return true;
    }

    // One band between two heights with no corner inside: split at the edges'
    // crossings, each part filled in the order of its edges.
    bool band(double ya, double yb)
    {
        const size_t count = s.active.size();
        s.xa.resize(count);
        s.xb.resize(count);
        s.order.resize(count);
        while (ya < yb) {
            for (size_t i = 0; i < count; ++i) {
                const shape_scratch::edge &e = s.edges[(size_t)s.active[i]];
                s.xa[i] = edge_x(e, ya);
                s.xb[i] = edge_x(e, yb);
                s.order[i] = (int)i;
            }
            std::sort(s.order.begin(), s.order.end(), [this](int p, int q) {
                return s.xa[(size_t)p] != s.xa[(size_t)q] ? s.xa[(size_t)p] < s.xa[(size_t)q]
                                                          : s.xb[(size_t)p] < s.xb[(size_t)q];
            });
            // The first crossing is between neighbours in the order at the top.
            double split = yb;
            for (size_t j = 0; j + 1 < count; ++j) {
                const size_t p = (size_t)s.order[j], q = (size_t)s.order[j + 1];
                const double da = s.xa[p] - s.xa[q], db = s.xb[p] - s.xb[q];
                if (db > 0.0 && da < 0.0) {
                    const double t = da / (da - db);
                    split = std::min(split, ya + t * (yb - ya));
                }
            }
            if (split <= ya || split >= yb) {
                // No crossing, or one too close to tell apart: the middle decides.
                std::sort(s.order.begin(), s.order.end(), [this](int p, int q) {
                    return s.xa[(size_t)p] + s.xb[(size_t)p] < s.xa[(size_t)q] + s.xb[(size_t)q];
                });
                return emit(ya, yb);
            }
            if (!emit(ya, split)) {
                return false;
            }
            ya = split;
        }
        return true;
    }
};

bool fill_bands(shape_mesh &mesh, shape_scratch &s, SDL_Color colour, int max_pieces)
{
    const std::vector<SDL_FPoint> &p = s.points;
    const size_t n = p.size();
    s.edges.clear();
    s.ys.clear();
    for (size_t i = 0; i < n; ++i) {
        SDL_FPoint a = p[i], b = p[(i + 1) % n];
        if (a.y == b.y) {
            continue;  // level edges bound no band
        }
        if (a.y > b.y) std::swap(a, b);
        s.edges.push_back({a.x, a.y, b.x, b.y, ((double)b.x - a.x) / ((double)b.y - a.y)});
        s.ys.push_back(a.y);
        s.ys.push_back(b.y);
    }
    if (s.edges.size() < 2) {
        return true;
    }
    std::sort(s.edges.begin(), s.edges.end(),
              [](const shape_scratch::edge &a, const shape_scratch::edge &b) { return a.y0 < b.y0; });
    std::sort(s.ys.begin(), s.ys.end());
    s.ys.erase(std::unique(s.ys.begin(), s.ys.end()), s.ys.end());

    slab_filler filler{mesh, s, colour, max_pieces};
    s.active.clear();
    size_t next = 0;
    for (size_t k = 0; k + 1 < s.ys.size(); ++k) {
        const double ya = s.ys[k], yb = s.ys[k + 1];
        s.active.erase(std::remove_if(s.active.begin(), s.active.end(),
                                      [&](int e) { return s.edges[(size_t)e].y1 <= ya; }),
                       s.active.end());
        while (next < s.edges.size() && s.edges[next].y0 <= ya) {
            s.active.push_back((int)next++);
        }
        if (s.active.size() >= 2 && !filler.band(ya, yb)) {
            return false;
        }
    }
    return true;
}

// One point of a polygon's outline: the corner moved along the bisector of its
// edges' normals so both offset edges meet there.
SDL_FPoint miter_offset(SDL_FPoint before, SDL_FPoint corner, SDL_FPoint after, double half)
{
    double ux = (double)corner.x - before.x, uy = (double)corner.y - before.y;
    double vx = (double)after.x - corner.x, vy = (double)after.y - corner.y;
    const double ul = std::hypot(ux, uy), vl = std::hypot(vx, vy);
    ux /= ul, uy /= ul, vx /= vl, vy /= vl;
    // Left normals of both edges, and their bisector.
    const double n0x = -uy, n0y = ux, n1x = -vy, n1y = vx;
    double mx = n0x + n1x, my = n0y + n1y;
    const double ml = std::hypot(mx, my);
    if (ml < 1e-9) {
        return {shapes_to_float(corner.x + n1x * half), shapes_to_float(corner.y + n1y * half)};  // the edge turns back
    }
    mx /= ml, my /= ml;
    const double along = std::min(half / std::max(mx * n1x + my * n1y, 1e-9), half * miter_limit);
    return {shapes_to_float(corner.x + mx * along), shapes_to_float(corner.y + my * along)};
}

// The part of a convex polygon inside an axis-aligned rectangle (one side at a time).
struct clip_polygon {
    std::array<SDL_FPoint, 8> p;
    int n = 0;
};

template <typename Inside, typename Cut>
clip_polygon clip_side(const clip_polygon &in, Inside inside, Cut cut)
{
    clip_polygon out;
    for (int i = 0; i < in.n; ++i) {
        const SDL_FPoint a = in.p[(size_t)i], b = in.p[(size_t)((i + 1) % in.n)];
        const bool ia = inside(a), ib = inside(b);
        if (ia && out.n < 8) out.p[(size_t)out.n++] = a;
        if (ia != ib && out.n < 8) out.p[(size_t)out.n++] = cut(a, b);
    }
    return out;
}

}  // namespace

float shape_affine::scale() const
{
    return shapes_to_float(std::sqrt(std::fabs(m00 * m11 - m01 * m10)));
}

int shapes_segments(float radius, float sweep_degrees)
{
    if (!(radius > 0.0f) || !(sweep_degrees > 0.0f)) {
        return 0;
    }
    const double r = radius;
    const double step = r <= curve_tolerance / 2 ? pi : 2.0 * std::acos(1.0 - curve_tolerance / r);
    double full = std::ceil(2.0 * pi / step);
    full = std::clamp(full, (double)min_circle_segments, (double)max_circle_segments);
    const double part = std::ceil(full * std::min((double)sweep_degrees, 360.0) / 360.0);
    return (int)std::max(part, 1.0);
}

void shapes_ellipse(shape_mesh &mesh, const shape_affine &view, const shape_ellipse &e, SDL_Color colour)
{
    const float scale = view.scale();
    const float rx = std::fabs(e.rx), ry = std::fabs(e.ry);
    const bool whole = e.sweep_degrees >= 360.0f;
    const int n = shapes_segments(std::max(rx, ry) * scale, whole ? 360.0f : e.sweep_degrees);
    if (n == 0 || !(scale > 0.0f)) {
        return;
    }
    const double start = (double)e.start_degrees * pi / 180.0;
    const double sweep = whole ? 2.0 * pi : (double)e.sweep_degrees * pi / 180.0;
    const SDL_FPoint c = view.apply(e.x, e.y);
    const auto axes = [&](float a, float b, SDL_FPoint *ax, SDL_FPoint *ay) {
        *ax = {shapes_to_float(view.m00 * a), shapes_to_float(view.m10 * a)};
        *ay = {shapes_to_float(view.m01 * b), shapes_to_float(view.m11 * b)};
    };
    SDL_FPoint ax, ay;
    axes(rx, ry, &ax, &ay);
    const int base = (int)mesh.vertices.size();

    float thickness = e.thickness;
    if (thickness > 0.0f) {
        thickness = std::max(thickness, 1.0f / scale);
    }
    if (thickness <= 0.0f || thickness >= std::min(rx, ry)) {
        // A disc or a pie: a fan from the centre.
        add_vertex(mesh, c, colour);
        const int rim = whole ? n : n + 1;
        ellipse_points(c, ax, ay, start, sweep, n, [&](int k, SDL_FPoint p) {
            if (k < rim) add_vertex(mesh, p, colour);
        });
        for (int k = 0; k < n; ++k) {
            add_triangle(mesh, base, base + 1 + k, base + 1 + (whole ? (k + 1) % n : k + 1));
        }
        return;
    }
    // An outline: the band between the radii and the radii less the thickness,
    // outer and inner points in pairs.
    SDL_FPoint bx, by;
    axes(rx - thickness, ry - thickness, &bx, &by);
    const int pairs = whole ? n : n + 1;
    ellipse_points(c, ax, ay, start, sweep, n, [&](int k, SDL_FPoint p) {
        if (k < pairs) {
            add_vertex(mesh, p, colour);
            mesh.vertices.push_back({{0, 0}, colour, {0, 0}});  // its inner partner, below
        }
    });
    ellipse_points(c, bx, by, start, sweep, n, [&](int k, SDL_FPoint p) {
        if (k < pairs) mesh.vertices[(size_t)(base + 2 * k + 1)].position = p;
    });
    for (int k = 0; k < n; ++k) {
        const int a = base + 2 * k, b = base + 2 * (whole ? (k + 1) % n : k + 1);
        add_quad_indices(mesh, a, b, b + 1, a + 1);
    }
}

bool shapes_polygon_fill(shape_mesh &mesh, shape_scratch &scratch, const SDL_FPoint *points, int n,
                         SDL_Color colour, int max_pieces)
{
    distinct_points(scratch, points, n);
    const std::vector<SDL_FPoint> &p = scratch.points;
    if (p.size() < 3) {
        return true;  // nothing to fill
    }
    const size_t first_vertex = mesh.vertices.size(), first_index = mesh.indices.size();
    if (convex(p)) {
        const int base = (int)first_vertex;
        for (const SDL_FPoint &q : p) add_vertex(mesh, q, colour);
        for (int k = 1; k + 1 < (int)p.size(); ++k) add_triangle(mesh, base, base + k, base + k + 1);
        return true;
    }
    if (!fill_bands(mesh, scratch, colour, max_pieces)) {
        mesh.vertices.resize(first_vertex);
        mesh.indices.resize(first_index);
        return false;
    }
    return true;
}

void shapes_polygon_outline(shape_mesh &mesh, shape_scratch &scratch, const SDL_FPoint *points, int n, float width,
                            SDL_Color colour)
{
    distinct_points(scratch, points, n);
    const std::vector<SDL_FPoint> &p = scratch.points;
    const size_t count = p.size();
    if (count < 2 || !(width > 0.0f)) {
        return;
    }
    if (count == 2) {
        shapes_thick_line(mesh, p[0], p[1], width, 0, colour);
        return;
    }
    const double half = width / 2.0;
    const int base = (int)mesh.vertices.size();
    for (size_t i = 0; i < count; ++i) {
        const SDL_FPoint before = p[(i + count - 1) % count], corner = p[i], after = p[(i + 1) % count];
        const SDL_FPoint out = miter_offset(before, corner, after, half);
        add_vertex(mesh, out, colour);
        add_vertex(mesh, 2.0f * corner.x - out.x, 2.0f * corner.y - out.y, colour);
    }
    for (size_t i = 0; i < count; ++i) {
        const int a = base + 2 * (int)i, b = base + 2 * (int)((i + 1) % count);
        add_quad_indices(mesh, a, b, b + 1, a + 1);
    }
}

void shapes_thick_line(shape_mesh &mesh, SDL_FPoint a, SDL_FPoint b, float width, int cap, SDL_Color colour)
{
    if (!(width > 0.0f)) {
        return;
    }
    const double half = width / 2.0;
    double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
    const double length = std::hypot(dx, dy);
    if (length == 0.0) {
        if (cap == 2) {
            const shape_affine view{1, 0, 0, 1, 0, 0};
            shapes_ellipse(mesh, view, {a.x, a.y, (float)half, (float)half, 0.0f, 360.0f, 0.0f}, colour);
        } else if (cap == 1) {
            const SDL_FPoint square[4] = {{shapes_to_float(a.x - half), shapes_to_float(a.y - half)},
                                          {shapes_to_float(a.x + half), shapes_to_float(a.y - half)},
                                          {shapes_to_float(a.x + half), shapes_to_float(a.y + half)},
                                          {shapes_to_float(a.x - half), shapes_to_float(a.y + half)}};
            shapes_quad(mesh, square, colour);
        }
        return;
    }
    dx /= length, dy /= length;
    const double nx = -dy * half, ny = dx * half;
    double ax = a.x, ay = a.y, bx = b.x, by = b.y;
    if (cap == 1) {
        ax -= dx * half, ay -= dy * half;
        bx += dx * half, by += dy * half;
    }
    const int base = (int)mesh.vertices.size();
    add_vertex(mesh, shapes_to_float(ax + nx), shapes_to_float(ay + ny), colour);
    add_vertex(mesh, shapes_to_float(bx + nx), shapes_to_float(by + ny), colour);
    add_vertex(mesh, shapes_to_float(bx - nx), shapes_to_float(by - ny), colour);
    add_vertex(mesh, shapes_to_float(ax - nx), shapes_to_float(ay - ny), colour);
    add_quad_indices(mesh, base, base + 1, base + 2, base + 3);
    if (cap != 2) {
        return;
    }
    // Half discs on both ends, their first and last points the quad's corners.
    // Each is a fan from its first corner, so its straight side is one edge,
    // the quad's own: a fan from the centre would meet that edge in its middle
    // and leave pixels out where renderers round the centre differently.
    const int n = shapes_segments((float)half, 180.0f);
    const double start = std::atan2(ny, nx);
    for (int end = 0; end < 2; ++end) {
        const SDL_FPoint centre = end == 0 ? a : b;
        // From the corner left of the line round the outside to the one right of
        // it at the start; the other way round at the end.
        const int first = end == 0 ? base : base + 2;
        const int last = end == 0 ? base + 3 : base + 1;
        const double from = end == 0 ? start : start + pi;
        int previous = -1;
        ellipse_points(centre, {(float)half, 0.0f}, {0.0f, (float)half}, from, pi, n, [&](int k, SDL_FPoint q) {
            if (k == 0) return;
            const int current = k == n ? last : add_vertex(mesh, q, colour);
            if (previous >= 0) add_triangle(mesh, first, previous, current);
            previous = current;
        });
    }
}

void shapes_rounded_rect(shape_mesh &mesh, const shape_affine &view, float x, float y, float w, float h,
                         float radius, float thickness, SDL_Color colour)
{
    const float scale = view.scale();
    if (!(w > 0.0f) || !(h > 0.0f) || !(scale > 0.0f)) {
        return;
    }
    const float r = std::clamp(radius, 0.0f, std::min(w, h) / 2.0f);
    const int n = std::max(1, shapes_segments(r * scale, 90.0f));
    // The corners' centres, counter-clockwise from the bottom right, and the
    // angle each corner's arc starts at.
    const auto ring = [&](float inset, float corner_radius) {
        const float left = x + inset, bottom = y + inset, right = x + w - inset, top = y + h - inset;
        const float c = std::max(corner_radius, 0.0f);
        const SDL_FPoint centres[4] = {{right - c, bottom + c}, {right - c, top - c}, {left + c, top - c},
                                       {left + c, bottom + c}};
        for (int corner = 0; corner < 4; ++corner) {
            const SDL_FPoint centre = view.apply(centres[corner].x, centres[corner].y);
            const SDL_FPoint ax{shapes_to_float(view.m00 * c), shapes_to_float(view.m10 * c)};
            const SDL_FPoint ay{shapes_to_float(view.m01 * c), shapes_to_float(view.m11 * c)};
            ellipse_points(centre, ax, ay, (corner - 1) * pi / 2.0, pi / 2.0, n,
                           [&](int, SDL_FPoint p) { add_vertex(mesh, p, colour); });
        }
    };
    const int per_ring = 4 * (n + 1);
    float t = thickness;
    if (t > 0.0f) {
        t = std::max(t, 1.0f / scale);
    }
    const int base = (int)mesh.vertices.size();
    if (t <= 0.0f || 2.0f * t >= std::min(w, h)) {
        add_vertex(mesh, view.apply(x + w / 2.0f, y + h / 2.0f), colour);
        ring(0.0f, r);
        for (int k = 0; k < per_ring; ++k) {
            add_triangle(mesh, base, base + 1 + k, base + 1 + (k + 1) % per_ring);
        }
        return;
    }
    // The outline: the outer ring and the inner one, inset by the thickness,
    // around the same corner centres while the radius allows.
    ring(0.0f, r);
    ring(t, r - t);
    for (int k = 0; k < per_ring; ++k) {
        const int a = base + k, b = base + (k + 1) % per_ring;
        add_quad_indices(mesh, a, b, b + per_ring, a + per_ring);
    }
}

void shapes_quad(shape_mesh &mesh, const SDL_FPoint corners[4], SDL_Color colour)
{
    const int base = (int)mesh.vertices.size();
    for (int k = 0; k < 4; ++k) add_vertex(mesh, corners[k], colour);
    add_quad_indices(mesh, base, base + 1, base + 2, base + 3);
}

void shapes_clip(shape_mesh &mesh, shape_scratch &scratch, size_t first_vertex, size_t first_index,
                 const SDL_FRect &bounds)
{
    const float far_x0 = bounds.x - safe_margin, far_x1 = bounds.x + bounds.w + safe_margin;
    const float far_y0 = bounds.y - safe_margin, far_y1 = bounds.y + bounds.h + safe_margin;
    bool far = false;
    for (size_t i = first_vertex; i < mesh.vertices.size(); ++i) {
        const SDL_FPoint p = mesh.vertices[i].position;
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            mesh.vertices.resize(first_vertex);
            mesh.indices.resize(first_index);
            return;
        }
        far = far || p.x < far_x0 || p.x > far_x1 || p.y < far_y0 || p.y > far_y1;
    }
    if (!far || mesh.vertices.size() == first_vertex) {
        return;
    }
    // Two units of margin: the cut edges lie beyond every pixel drawn.
    const float x0 = bounds.x - 2.0f, x1 = bounds.x + bounds.w + 2.0f;
    const float y0 = bounds.y - 2.0f, y1 = bounds.y + bounds.h + 2.0f;
    const SDL_Color colour = mesh.vertices[first_vertex].color;
    std::vector<SDL_Vertex> &out = scratch.clipped;
    std::vector<int> &out_indices = scratch.clipped_indices;
    out.clear();
    out_indices.clear();
    const auto cut_x = [](float edge) {
        return [edge](SDL_FPoint a, SDL_FPoint b) {
            const double t = ((double)edge - a.x) / ((double)b.x - a.x);
            return SDL_FPoint{edge, shapes_to_float(a.y + (b.y - a.y) * t)};
        };
    };
    const auto cut_y = [](float edge) {
        return [edge](SDL_FPoint a, SDL_FPoint b) {
            const double t = ((double)edge - a.y) / ((double)b.y - a.y);
            return SDL_FPoint{shapes_to_float(a.x + (b.x - a.x) * t), edge};
        };
    };
    for (size_t i = first_index; i + 2 < mesh.indices.size(); i += 3) {
        clip_polygon poly;
        for (int k = 0; k < 3; ++k) {
            poly.p[(size_t)poly.n++] = mesh.vertices[(size_t)mesh.indices[i + (size_t)k]].position;
        }
        poly = clip_side(poly, [&](SDL_FPoint p) { return p.x >= x0; }, cut_x(x0));
        poly = clip_side(poly, [&](SDL_FPoint p) { return p.x <= x1; }, cut_x(x1));
        poly = clip_side(poly, [&](SDL_FPoint p) { return p.y >= y0; }, cut_y(y0));
        poly = clip_side(poly, [&](SDL_FPoint p) { return p.y <= y1; }, cut_y(y1));
        if (poly.n < 3) {
            continue;
        }
        const int base = (int)(first_vertex + out.size());
        for (int k = 0; k < poly.n; ++k) out.push_back({poly.p[(size_t)k], colour, {0.0f, 0.0f}});
        for (int k = 1; k + 1 < poly.n; ++k) {
            out_indices.push_back(base);
            out_indices.push_back(base + k);
            out_indices.push_back(base + k + 1);
        }
    }
    mesh.vertices.resize(first_vertex);
    mesh.indices.resize(first_index);
    mesh.vertices.insert(mesh.vertices.end(), out.begin(), out.end());
    mesh.indices.insert(mesh.indices.end(), out_indices.begin(), out_indices.end());
}
