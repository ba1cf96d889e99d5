// Native frame_index and ease (Numeric#ease, Numeric#global_ease, Easing.ease),
// and Float#round, Float#divmod, Float#next_float and Float#prev_float as Ruby
// computes them. The clocks are Kernel.tick_count and
// Kernel.global_tick_count, kept by the framework as instance variables of the
// Kernel module and read here directly. Arithmetic is done in doubles, which
// hold tick counts exactly.
#include "bindings/ffi_numeric.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/numeric.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "script/ffi_support.h"

namespace {

enum class easing_fn { identity, flip, quad, cube, quart, quint, stop_quad, stop_cube, stop_quart, stop_quint };

struct easing_name {
    const char *name;
    easing_fn fn;
};

constexpr easing_name easing_names[] = {
    {"identity", easing_fn::identity},       {"flip", easing_fn::flip},
    {"quad", easing_fn::quad},               {"cube", easing_fn::cube},
    {"quart", easing_fn::quart},             {"quint", easing_fn::quint},
    {"smooth_start_quad", easing_fn::quad},  {"smooth_start_cube", easing_fn::cube},
    {"smooth_start_quart", easing_fn::quart}, {"smooth_start_quint", easing_fn::quint},
    {"smooth_stop_quad", easing_fn::stop_quad}, {"smooth_stop_cube", easing_fn::stop_cube},
    {"smooth_stop_quart", easing_fn::stop_quart}, {"smooth_stop_quint", easing_fn::stop_quint},
};
constexpr int easing_count = static_cast<int>(std::size(easing_names));

struct NumericState {
    mrb_sym count, frame_count, hold_for, repeat, repeat_index, tick_count_override, start_at;
    mrb_sym tick_count_ivar, global_tick_count_ivar;
    mrb_sym ruby_ease, kor, easing;
    mrb_sym easing_syms[easing_count];
};
NumericState state;

bool number_p(mrb_value v)
{
    return mrb_integer_p(v) || mrb_float_p(v);
}

double number_value(mrb_value v)
{
    return mrb_integer_p(v) ? static_cast<double>(mrb_integer(v)) : mrb_float(v);
}

// A frame index as an Integer; one past what an Integer holds stays a Float.
mrb_value result_number(mrb_state *mrb, double d)
{
    constexpr double limit = 4.0e18;
    return d > -limit && d < limit ? mrb_int_value(mrb, static_cast<mrb_int>(d)) : mrb_float_value(mrb, d);
}

mrb_value kernel_clock(mrb_state *mrb, mrb_sym ivar)
{
    return mrb_iv_get(mrb, mrb_obj_value(mrb->kernel_module), ivar);
}

mrb_value hash_value(mrb_state *mrb, mrb_value hash, mrb_sym key)
{
    return mrb_hash_fetch(mrb, hash, mrb_symbol_value(key), mrb_nil_value());
}

// Numbers only: a value of another kind raises with the name of the option.
double option_number(mrb_state *mrb, mrb_value v, const char *name)
{
    if (!number_p(v)) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "* ERROR:\nNumeric::frame_index was given %s ~%s~; it must be a number.\n",
                   mrb_obj_classname(mrb, v), name);
    }
    return number_value(v);
}

