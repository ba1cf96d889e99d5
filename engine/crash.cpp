#include "engine/crash.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "log/log.h"

namespace {

constexpr int crash_backtrace_frames = 32;

struct crash_signal {
    int number;
    const char *name;
};

constexpr crash_signal crash_signals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"},
};

// The handler's stack: a stack overflow leaves none to run on.
alignas(16) char crash_stack[64 * 1024];

void crash_write(int fd, const char *text)
{
    size_t length = strlen(text);
    while (length > 0) {
        ssize_t written = write(fd, text, length);
        if (written <= 0) {
            return;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
}

// Appends text at *at within buffer (always terminated); async-signal-safe.
void crash_append(char *buffer, size_t size, size_t *at, const char *text)
{
    while (*text && *at + 1 < size) {
        buffer[(*at)++] = *text++;
    }
    buffer[*at] = '\0';
}

void crash_append_number(char *buffer, size_t size, size_t *at, int number)
{
    char digits[12];
    int count = 0;
    unsigned value = number < 0 ? 0u : static_cast<unsigned>(number);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < 11);
    char text[12];
    for (int i = 0; i < count; i++) {
        text[i] = digits[count - 1 - i];
    }
    text[count] = '\0';
    crash_append(buffer, size, at, text);
}

thread_local void *crash_thread_stack;

} // namespace

void crash_handler_thread_begin()
{
    if (crash_thread_stack) {
        return;
    }
    crash_thread_stack = malloc(sizeof crash_stack);
    if (!crash_thread_stack) {
        return;
    }
    stack_t stack{};
    stack.ss_sp = crash_thread_stack;
    stack.ss_size = sizeof crash_stack;
    sigaltstack(&stack, nullptr);
}

void crash_handler_thread_end()
{
    if (!crash_thread_stack) {
        return;
    }
    stack_t stack{};
    stack.ss_flags = SS_DISABLE;
    sigaltstack(&stack, nullptr);
    free(crash_thread_stack);
    crash_thread_stack = nullptr;
}

void crash_handler_install()
{
    // backtrace loads its unwinder on first use, which is not safe inside a
    // signal handler: one call now does it.
    void *warm[1];
    backtrace(warm, 1);

    stack_t stack{};
    stack.ss_sp = crash_stack;
    stack.ss_size = sizeof crash_stack;
    sigaltstack(&stack, nullptr);

    struct sigaction action{};
    action.sa_handler = crash_signal_handler;
    sigemptyset(&action.sa_mask);
    // A second fault inside the handler ends the process the ordinary way.
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (const crash_signal &entry : crash_signals) {
        sigaction(entry.number, &action, nullptr);
    }
}

void crash_signal_handler(int signal)
{
    void *frames[crash_backtrace_frames];
    int count = backtrace(frames, crash_backtrace_frames);

    const char *name = "unknown signal";
    for (const crash_signal &entry : crash_signals) {
        if (entry.number == signal) {
            name = entry.name;
        }
    }

    // What the game and the engine logged just before the crash, then the crash.
    log_crash_flush_pending();
    char line[128];
    size_t at = 0;
    crash_append(line, sizeof line, &at, "Crashed: signal ");
    crash_append_number(line, sizeof line, &at, signal);
    crash_append(line, sizeof line, &at, " (");
    crash_append(line, sizeof line, &at, name);
    crash_append(line, sizeof line, &at, "). Backtrace:");
    log_crash_line(line);
    int log_fd = log_crash_fd();
    if (log_fd >= 0) {
        backtrace_symbols_fd(frames, count, log_fd);
    }

    at = 0;
    crash_append(line, sizeof line, &at, "Error: signal ");
    crash_append_number(line, sizeof line, &at, signal);
    crash_append(line, sizeof line, &at, ":\n");
    crash_write(STDERR_FILENO, line);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    // _exit, not exit: the process state is unknown, and atexit handlers could
    // wait on a lock the crashed thread holds.
    _exit(1);
}
