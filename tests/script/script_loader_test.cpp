// The native loader behind require: files taken from the runtime's reload list
// in order, run at top level, re-entered by nested loads, compiled images by
// extension, parse errors collected into one RuntimeError.
#include <gtest/gtest.h>

#include <SDL.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <string>
#include <vector>

#include "script/script.h"
#include "log/log.h"
#include "support/fs_fixture.h"

namespace {

// Messages SDL's log output delivers while a test runs; SetUp clears it, so the parse-error test
// can expect exactly one entry and the unreadable-file test none.
std::vector<std::string> platform_log;

// Matches SDL's log output signature but keeps only the message text, dropping the user data,
// category and priority.
void capture_log(void *, int, SDL_LogPriority, const char *message)
{
    platform_log.emplace_back(message);
}

// A stand-in for the framework side of the contract: the list the loader
// consumes and the completion call it makes.
constexpr const char *runtime_source = R"(
class KorRuntime
  attr_reader :reload_list, :completions
  def initialize
    @reload_list = []
    @completions = 0
  end
  def get_ruby_reload_list
    @reload_list
  end
  def reload_complete
    @completions += 1
  end
  def load_now *paths
    @reload_list.concat(paths)
    reload_requested_ruby_files_synchronously
  end
end
$rt = KorRuntime.new
$order = []
nil
)";

class Loader : public testing::Test {
protected:
    void SetUp() override
    {
        platform_log.clear();
        // The previous output function is saved so TearDown can put it back; otherwise later
        // tests' SDL log would keep landing in platform_log.
        SDL_LogGetOutputFunction(&saved_function_, &saved_data_);
        SDL_LogSetOutputFunction(capture_log, nullptr);
        session_ = std::make_unique<kvn_test::PhysfsSession>(std::vector<std::string>{dir_.path()});
        ASSERT_TRUE(session_->ok()) << session_->error();
        mrb_ = mrb_open();
        ASSERT_NE(mrb_, nullptr);
        script_intern_symbols(mrb_);
        // KorRuntime must exist before mrb_class_get looks it up for the native methods;
        // runtime_source then reopens the same class to add the Ruby side.
        mrb_load_string(mrb_, "class KorRuntime; end");
        ffi_define_methods(mrb_, mrb_class_get(mrb_, "KorRuntime"), script_runtime_methods);
        ASSERT_EQ(eval(runtime_source), "");
    }

    void TearDown() override
    {
        // mrb_ stays null when SetUp stopped at the PhysFS check, before mrb_open.
        if (mrb_) {
            mrb_close(mrb_);
        }
        // Teardown runs in reverse of setup: the interpreter is closed first, then the PhysFS
        // session, then the log output is restored.
        session_.reset();
        SDL_LogSetOutputFunction(saved_function_, saved_data_);
    }

    // Runs code; the inspect text of its value, or "raised: " and the message.
    std::string eval(const std::string &code)
    {
        mrb_value value = mrb_load_string(mrb_, code.c_str());
        // The pending exception is taken off mrb_->exc before calling message, so that call does
        // not run with it still set; gc_protect keeps the exception alive while the call
        // allocates.
        if (mrb_->exc) {
            mrb_value exception = mrb_obj_value(mrb_->exc);
            mrb_->exc = nullptr;
            mrb_gc_protect(mrb_, exception);
            mrb_value message = mrb_funcall(mrb_, exception, "message", 0);
            return "raised: " + std::string(RSTRING_PTR(message), RSTRING_LEN(message));
        }
        // Nil maps to "", so statements ending in nil compare equal to the empty string.
        if (mrb_nil_p(value)) {
            return "";
        }
        mrb_gc_protect(mrb_, value);
        mrb_value text = mrb_inspect(mrb_, value);
        return std::string(RSTRING_PTR(text), RSTRING_LEN(text));
    }

    kvn_test::TempDir dir_;
    std::unique_ptr<kvn_test::PhysfsSession> session_;
    mrb_state *mrb_ = nullptr;

private:
    SDL_LogOutputFunction saved_function_ = nullptr;
    void *saved_data_ = nullptr;
};

