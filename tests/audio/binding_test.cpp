// args.audio through the binding, in a real interpreter on the loopback device:
// what is written back, when entries go, looping, pausing, seeking, handles the
// game keeps or copies, bad entries, and errors raised by the game's own code.
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/data.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "audio/audio_binding.h"
#include "audio_fixture.h"
#include "bindings/ffi.h"
#include "common/game_context.h"
#include "support/ruby_eval.h"

namespace audio_test {
namespace {

// What the framework provides: the runtime's audio collection with its volume.
constexpr const char *prelude = R"RUBY(
class AudioHash < Hash
  attr_accessor :test_volume
  def volume
    raise ArgumentError, 'no volume' if @test_volume == :raise
    @test_volume || 1.0
  end
end
class KorRuntime
  def audio
    $audio
  end
end
$audio = AudioHash.new
$runtime = KorRuntime.new
def run_audio
  $runtime.update_simulation_audio_state
end
)RUBY";

using Outcome = kvn_test::RubyOutcome;

class BindingTest : public AudioTest {
protected:
    void SetUp() override
    {
        AudioTest::SetUp();
        mrb_ = mrb_open();
        ASSERT_NE(mrb_, nullptr);
        game_record_ = {};
        game_record_.mrb = mrb_;
        ffi_init(&game_record_, nullptr);
        eval(prelude);
        audio_binding_begin(mrb_);
        ffi_define_methods(mrb_, mrb_class_get(mrb_, "KorRuntime"), audio_binding_runtime_methods);
        drain_log();
    }

    void TearDown() override
    {
        audio_quit();
        ffi_quit();
        mrb_close(mrb_);
        AudioTest::TearDown();
    }

    Outcome run(const std::string &source) { return kvn_test::ruby_run(mrb_, source); }

    std::string eval(const std::string &source)
    {
        Outcome out = run(source);
        EXPECT_FALSE(out.raised) << source << " raised " << out.error_class << ": " << out.message;
        return out.inspect;
    }

    // The live record behind an entry's handle (null without one).
    audio_source *record_of(const char *key)
    {
        mrb_value handle = mrb_load_string(mrb_, (std::string("$audio[:") + key + "] && $audio[:" + key + "][:cptr]").c_str());
        return mrb_data_p(handle) ? static_cast<audio_source *>(DATA_PTR(handle)) : nullptr;
    }

    static int playlist_length()
    {
        int n = 0;
        for (audio_source *s = audio_playlist; s; s = s->prev) {
            n++;
        }
        return n;
    }

