// The XML event layer over expat. Character data is collected until the next
// other event so that it arrives in one piece; a callback that cancels, too deep
// a nesting or an entity declaration stops the parser.
#include "formats/xml.h"

#include <SDL.h>
#include <expat.h>

#include <climits>
#include <cstring>

#include "fs/filehelpers.h"

namespace {

// XML_Parse takes an int length, so the text is fed in pieces of at most 1 MiB.
constexpr size_t feed_chunk = 1 << 20;

constexpr const char *msg_cancelled = "Cancelled";
constexpr const char *msg_out_of_memory = "Out of memory";
constexpr const char *msg_bad_reference = "Invalid character or entity reference (&whatever;)";
constexpr const char *msg_tag_mismatch = "Close tag does not match open tag (<Tag> .. </OtherTag>)";
constexpr const char *msg_too_deep = "Stack overflow (too deeply nested tags or too long element/attribute name)";
constexpr const char *msg_syntax = "Syntax error (unexpected byte)";
constexpr const char *msg_unexpected_eof = "Unexpected EOF";
constexpr const char *msg_incomplete = "XML document is incomplete or malformed";
constexpr const char *msg_entity_declared = "Entity declarations are not supported";
constexpr const char *msg_file = "Couldn't load file";

// Reached by every expat callback through the parser's user data; parse_xml frees the buffer after
// the parser.
struct parse_state {
    XML_Parser parser;
    xml_handler *handler;
    char *buffer;        // character data collected so far
    size_t size, capacity;
    int depth;
    const char *failure; // why a handler stopped the parser
};

// A negative byte index from expat is stored as 0.
void update_position(parse_state *state)
{
    state->handler->line = static_cast<uint64_t>(XML_GetCurrentLineNumber(state->parser));
    state->handler->column = static_cast<uint64_t>(XML_GetCurrentColumnNumber(state->parser));
    const XML_Index index = XML_GetCurrentByteIndex(state->parser);
    state->handler->byte_position = index > 0 ? static_cast<uint64_t>(index) : 0;
}

// Only the first reason is kept, so a later stop cannot hide the cause. XML_FALSE makes the stop
// final rather than resumable.
void stop(parse_state *state, const char *why)
{
    if (!state->failure) {
        state->failure = why;
    }
    XML_StopParser(state->parser, XML_FALSE);
}

bool stopped(const parse_state *state)
{
    return state->failure != nullptr;
}

// A null callback counts as going on.
bool call(parse_state *state, xml_callback callback)
{
    if (callback && !callback(state->handler)) {
        stop(state, msg_cancelled);
        return false;
    }
    return true;
}

// Hands collected character data to the content callback.
bool flush_content(parse_state *state)
{
    if (state->size == 0) {
        return true;
    }
    xml_handler *h = state->handler;
    h->text = state->buffer;
    h->text_length = state->size;
    h->name = nullptr;
    h->name_length = 0;
    // on_character_data keeps the buffer NUL-terminated, so text is also a C string. The size is
    // reset even after a cancel.
    const bool go_on = call(state, h->content);
    state->size = 0;
    return go_on;
}

// expat may deliver one run of text in several calls, for example around references or across feed
// pieces; appending here joins them until another event flushes the buffer.
void XMLCALL on_character_data(void *userdata, const XML_Char *text, int length)
{
    auto *state = static_cast<parse_state *>(userdata);
    if (stopped(state) || length <= 0) return;
    // The +1 leaves room for the NUL. Capacity doubles from 256: a first need of 600 grows it 256,
    // 512, 1024.
    const size_t need = state->size + static_cast<size_t>(length) + 1;
    if (need > state->capacity) {
        size_t grown = state->capacity ? state->capacity : 256;
        while (grown < need) grown *= 2;
        char *bigger = static_cast<char *>(SDL_realloc(state->buffer, grown));
        if (!bigger) {
            stop(state, msg_out_of_memory);
            return;
        }
        state->buffer = bigger;
        state->capacity = grown;
    }
    std::memcpy(state->buffer + state->size, text, static_cast<size_t>(length));
    state->size += static_cast<size_t>(length);
    state->buffer[state->size] = '\0';
}

void XMLCALL on_element_start(void *userdata, const XML_Char *name, const XML_Char **attributes)
{
    auto *state = static_cast<parse_state *>(userdata);
    if (stopped(state) || !flush_content(state)) return;
    // Depth is raised before the check, so an element at depth 1001 stops the parse before any
    // callback sees it.
    if (++state->depth > xml_max_depth) {
        stop(state, msg_too_deep);
        return;
    }
    xml_handler *h = state->handler;
    update_position(state);
    h->text = name;
    h->text_length = SDL_strlen(name);
    h->name = nullptr;
    h->name_length = 0;
    if (!call(state, h->element_start)) return;
    // expat passes the attributes as name, value, name, value, ending with a null entry; each pair
    // is one attribute callback.
    for (size_t i = 0; attributes && attributes[i]; i += 2) {
        h->name = attributes[i];
        h->name_length = SDL_strlen(attributes[i]);
        h->text = attributes[i + 1];
        h->text_length = SDL_strlen(attributes[i + 1]);
        if (!call(state, h->attribute)) return;
    }
}

void XMLCALL on_element_end(void *userdata, const XML_Char *)
{
    auto *state = static_cast<parse_state *>(userdata);
    if (stopped(state) || !flush_content(state)) return;
    // Reached only while the parse runs, so depth follows the open elements.
    state->depth--;
    update_position(state);
    xml_handler *h = state->handler;
    h->text = nullptr;
    h->text_length = 0;
    h->name = nullptr;
    h->name_length = 0;
    call(state, h->element_end);
}

void XMLCALL on_instruction(void *userdata, const XML_Char *target, const XML_Char *data)
{
    auto *state = static_cast<parse_state *>(userdata);
    if (stopped(state) || !flush_content(state)) return;
    update_position(state);
    xml_handler *h = state->handler;
    h->name = target;
    h->name_length = SDL_strlen(target);
    // A null data pointer is reported as an empty string.
    h->text = data ? data : "";
    h->text_length = SDL_strlen(h->text);
    call(state, h->instruction);
}

// A declared entity could expand to gigabytes or name a file or URL: such
// documents are refused before anything is expanded.
void XMLCALL on_entity_declaration(void *userdata, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                                   const XML_Char *, const XML_Char *, const XML_Char *)
{
    // The parse is stopped as soon as the declaration is seen; stop keeps any earlier reason.
    auto *state = static_cast<parse_state *>(userdata);
    update_position(state);
    stop(state, msg_entity_declared);
}

// Maps expat's error code to one of the short messages; any code not listed reads as a syntax
// error.
const char *expat_message(XML_Error code)
{
    switch (code) {
    case XML_ERROR_NO_MEMORY: return msg_out_of_memory;
    case XML_ERROR_TAG_MISMATCH: return msg_tag_mismatch;
    case XML_ERROR_UNDEFINED_ENTITY:
    case XML_ERROR_BAD_CHAR_REF:
    case XML_ERROR_RECURSIVE_ENTITY_REF:
    case XML_ERROR_BINARY_ENTITY_REF:
    case XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF:
    case XML_ERROR_EXTERNAL_ENTITY_HANDLING:
    case XML_ERROR_ENTITY_DECLARED_IN_PE: return msg_bad_reference;
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_PARTIAL_CHAR:
    case XML_ERROR_UNCLOSED_CDATA_SECTION: return msg_unexpected_eof;
    case XML_ERROR_NO_ELEMENTS: return msg_incomplete;
    default: return msg_syntax;
    }
}

// status and message are set before document_end runs, so that callback can read the outcome.
int finish(xml_handler *handler, const char *failure)
{
    if (failure) {
        handler->status = -1;
        handler->message = failure;
    } else {
        handler->status = 1;
    }
    if (handler->document_end) handler->document_end(handler);
    return failure ? 0 : 1;
}

// Runs expat over the text; null when the document was accepted.
const char *run_parser(parse_state *state, const char *text, size_t length)
{
    XML_Parser parser = state->parser;
    XML_SetUserData(parser, state);
    XML_SetElementHandler(parser, on_element_start, on_element_end);
    XML_SetCharacterDataHandler(parser, on_character_data);
    XML_SetProcessingInstructionHandler(parser, on_instruction);
    XML_SetEntityDeclHandler(parser, on_entity_declaration);
    // Parameter entities are never parsed.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

    size_t offset = 0;
    do {
        // The do-while makes at least one call, marked final, so an empty text still reaches expat
        // and gets its error.
        const size_t piece = length - offset > feed_chunk ? feed_chunk : length - offset;
        const bool last = offset + piece == length;
        if (XML_Parse(parser, text + offset, static_cast<int>(piece), last ? XML_TRUE : XML_FALSE) !=
            XML_STATUS_OK) {
            // Stopping from a callback also makes XML_Parse fail; the handler's reason then wins
            // over expat's error code.
            if (state->failure) return state->failure;
            update_position(state);
            return expat_message(XML_GetErrorCode(parser));
        }
        offset += piece;
    } while (offset < length);
    // Character data still collected when the text ends is handed over before success.
    if (!flush_content(state)) return state->failure;
    return nullptr;
}

} // namespace

