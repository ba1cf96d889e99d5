// Float text in Ruby's form, both ways: the shortest digits that read back to
// the same double, and a reader that rounds correctly.
#include "bindings/ruby/ffi_float.h"

#include <mruby/string.h>
#include <mruby/value.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/float_text.h"
#include "script/ffi_support.h"

namespace {

// Decimal digits of a finite, non-zero magnitude and the position of the
// decimal point: value = 0.<digits> * 10^point.
struct float_digits {
    char digits[32];
    int count;
    int point;
};

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Appends digits with single underscores between them from text[at], as Ruby
// reads a run of digits; returns the position after the run.
size_t read_digit_run(std::string_view text, size_t at, std::string &into)
{
    while (at < text.size() && is_digit(text[at])) {
        into += text[at++];
        if (at + 1 < text.size() && text[at] == '_' && is_digit(text[at + 1])) {
            ++at;
        }
    }
    return at;
}

// The fewest digits that read back to the same double (the C++ library's
// shortest form, "d.ddde±XX").
float_digits float_shortest_digits(double magnitude)
{
    char text[40];
#if defined(__cpp_lib_to_chars)
    const auto written = std::to_chars(text, text + sizeof text - 1, magnitude, std::chars_format::scientific);
    *written.ptr = '\0';
#else
    // A standard library without floating-point to_chars (the web build's):
    // the fewest significant digits whose correctly rounded text reads back
    // to the same double; 17 always do.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*e", digits - 1, magnitude);
        if (std::strtod(text, nullptr) == magnitude) {
            break;
        }
    }
#endif
    float_digits out{};
    const char *p = text;
    for (; *p != 'e'; ++p) {
        if (*p != '.') {
            out.digits[out.count++] = *p;
        }
    }
    out.point = std::atoi(p + 1) + 1;
    while (out.count > 1 && out.digits[out.count - 1] == '0') {
        --out.count;
    }
    return out;
}

// Ruby's choice: fixed from 0.0001 up to below 1e16, "1.5e+16" outside it.
size_t float_write(const float_digits &d, bool negative, char *out)
{
    char *w = out;
    if (negative) {
        *w++ = '-';
    }
    if (d.point > 0 && d.point <= 15) {
        // 123.45, 1000.0
        for (int i = 0; i < d.point; ++i) {
            *w++ = i < d.count ? d.digits[i] : '0';
        }
        *w++ = '.';
        if (d.count > d.point) {
            for (int i = d.point; i < d.count; ++i) {
                *w++ = d.digits[i];
            }
        } else {
            *w++ = '0';
        }
    } else if (d.point <= 0 && d.point > -4) {
        // 0.00123
        *w++ = '0';
        *w++ = '.';
        for (int i = d.point; i < 0; ++i) {
            *w++ = '0';
        }
        for (int i = 0; i < d.count; ++i) {
            *w++ = d.digits[i];
        }
    } else {
        // 1.5e+16, 1.0e-05
        *w++ = d.digits[0];
        *w++ = '.';
        if (d.count > 1) {
            for (int i = 1; i < d.count; ++i) {
                *w++ = d.digits[i];
            }
        } else {
            *w++ = '0';
        }
        w += std::snprintf(w, 8, "e%+03d", d.point - 1);
    }
    *w = '\0';
    return static_cast<size_t>(w - out);
}

}  // namespace

size_t ffi_float_format(double value, char *out)
{
    if (std::isnan(value)) {
        return static_cast<size_t>(std::snprintf(out, 32, "NaN"));
    }
    if (std::isinf(value)) {
        return static_cast<size_t>(std::snprintf(out, 32, value > 0 ? "Infinity" : "-Infinity"));
    }
    if (value == 0) {
        return static_cast<size_t>(std::snprintf(out, 32, std::signbit(value) ? "-0.0" : "0.0"));
    }
    return float_write(float_shortest_digits(std::fabs(value)), value < 0, out);
}

namespace {

mrb_value string_to_f(mrb_state *mrb, mrb_value self)
{
    return mrb_float_value(mrb, ffi_float_read({RSTRING_PTR(self), static_cast<size_t>(RSTRING_LEN(self))}));
}

mrb_value float_to_s(mrb_state *mrb, mrb_value self)
{
    char text[48];
    const size_t length = ffi_float_format(mrb_float(self), text);
    return mrb_str_new(mrb, text, static_cast<mrb_int>(length));
}

constexpr ffi_method float_methods[] = {
    {"to_s", float_to_s, MRB_ARGS_NONE()},
    {"inspect", float_to_s, MRB_ARGS_NONE()},
};

constexpr ffi_method string_methods[] = {
    {"to_f", string_to_f, MRB_ARGS_NONE()},
};

}  // namespace

double ffi_float_read(std::string_view text)
{
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at++] == '-';
    }
    std::string number;
    at = read_digit_run(text, at, number);
    const size_t whole_digits = number.size();
    if (at + 1 < text.size() && text[at] == '.' && is_digit(text[at + 1])) {
        number += '.';
        at = read_digit_run(text, at + 1, number);
    }
    if (number.empty()) {
        return 0.0;
    }
    // The exponent, kept within a range where the decimal point's own position
    // cannot overflow it.
    long exponent = 0;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        size_t e = at + 1;
        bool exponent_negative = false;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) {
            exponent_negative = text[e++] == '-';
        }
        std::string exponent_digits;
        read_digit_run(text, e, exponent_digits);
        for (const char c : exponent_digits) {
            exponent = std::min(exponent * 10 + (c - '0'), 100000L);
        }
        if (exponent_negative) {
            exponent = -exponent;
        }
    }
    number += 'e';
    number += std::to_string(exponent);

    double value = 0;
    const auto [end, error] = float_text_read(number.data(), number.data() + number.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        // Which way out of range: where the first significant digit stands.
        const size_t first = number.find_first_of("123456789");
        long magnitude = exponent;
        if (first == std::string::npos) {
            magnitude = -1;
        } else if (first < whole_digits) {
            magnitude += static_cast<long>(whole_digits - first);
        } else {
            magnitude -= static_cast<long>(first - whole_digits - 1);
        }
        value = magnitude > 0 ? HUGE_VAL : 0.0;
    }
    return negative ? -value : value;
}

void ffi_init_float(mrb_state *mrb)
{
    ffi_define_methods(mrb, mrb->float_class, float_methods);
    ffi_define_methods(mrb, mrb->string_class, string_methods);
}