// One run lasts hold_for x frame_count ticks; a repeat starts again at
// repeat_index. nil before the start and, without repeat, after the end.
mrb_value frame_index(mrb_state *mrb, mrb_value start_at, mrb_value count, mrb_value hold, mrb_value repeat,
                      mrb_value repeat_from, mrb_value tick)
{
    if (mrb_nil_p(count)) {
        mrb_raise(mrb, E_ARGUMENT_ERROR,
                  "* ERROR:\nNumeric::frame_index must be given either ~count~ or ~frame_count~.\nFor example:\n\n"
                  "#+begin_src\n  def tick args\n    index = 0.frame_index(count: 4, hold_for: 8, repeat: true)\n"
                  "    args.outputs.sprites << { x: 0, y: 0, w: 32, h: 32, path: \"sprites/run-#{index}.png\" }\n"
                  "  end\n#+end_src\n");
    }
    const double frames = option_number(mrb, count, "count");
    const double hold_for = mrb_nil_p(hold) ? 1.0 : option_number(mrb, hold, "hold_for");
    const double repeat_index = mrb_nil_p(repeat_from) ? 0.0 : option_number(mrb, repeat_from, "repeat_index");
    const bool finite = std::isfinite(frames) && std::isfinite(hold_for) && std::isfinite(repeat_index);
    if (!(finite && frames > 0 && hold_for > 0 && repeat_index >= 0 && repeat_index < frames)) {
        char message[256];
        std::snprintf(message, sizeof message,
                      "* ERROR:\nNumeric::frame_index needs a positive ~count~ (%g) and ~hold_for~ (%g), and a "
                      "~repeat_index~ (%g) below the count.\n",
                      frames, hold_for, repeat_index);
        mrb_raise(mrb, E_ARGUMENT_ERROR, message);
    }
    if (mrb_nil_p(tick)) {
        tick = kernel_clock(mrb, state.tick_count_ivar);
    }
    const double elapsed = option_number(mrb, tick, "tick_count_override") - option_number(mrb, start_at, "start_at");
    // A start or a clock of NaN or infinity has no frame.
    if (!(elapsed >= 0) || !std::isfinite(elapsed)) {
        return mrb_nil_value();
    }
    const double length = hold_for * frames;
    if (!mrb_test(repeat) || elapsed < length) {
        if (elapsed >= length) {
            return mrb_nil_value();
        }
        return result_number(mrb, std::fmod(std::floor(elapsed / hold_for), frames));
    }
    const double cycle = hold_for * (frames - repeat_index);
    return result_number(mrb, std::floor(std::fmod(elapsed - length, cycle) / hold_for) + repeat_index);
}

// Numeric#frame_index(count, hold_for, repeat, tick_count) or
// Numeric#frame_index(hash of count or frame_count, hold_for, repeat,
// repeat_index, tick_count_override).
mrb_value numeric_frame_index(mrb_state *mrb, mrb_value self)
{
    const mrb_value *argv = nullptr;
    mrb_int argc = 0;
    mrb_get_args(mrb, "*", &argv, &argc);
    if (argc >= 1 && mrb_hash_p(argv[0])) {
        mrb_value o = argv[0];
        mrb_value count = hash_value(mrb, o, state.frame_count);
        if (mrb_nil_p(count)) count = hash_value(mrb, o, state.count);
        return frame_index(mrb, self, count, hash_value(mrb, o, state.hold_for), hash_value(mrb, o, state.repeat),
                           hash_value(mrb, o, state.repeat_index), hash_value(mrb, o, state.tick_count_override));
    }
    const mrb_value nil = mrb_nil_value();
    return frame_index(mrb, self, argc > 0 ? argv[0] : nil, argc > 1 ? argv[1] : nil, argc > 2 ? argv[2] : nil, nil,
                       argc > 3 ? argv[3] : nil);
}

// The class-level forms take the options as one Hash (keywords arrive as one).
mrb_value class_frame_index(mrb_state *mrb, bool may_repeat)
{
    mrb_value o = mrb_nil_value();
    mrb_get_args(mrb, "|H!", &o);
    if (mrb_nil_p(o)) {
        o = mrb_hash_new(mrb);
    }
    mrb_value count = hash_value(mrb, o, state.frame_count);
    if (mrb_nil_p(count)) count = hash_value(mrb, o, state.count);
    mrb_value start_at = hash_value(mrb, o, state.start_at);
    return frame_index(mrb, mrb_nil_p(start_at) ? mrb_int_value(mrb, 0) : start_at, count,
                       hash_value(mrb, o, state.hold_for),
                       may_repeat ? hash_value(mrb, o, state.repeat) : mrb_false_value(),
                       may_repeat ? hash_value(mrb, o, state.repeat_index) : mrb_nil_value(),
                       hash_value(mrb, o, state.tick_count_override));
}