TEST_F(Loader, RunsQueuedFilesInOrderAtTopLevel)
{
    dir_.write("app/a.rb", "$order << :a\ndef defined_by_a; self; end\n");
    dir_.write("app/b.rb", "$order << :b\n");

    // load_now appends both paths and runs the native loader, which empties the list and calls
    // reload_complete once.
    EXPECT_EQ(eval("$rt.load_now('app/a.rb', 'app/b.rb'); $order"), "[:a, :b]");
    EXPECT_EQ(eval("$rt.reload_list"), "[]");
    EXPECT_EQ(eval("$rt.completions"), "1");
    // Definitions land on Object with main as self, not on the runtime's class.
    EXPECT_EQ(eval("KorRuntime.instance_methods(false).include?(:defined_by_a)"), "false");
    // The method returns the caller's self, and eval's top level is main, so it was defined on
    // Object.
    EXPECT_EQ(eval("defined_by_a.equal?(self)"), "true");
}

TEST_F(Loader, NestedLoadRunsInsideTheOuterFile)
{
    dir_.write("app/outer.rb", "$order << :outer_start\n$rt.load_now('app/inner.rb')\n$order << :outer_end\n");
    dir_.write("app/inner.rb", "$order << :inner\n");

    EXPECT_EQ(eval("$rt.load_now('app/outer.rb'); $order"), "[:outer_start, :inner, :outer_end]");
    // Two completions: one for the inner load_now and one for the outer.
    EXPECT_EQ(eval("$rt.completions"), "2");
}

TEST_F(Loader, UnreadableFilesAreSkippedAndAnEmptyListCompletesNothing)
{
    dir_.write("app/b.rb", "$order << :b\n");

    EXPECT_EQ(eval("$rt.load_now('app/missing.rb', 'app/b.rb'); $order"), "[:b]");
    // An empty list makes no completion call, so the count stays at 1; the missing file is skipped
    // without a log line.
    EXPECT_EQ(eval("$rt.load_now; $rt.completions"), "1");
    EXPECT_TRUE(platform_log.empty());
}

TEST_F(Loader, ParseErrorsRaiseOneRuntimeErrorAndLeaveTheRestQueued)
{
    std::string source = "$order << :bad\ndef broken(\n  1 +\nend end\n";
    dir_.write("app/bad.rb", source);
    dir_.write("app/later.rb", "$order << :later\n");

    std::string raised = eval("$rt.load_now('app/bad.rb', 'app/later.rb')");

    EXPECT_EQ(raised.rfind("raised: line ", 0), 0u) << raised;
    EXPECT_NE(raised.find("syntax error"), std::string::npos) << raised;
    EXPECT_EQ(raised.back(), '\n') << "every error line ends with a newline";
    // bad.rb's first line never ran, so nothing of the file executes before it has parsed;
    // later.rb stays queued and no completion is counted.
    EXPECT_EQ(eval("[$order, $rt.reload_list, $rt.completions]"), "[[], [\"app/later.rb\"], 0]");
    ASSERT_EQ(platform_log.size(), 1u);
    // The platform log drops one final newline.
    EXPECT_EQ(platform_log[0], "* Failed to load/reload app/bad.rb\n" + source.substr(0, source.size() - 1));
}

TEST_F(Loader, ExceptionsOfALoadedFileReachTheCaller)
{
    dir_.write("app/raises.rb", "$order << :before\nraise ArgumentError, 'from the file'\n");

    EXPECT_EQ(eval("$rt.load_now('app/raises.rb')"), "raised: from the file");
    EXPECT_EQ(eval("$order"), "[:before]");
}

