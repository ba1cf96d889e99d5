// The native message box of a fatal start-up error.
#include "engine/fatal_box.h"

#include <SDL.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <initializer_list>

namespace {

// While the message box waits for a click, SDL's own handlers would turn
// Ctrl+C and SIGTERM into quit events nobody reads: the process could then only
// be killed. These end it as the fatal error would have (the text is on stderr).
void fatal_exit_on_signal(int)
{
    _exit(1);
}

// SDL shows the box from a forked child process; the child must not outlive
// the engine (a box left on screen after Ctrl+C), so it asks to be killed when
// its parent ends.
pid_t fatal_box_parent;

void fatal_box_child_after_fork()
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != fatal_box_parent) {
        _exit(1);  // the parent ended before the request took effect
    }
}

void fatal_signals_end_process()
{
    fatal_box_parent = getpid();
    pthread_atfork(nullptr, nullptr, fatal_box_child_after_fork);

    struct sigaction action{};
    action.sa_handler = fatal_exit_on_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signal_number, &action, nullptr);
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

} // namespace

void fatal_box_show(const char *title, const char *message)
{
    fatal_signals_end_process();
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, message, nullptr);
}
