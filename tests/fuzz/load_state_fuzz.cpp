// Any text as a saved game state (a player can edit or corrupt a save), loaded
// through the interpreter as load_state does: it becomes data or a clear error,
// it never runs code, and what loads saves to a text that loads to the same data.
#include <mruby.h>
#include <mruby/string.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/game_context.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr const char *game_rb = R"RUBY(
def tick args
end

# Data equality where Hash order does not matter (strict entities keep their
# attributes in no fixed order) and NaN equals NaN.
def fuzz_same? a, b
  case a
  when Hash
    return false unless b.is_a?(Hash) && a.size == b.size
    by_text = {}
    b.each { |k, v| by_text[k.inspect] = v }
    a.all? { |k, v| by_text.key?(k.inspect) && fuzz_same?(v, by_text[k.inspect]) }
  when Array
    b.is_a?(Array) && a.size == b.size && a.each_index.all? { |i| fuzz_same?(a[i], b[i]) }
  when Float
    b.is_a?(Float) && ((a.nan? && b.nan?) || a == b)
  else
    a.class == b.class && a.inspect == b.inspect
  end
end

# The text a save writes for a value.
def fuzz_saved_text value
  value.inspect
end

# nil: the text is refused with an ordinary error (as load_state reports it).
# true: it loaded, and its saved text loads to the same data. A String says how
# the second load differed.
def fuzz_round_trip text
  # Each input starts as a game after a reset: no strict entity types yet.
  Kor::Entity.__reset__!
  first = $kor.deserialize_state(text)
  saved = fuzz_saved_text(first)
  second = $kor.deserialize_state(saved)
  a = Kor::Serialize::LiteralReader.read(saved)
  b = Kor::Serialize::LiteralReader.read(fuzz_saved_text(second))
  fuzz_same?(a, b) ? true : "saved:\n#{saved}\nloads as:\n#{fuzz_saved_text(second)}"
rescue StandardError => e
  saved ? "saved:\n#{saved}\ndoes not load: #{e.message[0, 300]}" : nil
end
)RUBY";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static game_context &g = fuzz::start_engine(game_rb);
    mrb_state *mrb = g.mrb;
    if (size > 1 << 16) {
        return -1;
    }
    const int arena = mrb_gc_arena_save(mrb);
    const std::string text = fuzz::text(data, size);
    mrb_value arg = mrb_str_new(mrb, text.data(), static_cast<mrb_int>(text.size()));
    mrb_value result = mrb_funcall(mrb, mrb_top_self(mrb), "fuzz_round_trip", 1, arg);
    if (mrb->exc) {
        // Only StandardErrors are expected; anything else (a stack overflow, no
        // memory, a script error) escaped the loader.
        mrb_print_error(mrb);
        abort();
    }
    if (mrb_string_p(result)) {
        std::fprintf(stderr, "a loaded state does not survive saving and loading again:\n%.*s\n",
                     static_cast<int>(RSTRING_LEN(result)), RSTRING_PTR(result));
        abort();
    }
    mrb_gc_arena_restore(mrb, arena);
    mrb_full_gc(mrb);
    fuzz::drain_log();
    return 0;
}