mrb_value numeric_class_frame_index(mrb_state *mrb, mrb_value)
{
    return class_frame_index(mrb, true);
}

mrb_value numeric_class_frame_index_no_repeat(mrb_state *mrb, mrb_value)
{
    return class_frame_index(mrb, false);
}

double clamp01(double y)
{
    return y < 0 ? 0.0 : (y > 1 ? 1.0 : y);
}

double apply(easing_fn fn, double x)
{
    switch (fn) {
    case easing_fn::identity: return x;
    case easing_fn::flip: return 1 - x;
    case easing_fn::quad: return x * x;
    case easing_fn::cube: return x * x * x;
    case easing_fn::quart: return x * x * x * x;
    case easing_fn::quint: return x * x * x * x * x;
    case easing_fn::stop_quad: return 1 - apply(easing_fn::quad, 1 - x);
    case easing_fn::stop_cube: return 1 - apply(easing_fn::cube, 1 - x);
    case easing_fn::stop_quart: return 1 - apply(easing_fn::quart, 1 - x);
    case easing_fn::stop_quint: return 1 - apply(easing_fn::quint, 1 - x);
    }
    return x;
}

bool builtin(mrb_value definition, easing_fn *fn)
{
    if (!mrb_symbol_p(definition)) {
        return false;
    }
    const mrb_sym sym = mrb_symbol(definition);
    for (int i = 0; i < easing_count; i++) {
        if (state.easing_syms[i] == sym) {
            *fn = easing_names[i].fn;
            return true;
        }
    }
    return false;
}

// Easing.ease(start, now, duration, *definitions): built-in chains here,
// anything else through the framework's own Easing.__ease__ (same result,
// slower).
mrb_value ease_value(mrb_state *mrb, mrb_value start_tick, mrb_value now, mrb_value duration, const mrb_value *defs,
                     mrb_int count)
{
    easing_fn chain[8];
    bool native = count <= 8 && number_p(start_tick) && number_p(duration) && number_p(now);
    for (mrb_int i = 0; native && i < count; i++) {
        native = builtin(defs[i], &chain[i]);
    }
    if (!native) {
        mrb_value args = mrb_ary_new_capa(mrb, count + 3);
        mrb_ary_push(mrb, args, start_tick);
        mrb_ary_push(mrb, args, now);
        mrb_ary_push(mrb, args, duration);
        for (mrb_int i = 0; i < count; i++) mrb_ary_push(mrb, args, defs[i]);
        RClass *kor = mrb_module_get_under_id(mrb, mrb->object_class, state.kor);
        RClass *easing = mrb_module_get_under_id(mrb, kor, state.easing);
        return mrb_funcall_argv(mrb, mrb_obj_value(easing), state.ruby_ease, RARRAY_LEN(args), RARRAY_PTR(args));
    }
    const double start = number_value(start_tick);
    const double span = number_value(duration);
    const double tick = number_value(now);
    // A zero duration has no fraction: the end has come once the tick has.
    double y = span == 0 ? (tick >= start ? 1.0 : 0.0) : clamp01((tick - start) / span);
    for (mrb_int i = 0; i < count; i++) y = clamp01(apply(chain[i], y));
    return mrb_float_value(mrb, y);
}

// self.ease(duration, *definitions) on the given clock.
mrb_value ease_on(mrb_state *mrb, mrb_value self, mrb_sym clock)
{
    mrb_value duration;
    const mrb_value *defs = nullptr;
    mrb_int count = 0;
    mrb_get_args(mrb, "o*", &duration, &defs, &count);
    return ease_value(mrb, self, kernel_clock(mrb, clock), duration, defs, count);
}

mrb_value easing_ease(mrb_state *mrb, mrb_value)
{
    mrb_value start_tick, now, duration;
    const mrb_value *defs = nullptr;
    mrb_int count = 0;
    mrb_get_args(mrb, "ooo*", &start_tick, &now, &duration, &defs, &count);
    return ease_value(mrb, start_tick, now, duration, defs, count);
}

