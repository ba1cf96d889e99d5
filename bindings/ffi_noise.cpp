// Gradient noise: a lattice of whole-number points, each given a gradient (a
// direction) chosen by a permutation of 0..255 that the seed shuffles; a point's
// value blends the gradients' slopes at the corners of its cell with the quintic
// fade 6t^5 - 15t^4 + 10t^3. Octaves add the noise again at twice the frequency
// and persistence times the amplitude, each shifted so the lattices do not line
// up, and the sum is divided by the sum of the amplitudes. The framework's
// Kor::Noise::Reference is this file in Ruby, step for step.
#include "bindings/ffi_noise.h"

#include <mruby/class.h>
#include <mruby/hash.h>

#include <cmath>
#include <cstdint>
#include <utility>

#include "script/ffi_support.h"

namespace {

constexpr double coordinate_limit = 1e12;   // beyond it, Floats hold few fractions of a cell
constexpr int octaves_limit = 16;           // the 17th would add under 1/65536 of the value
constexpr double octave_shift = 0.5773502691896258;  // each octave moves this far on every axis
// Scales that take each dimension's largest value to 1: the 1D and 2D ones are
// exact (gradients pointing at a cell's centre from every corner); the 3D one is
// 1 / 1.03635, the largest value its edge gradients reach, found by search.
// Every octave is clamped to -1..1 all the same.
constexpr double scale_1d = 2.0;
constexpr double scale_2d = 1.4142135623730951;
constexpr double scale_3d = 0.9649;

constexpr double diagonal = 0.7071067811865476;
constexpr double gradients_2d[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1},
                                       {diagonal, diagonal}, {-diagonal, diagonal},
                                       {diagonal, -diagonal}, {-diagonal, -diagonal}};