    // Sixty runs a second, as the simulation ticks, mixing in between.
    std::vector<float> ticks(int count)
    {
        std::vector<float> all;
        for (int i = 0; i < count; i++) {
            eval("run_audio");
            std::vector<float> part(rate / 60);
            audio_render(part.data(), static_cast<int32_t>(part.size()));
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }

    mrb_state *mrb_ = nullptr;
    game_context game_record_{};
};

TEST_F(BindingTest, FileEntryGetsHandleLengthAndPositionThenGoesWhenItEnds)
{
    eval("$audio[:beep] = { input: 'short.wav', mine: 7 }; run_audio");
    EXPECT_EQ(eval("$audio[:beep][:cptr].class"), "FFI::CPtr");
    EXPECT_EQ(eval("($audio[:beep][:length] - 0.05).abs < 0.001"), "true");
    EXPECT_EQ(eval("$audio[:beep][:playtime].class"), "Float");
    EXPECT_EQ(eval("$audio[:beep][:mine]"), "7");  // the game's own keys stay
    ASSERT_NE(record_of("beep"), nullptr);

    render(0.03);
    eval("run_audio");
    EXPECT_EQ(eval("($audio[:beep][:playtime] - 0.03).abs < 0.003"), "true");
    render(0.05);
    eval("$kept = $audio[:beep]; run_audio");
    EXPECT_EQ(eval("$audio.key?(:beep)"), "false");
    EXPECT_EQ(eval("$kept.key?(:cptr)"), "false");
    EXPECT_EQ(audio_playlist, nullptr);
}

TEST_F(BindingTest, LoopingEntryLoopsWithoutAGap)
{
    // 0.1 s of a constant level, looped for half a second of ticks.
    eval("$audio[:hum] = { input: [1, 44100, [0.3] * 4410], looping: true }");
    std::vector<float> mixed = ticks(30);
    int silent = 0;
    for (float s : mixed) {
        silent += std::abs(s - 0.3f) > 1e-4f;
    }
    EXPECT_EQ(silent, 0);
    EXPECT_EQ(playlist_length(), 1);
    EXPECT_EQ(eval("$audio[:hum][:playtime] < 0.1"), "true");

    // Looping turned off: it plays to its end and the entry goes.
    eval("$audio[:hum][:looping] = false");
    ticks(8);
    EXPECT_EQ(eval("$audio.key?(:hum)"), "false");
    EXPECT_EQ(audio_playlist, nullptr);
}

TEST_F(BindingTest, LoopingStreamStartsAgainWhenItsGeneratorEnds)
{
    eval("$calls = 0; $audio[:gen] = { input: [1, 44100, -> { $calls += 1; $calls % 2 == 1 ? [0.1] * 441 : nil }], "
         "looping: true }; run_audio");
    ASSERT_NE(record_of("gen"), nullptr);
    EXPECT_EQ(eval("$calls"), "2");
    render(0.05);
    eval("run_audio");  // finished: the handle goes, the key stays
    EXPECT_EQ(eval("[$audio.key?(:gen), $audio[:gen].key?(:cptr)]"), "[true, false]");
    eval("run_audio");
    EXPECT_EQ(eval("$audio[:gen].key?(:cptr)"), "true");
    EXPECT_EQ(eval("$calls"), "4");
}

TEST_F(BindingTest, PausedEntryIsHeldAndKeepsReportingItsPosition)
{
    eval("$audio[:m] = { input: 'halves.wav', paused: true }; run_audio");
    EXPECT_EQ(rms_of(render(0.1)), 0.0);
    eval("$audio[:m][:paused] = false; run_audio");
    EXPECT_GT(rms_of(render(0.1)), 0.3);
    eval("run_audio; $audio[:m][:paused] = true; run_audio");
    const std::string held = eval("$audio[:m][:playtime]");
    EXPECT_EQ(rms_of(render(0.1)), 0.0);
    eval("run_audio");
    EXPECT_EQ(eval("$audio[:m][:playtime]"), held);
    EXPECT_EQ(eval("$audio[:m][:playtime] > 0.09"), "true");
}

TEST_F(BindingTest, WritingPlaytimeSeeksAndDeletingTheHandleRestartsFromIt)
{
    eval("$audio[:m] = { input: 'halves.wav' }; run_audio");
    EXPECT_NEAR(frequency_of(slice(render(0.2), 500, 6000)), 440, 5);
    eval("$audio[:m][:playtime] = 0.6; run_audio");
    EXPECT_NEAR(frequency_of(slice(render(0.1), 200, 3000)), 880, 9);

    // Changing input does nothing until the handle is deleted; then the new
    // input starts from the entry's playtime and the old source stops.
    eval("$old = $audio[:m][:cptr]; $audio[:m][:input] = 'tone660.ogg'; run_audio");
    EXPECT_NEAR(frequency_of(slice(render(0.05), 200, 1500)), 880, 9);
    eval("$audio[:m][:playtime] = 0.25; $audio[:m].delete(:cptr); run_audio");
    EXPECT_EQ(playlist_length(), 1);
    EXPECT_EQ(eval("$audio[:m][:cptr].equal?($old)"), "false");
    EXPECT_NEAR(record_of("m")->last_playtime, 0.25, 0.001);
    EXPECT_NEAR(frequency_of(slice(render(0.1), 200, 3000)), 660, 7);
}

// A position at or past the end ends the sound and the entry goes, for a file
// decoded whole, a streamed one and the game's own samples; looping, it starts over.
TEST_F(BindingTest, PlaytimePastTheEndEndsTheSoundAndTheEntryGoes)
{
    struct Case {
        const char *input;
        int stream_above_s;
    } cases[] = {
        {"'halves.wav'", -1},
        {"'halves.ogg'", 0},
        {"[1, 44100, [0.3] * 44100]", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        audio_set_stream_above_seconds(c.stream_above_s);
        eval(std::string("$audio[:m] = { input: ") + c.input + " }; run_audio");
        EXPECT_GT(rms_of(ticks(6)), 0.1);
        eval("$audio[:m][:playtime] = 5.0; run_audio");
        EXPECT_EQ(eval("$audio.key?(:m)"), "false");
        EXPECT_EQ(audio_playlist, nullptr);
        EXPECT_EQ(rms_of(render(0.1)), 0.0);

        eval(std::string("$audio[:l] = { input: ") + c.input + ", looping: true }; run_audio");
        ticks(6);
        eval("$audio[:l][:playtime] = 5.0; run_audio");
        EXPECT_EQ(eval("$audio.key?(:l)"), "true");
        EXPECT_EQ(eval("$audio[:l][:playtime] < 0.1"), "true");
        EXPECT_GT(rms_of(ticks(6)), 0.1);
        eval("$audio.clear; run_audio");
    }
}

TEST_F(BindingTest, KeptAndCopiedHandlesNeverReachAStoppedSource)
{
    // An entry taken out (its sound stops) and put back later starts again.
    eval("$audio[:m] = { input: 'tone440.wav' }; run_audio; $stash = $audio.delete(:m); run_audio");
    EXPECT_EQ(audio_playlist, nullptr);
    EXPECT_EQ(eval("$stash[:cptr].class"), "FFI::CPtr");
    eval("GC.start; $audio[:m] = $stash; run_audio");
    ASSERT_NE(record_of("m"), nullptr);
    EXPECT_EQ(playlist_length(), 1);
    EXPECT_GT(rms_of(render(0.05)), 0.3);

    // A copy of a playing entry holds the same handle: it gets a sound of its own.
    eval("$audio[:copy] = $audio[:m].dup; run_audio");
    EXPECT_EQ(playlist_length(), 2);
    EXPECT_NE(record_of("m"), record_of("copy"));
    eval("run_audio; run_audio");
    EXPECT_EQ(playlist_length(), 2);

    // Replaced by something that is not a Hash: the key goes, the sound stops.
    eval("$audio[:copy] = 5; run_audio");
    EXPECT_EQ(eval("$audio.key?(:copy)"), "false");
    EXPECT_EQ(playlist_length(), 1);

    // A handle made by the game points at nothing: a fresh start.
    eval("$audio[:made] = { input: 'tone440.wav', cptr: FFI::CPtr.new }; run_audio");
    EXPECT_EQ(playlist_length(), 2);

    eval("$audio.clear; run_audio");
    EXPECT_EQ(audio_playlist, nullptr);
    EXPECT_EQ(rms_of(render(0.05)), 0.0);
}

TEST_F(BindingTest, UnusableEntriesAreRemovedSilently)
{
    const char *entries[] = {
        "nil", "'sounds/x.wav'", "5", "{}", "{ input: nil }", "{ input: [1, 800] }", "{ input: [1, 800, 5] }",
        "{ input: 'missing.wav' }", "{ input: 'random.ogg' }", "{ input: \"tone440.wav\\0\" }",
        "{ input: 'tone440.wav', cptr: 5 }", "{ input: [3, 800, [0.1]] }", "{ input: [1, 0, [0.1]] }",
        "{ input: [1, 'x', -> { [0.1] }] }", "{ input: [1, 44100, -> { nil }] }",
        "{ input: [1, 44100, -> { 5 }] }",
    };
    for (const char *entry : entries) {
        SCOPED_TRACE(entry);
        Outcome out = run(std::string("$audio[:bad] = ") + entry + "; run_audio");
        EXPECT_FALSE(out.raised) << out.error_class << ": " << out.message;
        EXPECT_EQ(eval("$audio.key?(:bad)"), "false");
        EXPECT_EQ(audio_playlist, nullptr);
    }
}

TEST_F(BindingTest, SettingsAndTheirConversions)
{
    struct Case {
        const char *settings;
        float gain, pitch, x, y;
        int looping, paused;
    } cases[] = {
        {"", 1.0f, 1.0f, 0.0f, 0.0f, 0, 0},
        {"gain: nil, pitch: nil", 1.0f, 1.0f, 0.0f, 0.0f, 0, 0},
        {"gain: false, pitch: true", 0.0f, 0.0f, 0.0f, 0.0f, 0, 0},
        {"gain: 1, pitch: 2, x: 3, y: -4.5", 1.0f, 2.0f, 3.0f, -4.5f, 0, 0},
        {"gain: '1', x: nil, y: :a, looping: 0, paused: 'yes'", 0.0f, 1.0f, 0.0f, 0.0f, 1, 1},
        {"looping: nil, paused: false", 1.0f, 1.0f, 0.0f, 0.0f, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        eval(std::string("$audio[:s] = { input: 'tone440.wav', ") + c.settings + " }; run_audio");
        audio_source *record = record_of("s");
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->gain, c.gain);
        EXPECT_EQ(record->pitch, c.pitch);
        EXPECT_EQ(record->x, c.x);
        EXPECT_EQ(record->y, c.y);
        EXPECT_EQ(record->looping, c.looping);
        EXPECT_EQ(record->paused, c.paused);
        eval("$audio.clear; run_audio");
    }

    // The OpenAL gain is the master volume times the entry's gain.
    eval("$audio.test_volume = 0.5; $audio[:s] = { input: 'tone440.wav', gain: 0.5 }; run_audio");
    ALfloat gain = 0.0f;
    alGetSourcef(record_of("s")->source, AL_GAIN, &gain);
    EXPECT_EQ(gain, 0.25f);
    eval("$audio.test_volume = :loud; run_audio");
    alGetSourcef(record_of("s")->source, AL_GAIN, &gain);
    EXPECT_EQ(gain, 0.5f);
}

TEST_F(BindingTest, ProceduralEntries)
{
    eval("$audio[:empty] = { input: [2, 800, []] }; $audio[:one] = { input: [1, 800, [0.5] * 800] }; run_audio");
    EXPECT_EQ(eval("$audio[:empty][:length]"), "0.0");
    EXPECT_EQ(eval("$audio[:one][:length]"), "1.0");

    // The generator is looked up at every update, so the game may swap it.
    eval("$audio.clear; run_audio; $audio[:gen] = { input: [1, 44100, -> { [0.25] * 441 }] }; run_audio");
    EXPECT_EQ(eval("$audio[:gen][:length]"), "0.0");
    EXPECT_NEAR(render(0.005)[10], 0.25f, 1e-4);
    eval("$audio[:gen][:input][2] = -> { [-0.25, 2, :x, Float::NAN] * 110 }");
    for (int i = 0; i < 6; i++) {
        render(0.01);
        eval("run_audio");
    }
    std::vector<float> mixed = render(0.005);
    EXPECT_NEAR(mixed[0], -0.25f, 1e-4);
    EXPECT_NEAR(mixed[1], 2.0f, 1e-4);
    EXPECT_EQ(mixed[2], 0.0f);
    EXPECT_EQ(mixed[3], 0.0f);

    // A generator that replaces itself and collects garbage is still called
    // safely for the second block of the same start.
    eval("$audio.clear; run_audio; $audio[:swap] = { input: [1, 44100, -> { "
         "$audio[:swap][:input] = [1, 44100, -> { [0.2] * 441 }]; GC.start; [0.1] * 441 }] }; run_audio");
    mixed = render(0.02);
    EXPECT_NEAR(mixed[10], 0.1f, 1e-4);
    EXPECT_NEAR(mixed[441 + 10], 0.1f, 1e-4);
    for (int i = 0; i < 3; i++) {
        eval("run_audio");
        mixed = render(0.01);
    }
    EXPECT_NEAR(mixed[10], 0.2f, 1e-4);
}

TEST_F(BindingTest, ErrorsOfTheGamesOwnCodePropagateAndLeaveTheSoundsInOrder)
{
    eval("$audio[:keep] = { input: 'tone440.wav' }; run_audio");
    struct Case {
        const char *setup;
        const char *error_class;
        const char *message_part;
        bool key_kept;
    } cases[] = {
        {"$audio[:e] = { input: 5 }", "TypeError", "no implicit conversion of Integer into String", false},
        {"$audio[:e] = { input: [1, 44100, -> { raise 'boom' }] }", "RuntimeError", "boom", false},
        {"$audio[:e] = { input: 'tone440.wav' }.freeze", "FrozenError", "frozen", true},
        {"$audio.test_volume = :raise; $audio[:e] = {}", "ArgumentError", "no volume", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setup);
        eval(c.setup);
        Outcome out = run("run_audio");
        EXPECT_TRUE(out.raised);
        EXPECT_EQ(out.error_class, c.error_class);
        EXPECT_NE(out.message.find(c.message_part), std::string::npos) << out.message;
        EXPECT_EQ(eval("$audio.key?(:e)"), c.key_kept ? "true" : "false");
        // The sound that was playing still plays and is still followed.
        EXPECT_EQ(playlist_length(), 1);
        EXPECT_EQ(record_of("keep"), audio_playlist);
        eval("$audio.delete(:e); $audio.test_volume = nil");
    }
    EXPECT_GT(rms_of(render(0.05)), 0.3);
    eval("run_audio");
    EXPECT_EQ(playlist_length(), 1);

    // A generator that runs the binding again gets nothing from it.
    eval("$audio[:again] = { input: [1, 44100, -> { run_audio; [0.1] * 441 }] }; run_audio");
    EXPECT_EQ(playlist_length(), 2);
}

TEST_F(BindingTest, FrozenCollectionRaisesWhenARemovalIsDue)
{
    eval("$audio[:beep] = { input: 'short.wav' }; $audio[:m] = { input: 'tone440.wav' }; run_audio; $audio.freeze");
    eval("run_audio");  // nothing to remove yet
    render(0.1);
    for (int i = 0; i < 2; i++) {
        Outcome out = run("run_audio");
        EXPECT_EQ(out.error_class, "FrozenError");
    }
    EXPECT_EQ(playlist_length(), 2);
    EXPECT_GT(rms_of(render(0.05)), 0.3);
}

TEST_F(BindingTest, TickRunLogsARepeatingErrorOnce)
{
    eval("$audio[:e] = { input: [1, 44100, -> { raise 'boom' }] }");
    mrb_value runtime = mrb_gv_get(mrb_, mrb_intern_lit(mrb_, "$runtime"));
    audio_binding_tick(mrb_, runtime);
    EXPECT_EQ(mrb_->exc, nullptr);
    eval("$audio[:e] = { input: [1, 44100, -> { raise 'boom' }] }");
    audio_binding_tick(mrb_, runtime);
    int reports = 0;
    for (const std::string &line : drain_log()) {
        reports += line.find("args.audio: boom") != std::string::npos;
    }
    EXPECT_EQ(reports, 1);
}

} // namespace
} // namespace audio_test
