// The development server's cost. First, in this process: the server's share of a
// tick with nobody connected (httpserver_tick with the loopback listeners open),
// against the same call with no server. Then the running engine under load: a game
// answers GET /ping itself, `ab` (apache2-utils) sends 10,000 requests, 50 at a
// time, twice; the game writes the start time of every tick, from which come the
// p99 lateness of tick starts while loaded and unloaded in the same run (as a
// ratio), and the process's resident memory before and after each load.
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/cvar.h"
#include "log/log.h"
#include "log/log_settings.h"
#include "net/httpserver.h"

#include "support/bench_support.h"

namespace {

using kvn_bench::write_file;
using kvn_bench::read_file;

constexpr int ab_requests = 10000;
constexpr int ab_concurrency = 50;
constexpr double period_us = 1e6 / 60.0;

const char *bench_game = R"RUBY(
$starts = []
def tick args
  now = Time.now
  $starts << now.to_i * 1000000 + now.usec
  args.inputs.http_requests.each do |r|
    r.respond 200, "pong", { "Content-Type" => "text/plain" } if r.uri == "/ping"
  end
end

def shutdown args
  $kor.write_file "starts.txt", $starts.join("\n")
end
)RUBY";

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[index > 0 ? index - 1 : 0];
}

// --- Part 1: the idle tick ---

double tick_cost_ns(int calls)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; i++) {
        if (httpserver_tick()) {
            std::abort();  // nobody is connected
        }
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    return static_cast<double>(ns.count()) / calls;
}

void idle_tick()
{
    log_init();
    cvar_set("log.stdout", "false");
    log_ready();
    std::vector<double> idle, stopped;
    if (!httpserver_init(0, 0)) {
        std::fprintf(stderr, "the server did not start\n");
        return;
    }
    tick_cost_ns(10000);
    for (int batch = 0; batch < 200; batch++) idle.push_back(tick_cost_ns(1000));
    httpserver_quit();
    for (int batch = 0; batch < 200; batch++) stopped.push_back(tick_cost_ns(1000));
    // Batches a busy machine preempted show in the upper percentiles; the median
    // is the call's own cost.
    std::printf("idle httpserver_tick (listening on 127.0.0.1 and ::1, nobody connected), per call over 200 "
                "batches of 1000: median %.0f ns, p90 %.0f ns; without a server %.0f ns. Target under 5,000 ns: %s\n",
                percentile(idle, 0.5), percentile(idle, 0.9), percentile(stopped, 0.5),
                percentile(idle, 0.5) < 5000 ? "met" : "MISSED");
}

// --- Part 2: the engine under load ---

long long now_us()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

long rss_kib(pid_t pid)
{
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

std::string run_command(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
    pclose(pipe);
    return out;
}

std::string ab_figure(const std::string &out, const char *label)
{
    size_t at = out.find(label);
    if (at == std::string::npos) return "0";
    at += std::strlen(label);
    while (at < out.size() && out[at] == ' ') at++;
    size_t end = out.find_first_of(" \n", at);
    return out.substr(at, end - at);
}

struct Phase {
    const char *name;
    long long from_us, to_us;
    long long cpu_ns, wait_ns;  // the simulation thread's: on a core, and ready but waiting for one
};

// The engine's simulation thread, found by its name.
std::string simulation_task(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    std::string listing = run_command("ls " + kvn_bench::shell_quote(tasks));
    for (size_t at = 0; at < listing.size();) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos) end = listing.size();
        const std::string tid = listing.substr(at, end - at);
        if (!tid.empty() && read_file(tasks + tid + "/comm") == "simulation\n") return tasks + tid;
        at = end + 1;
    }
    return "";
}

// Nanoseconds the thread ran and waited in the run queue (schedstat).
void schedstat(const std::string &task, long long *cpu_ns, long long *wait_ns)
{
    *cpu_ns = *wait_ns = 0;
    if (!task.empty()) std::sscanf(read_file(task + "/schedstat").c_str(), "%lld %lld", cpu_ns, wait_ns);
}

