/*
 * Native build: reads doubles directly with the standard std::from_chars.
 */
#include "common/float_text.h"

std::from_chars_result float_text_read(const char *begin, const char *end, double &value)
{
    return std::from_chars(begin, end, value);
}
