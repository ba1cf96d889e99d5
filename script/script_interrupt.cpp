#include "script/script_interrupt.h"

#include <mruby/class.h>
#include <mruby/error.h>

#include <atomic>

namespace {

// The interpreter calls a hook before each instruction only when built with
// MRB_USE_DEBUG_HOOK (our own build is); without it a request is never
// delivered and the quit watch ends the process after its bound instead.
struct InterruptState {
    std::atomic<int> pending;
    std::atomic<int> delivered;
};
InterruptState interrupt_state;

#ifdef MRB_USE_DEBUG_HOOK
// Runs on the interpreter's thread before an instruction. The instruction has
// not started, so the frame's pc is set to it: a rescue or ensure around it
// then sees the raise where the code stood.
void interrupt_hook(mrb_state *mrb, const mrb_irep *, const mrb_code *pc, mrb_value *)
{
    if (interrupt_state.pending.exchange(0) == 0) {
        return;
    }
    // Unhooked before the raise: the rescue and ensure code it runs goes at
    // full speed and is not interrupted again by this request.
    mrb->code_fetch_hook = nullptr;
    interrupt_state.delivered.store(1);
    mrb->c->ci->pc = pc;
    // Interrupt (an Exception, not a StandardError) comes with the framework;
    // Exception stands in before it is loaded.
    RClass *interrupt = mrb_class_defined(mrb, "Interrupt") ? mrb_class_get(mrb, "Interrupt") : mrb->eException_class;
    mrb_raise(mrb, interrupt, "the game was asked to quit while this code was still running");
}
#endif

}  // namespace

void script_interrupt_request(mrb_state *mrb)
{
    if (!mrb) {
        return;
    }
#ifdef MRB_USE_DEBUG_HOOK
    interrupt_state.pending.store(1);
    // A word-sized store the interpreter's thread reads before its next
    // instruction; the hook itself checks the pending flag.
    decltype(mrb->code_fetch_hook) hook = interrupt_hook;
    __atomic_store_n(&mrb->code_fetch_hook, hook, __ATOMIC_RELEASE);
#endif
}

int script_interrupt_delivered()
{
    return interrupt_state.delivered.load();
}
