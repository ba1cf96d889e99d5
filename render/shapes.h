// Shapes as triangles for SDL_RenderGeometry: circles, ellipses, arcs and pies
// and their outlines, polygons filled by the even-odd rule and their outlines,
// lines of a width with their caps, rectangles with rounded corners. Each builder
// appends vertices and indices in render coordinates to a mesh the caller owns
// and keeps (its capacity is reused, so a steady frame allocates nothing). Pure
// arithmetic: the primitive drawing (primitives.cpp) calls it on the render
// thread, the tests call it directly.
#pragma once

#include <SDL.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// Game (world) coordinates to render coordinates: (m00 x + m01 y + tx,
// m10 x + m11 y + ty). The pass's view, and the camera's when there is one: a
// turn, a uniform scale and the flip of y, so lengths scale by one factor.
// A double as a float; beyond a float's range, an infinity (which every caller
// refuses), where a plain conversion would be undefined.
inline float shapes_to_float(double v)
{
    return v > FLT_MAX ? INFINITY : v < -FLT_MAX ? -INFINITY : (float)v;
}

// Kept in double precision: a camera far out in a large world subtracts large
// coordinates from each other.
struct shape_affine {
    double m00, m01, m10, m11, tx, ty;

    SDL_FPoint apply(double x, double y) const
    {
        return {shapes_to_float(m00 * x + m01 * y + tx), shapes_to_float(m10 * x + m11 * y + ty)};
    }
    // Render units per world unit.
    float scale() const;
};

struct shape_mesh {
    std::vector<SDL_Vertex> vertices;
    std::vector<int> indices;
};

// The polygon filler's working buffers, kept between calls.
struct shape_scratch {
    struct edge {
        double x0, y0, x1, y1, slope;  // top end (smaller y) first
    };
    std::vector<SDL_FPoint> points;
    std::vector<edge> edges;
    std::vector<double> ys;
    std::vector<int> active;
    std::vector<double> xa, xb;
    std::vector<int> order;
    std::vector<SDL_Vertex> clipped;
    std::vector<int> clipped_indices;
};

// Segments for a curve of this radius in render units over this many degrees:
// no chord strays more than a quarter of a render unit from the curve; a whole
// circle has at least 8 and at most 1024. 0 for a radius that is not positive.
int shapes_segments(float radius, float sweep_degrees);

// An ellipse centred on (x, y) with radii rx, ry in world units. sweep_degrees
// 360 or more: the whole ellipse; else the part from start_degrees (counter-
// clockwise from +x) over sweep_degrees, a pie when filled. thickness 0 fills;
// otherwise the outline of that width inside the radii (at least one render
// unit; as wide as the radius, it is filled).
struct shape_ellipse {
    float x, y, rx, ry;
    float start_degrees, sweep_degrees;
    float thickness;
};
void shapes_ellipse(shape_mesh &mesh, const shape_affine &view, const shape_ellipse &e, SDL_Color colour);

// A polygon of n points in render coordinates, filled by the even-odd rule (so a
// self-intersecting outline shows the areas it encloses an odd number of times).
// A convex one is a fan; any other is cut into trapezoids between the heights of
// its corners and crossings. False, with nothing added, when it would take more
// than max_pieces trapezoids.
bool shapes_polygon_fill(shape_mesh &mesh, shape_scratch &scratch, const SDL_FPoint *points, int n,
                         SDL_Color colour, int max_pieces);
// The closed outline of n points in render coordinates, width render units wide
// and centred on the edges, with mitred corners (bevelled beyond a limit).
void shapes_polygon_outline(shape_mesh &mesh, shape_scratch &scratch, const SDL_FPoint *points, int n, float width,
                            SDL_Color colour);

// A line from a to b in render coordinates, width render units wide; cap 0 ends
// at the points, 1 reaches half the width beyond them, 2 rounds them.
void shapes_thick_line(shape_mesh &mesh, SDL_FPoint a, SDL_FPoint b, float width, int cap, SDL_Color colour);

// The rectangle (x, y, w, h) in world units (w, h positive) with corners rounded
// by radius (at most half the shorter side); thickness 0 fills, otherwise its
// outline of that width inside the edges (at least one render unit).
void shapes_rounded_rect(shape_mesh &mesh, const shape_affine &view, float x, float y, float w, float h,
                         float radius, float thickness, SDL_Color colour);

// Two triangles over the four corners, in order around the quadrilateral.
void shapes_quad(shape_mesh &mesh, const SDL_FPoint corners[4], SDL_Color colour);

// The triangles added since first_vertex and first_index, made safe to rasterise:
// dropped when a coordinate is not finite; cut to bounds (with a margin) when a
// corner lies far outside them, as renderers that work in 32-bit integers
// overflow on triangles tens of thousands of pixels across. All vertices of the
// added triangles share one colour.
void shapes_clip(shape_mesh &mesh, shape_scratch &scratch, size_t first_vertex, size_t first_index,
                 const SDL_FRect &bounds);
