// The interpreter's heap limit: a script that allocates without end gets a
// NoMemoryError instead of the machine's memory; the reserve above the limit
// lets it report and carry on, but does not grow; letting go closes it again.
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <string>

#include "config/cvar.h"
#include "script/script_heap.h"

namespace {

// Runs the source; the inspect text of its value or of what it raised.
std::string run(mrb_state *mrb, const char *source)
{
    mrb_value value = mrb_load_string(mrb, source);
    if (mrb->exc) {
        mrb_value message = mrb_funcall(mrb, mrb_obj_value(mrb->exc), "inspect", 0);
        mrb->exc = nullptr;
        return "raised " + std::string(RSTRING_PTR(message), RSTRING_LEN(message));
    }
    mrb_value text = mrb_funcall(mrb, value, "inspect", 0);
    return std::string(RSTRING_PTR(text), RSTRING_LEN(text));
}

TEST(ScriptHeap, AScriptThatAllocatesWithoutEndGetsNoMemoryErrorAndTheReserveLetsItGoOn)
{
    ASSERT_EQ(cvar_set("engine.script_heap_mb", "64"), 1);  // pending until the heap registers it
    ASSERT_EQ(script_heap_register_cvars(), 1);
    mrb_state *mrb = script_heap_open();
    ASSERT_NE(mrb, nullptr);
    const size_t limit = script_heap_limit();
    ASSERT_EQ(limit, size_t{64} << 20);

    EXPECT_EQ(run(mrb, "$hog = []; begin; loop { $hog << 'x' * 4_000_000 }; rescue NoMemoryError; :stopped; end"),
              ":stopped");
    EXPECT_GE(script_heap_in_use(), limit - (size_t{8} << 20)) << "it stopped near the limit";
    EXPECT_LE(script_heap_in_use(), limit + (size_t{64} << 20)) << "and within the reserve";

    // Past the limit, the reserve serves the report and the framework's work...
    EXPECT_EQ(run(mrb, "$report = 'exception text ' * 10_000; $report.size"), "150000");
    // ...but does not grow with the game's next demand.
    EXPECT_EQ(run(mrb, "begin; $more = 'y' * 100_000_000; :allocated; rescue NoMemoryError; :refused; end"),
              ":refused");

    // Once the game lets go, the limit is whole again and holds as before.
    EXPECT_EQ(run(mrb, "$hog = nil; $report = nil; GC.start; :freed"), ":freed");
    EXPECT_LT(script_heap_in_use(), limit);
    EXPECT_EQ(run(mrb, "begin; $again = 'z' * 100_000_000; :allocated; rescue NoMemoryError; :refused; end"),
              ":refused");
    EXPECT_EQ(run(mrb, "'still works'.upcase"), "\"STILL WORKS\"");
    mrb_close(mrb);
}

}  // namespace
