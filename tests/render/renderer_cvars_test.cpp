#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/cvar.h"
#include "log/log.h"
#include "render/renderer_cvars.h"

namespace {

std::vector<std::string> take_warnings()
{
    std::vector<std::string> lines;
    log_entry *entries = log_get_entries();
    for (const log_entry *entry = entries; entry; entry = entry->next) {
        if (entry->level == log_level_warn) {
            lines.push_back(entry->message);
        }
    }
    log_free_entries(entries);
    return lines;
}

// renderer.background_sleep is slept every frame while the window is in the
// background: a value from a cvars file is held to a bound ("-1" reads as
// 4294967295 ms, weeks per frame), and the game maker is told once per value.
TEST(RendererCvars, BackgroundSleepIsBoundedAndWarnedOnce)
{
    ASSERT_TRUE(log_init());
    ASSERT_TRUE(register_renderer_cvars());
    struct sleep_case {
        const char *text;
        uint32_t slept;
        bool warns;
    };
    const std::vector<sleep_case> cases = {
        {"50", 50, false},       {"0", 0, false},        {"1000", 1000, false}, {"1001", 1000, true},
        {"-1", 1000, true},      {"-1", 1000, false},    {"99999", 1000, true}, {"20", 20, false},
    };
    take_warnings();
    for (const sleep_case &c : cases) {
        ASSERT_TRUE(cvar_set("renderer.background_sleep", c.text));
        EXPECT_EQ(renderer_background_sleep_ms(), c.slept) << c.text;
        EXPECT_EQ(renderer_background_sleep_ms(), c.slept) << c.text;
        std::vector<std::string> warnings = take_warnings();
        ASSERT_EQ(warnings.size(), c.warns ? 1u : 0u) << c.text;
        if (c.warns) {
            EXPECT_NE(warnings[0].find("renderer.background_sleep is"), std::string::npos) << warnings[0];
        }
    }
    cvar_quit();
    log_quit();
}

} // namespace