mrb_value numeric_ease(mrb_state *mrb, mrb_value self)
{
    return ease_on(mrb, self, state.tick_count_ivar);
}

mrb_value numeric_global_ease(mrb_state *mrb, mrb_value self)
{
    return ease_on(mrb, self, state.global_tick_count_ivar);
}

constexpr ffi_method numeric_methods[] = {
    {"frame_index", numeric_frame_index, MRB_ARGS_ANY()},
    {"ease", numeric_ease, MRB_ARGS_REQ(1) | MRB_ARGS_REST()},
    {"global_ease", numeric_global_ease, MRB_ARGS_REQ(1) | MRB_ARGS_REST()},
};


// Float#round(ndigits = 0, half: :up) and Float#divmod as Ruby computes them.
// round decides halves on the decimal value the Float stands for: 2.675 is
// written "2.675", so round(2) gives 2.68 although the double lies a hair below
// the half. These are defined over the interpreter's own methods.

enum class round_half { up, down, even };

struct RoundState {
    mrb_sym half;
};
RoundState round_state;

bool name_is(const char *text, mrb_int length, const char *name)
{
    const size_t n = std::strlen(name);
    if (static_cast<size_t>(length) != n) return false;
    for (size_t i = 0; i < n; i++) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != name[i]) return false;
    }
    return true;
}

// The half: option: nil or absent is up; a Symbol or String names the mode.
round_half rounding_mode(mrb_state *mrb, mrb_value half)
{
    if (mrb_undef_p(half) || mrb_nil_p(half)) return round_half::up;
    mrb_value name = half;
    if (mrb_symbol_p(half)) name = mrb_sym_str(mrb, mrb_symbol(half));
    if (mrb_string_p(name)) {
        const char *text = RSTRING_PTR(name);
        const mrb_int length = RSTRING_LEN(name);
        if (name_is(text, length, "up")) return round_half::up;
        if (name_is(text, length, "down")) return round_half::down;
        if (name_is(text, length, "even")) return round_half::even;
    }
    mrb_raisef(mrb, E_ARGUMENT_ERROR, "invalid rounding mode: %v", half);
    return round_half::up;
}

// x * s rounded to a whole number with halves decided on x's decimal value:
// (f + 0.5) / s == x means x is written with a 5 just past the kept digits.
double round_scaled(double x, double s, round_half mode)
{
    const double xs = x * s;
    double f = std::round(xs);
    if (s == 1.0 && mode == round_half::up) return f;
    if (x > 0) {
        if (mode == round_half::up) {
            if ((f + 0.5) / s <= x) f += 1;
        } else if (mode == round_half::down) {
            if ((f - 0.5) / s >= x) f -= 1;
        } else {
            const double low = std::floor(xs);
            if ((low + 0.5) / s == x) {
                f = std::fmod(low, 2.0) == 0 ? low : low + 1;
            } else if ((f + 0.5) / s <= x) {
                f += 1;
            }
        }
    } else if (x < 0) {
        if (mode == round_half::up) {
            if ((f - 0.5) / s >= x) f -= 1;
        } else if (mode == round_half::down) {
            if ((f + 0.5) / s <= x) f += 1;
        } else {
            const double high = std::ceil(xs);
            if ((high - 0.5) / s == x) {
                f = std::fmod(high, 2.0) == 0 ? high : high - 1;
            } else if ((f - 0.5) / s >= x) {
                f -= 1;
            }
        }
    }
    return f;
}

// A whole Float as an Integer; FloatDomainError for NaN and the infinities.
// Beyond 64 bits it stays a Float (the interpreter has no big integers).
mrb_value whole_number(mrb_state *mrb, double d)
{
    if (std::isnan(d)) mrb_raise(mrb, E_FLOATDOMAIN_ERROR, "NaN");
    if (std::isinf(d)) mrb_raise(mrb, E_FLOATDOMAIN_ERROR, d < 0 ? "-Infinity" : "Infinity");
    if (!FIXABLE_FLOAT(d)) return mrb_float_value(mrb, d);
    return mrb_int_value(mrb, static_cast<mrb_int>(d));
}

