// The game maker's toolbox: runs bench/toolbox (a game that times itself on its
// first tick, on SDL's offscreen driver) and prints its figures with the ratios
// and targets: native Matrix.mul of two Mat4 and Vec2 normalize against the same
// functions in plain Ruby in the same interpreter (target: native at least 5x
// faster), and Numeric#frame_index and Numeric#ease for 10,000 sprites per tick
// (target: under 2 ms per tick on top of the game's own walk over the sprites).
//
//   build/bench/bench_toolbox_bench [runs]
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

struct Figure {
    double native = 0, ruby = 0;
    std::string unit;
};

// One run of the engine; false when it printed no final line.
bool run(std::map<std::string, Figure> &best, std::vector<std::string> &order)
{
    const std::string command = std::string("SDL_VIDEODRIVER=offscreen SDL_RENDER_DRIVER=software "
                                            "SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null ") +
                                KORVANE_EXECUTABLE + " " + KORVANE_SOURCE_DIR + "/bench/toolbox 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char line[1024];
    bool done = false;
    while (fgets(line, sizeof line, pipe)) {
        char name[128], unit[32];
        Figure f;
        if (std::string(line).rfind("MISMATCH", 0) == 0) std::fputs(line, stdout);
        if (std::sscanf(line, "RESULT %127s %lf %lf %31s", name, &f.native, &f.ruby, unit) != 4) continue;
        if (std::string(name) == "done") {
            done = true;
            continue;
        }
        f.unit = unit;
        auto found = best.find(name);
        if (found == best.end()) {
            order.push_back(name);
            best[name] = f;
        } else {
            found->second.native = std::min(found->second.native, f.native);
            if (f.ruby > 0) found->second.ruby = std::min(found->second.ruby, f.ruby);
        }
    }
    pclose(pipe);
    return done;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::map<std::string, Figure> best;
    std::vector<std::string> order;
    for (int i = 0; i < runs; i++) {
        if (!run(best, order)) {
            std::fprintf(stderr, "the benchmark game did not finish (run %d)\n", i + 1);
            return 1;
        }
    }
    std::printf("Best of %d runs, each figure the best of 7 rounds inside the engine.\n\n", runs);
    std::printf("%-28s %12s %12s %8s  %s\n", "figure", "native", "plain Ruby", "ratio", "unit");
    for (const std::string &name : order) {
        const Figure &f = best[name];
        if (f.ruby > 0) {
            std::printf("%-28s %12.3f %12.3f %7.1fx  %s\n", name.c_str(), f.native, f.ruby, f.ruby / f.native,
                        f.unit.c_str());
        } else {
            std::printf("%-28s %12.3f %12s %8s  %s\n", name.c_str(), f.native, "-", "-", f.unit.c_str());
        }
    }
    auto ratio = [&](const char *name) { return best[name].ruby / best[name].native; };
    std::printf("\nTargets:\n");
    std::printf("  Matrix.mul of two Mat4, native >= 5x plain Ruby: %.1fx (%s)\n", ratio("mat4_mul"),
                ratio("mat4_mul") >= 5 ? "met" : "missed");
    std::printf("  Vec2 normalize, native >= 5x plain Ruby: %.1fx (%s); in place %.1fx; against Ruby written for "
                "Vec2 only %.1fx\n",
                ratio("vec2_normalize"), ratio("vec2_normalize") >= 5 ? "met" : "missed",
                ratio("vec2_normalize_in_place"), ratio("vec2_normalize_by_hand"));
    // What the calls add to a tick: the game's own walk over its sprites
    // (sprite_loop_alone) is there without them.
    const double walk = best["sprite_loop_alone"].native;
    for (const char *name : {"frame_index_10k", "frame_index_positional_10k", "ease_10k"}) {
        const double added = best[name].native - walk;
        std::printf("  %s under 2 ms per tick: %.3f ms added to the walk (%s); %.3f ms with the walk\n", name, added,
                    added < 2.0 ? "met" : "missed", best[name].native);
    }
    return 0;
}
