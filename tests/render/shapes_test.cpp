// The shapes' triangles, checked by coverage: sample points are counted against
// every triangle of a mesh, so a gap (a point inside covered by none), an overlap
// (covered twice, which blends a translucent colour twice) or a stray triangle
// (a point outside covered) fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "render/shapes.h"

namespace {

constexpr SDL_Color white{255, 255, 255, 255};
constexpr double pi = 3.14159265358979323846;

// How many of the mesh's triangles hold the point strictly inside.
int coverage(const shape_mesh &mesh, double x, double y)
{
    int count = 0;
    for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        const SDL_FPoint a = mesh.vertices[(size_t)mesh.indices[i]].position;
        const SDL_FPoint b = mesh.vertices[(size_t)mesh.indices[i + 1]].position;
        const SDL_FPoint c = mesh.vertices[(size_t)mesh.indices[i + 2]].position;
        const auto side = [&](SDL_FPoint p, SDL_FPoint q) { return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x); };
        const double d0 = side(a, b), d1 = side(b, c), d2 = side(c, a);
        if ((d0 > 0 && d1 > 0 && d2 > 0) || (d0 < 0 && d1 < 0 && d2 < 0)) {
            ++count;
        }
    }
    return count;
}

// Even-odd inside test of a polygon, by counting crossings of a ray to +x.
bool even_odd_inside(const std::vector<SDL_FPoint> &p, double x, double y)
{
    bool inside = false;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
        if ((p[i].y > y) != (p[j].y > y) &&
            x < (double)(p[j].x - p[i].x) * (y - p[i].y) / ((double)p[j].y - p[i].y) + p[i].x) {
            inside = !inside;
        }
    }
    return inside;
}

// For points too close to a curve to judge: whatever the mesh covers is fine,
// as long as it is not covered twice.
int once_at_most(const shape_mesh &mesh, double x, double y)
{
    const int n = coverage(mesh, x, y);
    return n > 1 ? -1 : n;
}

// Every sample point of the box (on a grid offset from whole numbers, so no
// point lies on an edge) is covered as often as expected(x, y) says; the first
// few differences are reported.
void expect_coverage(const shape_mesh &mesh, float x0, float y0, float x1, float y1,
                     const std::function<int(double, double)> &expected, const std::string &what)
{
    int failures = 0;
    for (double y = y0 + 0.37; y < y1 && failures < 5; y += 1.0) {
        for (double x = x0 + 0.41; x < x1 && failures < 5; x += 1.0) {
            const int want = expected(x, y), got = coverage(mesh, x, y);
            if (want != got) {
                ++failures;
                ADD_FAILURE() << what << ": (" << x << ", " << y << ") covered " << got << " times, not " << want;
            }
        }
    }
}

TEST(ShapesPolygon, FillsExactlyTheEvenOddInside)
{
    const auto star = [] {
        std::vector<SDL_FPoint> p;
        for (int i = 0; i < 5; ++i) {
            const double a = pi / 2 + i * 4 * pi / 5;
            p.push_back({(float)(50 + 40 * std::cos(a)), (float)(50 + 40 * std::sin(a))});
        }
        return p;
    };
    struct Case {
        const char *name;
        std::vector<SDL_FPoint> points;
    };
    const Case cases[] = {
        {"convex square", {{10, 10}, {90, 10}, {90, 90}, {10, 90}}},
        {"concave crown", {{10, 10}, {90, 10}, {90, 90}, {50, 40}, {10, 90}}},
        {"bow tie crossing itself", {{10, 10}, {90, 90}, {90, 10}, {10, 90}}},
        {"pentagram: the middle is outside", star()},
        {"repeated, collinear and closing points", {{10, 10}, {10, 10}, {50, 10}, {90, 10}, {90, 90}, {60, 50},
                                                    {10, 90}, {10, 10}}},
        {"spiral of a comb", {{10, 10}, {90, 10}, {90, 20}, {20, 20}, {20, 30}, {90, 30}, {90, 40}, {20, 40},
                              {20, 50}, {90, 50}, {90, 60}, {10, 60}}},
        {"overlapping loops wind twice", {{10, 10}, {60, 10}, {60, 60}, {30, 60}, {30, 30}, {90, 30}, {90, 90},
                                          {10, 90}}},
    };
    for (const Case &c : cases) {
        shape_mesh mesh;
        shape_scratch scratch;
        ASSERT_TRUE(shapes_polygon_fill(mesh, scratch, c.points.data(), (int)c.points.size(), white, 100000)) << c.name;
        expect_coverage(mesh, 0, 0, 100, 100,
                        [&](double x, double y) { return even_odd_inside(c.points, x, y) ? 1 : 0; }, c.name);
        for (const SDL_Vertex &v : mesh.vertices) {
            ASSERT_EQ(v.color.r, white.r) << c.name;
        }
    }
}