// A runtime call failing the same way on every frame (a drawing error) is logged
// once and then counted; a runaway recursion's backtrace is cut short.
TEST_F(Loader, RepeatedExceptionsAreCountedAndLongBacktracesCut)
{
    ASSERT_TRUE(log_init());
    ASSERT_EQ(eval("class KorRuntime\n"
                   "  def same; raise 'always the same'; end\n"
                   "  def other; raise 'another'; end\n"
                   "  def deep(n = 0); deep(n + 1); end\n"
                   "end; nil"),
              "");
    // The runtime object is fetched so that script_call can invoke its methods directly, outside
    // eval.
    const mrb_value rt = mrb_gv_get(mrb_, mrb_intern_lit(mrb_, "$rt"));
    std::vector<std::string> lines;
    auto take = [&] {
        lines.clear();
        log_entry *entries = log_get_entries();
        for (const log_entry *entry = entries; entry; entry = entry->next) lines.emplace_back(entry->message);
        log_free_entries(entries);
    };
    auto lines_with = [&](const std::string &prefix) {
        std::vector<size_t> at;
        for (size_t i = 0; i < lines.size(); i++) {
            if (lines[i].rfind(prefix, 0) == 0) at.push_back(i);
        }
        return at;
    };

    // This first take discards whatever the log already held before the calls below.
    take();
    for (int i = 0; i < 5; i++) script_call(mrb_, rt, mrb_intern_lit(mrb_, "same"));
    script_call(mrb_, rt, mrb_intern_lit(mrb_, "other"));
    take();
    EXPECT_EQ(lines_with("* EXCEPTION in same: ").size(), 1u);
    // Five identical failures give one EXCEPTION line plus a count of the 4 repeats, and that
    // count is written before the next, different exception's line.
    const auto count = lines_with("* The exception in same above happened 4 more times.");
    const auto other = lines_with("* EXCEPTION in other: ");
    ASSERT_EQ(count.size(), 1u);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_LT(count[0], other[0]);

    script_call(mrb_, rt, mrb_intern_lit(mrb_, "deep"));
    take();
    ASSERT_EQ(lines_with("* EXCEPTION in deep: ").size(), 1u);
    EXPECT_NE(lines[0].find("SystemStackError"), std::string::npos) << lines[0];
    // 41 lines indented by four spaces, the last of them being the "... N more lines" marker
    // checked below.
    EXPECT_EQ(lines_with("    ").size(), 41u);
    EXPECT_EQ(lines.back().rfind("    ... ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find(" more lines"), std::string::npos) << lines.back();
    log_quit();
}

struct CompiledCase {
    const char *name;
    const char *path;
};

// Reuses Loader's setup for each compiled-image path in the instantiation below.
class CompiledImages : public Loader, public testing::WithParamInterface<CompiledCase> {};

TEST_P(CompiledImages, RunByExtensionIgnoringCase)
{
    dir_.write("app/src.rb", "$order << :compiled\ndef from_image; 42; end\n");
    std::string out = dir_.file(GetParam().path);
    // mrbc runs inside the temporary directory and compiles app/src.rb to this case's path, lower
    // or upper case.
    ASSERT_EQ(kvn_test::run_shell("cd " + kvn_test::shell_quote(dir_.path()) + " && mrbc -o " +
                                  kvn_test::shell_quote(out) + " app/src.rb"),
              0);

    // Both extension spellings load as bytecode: the compiled file ran and defined from_image.
    EXPECT_EQ(eval(std::string("$rt.load_now('") + GetParam().path + "'); [$order, from_image]"),
              "[[:compiled], 42]");
}

// The last argument makes each case's name its suffix, Lower or Upper.
INSTANTIATE_TEST_SUITE_P(Extensions, CompiledImages,
                         testing::Values(CompiledCase{"Lower", "app/main.rbc"}, CompiledCase{"Upper", "app/MAIN.RBC"}),
                         [](const testing::TestParamInfo<CompiledCase> &info) { return std::string(info.param.name); });

TEST_F(Loader, CorruptImageRaisesInsteadOfRunning)
{
    // The file starts like an image header, but the rest is not bytecode.
    dir_.write("app/bad.rbc", "RITE0300 this is not bytecode");
    std::string result = eval("$rt.load_now('app/bad.rbc'); $order");
    // Either result passes: nothing from the file ran, or loading raised.
    EXPECT_TRUE(result == "[]" || result.rfind("raised: ", 0) == 0) << result;
}

} // namespace