int engine_under_load()
{
    char pattern[] = "/tmp/korvane-devserver-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string root = pattern;
    const std::string game = root + "/game";
    mkdir(game.c_str(), 0700);
    mkdir((game + "/app").c_str(), 0700);
    mkdir((game + "/metadata").c_str(), 0700);
    if (!write_file(game + "/app/main.rb", bench_game) ||
        !write_file(game + "/metadata/game_metadata.txt",
                    "devid=bench\ndevtitle=Bench\ngameid=benchgame\ngametitle=Server Bench\nversion=1\n")) {
        std::fprintf(stderr, "cannot write the bench game under %s\n", root.c_str());
        return 1;
    }
    const std::string executable = KORVANE_EXECUTABLE;
    const std::string build_dir = executable.substr(0, executable.find_last_of('/'));
    const std::string setup = "cp " + kvn_bench::shell_quote(executable) + " " + kvn_bench::shell_quote(root + "/korvane") + " && (cp " +
                              kvn_bench::shell_quote(build_dir + "/font.ttf") + " " + kvn_bench::shell_quote(root) + " 2>/dev/null || true)";
    if (system(setup.c_str()) != 0) {
        std::fprintf(stderr, "cannot copy the engine\n");
        return 1;
    }
    const std::string log_path = root + "/engine.out";
    fflush(stdout);  // the child would write out what is buffered
    const pid_t pid = fork();
    if (pid == 0) {
        FILE *out = freopen(log_path.c_str(), "w", stdout);
        if (!out || dup2(fileno(stdout), 2) < 0) _exit(127);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("KORVANE_NO_DIALOGS", "1", 1);
        const std::string engine = root + "/korvane";
        execl(engine.c_str(), engine.c_str(), game.c_str(), "--set", "devserver.port", "0", nullptr);
        _exit(127);
    }
    int port = 0;
    const std::string listening = "listening on http://localhost:";
    for (int i = 0; i < 600 && port == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string out = read_file(log_path);
        size_t at = out.find(listening);
        if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
            port = std::atoi(out.c_str() + at + listening.size());
        }
    }
    if (port == 0) {
        std::fprintf(stderr, "the engine's server did not start:\n%s\n", read_file(log_path).c_str());
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/ping";
    const std::string ab = "ab -n " + std::to_string(ab_requests) + " -c " + std::to_string(ab_concurrency) +
                           " " + kvn_bench::shell_quote(url) + " 2>&1";

    std::this_thread::sleep_for(std::chrono::seconds(2));  // warm-up
    // Unloaded and loaded spells alternate, so a busy spell of the shared
    // machine is less likely to land on one kind only.
    std::vector<Phase> phases;
    std::vector<long> rss;
    std::vector<std::string> runs;
    const std::string task = simulation_task(pid);
    long long cpu0, wait0, cpu1, wait1;
    for (int run = 0; run < 2; run++) {
        long long t = now_us();
        schedstat(task, &cpu0, &wait0);
        std::this_thread::sleep_for(std::chrono::seconds(8));
        schedstat(task, &cpu1, &wait1);
        phases.push_back({"unloaded", t, now_us(), cpu1 - cpu0, wait1 - wait0});
        if (run == 0) rss.push_back(rss_kib(pid));
        t = now_us();
        schedstat(task, &cpu0, &wait0);
        runs.push_back(run_command(ab));
        schedstat(task, &cpu1, &wait1);
        phases.push_back({"loaded", t, now_us(), cpu1 - cpu0, wait1 - wait0});
        std::this_thread::sleep_for(std::chrono::seconds(3));  // settle: closes, collection
        rss.push_back(rss_kib(pid));
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);

    for (size_t run = 0; run < runs.size(); run++) {
        const std::string &out = runs[run];
        std::printf("ab run %zu: %s requests, %s failed, non-2xx %s, %s requests/s, mean %s ms per request, "
                    "99%% within %s ms\n",
                    run + 1, ab_figure(out, "Complete requests:").c_str(), ab_figure(out, "Failed requests:").c_str(),
                    out.find("Non-2xx responses:") == std::string::npos ? "0"
                                                                         : ab_figure(out, "Non-2xx responses:").c_str(),
                    ab_figure(out, "Requests per second:").c_str(), ab_figure(out, "Time per request:").c_str(),
                    ab_figure(out, "  99%").c_str());
        if (ab_figure(out, "Complete requests:") == "0") std::printf("ab said:\n%s\n", out.c_str());
    }
    std::printf("engine exit: %s %d\n", WIFEXITED(status) ? "status" : "signal",
                WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));

    // Lateness: how far each tick started after its place on the 60 Hz schedule,
    // the schedule placed where the earliest tick puts it.
    std::vector<long long> starts;
    std::string text = read_file(game + "/starts.txt");
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        starts.push_back(std::atoll(text.c_str() + at));
        at = end + 1;
    }
    if (starts.size() < 600) {
        std::fprintf(stderr, "only %zu tick times came back\n", starts.size());
        return 1;
    }
    double base = 1e300;
    for (size_t i = 0; i < starts.size(); i++) {
        base = std::min(base, static_cast<double>(starts[i]) - static_cast<double>(i) * period_us);
    }
    std::vector<double> all[2];  // unloaded, loaded
    for (const Phase &phase : phases) {
        std::vector<double> lateness;
        for (size_t i = 0; i < starts.size(); i++) {
            if (starts[i] >= phase.from_us && starts[i] < phase.to_us) {
                lateness.push_back(static_cast<double>(starts[i]) - static_cast<double>(i) * period_us - base);
            }
        }
        std::vector<double> &pool = all[std::strcmp(phase.name, "loaded") == 0 ? 1 : 0];
        pool.insert(pool.end(), lateness.begin(), lateness.end());
        const double ticks = lateness.empty() ? 1.0 : static_cast<double>(lateness.size());
        std::printf("%-8s %5zu ticks in %4.1f s: tick-start lateness median %5.0f us, p95 %6.0f us, p99 %6.0f us; "
                    "simulation thread per tick: %5.0f us on a core, %5.0f us waiting for one\n",
                    phase.name, lateness.size(), (phase.to_us - phase.from_us) / 1e6, percentile(lateness, 0.5),
                    percentile(lateness, 0.95), percentile(lateness, 0.99), phase.cpu_ns / 1e3 / ticks,
                    phase.wait_ns / 1e3 / ticks);
    }
    const double p99[2] = {percentile(all[0], 0.99), percentile(all[1], 0.99)};
    std::printf("p99 lateness, all spells: unloaded %.0f us, loaded %.0f us, ratio %.2f (target <= 1.5 and loaded "
                "under 1000 us); p95 ratio %.2f; median %.0f -> %.0f us\n",
                p99[0], p99[1], p99[0] > 0 ? p99[1] / p99[0] : 0.0,
                percentile(all[0], 0.95) > 0 ? percentile(all[1], 0.95) / percentile(all[0], 0.95) : 0.0,
                percentile(all[0], 0.5), percentile(all[1], 0.5));
    std::printf("resident memory: %ld KiB before the load, %ld KiB after the first ab run (%+ld), %ld KiB after "
                "the second (%+ld from before); target within 1 MiB\n",
                rss[0], rss[1], rss[1] - rss[0], rss[2], rss[2] - rss[0]);
    system(("rm -rf " + kvn_bench::shell_quote(root)).c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const bool only_idle = argc > 1 && std::strcmp(argv[1], "--idle") == 0;
    idle_tick();
    if (only_idle) return 0;
    if (system("command -v ab >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "ab (apache2-utils) is not installed: scripts/install-deps.sh --bench\n");
        return 1;
    }
    return engine_under_load();
}