// Ruby's bounds for digits past which rounding cannot change the value
// (overflow) or leaves nothing (underflow), from the binary exponent.
bool round_overflow(mrb_int ndigits, int binexp)
{
    constexpr int float_dig = 15 + 2;
    return ndigits >= float_dig - (binexp > 0 ? binexp / 4 : binexp / 3 - 1);
}

bool round_underflow(mrb_int ndigits, int binexp)
{
    return ndigits < -(binexp > 0 ? binexp / 3 + 1 : binexp / 4);
}

// n rounded to a multiple of 10**-ndigits (ndigits < 0).
mrb_value integer_round(mrb_state *mrb, mrb_int n, mrb_int ndigits, round_half mode)
{
    if (ndigits <= -19) return mrb_int_value(mrb, 0);
    mrb_int unit = 1;
    for (mrb_int i = 0; i < -ndigits; i++) unit *= 10;
    const bool negative = n < 0;
    // |n| as unsigned, so INT64_MIN has a magnitude too.
    const uint64_t x = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    const uint64_t y = static_cast<uint64_t>(unit);
    const uint64_t rest = x % y;
    uint64_t down = x - rest;
    const bool above = rest * 2 > y || (rest * 2 == y && (mode == round_half::up ||
                                                          (mode == round_half::even && (down / y) % 2 == 1)));
    uint64_t result = above ? down + y : down;
    if (result < down || result > static_cast<uint64_t>(INT64_MAX)) {
        mrb_raise(mrb, E_RANGE_ERROR, "integer overflow in round");
    }
    const mrb_int r = static_cast<mrb_int>(result);
    return mrb_int_value(mrb, negative ? -r : r);
}

mrb_value float_round(mrb_state *mrb, mrb_value self)
{
    mrb_int ndigits = 0;
    mrb_value half;
    const mrb_kwargs kwargs = {1, 0, &round_state.half, &half, nullptr};
    mrb_get_args(mrb, "|i:", &ndigits, &kwargs);
    const round_half mode = rounding_mode(mrb, half);
    const double number = mrb_float(self);
    if (number == 0.0) return ndigits > 0 ? self : mrb_int_value(mrb, 0);
    if (ndigits > 0) {
        int binexp = 0;
        std::frexp(number, &binexp);
        if (!std::isfinite(number) || round_overflow(ndigits, binexp)) return self;
        if (number > 0.0 && round_underflow(ndigits, binexp)) return mrb_float_value(mrb, 0.0);
        const double f = std::pow(10.0, static_cast<double>(ndigits));
        return mrb_float_value(mrb, round_scaled(number, f, mode) / f);
    }
    if (ndigits == 0) return whole_number(mrb, round_scaled(number, 1.0, mode));
    const mrb_value whole = whole_number(mrb, std::trunc(number));
    if (!mrb_integer_p(whole)) {
        int binexp = 0;
        std::frexp(number, &binexp);
        if (round_overflow(ndigits, binexp)) return whole;
        const double f = std::pow(10.0, static_cast<double>(-ndigits));
        return mrb_float_value(mrb, round_scaled(number / f, 1.0, mode) * f);
    }
    return integer_round(mrb, mrb_integer(whole), ndigits, mode);
}

