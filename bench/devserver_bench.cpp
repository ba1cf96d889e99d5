// The development server's cost. First, in this process: the server's share of a
// tick with nobody connected (httpserver_tick with the loopback listeners open),
// against the same call with no server. Then the running engine under load: a game
// answers GET /ping itself, `ab` (apache2-utils) sends 10,000 requests, 50 at a
// time, twice; the game writes the start time of every tick, from which come the
// p99 lateness of tick starts while loaded and unloaded in the same run (as a
// ratio), and the process's resident memory before and after each load.
//
// With --slow [seconds]: the engine under slow-client attacks instead, one after
// the other, each for that long (default 60): slowhttptest's slow headers and
// slow body, 500 connections from 127.0.0.1, while a probe from the same
// address asks GET /ping every 200 ms and counts the answers that came within
// 2 s (the target: at least 90%).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// The engine running the bench game in a directory of its own, with the port
// its server opened.
struct Engine {
    pid_t pid = -1;
    int port = 0;
    std::string root, game;
};

// Copies the engine and the game under /tmp and starts it; pid -1 on failure.
Engine start_engine()
{
    Engine e;
    char pattern[] = "/tmp/korvane-devserver-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        perror("mkdtemp");
        return e;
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
        return e;
    }
    const std::string executable = KORVANE_EXECUTABLE;
    const std::string build_dir = executable.substr(0, executable.find_last_of('/'));
    const std::string setup = "cp " + kvn_bench::shell_quote(executable) + " " + kvn_bench::shell_quote(root + "/korvane") + " && (cp " +
                              kvn_bench::shell_quote(build_dir + "/font.ttf") + " " + kvn_bench::shell_quote(root) + " 2>/dev/null || true)";
    if (system(setup.c_str()) != 0) {
        std::fprintf(stderr, "cannot copy the engine\n");
        return e;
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
        return e;
    }
    e.pid = pid;
    e.port = port;
    e.root = root;
    e.game = game;
    return e;
}

int engine_under_load()
{
    const Engine engine = start_engine();
    if (engine.pid < 0) return 1;
    const pid_t pid = engine.pid;
    const int port = engine.port;
    const std::string &root = engine.root;
    const std::string &game = engine.game;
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

// --- Part 3: slow clients ---

// One GET /ping from 127.0.0.1: true when "pong" came back within timeout_ms.
bool probe(int port, int timeout_ms)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);  // completes below, or not
    const std::string request = "GET /ping HTTP/1.0\r\nHost: localhost\r\n\r\n";
    size_t sent = 0;
    std::string received;
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < give_up) {
        pollfd p{fd, static_cast<short>(sent < request.size() ? POLLOUT : POLLIN), 0};
        if (poll(&p, 1, 20) <= 0) continue;
        if (sent < request.size()) {
            const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN) break;
            if (n > 0) sent += static_cast<size_t>(n);
            continue;
        }
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) received.append(chunk, static_cast<size_t>(n));
        closed = n == 0 || (n < 0 && errno != EAGAIN);
    }
    close(fd);
    return closed && received.rfind("HTTP/1.0 200", 0) == 0 && received.find("\r\n\r\npong") != std::string::npos;
}

// slowhttptest in the given mode for the given seconds while the probe runs;
// prints the share of probes answered. The server drops what slowhttptest
// holds at the request deadline, and slowhttptest ends once all its
// connections are gone: it is started again at once, as an attacker who
// reconnects would, until the time is up.
void slow_attack(const Engine &engine, const char *mode, const char *name, int seconds)
{
    const std::string out_path = engine.root + "/slowhttptest-" + std::string(mode + 1) + ".out";
    const std::string url = "http://127.0.0.1:" + std::to_string(engine.port) + "/ping";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int probes = 0, answered = 0, attacks = 0;
    std::vector<double> answered_ms;
    std::string verdict = "?";
    while (std::chrono::steady_clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::steady_clock::now());
        const std::string length = std::to_string(std::max<long long>(1, left.count()));
        fflush(stdout);
        const pid_t attacker = fork();
        if (attacker == 0) {
            FILE *out = freopen(out_path.c_str(), "w", stdout);
            if (!out || dup2(fileno(stdout), 2) < 0) _exit(127);
            execlp("slowhttptest", "slowhttptest", mode, "-c", "500", "-r", "200", "-i", "10", "-l", length.c_str(),
                   "-u", url.c_str(), nullptr);
            _exit(127);
        }
        attacks++;
        // The first probe waits until the connections are being opened.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        while (waitpid(attacker, nullptr, WNOHANG) == 0) {
            const auto start = std::chrono::steady_clock::now();
            probes++;
            if (probe(engine.port, 2000)) {
                answered++;
                answered_ms.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // slowhttptest's own verdict is its last status line (colours removed).
        const std::string report = read_file(out_path);
        const size_t at = report.rfind("service available:");
        if (at != std::string::npos) {
            verdict.clear();
            bool escape = false;
            for (size_t i = at; i < report.size() && report[i] != '\n'; i++) {
                if (report[i] == '\x1b') escape = true;
                else if (escape && report[i] == 'm') escape = false;
                else if (!escape && (report[i] != ' ' || (!verdict.empty() && verdict.back() != ' ')))
                    verdict += report[i];  // spaces in runs of one
            }
        }
    }
    std::printf("%s (slowhttptest %s, 500 connections, started %d times in %d s): %d of %d probes answered within "
                "2 s (%.1f%%, target at least 90%%: %s), median %.1f ms, p95 %.1f ms; slowhttptest's last word: %s\n",
                name, mode, attacks, seconds, answered, probes, probes ? 100.0 * answered / probes : 0.0,
                probes && answered * 10 >= probes * 9 ? "met" : "MISSED", percentile(answered_ms, 0.5),
                percentile(answered_ms, 0.95), verdict.c_str());
}

int engine_under_slow_clients(int seconds)
{
    const Engine engine = start_engine();
    if (engine.pid < 0) return 1;
    std::this_thread::sleep_for(std::chrono::seconds(2));  // warm-up
    slow_attack(engine, "-H", "slow headers", seconds);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    slow_attack(engine, "-B", "slow body", seconds);
    kill(engine.pid, SIGINT);
    int status = 0;
    waitpid(engine.pid, &status, 0);
    std::printf("engine exit: %s %d\n", WIFEXITED(status) ? "status" : "signal",
                WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    system(("rm -rf " + kvn_bench::shell_quote(engine.root)).c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const bool only_idle = argc > 1 && std::strcmp(argv[1], "--idle") == 0;
    if (argc > 1 && std::strcmp(argv[1], "--slow") == 0) {
        if (system("command -v slowhttptest >/dev/null 2>&1") != 0) {
            std::fprintf(stderr, "slowhttptest is not installed: scripts/install-deps.sh --test\n");
            return 1;
        }
        return engine_under_slow_clients(argc > 2 ? std::atoi(argv[2]) : 60);
    }
    idle_tick();
    if (only_idle) return 0;
    if (system("command -v ab >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "ab (apache2-utils) is not installed: scripts/install-deps.sh --bench\n");
        return 1;
    }
    return engine_under_load();
}
