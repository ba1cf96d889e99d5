// FFI::Misc#parse_xml and #parse_xml_file: a tree builder on the XML event layer.
// Elements become {type: :element, name:, children:, attributes:} Hashes,
// character data {type: :content, data:}, processing instructions {type: :pi,
// name:, data:}, all under a root element whose name is nil. With strip, text
// that is only white space is left out. Bad documents answer nil with one log
// line saying where and why; only running out of memory raises.
#include "bindings/ffi_data.h"

#include <mruby/array.h>
#include <mruby/gc.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "bindings/ffi.h"
#include "formats/xml.h"
#include "fs/filehelpers.h"
#include "log/log.h"

namespace {

struct xml_symbols {
    mrb_state *mrb;  // the interpreter they were interned in
    mrb_sym type, element, name, children, attributes, content, data, pi;
};

xml_symbols sym;

void intern_symbols(mrb_state *mrb)
{
    if (sym.mrb == mrb) return;
    sym.mrb = mrb;
    sym.type = mrb_intern_lit(mrb, "type");
    sym.element = mrb_intern_lit(mrb, "element");
    sym.name = mrb_intern_lit(mrb, "name");
    sym.children = mrb_intern_lit(mrb, "children");
    sym.attributes = mrb_intern_lit(mrb, "attributes");
    sym.content = mrb_intern_lit(mrb, "content");
    sym.data = mrb_intern_lit(mrb, "data");
    sym.pi = mrb_intern_lit(mrb, "pi");
}

struct tree_builder;
typedef bool (*builder_step)(mrb_state *mrb, tree_builder *builder, const xml_handler *handler);

struct tree_builder {
    mrb_state *mrb;
    bool strip;
    mrb_value root;
    mrb_value stack;             // the enclosing elements of current, innermost last
    mrb_value current;           // nil once the root was closed
    mrb_value current_children;  // current's children Array
    mrb_value error;             // an exception a step raised
    bool raised;
    builder_step step;           // the step run_step is running
    const xml_handler *handler;
};

mrb_value frozen_string(mrb_state *mrb, const char *text, size_t length)
{
    mrb_value s = mrb_str_new(mrb, text, static_cast<mrb_int>(length));
    MRB_SET_FROZEN_FLAG(mrb_str_ptr(s));
    return s;
}

mrb_value new_element(mrb_state *mrb, mrb_value name, mrb_value *children)
{
    mrb_value node = mrb_hash_new_capa(mrb, 4);
    *children = mrb_ary_new(mrb);
    mrb_hash_set(mrb, node, mrb_symbol_value(sym.type), mrb_symbol_value(sym.element));
    mrb_hash_set(mrb, node, mrb_symbol_value(sym.name), name);
    mrb_hash_set(mrb, node, mrb_symbol_value(sym.children), *children);
    return node;
}

// XML's white space: the only characters that may sit between elements for
// layout.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool step_element_start(mrb_state *mrb, tree_builder *b, const xml_handler *h)
{
    if (mrb_nil_p(b->current)) return false;
    mrb_value children;
    mrb_value node = new_element(mrb, mrb_str_new(mrb, h->text, static_cast<mrb_int>(h->text_length)), &children);
    mrb_ary_push(mrb, b->current_children, node);
    mrb_ary_push(mrb, b->stack, b->current);
    b->current = node;
    b->current_children = children;
    return true;
}

bool step_content(mrb_state *mrb, tree_builder *b, const xml_handler *h)
{
    if (mrb_nil_p(b->current)) return false;
    const char *text = h->text;
    const size_t length = h->text_length;
    // With strip, text that is nothing but white space (the indentation between
    // elements) is left out; any other text is kept whole, spaces included, so
    // "<p>Hello <b>world</b> again</p>" reads "Hello ", "world", " again".
    if (b->strip) {
        size_t i = 0;
        while (i < length && is_space(text[i])) i++;
        if (i == length) return true;
    }
    mrb_value node = mrb_hash_new_capa(mrb, 2);
    mrb_hash_set(mrb, node, mrb_symbol_value(sym.type), mrb_symbol_value(sym.content));
    mrb_hash_set(mrb, node, mrb_symbol_value(sym.data), mrb_str_new(mrb, text, static_cast<mrb_int>(length)));
    mrb_ary_push(mrb, b->current_children, node);
    return true;
}

bool step_attribute(mrb_state *mrb, tree_builder *b, const xml_handler *h)
{
    if (mrb_nil_p(b->current)) return false;
    mrb_value key = mrb_symbol_value(sym.attributes);
    mrb_value attributes = mrb_hash_get(mrb, b->current, key);
    if (!mrb_hash_p(attributes)) {
        attributes = mrb_hash_new(mrb);
        mrb_hash_set(mrb, b->current, key, attributes);
    }
    mrb_hash_set(mrb, attributes, frozen_string(mrb, h->name, h->name_length),
                 mrb_str_new(mrb, h->text, static_cast<mrb_int>(h->text_length)));
    return true;
}

bool step_element_end(mrb_state *mrb, tree_builder *b, const xml_handler *)
{
    b->current = mrb_ary_pop(mrb, b->stack);
    b->current_children =
        mrb_hash_p(b->current) ? mrb_hash_get(mrb, b->current, mrb_symbol_value(sym.children)) : mrb_nil_value();
    return true;
}

bool step_instruction(mrb_state *mrb, tree_builder *b, const xml_handler *h)
{
    if (mrb_nil_p(b->current)) return false;
    mrb_value node = mrb_hash_new_capa(mrb, 3);
    mrb_hash_set(mrb, node, mrb_symbol_value(sym.type), mrb_symbol_value(sym.pi));
    mrb_hash_set(mrb, node, mrb_symbol_value(sym.name), mrb_str_new(mrb, h->name, static_cast<mrb_int>(h->name_length)));
    mrb_hash_set(mrb, node, mrb_symbol_value(sym.data), mrb_str_new(mrb, h->text, static_cast<mrb_int>(h->text_length)));
    mrb_ary_push(mrb, b->current_children, node);
    return true;
}

mrb_value protected_step(mrb_state *mrb, void *userdata)
{
    auto *b = static_cast<tree_builder *>(userdata);
    return mrb_bool_value(b->step(mrb, b, b->handler));
}

// Runs one step under the interpreter's protection: a raise (out of memory)
// cancels the parse and is raised again once the parser is gone.
int run_step(xml_handler *handler, builder_step step)
{
    auto *b = static_cast<tree_builder *>(handler->caller);
    mrb_state *mrb = b->mrb;
    const int arena = mrb_gc_arena_save(mrb);
    b->step = step;
    b->handler = handler;
    mrb_bool failed = FALSE;
    mrb_value result = mrb_protect_error(mrb, protected_step, b, &failed);
    if (failed) {
        b->raised = true;
        b->error = result;  // the arena is left as it is, so the exception stays alive
        return 0;
    }
    mrb_gc_arena_restore(mrb, arena);
    return mrb_test(result) ? 1 : 0;
}

int on_element_start(xml_handler *h) { return run_step(h, step_element_start); }
int on_content(xml_handler *h) { return run_step(h, step_content); }
int on_attribute(xml_handler *h) { return run_step(h, step_attribute); }
int on_element_end(xml_handler *h) { return run_step(h, step_element_end); }
int on_instruction(xml_handler *h) { return run_step(h, step_instruction); }

mrb_value build(mrb_state *mrb, const char *text, size_t length, const char *path, bool strip)
{
    intern_symbols(mrb);
    tree_builder builder{};
    builder.mrb = mrb;
    builder.strip = strip;
    builder.root = new_element(mrb, mrb_nil_value(), &builder.current_children);
    builder.stack = mrb_ary_new(mrb);
    builder.current = builder.root;
    builder.error = mrb_nil_value();

    xml_handler handler{};
    handler.caller = &builder;
    handler.element_start = on_element_start;
    handler.content = on_content;
    handler.attribute = on_attribute;
    handler.element_end = on_element_end;
    handler.instruction = on_instruction;
    // Every node stays reachable until the parse ends, so a collection meanwhile
    // would only mark the growing tree again and again.
    const mrb_bool gc_was_disabled = mrb->gc.disabled;
    mrb->gc.disabled = TRUE;
    const int ok = parse_xml(text, length, &handler);
    mrb->gc.disabled = gc_was_disabled;
    if (builder.raised) {
        mrb_exc_raise(mrb, builder.error);
    }
    if (!ok || handler.message) {
        // The handler counts columns from 0; the log counts them from 1, as
        // editors and the JSON reader's messages do.
        log_warn("Engine", "%s: %s%s%sthe text is not well-formed XML: line %llu, column %llu: %s.",
                 path ? "parse_xml_file" : "parse_xml", path ? "'" : "", path ? path : "", path ? "': " : "",
                 static_cast<unsigned long long>(handler.line), static_cast<unsigned long long>(handler.column + 1),
                 handler.message ? handler.message : "Unknown error");
        return mrb_nil_value();
    }
    return builder.root;
}

mrb_value misc_parse_xml(mrb_state *mrb, mrb_value)
{
    const char *text = nullptr;
    mrb_int length = 0;
    mrb_bool strip = FALSE;
    mrb_get_args(mrb, "sb", &text, &length, &strip);
    return build(mrb, text, static_cast<size_t>(length), nullptr, strip);
}

struct file_document {
    const char *text;
    size_t length;
    const char *path;
    bool strip;
};

mrb_value build_file(mrb_state *mrb, void *userdata)
{
    const auto *file = static_cast<const file_document *>(userdata);
    return build(mrb, file->text, file->length, file->path, file->strip);
}

// A file that cannot be read answers nil without a log line, as a missing
// JSON file does: games probe for optional files.
mrb_value misc_parse_xml_file(mrb_state *mrb, mrb_value)
{
    const char *path = nullptr;
    mrb_bool strip = FALSE;
    mrb_get_args(mrb, "zb", &path, &strip);
    size_t length = 0;
    char *text = loadfile(path, &length);
    if (!text) {
        return mrb_nil_value();
    }
    file_document file{text, length, path, strip != FALSE};
    return ffi_protect_and_free(mrb, build_file, &file, text);
}

constexpr ffi_method xml_methods[] = {
    {"parse_xml_file", misc_parse_xml_file, MRB_ARGS_REQ(2)},
    {"parse_xml", misc_parse_xml, MRB_ARGS_REQ(2)},
};

} // namespace

mrb_value ffi_xml_parse(mrb_state *mrb, const char *text, size_t length, bool strip)
{
    return build(mrb, text, length, nullptr, strip);
}

void ffi_xml_begin(mrb_state *mrb)
{
    sym.mrb = nullptr;  // a new interpreter may reuse the old one's address
    intern_symbols(mrb);
}

const std::span<const ffi_method> ffi_xml_methods = xml_methods;
