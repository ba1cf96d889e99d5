// MatrixFunctions natively. An operand is classified once (number, vector or
// matrix of a size, or anything else) and its components read into 32-bit floats:
// Integers and Floats give their value, anything else (nil, a missing key, another
// object) counts as 0. The arithmetic runs on those floats, and results are new
// Hash-subclass objects holding Floats; operands are never modified except by
// normalize!.
#include "bindings/ffi_matrix.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>

#include <cmath>
#include <span>

#include "script/ffi_support.h"
#include "common/game_context.h"

namespace {

// other covers anything that is neither a number nor a Hash of one of the Vec or Mat classes.
enum class shape { other, number, vector, matrix };

// An operand read into floats: a number in v[0], a vector's n components, or a
// matrix's n x n elements row by row.
struct operand {
    shape kind = shape::other;
    int n = 0;
    // Row-major: the element at (row, col) of an n x n matrix is v[row * n + col], so 16 slots fit
    // a 4x4 matrix.
    float v[16] = {};
};

struct MatrixState {
    // Indices 0 and 1 stay null so that the size indexes the array directly; ffi_init_matrix fills
    // these slots.
    RClass *vec[5] = {};   // by size: vec[2], vec[3], vec[4]
    RClass *mat[5] = {};
    // component[i] is the Hash key for the i-th coordinate, for vectors and for matrix rows alike.
    mrb_sym component[4] = {};  // x, y, z, w
};
// One set for the whole file; ffi_init_matrix overwrites it for each interpreter it sets up.
MatrixState state;

// 3 gives 3.0f and 2.5 gives 2.5f; nil, a String or any other object gives 0.0f.
float component_value(mrb_value value)
{
    if (mrb_integer_p(value)) {
        return static_cast<float>(mrb_integer(value));
    }
    if (mrb_float_p(value)) {
        return static_cast<float>(mrb_float(value));
    }
    return 0.0f;
}

void read_vector(mrb_state *mrb, mrb_value hash, int n, float *out)
{
    for (int i = 0; i < n; i++) {
        // Only the first n keys are read, so a missing key fetches nil and counts as 0.
        out[i] = component_value(mrb_hash_fetch(mrb, hash, mrb_symbol_value(state.component[i]), mrb_nil_value()));
    }
}

// A row that is not a Hash reads as zeros.
void read_matrix(mrb_state *mrb, mrb_value hash, int n, float *out)
{
    for (int row = 0; row < n; row++) {
        // Matrix rows are keyed by the Integers 0 to n-1, not by symbols.
        mrb_value r = mrb_hash_fetch(mrb, hash, mrb_int_value(mrb, row), mrb_nil_value());
        if (mrb_hash_p(r)) {
            read_vector(mrb, r, n, out + row * n);
        } else {
            for (int col = 0; col < n; col++) out[row * n + col] = 0.0f;
        }
    }
}

// Instance-of tests: the exact class first (the common case), then subclasses.
operand classify(mrb_state *mrb, mrb_value value, bool read = true)
{
    operand op;
    // A number needs no class test and is read at once.
    if (mrb_integer_p(value) || mrb_float_p(value)) {
        op.kind = shape::number;
        op.v[0] = component_value(value);
        return op;
    }
    if (!mrb_hash_p(value)) {
        return op;
    }
    RClass *cls = mrb_obj_class(mrb, value);
    // Pass 0 compares classes exactly and pass 1 accepts subclasses; the loop stops as soon as a
    // shape is found.
    for (int pass = 0; pass < 2 && op.kind == shape::other; pass++) {
        for (int n = 2; n <= 4; n++) {
            // Sizes are tried from 2 upward, and a vector class is tested before the matrix class
            // of the same size.
            const bool vec = pass == 0 ? cls == state.vec[n] : mrb_obj_is_kind_of(mrb, value, state.vec[n]);
            const bool mat = pass == 0 ? cls == state.mat[n] : mrb_obj_is_kind_of(mrb, value, state.mat[n]);
            if (vec || mat) {
                op.kind = vec ? shape::vector : shape::matrix;
                op.n = n;
                break;
            }
        }
    }
    // With read false, only the shape and size are found and v stays zero.
    if (read && op.kind == shape::vector) {
        read_vector(mrb, value, op.n, op.v);
    } else if (read && op.kind == shape::matrix) {
        read_matrix(mrb, value, op.n, op.v);
    }
    return op;
}

// A new Hash of the given subclass. The interpreter allocates Hashes of the Hash
// class; the subclass has the same instance type, so only the class pointer moves.
mrb_value new_hash_of(mrb_state *mrb, RClass *cls, int capacity)
{
    mrb_value hash = mrb_hash_new_capa(mrb, capacity);
    // Without this swap the new object would be a plain Hash, and classify would treat it as
    // other.
    mrb_obj_ptr(hash)->c = cls;
    return hash;
}

mrb_value float_value(mrb_state *mrb, float f)
{
    // Widening to double keeps the float's rounding: 0.1f comes back as about 0.10000000149.
    return mrb_float_value(mrb, static_cast<mrb_float>(f));
}

mrb_value make_vector(mrb_state *mrb, RClass *cls, int n, const float *v)
{
    mrb_value hash = new_hash_of(mrb, cls, n);
    for (int i = 0; i < n; i++) {
        mrb_hash_set(mrb, hash, mrb_symbol_value(state.component[i]), float_value(mrb, v[i]));
    }
    return hash;
}

mrb_value make_matrix(mrb_state *mrb, int n, const float *v)
{
    // Each row is a new vector of the matching size's class, keyed by its row index.
    mrb_value hash = new_hash_of(mrb, state.mat[n], n);
    for (int row = 0; row < n; row++) {
        mrb_hash_set(mrb, hash, mrb_int_value(mrb, row), make_vector(mrb, state.vec[n], n, v + row * n));
    }
    return hash;
}

mrb_value make_value(mrb_state *mrb, const operand &op)
{
    switch (op.kind) {
    case shape::number: return float_value(mrb, op.v[0]);
    case shape::vector: return make_vector(mrb, state.vec[op.n], op.n, op.v);
    case shape::matrix: return make_matrix(mrb, op.n, op.v);
    default: return mrb_nil_value();
    }
}

// --- Constructors: the values are stored as given. ---

mrb_value construct_vector(mrb_state *mrb, int n, const char *message)
{
    const mrb_value *argv = nullptr;
    mrb_int argc = 0;
    // * collects every argument, so the count is checked here and a mismatch raises ArgumentError
    // with the given message.
    mrb_get_args(mrb, "*", &argv, &argc);
    if (argc != n) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, message);
    }
    mrb_value hash = new_hash_of(mrb, state.vec[n], n);
    for (int i = 0; i < n; i++) {
        // The arguments are stored unconverted, so vec2(1, nil) keeps nil, which the readers later
        // count as 0.
        mrb_hash_set(mrb, hash, mrb_symbol_value(state.component[i]), argv[i]);
    }
    return hash;
}