// The twelve edges of a cube, four of them twice, so a hash picks with h & 15.
constexpr double gradients_3d[16][3] = {{1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
                                        {1, 0, -1}, {-1, 0, -1}, {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1},
                                        {1, 1, 0}, {0, -1, 1}, {-1, 1, 0}, {0, -1, -1}};

struct permutation {
    int64_t seed;
    uint8_t p[256];
};

struct NoiseState {
    mrb_sym keywords[3];     // seed, octaves, persistence
    permutation tables[8];   // of the seeds used last
    int table_count, next_table;
};
NoiseState noise;

// The seed's shuffle of 0..255: Fisher-Yates driven by the minimal standard
// generator (x * 48271 mod (2^31 - 1)), whose products stay below 2^47, so that
// Ruby's Integers compute it alike.
void shuffle(permutation &table, int64_t seed)
{
    constexpr int64_t modulus = 2147483647;
    int64_t state = ((seed % (modulus - 1)) + (modulus - 1)) % (modulus - 1) + 1;
    for (int i = 0; i < 256; ++i) {
        table.p[i] = (uint8_t)i;
    }
    for (int i = 255; i > 0; --i) {
        state = state * 48271 % modulus;
        std::swap(table.p[i], table.p[state % (i + 1)]);
    }
    table.seed = seed;
}

const uint8_t *table_of(int64_t seed)
{
    for (int i = 0; i < noise.table_count; ++i) {
        if (noise.tables[i].seed == seed) {
            return noise.tables[i].p;
        }
    }
    permutation &table = noise.tables[noise.next_table];
    noise.next_table = (noise.next_table + 1) % 8;
    if (noise.table_count < 8) {
        ++noise.table_count;
    }
    shuffle(table, seed);
    return table.p;
}

double fade(double t)
{
    return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}

double lerp(double a, double b, double t)
{
    return a + t * (b - a);
}

double clamp_unit(double v)
{
    return v < -1.0 ? -1.0 : (v > 1.0 ? 1.0 : v);
}

double grad1(int h, double dx)
{
    const double g = (double)((h & 7) + 1) / 8.0;
    return (h & 8) ? -g * dx : g * dx;
}

double grad2(int h, double dx, double dy)
{
    const double *g = gradients_2d[h & 7];
    return g[0] * dx + g[1] * dy;
}

double grad3(int h, double dx, double dy, double dz)
{
    const double *g = gradients_3d[h & 15];
    return g[0] * dx + g[1] * dy + g[2] * dz;
}

// One octave at a point given, on each axis, by its cell's index in the
// permutation (0..255) and its place in the cell (0 to 1).
double noise1(const uint8_t *p, const int xi[], const double fx[])
{
    const double n = lerp(grad1(p[xi[0]], fx[0]), grad1(p[(xi[0] + 1) & 255], fx[0] - 1.0), fade(fx[0]));
    return clamp_unit(n * scale_1d);
}

double noise2(const uint8_t *p, const int xi[], const double fx[])
{
    const double x = fx[0], y = fx[1];
    const int a = p[xi[0]], b = p[(xi[0] + 1) & 255], yi = xi[1];
    const double n00 = grad2(p[(a + yi) & 255], x, y);
    const double n10 = grad2(p[(b + yi) & 255], x - 1.0, y);
    const double n01 = grad2(p[(a + yi + 1) & 255], x, y - 1.0);
    const double n11 = grad2(p[(b + yi + 1) & 255], x - 1.0, y - 1.0);
    const double u = fade(x);
    const double n = lerp(lerp(n00, n10, u), lerp(n01, n11, u), fade(y));
    return clamp_unit(n * scale_2d);
}

double noise3(const uint8_t *p, const int xi[], const double fx[])
{
    const double x = fx[0], y = fx[1], z = fx[2];
    const int a = p[xi[0]], b = p[(xi[0] + 1) & 255], yi = xi[1], zi = xi[2];
    const int aa = p[(a + yi) & 255], ab = p[(a + yi + 1) & 255];
    const int ba = p[(b + yi) & 255], bb = p[(b + yi + 1) & 255];
    const double u = fade(x), v = fade(y);
    const double n000 = grad3(p[(aa + zi) & 255], x, y, z);
    const double n100 = grad3(p[(ba + zi) & 255], x - 1.0, y, z);
    const double n010 = grad3(p[(ab + zi) & 255], x, y - 1.0, z);
    const double n110 = grad3(p[(bb + zi) & 255], x - 1.0, y - 1.0, z);
    const double n001 = grad3(p[(aa + zi + 1) & 255], x, y, z - 1.0);
    const double n101 = grad3(p[(ba + zi + 1) & 255], x - 1.0, y, z - 1.0);
    const double n011 = grad3(p[(ab + zi + 1) & 255], x, y - 1.0, z - 1.0);
    const double n111 = grad3(p[(bb + zi + 1) & 255], x - 1.0, y - 1.0, z - 1.0);
    const double near = lerp(lerp(n000, n100, u), lerp(n010, n110, u), v);
    const double far = lerp(lerp(n001, n101, u), lerp(n011, n111, u), v);
    return clamp_unit(lerp(near, far, fade(z)) * scale_3d);
}

// dimensions 1 to 3; the coordinates past them are not read. Octave k samples
// the point c * 2^k + k * octave_shift, taken apart into whole and fractional
// parts first, so that far from the origin the fraction keeps its precision.
double gradient(const uint8_t *p, int dimensions, const double c[3], int octaves, double persistence)
{
    int64_t whole[3];
    double part[3];
    for (int axis = 0; axis < dimensions; ++axis) {
        const double floor = std::floor(c[axis]);
        whole[axis] = (int64_t)floor;
        part[axis] = c[axis] - floor;
    }
    double total = 0.0, amplitude = 1.0, norm = 0.0, frequency = 1.0;
    for (int k = 0; k < octaves; ++k) {
        const double shift = (double)k * octave_shift;
        int index[3];
        double fraction[3];
        for (int axis = 0; axis < dimensions; ++axis) {
            const double f = part[axis] * frequency + shift;
            const double cell = std::floor(f);
            index[axis] = (int)((whole[axis] * ((int64_t)1 << k) + (int64_t)cell) & 255);
            fraction[axis] = f - cell;
        }
        const double n = dimensions == 1 ? noise1(p, index, fraction)
                         : dimensions == 2 ? noise2(p, index, fraction)
                                           : noise3(p, index, fraction);
        total += amplitude * n;
        norm += std::fabs(amplitude);
        amplitude *= persistence;
        frequency *= 2.0;
    }
    return total / norm;
}

// --- The script's side ----------------------------------------------------

constexpr const char *axis_names[3] = {"x", "y", "z"};

double coordinate(mrb_state *mrb, mrb_value v, int axis)
{
    double d = 0.0;
    if (mrb_integer_p(v)) {
        d = (double)mrb_integer(v);
    } else if (mrb_float_p(v)) {
        d = mrb_float(v);
    } else {
        mrb_raisef(mrb, E_TYPE_ERROR, "* ERROR: ~Kor::Noise.gradient~ takes numbers as coordinates; %s was %Y.",
                   axis_names[axis], v);
    }
    if (!(std::fabs(d) <= coordinate_limit)) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR,
                   "* ERROR: ~Kor::Noise.gradient~ takes finite coordinates within +-10^12; %s was %v.",
                   axis_names[axis], v);
    }
    return d;
}

