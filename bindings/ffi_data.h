// The parts of FFI::Misc that bring outside data in: the JSON and XML parsers
// (documents into Hashes, Arrays and Strings) and the HTTP client's methods with
// their result Hashes, plus the machine's local address. The registry attaches
// them; the JSON conversion is also for other native code that answers scripts
// with parsed documents. Everything runs on the simulation thread.
#pragma once

#include <mruby.h>

#include <cstddef>

struct json_error;

// JSON text (json.h: strictly the JSON grammar, UTF-8) into script values:
// objects become Hashes with String keys (member order kept, a repeated name
// keeps its first place and its last value), arrays Arrays, whole numbers
// inside the Integer range Integers (exact to the last digit when written
// without a fraction or exponent), other numbers Floats, strings Strings of
// UTF-8 bytes. 1 with the value in *out, or 0 with why in *error for a text that
// is not JSON; raises only when memory runs out.
int ffi_json_read(mrb_state *mrb, const char *text, size_t length, mrb_value *out, json_error *error);
// The same for scripts: nil for a text that is not JSON, with one log line
// saying where and why.
mrb_value ffi_json_parse(mrb_state *mrb, const char *text, size_t length);

// An XML document into the node Hashes of FFI::Misc#parse_xml; nil on failure.
mrb_value ffi_xml_parse(mrb_state *mrb, const char *text, size_t length, bool strip);