mrb_value construct_matrix(mrb_state *mrb, int n, const char *message)
{
    const mrb_value *argv = nullptr;
    mrb_int argc = 0;
    mrb_get_args(mrb, "*", &argv, &argc);
    // Arguments run row by row: mat2(a, b, c, d) gives row 0 {x: a, y: b} and row 1 {x: c, y: d}.
    if (argc != n * n) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, message);
    }
    mrb_value hash = new_hash_of(mrb, state.mat[n], n);
    for (int row = 0; row < n; row++) {
        mrb_value vector = new_hash_of(mrb, state.vec[n], n);
        for (int col = 0; col < n; col++) {
            mrb_hash_set(mrb, vector, mrb_symbol_value(state.component[col]), argv[row * n + col]);
        }
        mrb_hash_set(mrb, hash, mrb_int_value(mrb, row), vector);
    }
    return hash;
}

mrb_value matrix_vec2(mrb_state *mrb, mrb_value)
{
    return construct_vector(mrb, 2, "~vec2~ must be given 2 arguments.");
}

mrb_value matrix_vec3(mrb_state *mrb, mrb_value)
{
    return construct_vector(mrb, 3, "~vec3~ must be given 3 arguments.");
}

mrb_value matrix_vec4(mrb_state *mrb, mrb_value)
{
    return construct_vector(mrb, 4, "~vec4~ must be given 4 arguments.");
}

