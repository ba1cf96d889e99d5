// The strict JSON reader: one pass over the text with an explicit stack of the
// open arrays and objects (no recursion, so no depth can overflow the native
// stack), writing each value as it is met and each container's count when it
// closes.
#include "formats/json.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <limits>

#include "common/float_text.h"

namespace {

// Messages are static text: failure holds one of these pointers, and json_read hands the pointer
// itself to json_error::message.
constexpr const char *msg_value = "expected a value";
constexpr const char *msg_after_value = "unexpected text after the value";
constexpr const char *msg_array_next = "expected ',' or ']'";
constexpr const char *msg_object_next = "expected ',' or '}'";
constexpr const char *msg_key = "expected a member name in double quotes";
constexpr const char *msg_colon = "expected ':' after the member name";
constexpr const char *msg_depth = "arrays and objects nested deeper than 1000 levels";
constexpr const char *msg_unterminated = "the text ends inside a string";
constexpr const char *msg_control = "a control character in a string (write it as an escape such as \\n)";
constexpr const char *msg_escape = "an unknown escape in a string";
constexpr const char *msg_unicode_escape = "\\u must be followed by four hexadecimal digits";
constexpr const char *msg_utf8 = "the text is not UTF-8";
constexpr const char *msg_long_string = "a string of 4 GiB or more";
constexpr const char *msg_digits = "a number needs digits";
constexpr const char *msg_leading_zero = "a number must not start with 0 followed by digits";
constexpr const char *msg_fraction = "digits must follow the decimal point";
constexpr const char *msg_exponent = "the exponent needs digits";
constexpr const char *msg_memory = "the document does not fit in memory";

// One entry for each array or object that is open and not yet closed; its count is written into
// the container's json_value::length when the closing bracket is met.
struct open_container {
    size_t index;     // of the array or object in the values
    uint32_t count;   // elements or members so far
    bool object;
};

// A single cursor over the text: pos only moves forward and stays at or below length, which
// literal and code_unit rely on when they subtract pos from length.
struct reader {
    const unsigned char *text;
    size_t length;
    size_t pos;
    json_document *document;
    // Null until fail is first called; json_read reports it together with failure_offset.
    const char *failure;
    size_t failure_offset;

    // Returns false so that callers can write `return fail(...)` and unwind the whole read with
    // false.
    bool fail(const char *message, size_t at)
    {
        failure = message;
        failure_offset = at;
        return false;
    }

    bool at_end() const { return pos >= length; }
    // Past the end this gives 0x100, which no byte can equal, so every comparison against a
    // character or digit fails at the end without a separate bounds check.
    unsigned peek() const { return pos < length ? text[pos] : 0x100u; }

    // Only the four JSON white-space bytes are skipped; anything else, such as a form feed, is
    // left to fail as an unexpected value or unexpected text.
    void skip_space()
    {
        while (pos < length) {
            const unsigned char c = text[pos];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
            pos++;
        }
    }

    // Appends a value with no payload, with the union zeroed. Containers start with length 0, and
    // read() patches the real count in when the container closes.
    void add(json_kind kind, uint32_t length_ = 0)
    {
        json_value v;
        v.kind = kind;
        v.length = length_;
        v.integer = 0;
        document->values.push_back(v);
    }

    // The whole word must be present: a cut-off "nul" at the end fails with msg_value at its first
    // byte. size is the word's length without its terminator.
    bool literal(const char *word, size_t size, json_kind kind)
    {
        if (length - pos < size || std::memcmp(text + pos, word, size) != 0) return fail(msg_value, pos);
        pos += size;
        add(kind);
        return true;
    }

    static bool digit(unsigned c) { return c >= '0' && c <= '9'; }

