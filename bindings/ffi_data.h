// The parts of FFI::Misc that bring outside data in: the JSON and XML parsers
// (documents into Hashes, Arrays and Strings) and the HTTP client's methods with
// their result Hashes, plus the machine's local address. The registry attaches
// them; the JSON conversion is also for other native code that answers scripts
// with parsed documents. Everything runs on the simulation thread.
#pragma once

#include <mruby.h>

#include <cstddef>

// JSON text into script values: objects become Hashes with String keys (member
// order kept), arrays Arrays, numbers Integers when whole and within the Integer
// range, otherwise Floats. Bytes after the first value are ignored. nil for a
// document that does not parse (never raises for bad input). Nesting is bounded.
mrb_value ffi_json_parse(mrb_state *mrb, const char *text, size_t length);

// An XML document into the node Hashes of FFI::Misc#parse_xml; nil on failure.
mrb_value ffi_xml_parse(mrb_state *mrb, const char *text, size_t length, bool strip);