mrb_value matrix_mat2(mrb_state *mrb, mrb_value)
{
    return construct_matrix(mrb, 2, "~mat2~ must be given 4 arguments.");
}

mrb_value matrix_mat3(mrb_state *mrb, mrb_value)
{
    return construct_matrix(mrb, 3, "~mat3~ must be given 9 arguments.");
}

mrb_value matrix_mat4(mrb_state *mrb, mrb_value)
{
    return construct_matrix(mrb, 4, "~mat4~ must be given 16 arguments.");
}

// --- Folds over the operands. ---

// The arguments as passed (mrb_get_args would parse a format for each call).
std::span<const mrb_value> rest_arguments(mrb_state *mrb)
{
    return {mrb_get_argv(mrb), static_cast<size_t>(mrb_get_argc(mrb))};
}

// running += operand; false when the pair has no sum.
bool add_into(operand &running, const operand &op)
{
    // Both sides must share kind and size; two others never add, so their sum is nil.
    if (running.kind != op.kind || running.n != op.n || running.kind == shape::other) {
        return false;
    }
    // The count of slots to add: 1 for a number, n for a vector, n * n for a matrix (9 for a
    // mat3).
    const int count = running.kind == shape::number ? 1 : running.kind == shape::vector ? running.n : running.n * running.n;
    for (int i = 0; i < count; i++) running.v[i] += op.v[i];
    return true;
}

mrb_value matrix_add(mrb_state *mrb, mrb_value)
{
    std::span<const mrb_value> args = rest_arguments(mrb);
    mrb_value first = mrb_nil_value();
    operand running;
    int seen = 0;
    for (mrb_value value : args) {
        // nil arguments are skipped, so add(v, nil) is just v.
        if (mrb_nil_p(value)) {
            continue;
        }
        if (seen++ == 0) {
            first = value;
            running = classify(mrb, value);
        } else if (!add_into(running, classify(mrb, value))) {
            return mrb_nil_value();
        }
    }
    // No operand gives nil and a single one comes back unchanged; otherwise the result is rebuilt
    // with Floats, so add(1, 2) returns 3.0.
    return seen <= 1 ? first : make_value(mrb, running);
}

// running *= operand; false when the pair has no product.
bool multiply_into(operand &running, const operand &op)
{
    const int n = running.n;
    if (running.kind == shape::number && op.kind == shape::number) {
        running.v[0] *= op.v[0];
        return true;
    }
    // A number has n 0 while a vector or matrix has 2 to 4, so mixing a number with either one
    // returns false here and the product is nil.
    if (n != op.n) {
        return false;
    }
    if (running.kind == shape::vector && op.kind == shape::vector) {
        // Two vectors multiply component by component, not as a dot product.
        for (int i = 0; i < n; i++) running.v[i] *= op.v[i];
        return true;
    }
    // Computes M times v as a column vector, even though the vector comes first: v (1, 2) with
    // rows (0, 1) and (1, 0) gives (2, 1).
    if (running.kind == shape::vector && op.kind == shape::matrix) {
        float out[4];
        for (int i = 0; i < n; i++) {
            float sum = 0.0f;
            for (int j = 0; j < n; j++) sum += op.v[i * n + j] * running.v[j];
            out[i] = sum;
        }
        for (int i = 0; i < n; i++) running.v[i] = out[i];
        return true;
    }
    if (running.kind == shape::matrix && op.kind == shape::matrix) {
        // Results go to a buffer because running is still being read while each element is summed.
        float out[16];
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < n; j++) {
                float sum = 0.0f;
                for (int k = 0; k < n; k++) sum += running.v[i * n + k] * op.v[k * n + j];
                out[i * n + j] = sum;
            }
        }
        for (int i = 0; i < n * n; i++) running.v[i] = out[i];
        return true;
    }
    // A matrix followed by a vector, or an other on either side, has no product here.
    return false;
}