    // Checks the grammar -?int(.frac)?(e[+-]?exp)? first, leaving pos after the token, and only
    // then converts it. For example, "-0" becomes the integer 0, and "1.0" becomes a real because
    // it has a fraction.
    bool number()
    {
        const size_t start = pos;
        const bool negative = peek() == '-';
        if (negative) pos++;
        if (!digit(peek())) return fail(msg_digits, pos);
        const size_t first_digit = pos;
        // A leading 0 may only be followed by a point, an exponent or the end of the number, so
        // "012" fails at its 0.
        if (peek() == '0') {
            pos++;
            if (digit(peek())) return fail(msg_leading_zero, first_digit);
        } else {
            while (digit(peek())) pos++;
        }
        const size_t integer_end = pos;
        bool real = false;
        long exponent_estimate = 0;  // only for telling overflow from underflow
        if (peek() == '.') {
            pos++;
            if (!digit(peek())) return fail(msg_fraction, pos);
            while (digit(peek())) pos++;
            real = true;
        }
        if (peek() == 'e' || peek() == 'E') {
            pos++;
            bool negative_exponent = false;
            if (peek() == '+' || peek() == '-') negative_exponent = text[pos++] == '-';
            if (!digit(peek())) return fail(msg_exponent, pos);
            while (digit(peek())) {
                // Digits past the cap are still consumed, but the estimate stops growing once it
                // passes 10^8, so a thousand-digit exponent cannot overflow a long.
                if (exponent_estimate < 100000000) exponent_estimate = exponent_estimate * 10 + (text[pos] - '0');
                pos++;
            }
            if (negative_exponent) exponent_estimate = -exponent_estimate;
            real = true;
        }

        json_value v;
        v.length = 0;
        if (!real) {
            // Exact while it fits 64 bits; beyond that the nearest double.
            uint64_t magnitude = 0;
            // A negative integer may reach 2^63 in magnitude, one more than a positive one:
            // "-9223372036854775808" is an integer, but "9223372036854775808" becomes a real.
            const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
            bool fits = true;
            for (size_t i = first_digit; i < integer_end && fits; i++) {
                const unsigned d = text[i] - '0';
                // This tests magnitude*10+d <= limit without computing the product, which could
                // wrap: (limit-d)/10 rounds down, so the two tests agree.
                if (magnitude > (limit - d) / 10) fits = false;
                else magnitude = magnitude * 10 + d;
            }
            if (fits) {
                v.kind = json_kind::integer;
                // The subtraction is unsigned, so a magnitude of 2^63 yields the bit pattern of
                // INT64_MIN.
                v.integer = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
                document->values.push_back(v);
                return true;
            }
        }
        v.kind = json_kind::real;
        // The whole token, sign included, is converted; integers too wide for 64 bits also reach
        // this point.
        const char *begin = reinterpret_cast<const char *>(text + start);
        const char *end = reinterpret_cast<const char *>(text + pos);
        double d = 0;
        const auto result = float_text_read(begin, end, d);
        // Only an out-of-range result is replaced; any other outcome keeps d as float_text_read
        // left it.
        if (result.ec == std::errc::result_out_of_range) {
            // Where the first significant digit sits against the point tells
            // an overflow (an infinity) from an underflow (a zero).
            long magnitude = 0;
            size_t i = first_digit;
            while (i < integer_end && text[i] == '0') i++;
            // magnitude is the decimal position of the first significant digit. "12e400" gives
            // 2+400 > 0, so it reads as infinity. "0.0001e-400" gives -3 + (-400) and reads as
            // zero.
            if (i < integer_end) {
                magnitude = static_cast<long>(integer_end - i);
            } else if (integer_end < length && text[integer_end] == '.') {
                for (i = integer_end + 1; i < pos && text[i] == '0'; i++) magnitude--;
            }
            const bool overflow = magnitude + exponent_estimate > 0;
            d = overflow ? std::numeric_limits<double>::infinity() : 0.0;
            if (negative) d = -d;
        }
        v.real = d;
        document->values.push_back(v);
        return true;
    }

    static int hex(unsigned c)
    {
        if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
        return -1;
    }

    // The four digits after "\u" at `at`, or -1.
    long code_unit(size_t at) const
    {
        // The at > length test keeps length - at from wrapping. With fewer than four bytes left,
        // or any byte that is not a hex digit, the result is -1.
        if (at > length || length - at < 4) return -1;
        long unit = 0;
        for (size_t i = 0; i < 4; i++) {
            const int h = hex(text[at + i]);
            if (h < 0) return -1;
            unit = unit * 16 + h;
        }
        return unit;
    }

