// Any bytes as an event stream reaching the simulation thread (a count, then raw
// window-system events), delivered to the real runtime and followed by a tick:
// counts that disagree with the records, records cut short and every event type
// with any field values must be delivered or dropped without a crash. The only
// fields fixed up are the pointers SDL puts into drop and edit events: the render
// thread ships real ones, so they are replaced by real allocations here.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/game_context.h"
#include "engine/simulation.h"
#include "fuzz/fuzz_support.h"
#include "input/events.h"
#include "render/render_context.h"
#include "stream/records.h"
#include "stream/threadstream.h"

namespace {

constexpr const char *game_rb = R"RUBY(
# A full collection every step would be most of each input's time.
$kor.disable_aggressive_gc!
def tick args
  args.outputs.labels << { x: 10, y: 10, text: args.inputs.text.join }
  args.state.last = [args.inputs.mouse.x, args.inputs.mouse.y, args.inputs.keyboard.truthy_keys,
                     args.inputs.controller_one.truthy_keys, args.inputs.finger_one]
end
)RUBY";

// Gives each drop or edit event a text of its own, or none.
void own_texts(threadstream *s)
{
    for (uint64_t pos = sizeof(uint64_t); pos + event_record_size <= s->size; pos += event_record_size) {
        SDL_Event event;
        std::memcpy(&event, s->data + pos, event_record_size);
        const bool drop = event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT || event.type == SDL_DROPBEGIN ||
                          event.type == SDL_DROPCOMPLETE;
        if (drop) {
            event.drop.file = (event.drop.timestamp & 1) ? SDL_strdup("dropped/file name.png") : nullptr;
        } else if (event.type == SDL_TEXTEDITING_EXT) {
            event.editExt.text = (event.editExt.timestamp & 1) ? SDL_strdup("\xE2\x82\xAC edit") : nullptr;
        } else if (event.type == SDL_SYSWMEVENT) {
            event.syswm.msg = nullptr;
        } else if (event.type >= SDL_USEREVENT) {
            event.user.data1 = event.user.data2 = nullptr;
        }
        std::memcpy(s->data + pos, &event, event_record_size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static game_context &g = fuzz::start_engine(game_rb);
    render_context *ctx = the_render_context;
    if (size > 64 * event_record_size) {
        return -1;
    }
    threadstream *s = threadstream_allocate();
    if (!s || !threadstream_claim_space(s, size)) {
        abort();
    }
    if (size) std::memcpy(s->data, data, size);
    s->size = size;
    own_texts(s);
    threadstreamqueue_putitem(ctx->event_queue, s);
    simulation_iteration();
    while (threadstream *frame = threadstreamqueue_getitem(ctx->frame_queue)) {
        threadstream_free(frame);
    }
    // A quit event asks the engine to stop; the next input starts running again.
    g.controller_key_states[0][game_quit_request_slot] = 0;
    fuzz::drain_log();
    return 0;
}