mrb_value matrix_mul(mrb_state *mrb, mrb_value)
{
    std::span<const mrb_value> args = rest_arguments(mrb);
    if (args.empty()) {
        return mrb_nil_value();
    }
    for (mrb_value value : args) {
        // Unlike add, any nil makes the whole product nil.
        if (mrb_nil_p(value)) {
            return mrb_nil_value();
        }
    }
    operand running = classify(mrb, args[0]);
    if (args.size() == 1 && running.kind == shape::other) {
        // A lone argument that is not a number, vector or matrix comes back as is; a lone shaped
        // one is rebuilt with Float components.
        return args[0];
    }
    for (size_t i = 1; i < args.size(); i++) {
        if (!multiply_into(running, classify(mrb, args[i]))) {
            return mrb_nil_value();
        }
    }
    return make_value(mrb, running);
}

mrb_value matrix_dot(mrb_state *mrb, mrb_value)
{
    std::span<const mrb_value> args = rest_arguments(mrb);
    mrb_value pair[2];
    int found = 0;
    for (mrb_value value : args) {
        // Only the first two non-nil arguments count; later ones are ignored.
        if (!mrb_nil_p(value) && found < 2) {
            pair[found++] = value;
        }
    }
    if (found < 2) {
        // With a single operand, that operand comes back unchanged.
        return found == 1 ? pair[0] : mrb_nil_value();
    }
    const operand a = classify(mrb, pair[0]);
    const operand b = classify(mrb, pair[1]);
    if (a.kind != shape::vector || b.kind != shape::vector || a.n != b.n) {
        return mrb_nil_value();
    }
    float sum = 0.0f;
    // (1, 2, 3) with (4, 5, 6) gives 4 + 10 + 18 = 32.0.
    for (int i = 0; i < a.n; i++) sum += a.v[i] * b.v[i];
    return float_value(mrb, sum);
}

mrb_value matrix_cross(mrb_state *mrb, mrb_value)
{
    std::span<const mrb_value> args = rest_arguments(mrb);
    mrb_value first = mrb_nil_value();
    operand running;
    int seen = 0;
    for (mrb_value value : args) {
        if (mrb_nil_p(value)) {
            continue;
        }
        if (seen++ == 0) {
            first = value;
            running = classify(mrb, value);
            continue;
        }
        const operand b = classify(mrb, value);
        // Only vec3 pairs are accepted, and the fold runs left to right, so cross(a, b, c) is (a x
        // b) x c.
        if (running.kind != shape::vector || running.n != 3 || b.kind != shape::vector || b.n != 3) {
            return mrb_nil_value();
        }
        const float *a = running.v;
        // Standard component formula: (1, 0, 0) x (0, 1, 0) gives (0, 0, 1).
        const float out[3] = {a[1] * b.v[2] - a[2] * b.v[1], a[2] * b.v[0] - a[0] * b.v[2],
                              a[0] * b.v[1] - a[1] * b.v[0]};
        for (int i = 0; i < 3; i++) running.v[i] = out[i];
    }
    return seen <= 1 ? first : make_value(mrb, running);
}

mrb_value matrix_distance(mrb_state *mrb, mrb_value)
{
    mrb_value a_value, b_value;
    // Exactly two arguments; nil or a non-vector classifies as other and gives nil.
    mrb_get_args(mrb, "oo", &a_value, &b_value);
    const operand a = classify(mrb, a_value);
    const operand b = classify(mrb, b_value);
    if (a.kind != shape::vector || b.kind != shape::vector || a.n != b.n) {
        return mrb_nil_value();
    }
    float sum = 0.0f;
    for (int i = 0; i < a.n; i++) {
        const float d = a.v[i] - b.v[i];
        sum += d * d;
    }
    // (0, 0) and (3, 4) give sqrt(9 + 16) = 5.0.
    return float_value(mrb, std::sqrt(sum));
}

// Divides by the length with no special case: a zero vector gives non-finite
// components.
void unit_components(operand &v)
{
    float sum = 0.0f;
    for (int i = 0; i < v.n; i++) sum += v.v[i] * v.v[i];
    const float length = std::sqrt(sum);
    for (int i = 0; i < v.n; i++) v.v[i] /= length;
}