    // The standard encoding in one to four bytes. Callers pass a 16-bit unit, a combined pair up
    // to U+10FFFF, or U+FFFD, so lone surrogates never reach it.
    static void put_utf8(std::string &out, unsigned long cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // The length of the well-formed UTF-8 sequence at `at` (2 to 4 bytes, no
    // overlong forms, no surrogates, nothing past U+10FFFF), or 0.
    size_t utf8_sequence(size_t at) const
    {
        // Bytes 80-C1 and F5-FF cannot start a sequence. E0 needs a second byte of at least A0,
        // which rules out overlong forms. ED allows at most 9F, which excludes U+D800-DFFF, so ED
        // A0 80 is refused. F0 needs at least 90, and F4 allows at most 8F, which stops above
        // U+10FFFF.
        const unsigned c = text[at];
        const auto continuation = [&](size_t i, unsigned low, unsigned high) {
            return at + i < length && text[at + i] >= low && text[at + i] <= high;
        };
        if (c >= 0xC2 && c <= 0xDF) return continuation(1, 0x80, 0xBF) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            const unsigned low = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned high = c == 0xED ? 0x9F : 0xBF;
            return continuation(1, low, high) && continuation(2, 0x80, 0xBF) ? 3 : 0;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            const unsigned low = c == 0xF0 ? 0x90 : 0x80;
            const unsigned high = c == 0xF4 ? 0x8F : 0xBF;
            return continuation(1, low, high) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF) ? 4 : 0;
        }
        return 0;
    }

