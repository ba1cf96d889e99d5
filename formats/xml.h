// The XML event layer: a document goes through expat and comes out as a flat
// series of callbacks on a handler record (document start and end, element
// start and end, attributes, character data, processing instructions), with the
// position of each. FFI::Misc#parse_xml builds its node Hashes on it; native
// extensions may drive their own handlers. Entity declarations are refused, so
// nothing is ever expanded or fetched; nesting is bounded.
#pragma once

#include <cstddef>
#include <cstdint>

struct xml_handler;
typedef int (*xml_callback)(xml_handler *handler);

struct xml_handler {
    int32_t status;        // 0 pending, 1 success, -1 failure
    const char *message;   // why it failed (static text), or null
    uint64_t line, column, byte_position;
    // Element name, character data, attribute value or instruction content.
    const char *text;
    size_t text_length;
    // Attribute name or instruction target.
    const char *name;
    size_t name_length;
    void *caller;
    // Each returns nonzero to continue, zero to cancel; any may be null.
    xml_callback document_start, document_end, element_start, content, attribute, element_end, instruction;
};

// Elements nested deeper than this fail the document.
constexpr int xml_max_depth = 1000;

// 1 when the document is well formed and every callback let it go on; 0 with
// status -1 and a message otherwise. Adjacent character data arrives as one
// piece. document_end is called on success and on failure.
extern "C" int parse_xml(const char *text, size_t length, xml_handler *handler);
// Loads the file through the virtual file system first; a file that cannot be
// read fails with "Couldn't load file" before any callback.
extern "C" int parse_xml_file(const char *path, xml_handler *handler);
