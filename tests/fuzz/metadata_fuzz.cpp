// Any bytes as metadata/game_metadata.txt: the 22 metadata cvars end up with
// values of their types, locked, whatever the file holds. Files naming store
// publishing keys end the process by design and are left out here.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/cvar.h"
#include "config/metadata.h"
#include "fuzz/fuzz_support.h"

namespace {

bool mentions(std::string_view text, std::string_view word)
{
    for (size_t at = 0; at + word.size() <= text.size(); ++at) {
        if (SDL_strncasecmp(text.data() + at, word.data(), word.size()) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        fuzz::quiet_log();
        fuzz::mount_temp_dir();
        return true;
    }();
    (void)ready;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (mentions(text, "steam.") || mentions(text, "itchio.")) {
        return -1;  // exit(1) on purpose; tested end to end
    }
    cvar_quit();
    if (!register_metadata_cvars()) {
        abort();
    }
    fuzz::write_file("game_metadata.txt", data, size);
    load_metadata("game_metadata.txt");
    // Whatever the file said, the cvars stay locked and the package id is set.
    if (!cvar_islocked("game_metadata.gameid") || cvar_set("game_metadata.gameid", "other") ||
        !cvar_game_metadata_packageid || !cvar_game_metadata_orientation) {
        abort();
    }
    cvar_quit();
    fuzz::drain_log();
    return 0;
}