    // A string starting at the opening quote, decoded onto the document's strings.
    bool string()
    {
        // Decoded bytes go straight onto the shared buffer, and offset marks where this string
        // starts. A failed string leaves partial bytes behind, which json_read clears along with
        // everything else.
        std::string &out = document->strings;
        const size_t offset = out.size();
        // Skips the opening quote, which the caller has already checked.
        pos++;
        for (;;) {
            // Plain ASCII runs are copied in one go.
            const size_t run = pos;
            while (pos < length) {
                const unsigned char c = text[pos];
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                pos++;
            }
            out.append(reinterpret_cast<const char *>(text + run), pos - run);
            // The text ended inside an ASCII run, before any closing quote.
            if (pos >= length) return fail(msg_unterminated, pos);
            const unsigned char c = text[pos];
            if (c == '"') {
                pos++;
                break;
            }
            if (c < 0x20) return fail(msg_control, pos);
            if (c >= 0x80) {
                const size_t n = utf8_sequence(pos);
                if (n == 0) return fail(msg_utf8, pos);
                out.append(reinterpret_cast<const char *>(text + pos), n);
                pos += n;
                continue;
            }
            // A backslash.
            if (pos + 1 >= length) return fail(msg_unterminated, length);
            const unsigned char e = text[pos + 1];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                const long unit = code_unit(pos + 2);
                if (unit < 0) return fail(msg_unicode_escape, pos);
                pos += 6;
                unsigned long cp = static_cast<unsigned long>(unit);
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    // A pair is high then low; half of one stands for nothing
                    // and becomes the replacement character.
                    const long low = length - pos >= 6 && text[pos] == '\\' && text[pos + 1] == 'u'
                                         ? code_unit(pos + 2)
                                         : -1;
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) +
                             (static_cast<unsigned long>(low) - 0xDC00);
                        pos += 6;
                    } else {
                        cp = 0xFFFD;
                    }
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    cp = 0xFFFD;
                }
                put_utf8(out, cp);
                continue;
            }
            default: return fail(msg_escape, pos);
            }
            pos += 2;
        }
        const size_t size = out.size() - offset;
        // json_value::length is 32 bits, so a string's decoded size must stay below 4 GiB.
        if (size > UINT32_MAX) return fail(msg_long_string, pos);
        json_value v;
        v.kind = json_kind::string;
        v.length = static_cast<uint32_t>(size);
        v.offset = offset;
        document->values.push_back(v);
        return true;
    }

    bool read()
    {
        std::vector<open_container> open;
        // A byte-order mark is skipped only at the very start of the text; the same bytes anywhere
        // else fail as an unexpected value.
        if (length >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) pos = 3;
        skip_space();
        for (;;) {
            // A value starts here.
            if (!open.empty()) open.back().count++;
            switch (peek()) {
            case '{':
            case '[': {
                // With json_max_depth open already, the next opening bracket fails at its own
                // offset.
                if (open.size() >= static_cast<size_t>(json_max_depth)) return fail(msg_depth, pos);
                const bool object = text[pos] == '{';
                // The index is taken before add, so it points at the container's own value and not
                // at its first element.
                open.push_back({document->values.size(), 0, object});
                add(object ? json_kind::object : json_kind::array);
                pos++;
                skip_space();
                // An empty container keeps the length 0 that add gave it. The enclosing container
                // already counted it at the top of the loop.
                if (peek() == (object ? '}' : ']')) {
                    pos++;
                    open.pop_back();
                    break;  // an empty one is a complete value
                }
                if (object) {
                    if (peek() != '"') return fail(msg_key, pos);
                    if (!string()) return false;
                    skip_space();
                    if (peek() != ':') return fail(msg_colon, pos);
                    pos++;
                    skip_space();
                }
                // Back to the top, where the count is raised for this first element.
                continue;  // the first element or member value
            }
            case '"':
                if (!string()) return false;
                break;
            case 't':
                if (!literal("true", 4, json_kind::true_value)) return false;
                break;
            case 'f':
                if (!literal("false", 5, json_kind::false_value)) return false;
                break;
            case 'n':
                if (!literal("null", 4, json_kind::null)) return false;
                break;
            default:
                if (peek() == '-' || digit(peek())) {
                    if (!number()) return false;
                    break;
                }
                return fail(msg_value, pos);
            }

            // A value ended: close what it completes, then find the next one.
            for (;;) {
                skip_space();
                if (open.empty()) {
                    if (!at_end()) return fail(msg_after_value, pos);
                    return true;
                }
                open_container &top = open.back();
                const unsigned c = peek();
                if (c == ',') {
                    pos++;
                    skip_space();
                    if (top.object) {
                        if (peek() != '"') return fail(msg_key, pos);
                        if (!string()) return false;
                        skip_space();
                        if (peek() != ':') return fail(msg_colon, pos);
                        pos++;
                        skip_space();
                    }
                    // In "[1,]", the ']' then reaches the value switch and fails with msg_value.
                    break;  // the next value
                }
                if (c != (top.object ? '}' : ']')) return fail(top.object ? msg_object_next : msg_array_next, pos);
                pos++;
                // The reference to top is used before pop_back, which would invalidate it.
                document->values[top.index].length = top.count;
                open.pop_back();
            }
        }
    }
};

} // namespace

// Any earlier contents are cleared first. A null text reads as empty, which fails with msg_value
// at offset 0 because peek sees no byte.
int json_read(const char *text, size_t length, json_document *document, json_error *error)
{
    document->values.clear();
    document->strings.clear();
    reader r{reinterpret_cast<const unsigned char *>(text ? text : ""), text ? length : 0, 0, document, nullptr, 0};
    // The values and strings grow as the text is read: a document too large
    // for memory fails like any other.
    try {
        if (r.read()) {
            return 1;
        }
    } catch (const std::exception &) {
        r.fail(msg_memory, r.pos);
    }
    if (error) {
        error->message = r.failure;
        error->offset = r.failure_offset;
        error->line = 1;
        error->column = 1;
        for (size_t i = 0; i < r.failure_offset && i < r.length; i++) {
            if (r.text[i] == '\n') {
                error->line++;
                error->column = 1;
            } else {
                error->column++;
            }
        }
    }
    // A failed read leaves the document empty and never half-filled.
    document->values.clear();
    document->strings.clear();
    return 0;
}
