// JSON text into a flat list of values, strictly as the JSON grammar has it: one
// value with only white space around it, numbers without leading zeros or bare
// points, the nine escapes, no raw control characters in strings, UTF-8 text (a
// byte-order mark in front is skipped), nesting bounded. The JSON binding
// (ffi_json.cpp) turns the list into script values; nothing here touches the
// interpreter, so any thread may read a document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class json_kind : uint8_t { null, false_value, true_value, integer, real, string, array, object };

// The document in order: an array is followed by its elements, an object by its
// members as key, value, key, value; a nested array or object brings its own
// elements along before the next one starts.
struct json_value {
    json_kind kind;
    uint32_t length;  // string: bytes; array: elements; object: members
    union {
        int64_t integer;
        double real;
        size_t offset;  // string: where its bytes start in json_document::strings
    };
};

struct json_document {
    std::vector<json_value> values;
    std::string strings;  // every string's bytes, escapes decoded, back to back
};

struct json_error {
    const char *message;  // static text
    size_t offset;        // byte offset of the fault
    size_t line, column;  // 1-based; the column counts bytes
};

// Arrays and objects nested deeper than this fail the document.
constexpr int json_max_depth = 1000;

// 1 with the document in *document; 0 with why in *error for a text that is not
// JSON (or does not fit in memory; nothing is thrown). Numbers without a fraction or exponent that fit 64 bits are integers,
// every other number a real (an infinity beyond the double range, a zero below
// it). A \u escape of half a surrogate pair without its other half reads as
// U+FFFD.
int json_read(const char *text, size_t length, json_document *document, json_error *error);