// [q, r] with q = (x / y).floor and r = x - q * y carrying y's sign; NaN or an
// infinite quotient has no Integer and raises FloatDomainError.
mrb_value float_divmod(mrb_state *mrb, mrb_value self)
{
    const mrb_value other = mrb_get_arg1(mrb);
    if (!mrb_integer_p(other) && !mrb_float_p(other)) {
        return mrb_funcall(mrb, mrb_funcall(mrb, other, "coerce", 1, self), "divmod", 0);
    }
    const double x = mrb_float(self);
    const double y = mrb_integer_p(other) ? static_cast<double>(mrb_integer(other)) : mrb_float(other);
    double div = 0, mod = 0;
    if (std::isnan(y)) {
        div = mod = y;
    } else {
        if (y == 0.0) mrb_raise(mrb, E_ZERODIV_ERROR, "divided by 0");
        mod = (x == 0.0 || (std::isinf(y) && !std::isinf(x))) ? x : std::fmod(x, y);
        if (std::isinf(x) && !std::isinf(y)) {
            div = x;
        } else {
            div = std::round((x - mod) / y);
        }
        if (y * mod < 0) {
            mod += y;
            div -= 1.0;
        }
    }
    const mrb_value q = whole_number(mrb, div);
    return mrb_assoc_new(mrb, q, mrb_float_value(mrb, mod));
}

// The neighbouring Floats: the next representable double up or down
// (Infinity and NaN stay as they are at their end).
mrb_value float_next_float(mrb_state *mrb, mrb_value self)
{
    return mrb_float_value(mrb, std::nextafter(mrb_float(self), HUGE_VAL));
}

mrb_value float_prev_float(mrb_state *mrb, mrb_value self)
{
    return mrb_float_value(mrb, std::nextafter(mrb_float(self), -HUGE_VAL));
}

constexpr ffi_method float_methods[] = {
    {"next_float", float_next_float, MRB_ARGS_NONE()},
    {"prev_float", float_prev_float, MRB_ARGS_NONE()},
    {"round", float_round, MRB_ARGS_OPT(1) | MRB_ARGS_KEY(1, 0)},
    {"divmod", float_divmod, MRB_ARGS_REQ(1)},
};

} // namespace

void ffi_init_numeric(mrb_state *mrb)
{
    state.count = mrb_intern_lit(mrb, "count");
    state.frame_count = mrb_intern_lit(mrb, "frame_count");
    state.hold_for = mrb_intern_lit(mrb, "hold_for");
    state.repeat = mrb_intern_lit(mrb, "repeat");
    state.repeat_index = mrb_intern_lit(mrb, "repeat_index");
    state.tick_count_override = mrb_intern_lit(mrb, "tick_count_override");
    state.start_at = mrb_intern_lit(mrb, "start_at");
    state.tick_count_ivar = mrb_intern_lit(mrb, "@tick_count");
    state.global_tick_count_ivar = mrb_intern_lit(mrb, "@global_tick_count");
    state.ruby_ease = mrb_intern_lit(mrb, "__ease__");
    state.kor = mrb_intern_lit(mrb, "Kor");
    state.easing = mrb_intern_lit(mrb, "Easing");
    for (int i = 0; i < easing_count; i++) state.easing_syms[i] = mrb_intern_cstr(mrb, easing_names[i].name);

    round_state.half = mrb_intern_lit(mrb, "half");
    ffi_define_methods(mrb, mrb->float_class, float_methods);

    RClass *numeric = mrb_class_get(mrb, "Numeric");
    ffi_define_methods(mrb, numeric, numeric_methods);
    mrb_define_class_method(mrb, numeric, "frame_index", numeric_class_frame_index, MRB_ARGS_OPT(1));
    mrb_define_class_method(mrb, numeric, "frame_index_no_repeat", numeric_class_frame_index_no_repeat,
                            MRB_ARGS_OPT(1));
    // Easing.ease over the framework's own, which stays as Easing.__ease__.
    RClass *object = mrb->object_class;
    if (mrb_const_defined(mrb, mrb_obj_value(object), state.kor)) {
        RClass *kor = mrb_module_get_under_id(mrb, object, state.kor);
        if (mrb_const_defined(mrb, mrb_obj_value(kor), state.easing)) {
            RClass *easing = mrb_module_get_under_id(mrb, kor, state.easing);
            mrb_define_class_method(mrb, easing, "ease", easing_ease, MRB_ARGS_REQ(3) | MRB_ARGS_REST());
        }
    }
}