mrb_value matrix_normalize(mrb_state *mrb, mrb_value)
{
    const mrb_value value = mrb_get_arg1(mrb);
    operand v = classify(mrb, value);
    if (v.kind != shape::vector) {
        return mrb_nil_value();
    }
    unit_components(v);
    // The result keeps the argument's own class, so a subclass of Vec3 stays that subclass.
    return make_vector(mrb, mrb_obj_class(mrb, value), v.n, v.v);
}

mrb_value matrix_normalize_bang(mrb_state *mrb, mrb_value)
{
    const mrb_value value = mrb_get_arg1(mrb);
    operand v = classify(mrb, value);
    if (v.kind != shape::vector) {
        return mrb_nil_value();
    }
    unit_components(v);
    for (int i = 0; i < v.n; i++) {
        // The components are written back into the argument as Floats, replacing Integers; keys
        // past n are left untouched.
        mrb_hash_set(mrb, value, mrb_symbol_value(state.component[i]), float_value(mrb, v.v[i]));
    }
    return value;
}

// Expects n from 2 to 4; the default branch handles 4.
float determinant_of(const operand &m)
{
    const float *a = m.v;
    switch (m.n) {
    // For the rows (1, 2) and (3, 4): 1 * 4 - 2 * 3 = -2.
    case 2: return a[0] * a[3] - a[1] * a[2];
    case 3:
        // Cofactor expansion along the first row, with elements taken row-major.
        return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
               a[2] * (a[3] * a[7] - a[4] * a[6]);
    default: {
        // 2x2 minors of the last two rows, then the first row's cofactors.
        const float s01 = a[8] * a[13] - a[9] * a[12];
        const float s02 = a[8] * a[14] - a[10] * a[12];
        const float s03 = a[8] * a[15] - a[11] * a[12];
        const float s12 = a[9] * a[14] - a[10] * a[13];
        const float s13 = a[9] * a[15] - a[11] * a[13];
        const float s23 = a[10] * a[15] - a[11] * a[14];
        const float c0 = a[5] * s23 - a[6] * s13 + a[7] * s12;
        const float c1 = a[4] * s23 - a[6] * s03 + a[7] * s02;
        const float c2 = a[4] * s13 - a[5] * s03 + a[7] * s01;
        const float c3 = a[4] * s12 - a[5] * s02 + a[6] * s01;
        return a[0] * c0 - a[1] * c1 + a[2] * c2 - a[3] * c3;
    }
    }
}

mrb_value matrix_determinant(mrb_state *mrb, mrb_value)
{
    const mrb_value value = mrb_get_arg1(mrb);
    const operand m = classify(mrb, value);
    // Anything but a matrix gives 0.0 rather than nil.
    return float_value(mrb, m.kind == shape::matrix ? determinant_of(m) : 0.0f);
}

// A singular matrix has no inverse (nil); neither has one whose inverse is not
// representable in 32-bit floats (a non-finite determinant, or elements that
// overflow), rather than a matrix of infinities and NaNs.
mrb_value matrix_inverse(mrb_state *mrb, mrb_value)
{
    const mrb_value value = mrb_get_arg1(mrb);
    const operand m = classify(mrb, value);
    if (m.kind != shape::matrix) {
        return mrb_nil_value();
    }
    if (m.n == 3) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "~inverse~ for ~mat3~ not implemented yet.");
    }
    if (m.n == 4) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "~inverse~ for ~mat4~ not implemented yet.");
    }
    const float det = determinant_of(m);
    if (det == 0.0f || !std::isfinite(det)) {
        return mrb_nil_value();
    }
    // The copy keeps kind and n, so make_value builds a Mat2.
    operand inverse = m;
    // The adjugate divided by the determinant: for the rows (1, 2) and (3, 4), with det -2, the
    // result has the rows (-2, 1) and (1.5, -0.5).
    inverse.v[0] = m.v[3] / det;
    inverse.v[1] = -m.v[1] / det;
    inverse.v[2] = -m.v[2] / det;
    inverse.v[3] = m.v[0] / det;
    for (int i = 0; i < 4; i++) {
        if (!std::isfinite(inverse.v[i])) {
            return mrb_nil_value();
        }
    }
    return make_value(mrb, inverse);
}

