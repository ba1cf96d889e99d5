// The web build's float_text_read: the number's extent is found here, with
// the grammar std::from_chars uses for the general format, and its value is
// read by strtod from a terminated copy.
#include "common/float_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

std::from_chars_result float_text_read(const char *begin, const char *end, double &value)
{
    const char *p = begin;
    if (p < end && *p == '-') {
        ++p;
    }
    bool digits = false;
    bool nonzero = false;
    const auto take_digits = [&] {
        while (p < end && *p >= '0' && *p <= '9') {
            nonzero = nonzero || *p != '0';
            digits = true;
            ++p;
        }
    };
    take_digits();
    if (p < end && *p == '.') {
        ++p;
        take_digits();
    }
    if (!digits) {
        return {begin, std::errc::invalid_argument};
    }
    // An exponent counts only when digits follow its sign.
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char *e = p + 1;
        if (e < end && (*e == '+' || *e == '-')) {
            ++e;
        }
        if (e < end && *e >= '0' && *e <= '9') {
            while (e < end && *e >= '0' && *e <= '9') {
                ++e;
            }
            p = e;
        }
    }
    const std::string text(begin, p);
    errno = 0;
    const double read = std::strtod(text.c_str(), nullptr);
    if (std::isinf(read) || (read == 0.0 && nonzero)) {
        return {p, std::errc::result_out_of_range};
    }
    value = read;
    return {p, std::errc{}};
}