// A polygon that crosses itself everywhere would take unbounded time and memory:
// past the limit it is refused whole, and what was in the mesh stays.
TEST(ShapesPolygon, OneTooComplexIsRefusedWithoutTouchingTheMesh)
{
    std::vector<SDL_FPoint> zigzag;
    for (int i = 0; i < 400; ++i) {
        zigzag.push_back({(float)(i % 2 ? 1000 : 0), (float)i});
    }
    zigzag.push_back({500, -1000});
    shape_mesh mesh;
    shape_scratch scratch;
    const SDL_FPoint square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    ASSERT_TRUE(shapes_polygon_fill(mesh, scratch, square, 4, white, 100));
    const size_t vertices = mesh.vertices.size(), indices = mesh.indices.size();
    EXPECT_FALSE(shapes_polygon_fill(mesh, scratch, zigzag.data(), (int)zigzag.size(), white, 100));
    EXPECT_EQ(mesh.vertices.size(), vertices);
    EXPECT_EQ(mesh.indices.size(), indices);
    EXPECT_TRUE(shapes_polygon_fill(mesh, scratch, zigzag.data(), (int)zigzag.size(), white, 1000000));
}

TEST(ShapesPolygon, OutlineCoversTheBandAlongItsEdgesOnce)
{
    const std::vector<SDL_FPoint> l_shape{{20, 20}, {80, 20}, {80, 50}, {50, 50}, {50, 80}, {20, 80}};
    shape_mesh mesh;
    shape_scratch scratch;
    shapes_polygon_outline(mesh, scratch, l_shape.data(), (int)l_shape.size(), 6.0f, white);
    // Within 3 of an edge (inside the mitres), and not farther than 3.
    const auto near_edge = [&](double x, double y) {
        double best = 1e9;
        for (size_t i = 0; i < l_shape.size(); ++i) {
            const SDL_FPoint a = l_shape[i], b = l_shape[(i + 1) % l_shape.size()];
            const double dx = b.x - a.x, dy = b.y - a.y;
            const double t = std::clamp(((x - a.x) * dx + (y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
            best = std::min(best, std::hypot(x - a.x - t * dx, y - a.y - t * dy));
        }
        return best;
    };
    expect_coverage(mesh, 0, 0, 100, 100, [&](double x, double y) {
        const double d = near_edge(x, y);
        // The square corners of the mitres reach up to 3 * sqrt(2): count only
        // points that are clearly in or out.
        if (d < 2.9) return 1;
        return d > 4.3 ? 0 : once_at_most(mesh, x, y);
    }, "outline");
}

TEST(ShapesEllipse, DiscsRingsPiesAndArcsCoverWhatTheyShould)
{
    const shape_affine identity{1, 0, 0, 1, 0, 0};
    struct Case {
        const char *name;
        shape_ellipse e;
        std::function<bool(double r, double degrees)> inside;  // for a point at distance r, angle degrees
    };
    // Radius 40 round (50, 50); chords stray at most a quarter unit, so points
    // within a unit of the rim are not judged.
    const Case cases[] = {
        {"disc", {50, 50, 40, 40, 0, 360, 0}, [](double, double) { return true; }},
        {"ring 8 wide, inside the radius", {50, 50, 40, 40, 0, 360, 8},
         [](double r, double) { return r > 32; }},
        {"pie of a quarter", {50, 50, 40, 40, 0, 90, 0}, [](double, double a) { return a > 0 && a < 90; }},
        {"pie past the start of the turn", {50, 50, 40, 40, 270, 180, 0},
         [](double, double a) { return a > 270 || a < 90; }},
        {"arc outline", {50, 50, 40, 40, 90, 180, 8},
         [](double r, double a) { return r > 32 && a > 90 && a < 270; }},
        {"outline as wide as the radius is a disc", {50, 50, 40, 40, 0, 360, 50},
         [](double, double) { return true; }},
    };
    for (const Case &c : cases) {
        shape_mesh mesh;
        shapes_ellipse(mesh, identity, c.e, white);
        expect_coverage(mesh, 0, 0, 100, 100, [&](double x, double y) {
            const double r = std::hypot(x - 50, y - 50);
            double a = std::atan2(y - 50, x - 50) * 180 / pi;
            if (a < 0) a += 360;
            if (std::fabs(r - 40) < 1 || std::fabs(r - 32) < 1 || r < 1) return once_at_most(mesh, x, y);
            if (std::fmod(a + 1, 90) < 2) return once_at_most(mesh, x, y);  // on a cut
            return r < 40 && c.inside(r, a) ? 1 : 0;
        }, c.name);
    }
}

// The view maps world units to render units: an ellipse is taken round its
// centre by its radii on the world axes, and y turns downwards.
TEST(ShapesEllipse, FollowsTheViewAndItsRadii)
{
    // Twice as large, y downwards, the world origin at (100, 100).
    const shape_affine view{2, 0, 0, -2, 100, 100};
    shape_mesh mesh;
    shapes_ellipse(mesh, view, {0, 0, 20, 10, 0, 90, 0}, white);  // the quarter up and right in the world
    EXPECT_EQ(coverage(mesh, 130, 95), 1) << "right and up of the centre: a pie of the first quarter";
    EXPECT_EQ(coverage(mesh, 130, 105), 0) << "below the centre on the screen is below it in the world";
    EXPECT_EQ(coverage(mesh, 139, 99), 1) << "40 render units wide";
    EXPECT_EQ(coverage(mesh, 101, 81), 1) << "20 render units high";
    EXPECT_EQ(coverage(mesh, 101, 79), 0);
}

TEST(ShapesEllipse, SegmentsFollowTheSizeOnScreen)
{
    for (float radius : {0.5f, 3.0f, 20.0f, 100.0f, 1000.0f, 10000.0f}) {
        const int n = shapes_segments(radius, 360.0f);
        EXPECT_GE(n, 8) << radius;
        EXPECT_LE(n, 1024) << radius;
        if (n < 1024) {
            // The chord's distance from the curve at its middle.
            EXPECT_LE(radius * (1 - std::cos(pi / n)), 0.25 + 1e-6) << radius;
        }
        EXPECT_LE(shapes_segments(radius, 90.0f), n / 4 + 1) << radius;
    }
    EXPECT_LT(shapes_segments(5, 360), shapes_segments(50, 360));
    EXPECT_EQ(shapes_segments(0, 360), 0);
    EXPECT_EQ(shapes_segments(-3, 360), 0);
    EXPECT_EQ(shapes_segments(NAN, 360), 0);
}

TEST(ShapesLine, CapsReachAsFarAsTheyShouldAndMeetTheLineWithoutOverlap)
{
    struct Case {
        const char *name;
        int cap;
        std::function<bool(double, double)> inside;
    };
    // A line from (30, 50) to (70, 50), 20 wide.
    const Case cases[] = {
        {"butt", 0, [](double x, double y) { return x > 30 && x < 70 && std::fabs(y - 50) < 10; }},
        {"square", 1, [](double x, double y) { return x > 20 && x < 80 && std::fabs(y - 50) < 10; }},
        {"round", 2, [](double x, double y) {
             return (x > 30 && x < 70 && std::fabs(y - 50) < 10) || std::hypot(x - 30, y - 50) < 10 ||
                    std::hypot(x - 70, y - 50) < 10;
         }},
    };
    for (const Case &c : cases) {
        shape_mesh mesh;
        shapes_thick_line(mesh, {30, 50}, {70, 50}, 20, c.cap, white);
        expect_coverage(mesh, 0, 0, 100, 100, [&](double x, double y) {
            const bool rim = std::fabs(std::hypot(x - 30, y - 50) - 10) < 0.6 || std::fabs(std::hypot(x - 70, y - 50) - 10) < 0.6;
            if (c.cap == 2 && rim) return once_at_most(mesh, x, y);
            return c.inside(x, y) ? 1 : 0;
        }, c.name);
    }
    // A line of no length: a dot with a round cap, a square with a square one,
    // nothing without a cap.
    for (int cap : {0, 1, 2}) {
        shape_mesh mesh;
        shapes_thick_line(mesh, {50, 50}, {50, 50}, 10, cap, white);
        EXPECT_EQ(coverage(mesh, 50.3, 50.2), cap == 0 ? 0 : 1) << cap;
        EXPECT_EQ(coverage(mesh, 54.5, 53.7), cap == 1 ? 1 : 0) << cap;
    }
}

TEST(ShapesRoundedRect, CornersAreRoundAndTheBorderHollow)
{
    const shape_affine identity{1, 0, 0, 1, 0, 0};
    for (float thickness : {0.0f, 5.0f}) {
        shape_mesh mesh;
        shapes_rounded_rect(mesh, identity, 10, 10, 80, 60, 20, thickness, white);
        expect_coverage(mesh, 0, 0, 100, 100, [&](double x, double y) {
            // Distance outside the rounded rectangle (negative inside).
            const auto outside = [](double x, double y, double l, double b, double r, double t, double radius) {
                const double cx = std::clamp(x, l + radius, r - radius), cy = std::clamp(y, b + radius, t - radius);
                const double d = std::hypot(x - cx, y - cy);
                if (x > l + radius && x < r - radius) return std::max(b - y, y - t);
                if (y > b + radius && y < t - radius) return std::max(l - x, x - r);
                return d - radius;
            };
            const double o = outside(x, y, 10, 10, 90, 70, 20);
            const double i = outside(x, y, 15, 15, 85, 65, 15);
            if (std::fabs(o) < 0.6 || (thickness > 0 && std::fabs(i) < 0.6)) {
                return once_at_most(mesh, x, y);
            }
            return o < 0 && (thickness == 0 || i > 0) ? 1 : 0;
        }, thickness == 0 ? "filled" : "border");
    }
}

// Renderers that rasterise in 32-bit integers draw nonsense for triangles tens of
// thousands of pixels across: those are cut to the bounds, what shows inside
// stays the same, and a triangle with a coordinate that is not finite goes.
TEST(ShapesClip, HugeTrianglesAreCutToTheBoundsAndNonFiniteOnesDropped)
{
    const SDL_FRect bounds{0, 0, 100, 100};
    shape_mesh mesh;
    shape_scratch scratch;
    const SDL_FPoint big[4] = {{-1e7f, -1e7f}, {1e7f, -1e7f}, {1e7f, 50}, {-1e7f, 50}};
    shapes_quad(mesh, big, white);
    shapes_clip(mesh, scratch, 0, 0, bounds);
    for (const SDL_Vertex &v : mesh.vertices) {
        EXPECT_GE(v.position.x, -2.0f);
        EXPECT_LE(v.position.x, 102.0f);
        EXPECT_GE(v.position.y, -2.0f);
        EXPECT_LE(v.position.y, 102.0f);
        EXPECT_EQ(v.color.a, 255);
    }
    expect_coverage(mesh, 0, 0, 100, 100, [](double, double y) { return y < 50 ? 1 : 0; }, "cut quad");

    // One that fits is left as it is; the added part of a mesh alone is looked at.
    const size_t before = mesh.vertices.size();
    const SDL_FPoint small[4] = {{10, 60}, {20, 60}, {20, 70}, {10, 70}};
    shapes_quad(mesh, small, white);
    shapes_clip(mesh, scratch, before, mesh.indices.size() - 6, bounds);
    EXPECT_EQ(mesh.vertices.size(), before + 4);

    const size_t kept = mesh.vertices.size(), kept_indices = mesh.indices.size();
    const SDL_FPoint broken[4] = {{10, 10}, {NAN, 10}, {20, 20}, {10, 20}};
    shapes_quad(mesh, broken, white);
    shapes_clip(mesh, scratch, kept, kept_indices, bounds);
    EXPECT_EQ(mesh.vertices.size(), kept);
    EXPECT_EQ(mesh.indices.size(), kept_indices);
}

}  // namespace