extern "C" int parse_xml(const char *text, size_t length, xml_handler *handler)
{
    // Resets the record so that callbacks never see fields left over from an earlier parse.
    handler->status = 0;
    handler->message = nullptr;
    handler->line = handler->column = handler->byte_position = 0;
    handler->text = handler->name = nullptr;
    handler->text_length = handler->name_length = 0;
    if (handler->document_start && !handler->document_start(handler)) {
        return finish(handler, msg_cancelled);
    }
    // A null text fails only after document_start has run, and document_end still follows.
    if (!text) {
        return finish(handler, msg_incomplete);
    }
    parse_state state{};
    state.handler = handler;
    state.parser = XML_ParserCreate(nullptr);
    if (!state.parser) {
        return finish(handler, msg_out_of_memory);
    }
    const char *failure = run_parser(&state, text, length);
    XML_ParserFree(state.parser);
    SDL_free(state.buffer);
    // These pointed into memory freed above, so they are cleared before document_end runs.
    handler->text = handler->name = nullptr;
    handler->text_length = handler->name_length = 0;
    return finish(handler, failure);
}

extern "C" int parse_xml_file(const char *path, xml_handler *handler)
{
    size_t length = 0;
    // A missing path or unreadable file returns here without calling document_start or
    // document_end.
    char *text = path ? loadfile(path, &length) : nullptr;
    if (!text) {
        handler->status = -1;
        handler->message = msg_file;
        return 0;
    }
    const int ok = parse_xml(text, length, handler);
    SDL_free(text);
    return ok;
}