mrb_value matrix_transpose(mrb_state *mrb, mrb_value)
{
    const mrb_value value = mrb_get_arg1(mrb);
    // Only the Hash type is checked, not the class.
    if (!mrb_hash_p(value)) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "~transpose~ must be given a matrix.");
    }
    operand m;
    // Reads three rows of three whatever the Hash holds; missing rows or keys read as 0, and the
    // result is always a Mat3.
    read_matrix(mrb, value, 3, m.v);
    float out[9];
    for (int i = 0; i < 3; i++) {
        // Element (i, j) of the result is element (j, i) of the input.
        for (int j = 0; j < 3; j++) out[i * 3 + j] = m.v[j * 3 + i];
    }
    return make_matrix(mrb, 3, out);
}

// Variadic functions use MRB_ARGS_ANY because they check their own argument counts.
constexpr ffi_method matrix_functions[] = {
    {"vec2", matrix_vec2, MRB_ARGS_ANY()},
    {"vec3", matrix_vec3, MRB_ARGS_ANY()},
    {"vec4", matrix_vec4, MRB_ARGS_ANY()},
    {"mat2", matrix_mat2, MRB_ARGS_ANY()},
    {"mat3", matrix_mat3, MRB_ARGS_ANY()},
    {"mat4", matrix_mat4, MRB_ARGS_ANY()},
    {"add", matrix_add, MRB_ARGS_ANY()},
    {"mul", matrix_mul, MRB_ARGS_ANY()},
    {"dot", matrix_dot, MRB_ARGS_ANY()},
    {"cross", matrix_cross, MRB_ARGS_ANY()},
    {"distance", matrix_distance, MRB_ARGS_REQ(2)},
    {"normalize", matrix_normalize, MRB_ARGS_REQ(1)},
    {"normalize!", matrix_normalize_bang, MRB_ARGS_REQ(1)},
    {"determinant", matrix_determinant, MRB_ARGS_REQ(1)},
    {"inverse", matrix_inverse, MRB_ARGS_REQ(1)},
    {"transpose", matrix_transpose, MRB_ARGS_REQ(1)},
};

RClass *value_class(mrb_state *mrb, const char *name)
{
    // Subclasses of Hash, so their instances pass mrb_hash_p and share the Hash instance type that
    // new_hash_of depends on.
    return mrb_define_class(mrb, name, mrb->hash_class);
}

} // namespace

void ffi_init_matrix(mrb_state *mrb, game_context *game)
{
    // Cleared first, so nothing from an earlier interpreter survives.
    state = {};
    game->hash_class = mrb->hash_class;
    game->vec2_class = state.vec[2] = value_class(mrb, "Vec2");
    game->vec3_class = state.vec[3] = value_class(mrb, "Vec3");
    game->vec4_class = state.vec[4] = value_class(mrb, "Vec4");
    game->mat2_class = state.mat[2] = value_class(mrb, "Mat2");
    game->mat3_class = state.mat[3] = value_class(mrb, "Mat3");
    game->mat4_class = state.mat[4] = value_class(mrb, "Mat4");
    const char *names[4] = {"x", "y", "z", "w"};
    // Interned in x, y, z, w order, the same order as component indices 0 to 3.
    for (int i = 0; i < 4; i++) state.component[i] = mrb_intern_cstr(mrb, names[i]);

    RClass *functions = mrb_define_module(mrb, "MatrixFunctions");
    for (const ffi_method &f : matrix_functions) {
        // Defined as module functions, so they work both as MatrixFunctions.add and, once the
        // module is included, without a receiver.
        mrb_define_module_function(mrb, functions, f.name, f.function, f.aspec);
    }
    // An existing Matrix is left alone; a new one gets the functions on its singleton class, so
    // Matrix.mul and similar calls work.
    if (!mrb_class_defined(mrb, "Matrix")) {
        RClass *matrix = mrb_define_class(mrb, "Matrix", mrb->object_class);
        mrb_include_module(mrb, mrb_class_ptr(mrb_singleton_class(mrb, mrb_obj_value(matrix))), functions);
    }
}
