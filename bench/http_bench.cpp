// The tick that delivers an HTTP body: a GET of 1 MB from a local server
// (tests/net/http_test_server.py, started here), delivered through the script
// binding to a callbacks object that appends every chunk to the result's
// String, as $kor.http_get does. Each simulated tick runs http_tick once and
// then waits for the next 1/60 s; the figure is the longest and the median
// http_tick over the downloads, against the 16.7 ms of one tick. Then a body
// that never ends, under the default limit of the response size: how far it
// got, why it failed, and what it cost in resident memory.
#include <SDL.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bindings/ffi.h"
#include "common/game_context.h"
#include "log/log.h"
#include "net/http.h"
#include "stream/threadstream.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int downloads = 10;
constexpr int body_bytes = 1 << 20;

// The same callbacks as the framework's HTTPCallbacks.
const char *callbacks_source = R"RUBY(
class BenchCallbacks
  attr_accessor :state
  def ready result
    @state = result
    result[:response_data] = ""
    result
  end
  def http_response_header key, value
    true
  end
  def http_response_data data
    @state[:response_data] << data
    true
  end
  def http_done
    @state = nil
  end
end
)RUBY";

// Starts the test server; its port, or 0.
int start_server(pid_t *pid)
{
    int fds[2];
    if (pipe(fds) != 0) return 0;
    *pid = fork();
    if (*pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        const std::string script = std::string(KORVANE_SOURCE_DIR) + "/tests/net/http_test_server.py";
        execlp("python3", "python3", script.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char line[64] = {};
    ssize_t n = read(fds[0], line, sizeof line - 1);  // the pipe stays open while the server runs
    int port = 0;
    if (n > 0) std::sscanf(line, "PORT %d", &port);
    return port;
}

// Resident memory now and at its peak, in KiB.
void resident_kib(long *now, long *peak)
{
    *now = *peak = -1;
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status) return;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        std::sscanf(line, "VmRSS: %ld", now);
        std::sscanf(line, "VmHWM: %ld", peak);
    }
    std::fclose(status);
}

} // namespace

int main()
{
    pid_t server = 0;
    const int port = start_server(&server);
    if (port <= 0) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    log_init();
    threadstream_init();
    mrb_state *mrb = mrb_open();
    static game_context record{};
    record.mrb = mrb;
    ffi_init(&record, nullptr);
    mrb_load_string(mrb, callbacks_source);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big/" + std::to_string(body_bytes);
    const std::string start = "cb = BenchCallbacks.new; $bench_result = cb.ready(FFI::Misc.new.http_get(cb, '" + url +
                              "', nil))";

    std::vector<double> ticks_ms;
    int ticks_per_download = 0;
    for (int d = 0; d < downloads; d++) {
        mrb_load_string(mrb, start.c_str());
        if (mrb->exc) {
            std::fprintf(stderr, "the request did not start\n");
            return 1;
        }
        mrb_value result = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$bench_result"));
        mrb_sym complete = mrb_intern_lit(mrb, "complete");
        int ticks = 0;
        auto next = Clock::now();
        while (!mrb_test(mrb_hash_get(mrb, result, mrb_symbol_value(complete))) && ticks < 600) {
            const auto t0 = Clock::now();
            http_tick();
            ticks_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            ticks++;
            next += std::chrono::microseconds(16667);
            while (Clock::now() < next) SDL_Delay(1);
        }
        mrb_value data = mrb_hash_get(mrb, result, mrb_symbol_value(mrb_intern_lit(mrb, "response_data")));
        if (!mrb_string_p(data) || RSTRING_LEN(data) != body_bytes) {
            std::fprintf(stderr, "download %d incomplete\n", d);
            return 1;
        }
        ticks_per_download += ticks;
        mrb_full_gc(mrb);
        log_free_entries(log_get_entries());
    }
    std::vector<double> sorted = ticks_ms;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%d downloads of %d bytes: %.1f ticks each; http_tick median %.2f ms, longest %.2f ms "
                "(target: longest < 16.7 ms)\n",
                downloads, body_bytes, static_cast<double>(ticks_per_download) / downloads, sorted[sorted.size() / 2],
                sorted.back());

    long rss_before = 0, peak_before = 0, rss_after = 0, peak_after = 0;
    resident_kib(&rss_before, &peak_before);
    const std::string endless = "cb = BenchCallbacks.new; $bench_result = cb.ready(FFI::Misc.new.http_get(cb, "
                                "'http://127.0.0.1:" + std::to_string(port) + "/endless', nil))";
    mrb_load_string(mrb, endless.c_str());
    mrb_value result = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$bench_result"));
    mrb_sym complete = mrb_intern_lit(mrb, "complete");
    int ticks = 0;
    auto next = Clock::now();
    while (!mrb_test(mrb_hash_get(mrb, result, mrb_symbol_value(complete))) && ticks < 6000) {
        http_tick();
        ticks++;
        next += std::chrono::microseconds(16667);
        while (Clock::now() < next) SDL_Delay(1);
    }
    resident_kib(&rss_after, &peak_after);
    mrb_value error = mrb_hash_get(mrb, result, mrb_symbol_value(mrb_intern_lit(mrb, "error")));
    mrb_value read = mrb_hash_get(mrb, result, mrb_symbol_value(mrb_intern_lit(mrb, "response_read")));
    std::printf("a body that never ends, default limit: stopped after %lld bytes in %d ticks (%s); resident memory "
                "%+ld KiB, peak %+ld KiB\n",
                mrb_integer_p(read) ? static_cast<long long>(mrb_integer(read)) : -1LL, ticks,
                mrb_string_p(error) ? RSTRING_PTR(error) : "no error", rss_after - rss_before,
                peak_after - peak_before);

    http_quit();
    ffi_quit();
    mrb_close(mrb);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return 0;
}
