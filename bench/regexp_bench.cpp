// Regexp speed against the reference Ruby: bench/regexp/bench.rb runs inside the
// engine (--eval) and under `ruby`, in turns, on the same megabyte of text with
// five patterns (scan for every match, gsub of the whole text). Prints each
// figure, the best of the rounds, and the engine's time over Ruby's (target:
// within 2x). Both must find the same matches and produce the same length.
//
//   build/bench/bench_regexp_bench [rounds]
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/bench_support.h"

namespace {

using kvn_bench::write_file;
using kvn_bench::read_file;

// scan_ms and gsub_ms end up as the lowest time seen over all rounds, while matches and length
// come from the first round that names the pattern and are never updated afterwards; -1 marks
// counts not yet read.
struct Figures {
    double scan_ms = 0, gsub_ms = 0;
    long matches = -1, length = -1;
};

using Results = std::map<std::string, Figures>;

// Tries each colon-separated directory of PATH (just "/usr/bin" when PATH is unset) and returns
// the first executable match, or an empty string when none is found.
std::string find_on_path(const std::string &program)
{
    const char *path = getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// Runs the command and collects its RESULT lines.
bool run(const std::string &command, Results &results, std::vector<std::string> &order)
{
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char line[1024];
    int seen = 0;
    while (fgets(line, sizeof line, pipe)) {
        char name[256];
        Figures f;
        // A line counts only when all five fields parse, so any other output of the run is
        // skipped; names longer than 255 characters are cut at 255.
        if (sscanf(line, "RESULT %255s %lf %lf %ld %ld", name, &f.scan_ms, &f.gsub_ms, &f.matches, &f.length) == 5) {
            seen++;
            auto found = results.find(name);
            // The first sighting fixes the pattern's place in order, so the table follows the
            // order the script first printed the patterns.
            if (found == results.end()) {
                order.push_back(name);
                results[name] = f;
            } else {
                found->second.scan_ms = std::min(found->second.scan_ms, f.scan_ms);
                found->second.gsub_ms = std::min(found->second.gsub_ms, f.gsub_ms);
            }
        }
    }
    // Fails when the command exits with a non-zero status or printed no RESULT line at all.
    return pclose(pipe) == 0 && seen > 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A rounds value of 0 or less runs nothing, so the table is empty and the exit status is 0.
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    std::string ruby = find_on_path("ruby");
    if (ruby.empty()) {
        fprintf(stderr, "the reference `ruby` is not installed (scripts/install-deps.sh --test)\n");
        return 1;
    }
    std::string script = read_file(std::string(KORVANE_SOURCE_DIR) + "/bench/regexp/bench.rb");
    // mkdtemp rewrites the XXXXXX in place, so afterwards root_template holds the created
    // directory's name.
    char root_template[] = "/tmp/korvane-regexp-bench-XXXXXX";
    if (script.empty() || !mkdtemp(root_template)) {
        fprintf(stderr, "cannot set up the benchmark\n");
        return 1;
    }
    std::string root = root_template;
    std::string game = root + "/game";
    mkdir(game.c_str(), 0755);
    mkdir((game + "/app").c_str(), 0755);
    mkdir((game + "/metadata").c_str(), 0755);
    write_file(game + "/metadata/game_metadata.txt",
               "devid=bench\ndevtitle=Bench\ngameid=regexpbench\ngametitle=Regexp Bench\nversion=1\n");
    // A tick that does nothing, so the game starts and only the evaluated script does measurable
    // work.
    write_file(game + "/app/main.rb", "def tick args; end\n");
    write_file(game + "/bench.rb", script);

    // XDG_DATA_HOME points inside root, so whatever the engine writes there is removed with root
    // at the end; stderr is discarded and only stdout reaches the RESULT parser.
    std::string engine_command = "cd '" + root + "' && SDL_VIDEODRIVER=offscreen SDL_RENDER_DRIVER=software "
                                 "SDL_AUDIODRIVER=dummy XDG_DATA_HOME='" + root + "' '" + KORVANE_EXECUTABLE + "' '" +
                                 game + "' --eval bench.rb --no-tick 2>/dev/null";
    std::string ruby_command = "'" + ruby + "' '" + game + "/bench.rb'";

    Results engine, reference;
    std::vector<std::string> order, reference_order;
    for (int i = 0; i < rounds; i++) {
        // In turns, so a busy spell of the machine slows both alike.
        if (!run(engine_command, engine, order) || !run(ruby_command, reference, reference_order)) {
            fprintf(stderr, "a run failed\n");
            return 1;
        }
    }

    printf("Regexp over 1 MB of text, best of %d rounds each (ms); ratio = engine / ruby, target <= 2.0\n\n", rounds);
    printf("%-14s %8s | %9s %9s %6s | %9s %9s %6s | %s\n", "pattern", "matches", "scan kv", "scan rb", "ratio",
           "gsub kv", "gsub rb", "ratio", "same result");
    bool met = true, same = true;
    double worst = 0;
    for (const std::string &name : order) {
        // operator[] inserts a default Figures for a pattern that is missing from one map, and its
        // counts of -1 make that row show NO.
        const Figures &e = engine[name];
        const Figures &r = reference[name];
        double scan_ratio = e.scan_ms / r.scan_ms;
        double gsub_ratio = e.gsub_ms / r.gsub_ms;
        bool equal = e.matches == r.matches && e.length == r.length;
        printf("%-14s %8ld | %9.2f %9.2f %6.2f | %9.2f %9.2f %6.2f | %s\n", name.c_str(), e.matches, e.scan_ms,
               r.scan_ms, scan_ratio, e.gsub_ms, r.gsub_ms, gsub_ratio, equal ? "yes" : "NO");
        worst = std::max(worst, std::max(scan_ratio, gsub_ratio));
        // The target is met only when every scan and gsub ratio is at most 2.0.
        met = met && scan_ratio <= 2.0 && gsub_ratio <= 2.0;
        same = same && equal;
    }
    printf("\nworst ratio %.2f: target %s; results %s\n", worst, met ? "met" : "MISSED", same ? "equal" : "DIFFER");
    std::string cleanup = "rm -rf '" + root + "'";
    if (system(cleanup.c_str()) != 0) {
        fprintf(stderr, "could not remove %s\n", root.c_str());
    }
    // The exit status depends on equal results only; a missed speed target still exits 0.
    return same ? 0 : 1;
}
