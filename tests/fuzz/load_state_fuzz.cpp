// Any text as a saved game state (a player can edit or corrupt a save), loaded
// through the interpreter as load_state does: it becomes data or a clear error,
// it never runs code, and what loads saves to a text that loads to itself again.
#include <mruby.h>
#include <mruby/string.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/game_context.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr const char *game_rb = R"RUBY(
$loaded = 0
def tick args
end
# Text of a loaded value (entities as their attribute hashes), or nil when the
# load failed with an ordinary error.
def fuzz_round_trip text
  value = $kor.deserialize_state(text)
  $loaded += 1
  value.to_s
rescue StandardError
  nil
end
)RUBY";

mrb_value round_trip(mrb_state *mrb, const std::string &text)
{
    mrb_value arg = mrb_str_new(mrb, text.data(), static_cast<mrb_int>(text.size()));
    mrb_value out = mrb_funcall(mrb, mrb_top_self(mrb), "fuzz_round_trip", 1, arg);
    if (mrb->exc) {
        // Only StandardErrors are expected; anything else (a stack overflow, no
        // memory, a script error) escaped the loader.
        mrb_print_error(mrb);
        abort();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static game_context &g = fuzz::start_engine(game_rb);
    mrb_state *mrb = g.mrb;
    if (size > 1 << 16) {
        return -1;
    }
    const int arena = mrb_gc_arena_save(mrb);
    mrb_value first = round_trip(mrb, fuzz::text(data, size));
    if (mrb_string_p(first)) {
        // What loaded, saved again, loads to the same text.
        const std::string saved(RSTRING_PTR(first), static_cast<size_t>(RSTRING_LEN(first)));
        mrb_value second = round_trip(mrb, saved);
        if (!mrb_string_p(second) || RSTRING_LEN(second) != RSTRING_LEN(first) ||
            std::memcmp(RSTRING_PTR(second), saved.data(), saved.size()) != 0) {
            std::fprintf(stderr, "saved text does not load to itself:\n%s\n", saved.c_str());
            abort();
        }
    }
    mrb_gc_arena_restore(mrb, arena);
    mrb_full_gc(mrb);
    fuzz::drain_log();
    return 0;
}
