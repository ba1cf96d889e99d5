#include "fuzz/fuzz_support.h"

#include <SDL.h>
#include <mruby.h>
#include <physfs.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "config/cvar.h"
#include "common/game_context.h"
#include "engine/simulation.h"
#include "engine/startup.h"
#include "log/log.h"
#include "log/log_settings.h"
#include "render/render_context.h"
#include "stream/threadstream.h"

extern "C" const uint8_t main_ruby[];

namespace fuzz {

namespace {

void remove_temp_dir()
{
    std::error_code ignored;
    std::filesystem::remove_all(temp_dir(), ignored);
}

std::string make_temp_dir()
{
    // Targets write a file per input: in memory when the machine has a shared
    // memory file system, so the fuzzer does not wait for the disk.
    const char *tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    if (!(tmp && *tmp) && access("/dev/shm", W_OK) == 0) {
        base = "/dev/shm";
    }
    std::string pattern = base + "/korvane-fuzz-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        std::perror("korvane fuzz: mkdtemp");
        std::abort();
    }
    return std::filesystem::canonical(buffer.data()).string();
}

std::string read_os_file(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

const std::string &temp_dir()
{
    // Never destroyed: the exit handler that removes the directory needs it.
    static const std::string *dir = [] {
        auto *made = new std::string(make_temp_dir());
        std::atexit(remove_temp_dir);
        return made;
    }();
    return *dir;
}

void write_file(std::string_view relative, const void *data, size_t size)
{
    const std::filesystem::path full = temp_dir() + "/" + std::string(relative);
    std::error_code ignored;
    std::filesystem::create_directories(full.parent_path(), ignored);
    FILE *out = std::fopen(full.c_str(), "wb");
    if (!out || (size && std::fwrite(data, 1, size, out) != size) || std::fclose(out) != 0) {
        std::perror("korvane fuzz: writing a file");
        std::abort();
    }
}

void quiet_log()
{
    static const bool done = [] {
        // SDL's own messages (an over-long command line, for one) go nowhere.
        SDL_LogSetOutputFunction([](void *, int, SDL_LogPriority, const char *) {}, nullptr);
        log_init();
        cvar_set("log.stdout", "false");
        cvar_set("log.level", "nothing");
        log_ready();
        return true;
    }();
    (void)done;
}

void drain_log()
{
    log_free_entries(log_get_entries());
}

void mount_temp_dir()
{
    static const bool done = [] {
        if (!PHYSFS_init(nullptr) || !PHYSFS_mount(temp_dir().c_str(), nullptr, 1) ||
            !PHYSFS_setWriteDir(temp_dir().c_str())) {
            std::fprintf(stderr, "korvane fuzz: PhysicsFS: %s\n", PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
            std::abort();
        }
        return true;
    }();
    (void)done;
}

game_context &start_engine(const char *main_rb)
{
    const void *volatile image = main_ruby;  // start-up runs it; keep it linked
    (void)image;
    SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
    SDL_setenv("SDL_RENDER_DRIVER", "software", 1);
    SDL_setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
    SDL_setenv("KORVANE_NO_DIALOGS", "1", 1);
    SDL_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);

    const char *metadata = "devid=korvane\ndevtitle=Korvane Fuzz\ngameid=fuzz\ngametitle=Fuzz\nversion=1.0\n";
    write_file("game/metadata/game_metadata.txt", metadata, SDL_strlen(metadata));
    write_file("game/app/main.rb", main_rb, SDL_strlen(main_rb));
    const std::string font = read_os_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (font.empty()) {
        std::fprintf(stderr, "korvane fuzz: the DejaVu Sans font is needed\n");
        std::abort();
    }
    write_file("game/font.ttf", font.data(), font.size());

    // Start-up installs nothing over the sanitizers' handlers today; keep it so.
    struct sigaction saved[3];
    const int signals[3] = {SIGSEGV, SIGBUS, SIGABRT};
    for (int i = 0; i < 3; ++i) sigaction(signals[i], nullptr, &saved[i]);

    std::string program = "korvane_fuzz";
    std::string directory = temp_dir() + "/game";
    std::string set = "--set", level = "log.level", nothing = "nothing", out = "log.stdout", no = "false";
    char *argv[] = {program.data(), directory.data(), set.data(), level.data(), nothing.data(),
                    set.data(),     out.data(),       no.data(),  nullptr};
    // Start-up moves to the engine's base directory; the fuzzer's corpus and
    // artifact paths are relative to where it was started.
    const std::filesystem::path cwd = std::filesystem::current_path();
    engine_startup(8, argv);
    startup_run_deferred();  // the render loop's part of start-up
    std::filesystem::current_path(cwd);
    for (int i = 0; i < 3; ++i) sigaction(signals[i], &saved[i], nullptr);
    // The first ticks load app/main.rb (which defines tick) and run the
    // framework's first steps; the framework waits out its first 16 ms.
    const mrb_sym tick = mrb_intern_lit(game.mrb, "tick");
    for (int i = 0; i < 500 && (i < 4 || !mrb_obj_respond_to(game.mrb, game.mrb->object_class, tick)); ++i) {
        simulation_iteration();
        while (threadstream *frame = threadstreamqueue_getitem(the_render_context->frame_queue)) {
            threadstream_free(frame);
        }
        SDL_Delay(5);
    }
    if (!mrb_obj_respond_to(game.mrb, game.mrb->object_class, tick)) {
        std::fprintf(stderr, "korvane fuzz: the game's main.rb did not load\n");
        std::abort();
    }
    drain_log();
    return game;
}

std::string text(const uint8_t *data, size_t size, size_t max)
{
    return std::string(reinterpret_cast<const char *>(data), size < max ? size : max);
}

}  // namespace fuzz