// Kor::Noise.gradient(x, y = nil, z = nil, seed: 0, octaves: 1, persistence: 0.5)
// The arguments: x, y, z (nil when not given) and the three options (undef
// when not given). Games call this once per tile, and the interpreter's own
// keyword parsing, being general, costs more than the noise: when the call's
// arguments lie on the stack as the interpreter lays them out (the receiver, up
// to 14 positional ones, then the Hash of keywords), they are read from there.
void noise_arguments(mrb_state *mrb, mrb_value xyz[3], mrb_value options[3])
{
    xyz[1] = xyz[2] = mrb_nil_value();
    const mrb_callinfo *ci = mrb->c->ci;
    const bool laid_out = ci->n < 15 && (ci->nk == 0 || (ci->nk == 15 && mrb_hash_p(ci->stack[ci->n + 1])));
    if (!laid_out) {
        const mrb_kwargs kwargs = {3, 0, noise.keywords, options, nullptr};
        mrb_get_args(mrb, "o|oo:", &xyz[0], &xyz[1], &xyz[2], &kwargs);
        return;
    }
    const int argc = ci->n;
    if (argc < 1 || argc > 3) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "wrong number of arguments (given %d, expected 1..3)", argc);
    }
    for (int i = 0; i < argc; ++i) {
        xyz[i] = ci->stack[1 + i];
    }
    mrb_int found = 0;
    const mrb_value keywords = ci->nk ? ci->stack[argc + 1] : mrb_nil_value();
    for (int i = 0; i < 3; ++i) {
        options[i] = mrb_nil_p(keywords) ? mrb_undef_value()
                                         : mrb_hash_fetch(mrb, keywords, mrb_symbol_value(noise.keywords[i]),
                                                          mrb_undef_value());
        found += !mrb_undef_p(options[i]);
    }
    if (!mrb_nil_p(keywords) && mrb_hash_size(mrb, keywords) > found) {
        mrb_value names = mrb_hash_keys(mrb, keywords);
        mrb_raisef(mrb, E_ARGUMENT_ERROR,
                   "* ERROR: ~Kor::Noise.gradient~ takes the keywords seed:, octaves: and persistence:; it was "
                   "given %v.",
                   names);
    }
}

mrb_value noise_gradient(mrb_state *mrb, mrb_value)
{
    mrb_value xyz[3], options[3];
    noise_arguments(mrb, xyz, options);
    const mrb_value x = xyz[0], y = xyz[1], z = xyz[2];

    double c[3] = {coordinate(mrb, x, 0), 0.0, 0.0};
    int dimensions = 1;
    if (!mrb_nil_p(y)) {
        c[1] = coordinate(mrb, y, 1);
        dimensions = 2;
    }
    if (!mrb_nil_p(z)) {
        if (dimensions == 1) {
            mrb_raise(mrb, E_ARGUMENT_ERROR, "* ERROR: ~Kor::Noise.gradient~ was given z without y.");
        }
        c[2] = coordinate(mrb, z, 2);
        dimensions = 3;
    }

    int64_t seed = 0;
    if (!mrb_undef_p(options[0])) {
        if (!mrb_integer_p(options[0])) {
            mrb_raisef(mrb, E_TYPE_ERROR, "* ERROR: ~Kor::Noise.gradient~: ~seed:~ must be an Integer; it was %Y.",
                       options[0]);
        }
        seed = (int64_t)mrb_integer(options[0]);
    }
    int octaves = 1;
    if (!mrb_undef_p(options[1])) {
        if (!mrb_integer_p(options[1]) || mrb_integer(options[1]) < 1 || mrb_integer(options[1]) > octaves_limit) {
            mrb_raisef(mrb, E_ARGUMENT_ERROR,
                       "* ERROR: ~Kor::Noise.gradient~: ~octaves:~ must be an Integer from 1 to %d; it was %v.",
                       octaves_limit, options[1]);
        }
        octaves = (int)mrb_integer(options[1]);
    }
    double persistence = 0.5;
    if (!mrb_undef_p(options[2])) {
        const mrb_value v = options[2];
        const bool number = mrb_integer_p(v) || mrb_float_p(v);
        persistence = mrb_integer_p(v) ? (double)mrb_integer(v) : (mrb_float_p(v) ? mrb_float(v) : 0.0);
        if (!number || !std::isfinite(persistence)) {
            mrb_raisef(mrb, E_ARGUMENT_ERROR,
                       "* ERROR: ~Kor::Noise.gradient~: ~persistence:~ must be a finite number; it was %v.", v);
        }
    }
    return mrb_float_value(mrb, gradient(table_of(seed), dimensions, c, octaves, persistence));
}

constexpr ffi_method noise_functions[] = {
    {"gradient", noise_gradient, MRB_ARGS_ARG(1, 2) | MRB_ARGS_KEY(3, 0)},
};

} // namespace

void ffi_init_noise(mrb_state *mrb)
{
    noise.keywords[0] = mrb_intern_lit(mrb, "seed");
    noise.keywords[1] = mrb_intern_lit(mrb, "octaves");
    noise.keywords[2] = mrb_intern_lit(mrb, "persistence");
    // The framework defines Kor::Noise (with its Reference); a bare interpreter
    // (tests) gets the module here.
    RClass *kor = mrb_define_module(mrb, "Kor");
    RClass *module = mrb_define_module_under(mrb, kor, "Noise");
    ffi_define_class_methods(mrb, module, noise_functions);
}
