// Streamed files: a long sound (music) is never decoded whole. Its source owns a
// reader that a janitor job advances a block at a time, keeping a few blocks
// decoded ahead; the simulation thread uploads them into a few OpenAL buffers
// that it queues on the source and recycles as they play. Seeking drops what was
// decoded and queued and restarts the job at the new position; looping wraps the
// reader to the start without a gap. Memory per stream is a few blocks, whatever
// the length of the file.
//
// Threads: the job alone touches the reader; the blocks, the requests (seek,
// looping) and the file's format pass between the job and the simulation thread
// under the stream's mutex; the OpenAL side is the simulation thread's alone.
#include <cmath>
#include <deque>
#include <limits>
#include <new>

#include "audio/audio_decode.h"
#include "audio/audio_internal.h"
#include "common/janitor.h"

namespace {

constexpr int queued_buffers = 4;    // OpenAL buffers per stream: a second of sound queued
constexpr size_t ahead_blocks = 3;   // decoded blocks waiting beyond the queued ones
constexpr double block_seconds = 0.25;

struct stream_block {
    void *data;
    int32_t frames;
    int64_t start;  // the block's first frame in the sound
    size_t bytes;
    bool end;       // no sound: the marker that the sound ends here
};

enum class stream_state { opening, open, failed };

struct queued_block {
    ALuint buffer;
    int64_t start;
    int32_t frames;
    size_t bytes;
};

} // namespace

struct audio_stream {
    char *path = nullptr;  // own copy
    bool float_output = false;

    // The job's alone.
    audio_reader *reader = nullptr;
    int32_t block_frames = 0;
    bool length_looked_for = false;

    std::mutex lock;
    // Under lock.
    stream_state state = stream_state::opening;
    std::string why;
    audio_reader_info info{};
    int64_t frames = -1;  // the length once known
    std::deque<stream_block> ready;
    uint32_t generation = 0;  // each seek starts a new one; the job drops blocks of an old one
    bool seek_pending = true;
    double seek_seconds = 0.0;
    bool looping = false;
    bool at_end = false;      // the end marker of this generation was made
    bool job_queued = false;  // a job is queued or running
    bool orphaned = false;    // the source is gone: the running job frees the stream

    // The simulation thread's alone.
    ALuint buffers[queued_buffers] = {};
    ALuint spare[queued_buffers] = {};
    int spare_count = 0;
    queued_block queue[queued_buffers] = {};
    int queue_count = 0;
    bool end_queued = false;  // the end marker was taken: nothing follows the queued blocks
    int64_t hold_frame = 0;   // the position while nothing is queued
    int64_t next_start = -1;  // where the next block continues the sound (-1 after a seek)
    int32_t frequency = 0;
    int32_t bits = 0;
    int32_t channels = 0;
    bool loop_wanted = false;
};

namespace {

void free_block(stream_block *block)
{
    if (block->data) {
        SDL_free(block->data);
        audio_account_decoded(-static_cast<int64_t>(block->bytes));
    }
    block->data = nullptr;
}

// Under lock: drops every block decoded ahead.
void drop_ready(audio_stream *stream)
{
    for (stream_block &block : stream->ready) {
        free_block(&block);
    }
    stream->ready.clear();
}

void destroy_stream(audio_stream *stream)
{
    audio_reader_close(stream->reader);
    drop_ready(stream);
    SDL_free(stream->path);
    delete stream;
}

bool job_cancelled(audio_stream *stream)
{
    return stream->orphaned || AUDIO.cancel_decodes.load() != 0;
}

// Opens the file; false when it can't be played (the reason is kept).
bool open_reader(audio_stream *stream)
{
    std::string why;
    audio_reader *reader = audio_reader_open_file(stream->path, stream->float_output, &why);
    std::lock_guard<std::mutex> hold(stream->lock);
    if (!reader) {
        stream->state = stream_state::failed;
        stream->why = why;
        return false;
    }
    stream->reader = reader;
    stream->info = *audio_reader_get_info(reader);
    stream->frames = stream->info.frames;
    stream->block_frames = std::max(1024, static_cast<int32_t>(stream->info.frequency * block_seconds));
    stream->state = stream_state::open;
    return true;
}

// Decodes until enough blocks wait, the sound ends or a new request comes.
void decode_ahead(audio_stream *stream)
{
    audio_reader *reader = stream->reader;
    const size_t frame_bytes = audio_reader_frame_bytes(reader);
    bool wrapped_without_sound = false;
    for (;;) {
        uint32_t generation;
        bool seek, looping;
        double seek_seconds;
        {
            std::lock_guard<std::mutex> hold(stream->lock);
            if (job_cancelled(stream)) {
                return;
            }
            generation = stream->generation;
            seek = stream->seek_pending;
            seek_seconds = stream->seek_seconds;
            stream->seek_pending = false;
            looping = stream->looping;
            if (!seek && (stream->at_end || stream->ready.size() >= ahead_blocks)) {
                return;
            }
        }
        stream_block block{};
        if (seek) {
            wrapped_without_sound = false;
            const double frame = std::floor(seek_seconds * stream->info.frequency);
            if (!audio_reader_seek(reader, frame > 0.0 ? static_cast<int64_t>(frame) : 0)) {
                block.end = true;  // a position the decoder can't reach: the sound ends there
            }
        }
        if (!block.end) {
            block.start = audio_reader_tell(reader);
            block.data = SDL_malloc(static_cast<size_t>(stream->block_frames) * frame_bytes);
            const int64_t got = block.data ? audio_reader_read(reader, block.data, stream->block_frames) : 0;
            if (got > 0) {
                block.frames = static_cast<int32_t>(got);
                block.bytes = static_cast<size_t>(got) * frame_bytes;
                wrapped_without_sound = false;
                audio_account_decoded(static_cast<int64_t>(block.bytes));
            } else {
                SDL_free(block.data);
                block.data = nullptr;
                if (looping && !wrapped_without_sound && audio_reader_seek(reader, 0)) {
                    wrapped_without_sound = true;  // a sound with nothing in it must not loop forever
                    continue;
                }
                block.end = true;
            }
        }
        std::lock_guard<std::mutex> hold(stream->lock);
        if (stream->generation != generation || stream->seek_pending) {
            free_block(&block);  // a seek came meanwhile: this block is of no use
            continue;
        }
        if (block.end) {
            stream->at_end = true;
            if (stream->frames < 0 && !looping) {
                stream->frames = audio_reader_tell(reader);  // the end tells the length
            }
        }
        stream->ready.push_back(block);
    }
}

void stream_job(void *argument)
{
    auto *stream = static_cast<audio_stream *>(argument);
    bool failed = false;
    {
        std::unique_lock<std::mutex> hold(stream->lock);
        const bool cancelled = job_cancelled(stream);
        hold.unlock();
        if (!cancelled && !stream->reader && !open_reader(stream)) {
            failed = true;
        }
    }
    if (!failed && stream->reader) {
        decode_ahead(stream);
        // The length of an Ogg file is read from its last page: after the first
        // blocks, so the sound does not wait for it.
        if (!stream->length_looked_for) {
            stream->length_looked_for = true;
            std::unique_lock<std::mutex> hold(stream->lock);
            const bool wanted = stream->frames < 0 && !job_cancelled(stream);
            hold.unlock();
            const int64_t frames = wanted ? audio_reader_find_length(stream->reader) : -1;
            hold.lock();
            if (frames >= 0 && stream->frames < 0) {
                stream->frames = frames;
            }
        }
    }
    std::string path, why;
    bool orphaned;
    {
        std::lock_guard<std::mutex> hold(stream->lock);
        stream->job_queued = false;
        orphaned = stream->orphaned;
        if (failed) {
            path = stream->path;
            why = stream->why;
        }
    }
    if (failed) {
        audio_warn_unplayable(path.c_str(), why.c_str());
    }
    if (orphaned) {
        destroy_stream(stream);
    }
    AUDIO.decodes_in_flight.fetch_sub(1);
}

// Starts a job when there is work: the file to open, a seek, or blocks to decode.
void schedule(audio_stream *stream)
{
    {
        std::lock_guard<std::mutex> hold(stream->lock);
        if (stream->job_queued || stream->state == stream_state::failed) {
            return;
        }
        const bool idle = stream->state == stream_state::open && !stream->seek_pending &&
                          (stream->at_end || stream->ready.size() >= ahead_blocks);
        if (idle) {
            return;
        }
        stream->job_queued = true;
    }
    AUDIO.decodes_in_flight.fetch_add(1);
    if (janitor_thread_count() > 0 && janitor_queue_job(stream_job, stream, janitor_queue_shared, 1)) {
        return;
    }
    stream_job(stream);  // no worker: here, at once
}

// Every queued buffer back to the spares (the source must be stopped).
void clear_queue(audio_source *source)
{
    audio_stream *stream = source->stream;
    alSourcei(source->source, AL_BUFFER, 0);
    for (int i = 0; i < stream->queue_count; i++) {
        stream->spare[stream->spare_count++] = stream->queue[i].buffer;
        audio_account_decoded(-static_cast<int64_t>(stream->queue[i].bytes));
    }
    stream->queue_count = 0;
}

// Throws away what was decoded and queued and restarts decoding at seconds.
void seek_to(audio_source *source, double seconds)
{
    audio_stream *stream = source->stream;
    alSourceStop(source->source);
    clear_queue(source);
    alSourceRewind(source->source);
    {
        std::lock_guard<std::mutex> hold(stream->lock);
        stream->generation++;
        drop_ready(stream);
        stream->seek_pending = true;
        stream->seek_seconds = seconds;
        stream->at_end = false;
    }
    stream->end_queued = false;
    stream->next_start = -1;
    stream->hold_frame = static_cast<int64_t>(std::floor(seconds * stream->frequency));
    schedule(stream);
}

// Returns played buffers to the spares and queues what was decoded since.
void refill(audio_source *source)
{
    audio_stream *stream = source->stream;
    ALint processed = 0;
    alGetSourcei(source->source, AL_BUFFERS_PROCESSED, &processed);
    for (ALint i = 0; i < processed && stream->queue_count > 0; i++) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(source->source, 1, &buffer);
        const queued_block played = stream->queue[0];
        for (int j = 1; j < stream->queue_count; j++) {
            stream->queue[j - 1] = stream->queue[j];
        }
        stream->queue_count--;
        stream->hold_frame = played.start + played.frames;
        stream->spare[stream->spare_count++] = played.buffer;
        audio_account_decoded(-static_cast<int64_t>(played.bytes));
    }
    const ALenum format = audio_al_format(stream->bits, stream->channels);
    while (stream->spare_count > 0 && !stream->end_queued) {
        stream_block block;
        {
            std::lock_guard<std::mutex> hold(stream->lock);
            if (stream->ready.empty()) {
                break;
            }
            block = stream->ready.front();
            stream->ready.pop_front();
        }
        if (block.end) {
            stream->end_queued = true;
            break;
        }
        if (!stream->loop_wanted && stream->next_start >= 0 && block.start != stream->next_start) {
            // Decoded after a wrap to the start, but looping has been switched
            // off since: the sound ends here.
            free_block(&block);
            std::lock_guard<std::mutex> hold(stream->lock);
            stream->generation++;
            drop_ready(stream);
            stream->at_end = true;
            stream->end_queued = true;
            break;
        }
        stream->next_start = block.start + block.frames;
        const ALuint buffer = stream->spare[--stream->spare_count];
        alBufferData(buffer, format, block.data, static_cast<ALsizei>(block.bytes), stream->frequency);
        alSourceQueueBuffers(source->source, 1, &buffer);
        SDL_free(block.data);  // its bytes are OpenAL's now, still counted until played
        stream->queue[stream->queue_count++] = {buffer, block.start, block.frames, block.bytes};
    }
    schedule(stream);
}

int64_t position(const audio_source *source)
{
    const audio_stream *stream = source->stream;
    if (stream->queue_count == 0) {
        return stream->hold_frame;
    }
    ALint offset = 0;
    alGetSourcei(source->source, AL_SAMPLE_OFFSET, &offset);
    for (int i = 0; i < stream->queue_count; i++) {
        if (offset < stream->queue[i].frames) {
            return stream->queue[i].start + offset;
        }
        offset -= stream->queue[i].frames;
    }
    const queued_block &last = stream->queue[stream->queue_count - 1];
    return last.start + last.frames;
}

// Looping switched on or off while the stream plays.
void follow_looping(audio_source *source)
{
    audio_stream *stream = source->stream;
    const bool wanted = source->looping != 0;
    if (wanted == stream->loop_wanted) {
        return;
    }
    stream->loop_wanted = wanted;
    if (wanted) {
        std::lock_guard<std::mutex> hold(stream->lock);
        stream->looping = true;
        if (stream->at_end) {
            // The end was decoded already: decoding goes on from the start
            // behind what is queued, without a gap.
            while (!stream->ready.empty() && stream->ready.back().end) {
                stream->ready.pop_back();
            }
            stream->generation++;
            stream->seek_pending = true;
            stream->seek_seconds = 0.0;
            stream->at_end = false;
            stream->end_queued = false;
        }
        return;
    }
    {
        std::lock_guard<std::mutex> hold(stream->lock);
        stream->looping = false;
    }
    // A wrap to the start that OpenAL has queued already must not play now
    // (one still waiting among the decoded blocks is dropped by refill).
    for (int i = 1; i < stream->queue_count; i++) {
        if (stream->queue[i].start != stream->queue[i - 1].start + stream->queue[i - 1].frames) {
            seek_to(source, static_cast<double>(position(source)) / stream->frequency);
            return;
        }
    }
}

// A waiting source: false while the file is still being opened (or failed).
bool resolve_waiting(audio_source *source)
{
    audio_stream *stream = source->stream;
    stream_state state;
    {
        std::lock_guard<std::mutex> hold(stream->lock);
        state = stream->state;
        if (state == stream_state::open) {
            stream->frequency = stream->info.frequency;
            stream->channels = stream->info.channels;
            stream->bits = stream->info.bits;
        }
    }
    if (state == stream_state::opening) {
        return false;
    }
    source->waiting = 0;
    if (state == stream_state::failed) {
        source->failed = 1;
        source->finished = 1;
        audio_trace_progress("Marking source as finished.");
        return false;
    }
    source->channels = stream->channels;
    source->frequency = stream->frequency;
    stream->hold_frame = static_cast<int64_t>(std::floor(static_cast<double>(source->last_playtime) * stream->frequency));
    return true;
}

// The length, once the job has found it.
void take_length(audio_source *source)
{
    audio_stream *stream = source->stream;
    int64_t frames;
    {
        std::lock_guard<std::mutex> hold(stream->lock);
        frames = stream->frames;
    }
    if (frames >= 0 && source->duration <= 0.0f && frames > 0) {
        source->duration = static_cast<float>(static_cast<double>(frames) / stream->frequency);
        source->duration_changed = 1;
    }
}

} // namespace

int audio_stream_attach(audio_source *source)
{
    auto *stream = new (std::nothrow) audio_stream;
    char *path = source->path ? SDL_strdup(source->path) : nullptr;
    if (!stream || !path) {
        delete stream;
        SDL_free(path);
        return 0;
    }
    alGetError();
    alGenBuffers(queued_buffers, stream->buffers);
    if (alGetError() != AL_NO_ERROR) {
        delete stream;
        SDL_free(path);
        return 0;
    }
    for (int i = 0; i < queued_buffers; i++) {
        stream->spare[stream->spare_count++] = stream->buffers[i];
    }
    stream->path = path;
    stream->float_output = AUDIO.float32 != 0;
    const double start = source->playtime >= 0.0f ? source->playtime : 0.0;
    stream->seek_seconds = start;
    stream->looping = stream->loop_wanted = source->looping != 0;
    source->stream = stream;
    source->path = stream->path;
    source->waiting = 1;
    source->channels = source->frequency = 0;
    source->duration = 0.0f;
    source->last_playtime = static_cast<float>(start);
    schedule(stream);
    return 1;
}

void audio_stream_detach(audio_source *source)
{
    audio_stream *stream = source->stream;
    if (!stream) {
        return;
    }
    source->stream = nullptr;
    if (source->source) {
        alSourceStop(source->source);
        alSourcei(source->source, AL_BUFFER, 0);
    }
    for (int i = 0; i < stream->queue_count; i++) {
        audio_account_decoded(-static_cast<int64_t>(stream->queue[i].bytes));
    }
    stream->queue_count = 0;
    alDeleteBuffers(queued_buffers, stream->buffers);
    bool free_now;
    {
        std::lock_guard<std::mutex> hold(stream->lock);
        stream->orphaned = true;
        free_now = !stream->job_queued;
    }
    if (free_now) {
        destroy_stream(stream);
    }
}

void audio_stream_update(audio_source *source, float volume)
{
    audio_stream *stream = source->stream;
    audio_apply_settings(source, volume);
    if (source->finished && source->failed) {
        return;
    }
    if (source->waiting) {
        // Held at its requested position until the file is open.
        const float asked = source->playtime >= 0.0f ? source->playtime : 0.0f;
        if (asked != source->last_playtime) {
            std::lock_guard<std::mutex> hold(stream->lock);
            stream->generation++;
            drop_ready(stream);
            stream->seek_pending = true;
            stream->seek_seconds = asked;
            stream->at_end = false;
        }
        source->last_playtime = asked;
        {
            std::lock_guard<std::mutex> hold(stream->lock);
            stream->looping = stream->loop_wanted = source->looping != 0;
        }
        schedule(stream);
        if (!resolve_waiting(source)) {
            return;
        }
        source->playtime = source->last_playtime;
    }
    take_length(source);
    follow_looping(source);

    // The seek rule: a position at or past the end ends the sound (or, looping,
    // starts it over).
    if (source->playtime != source->last_playtime) {
        float at = source->playtime;
        if (!(at >= 0.0f)) {
            at = 0.0f;
        } else if (source->duration > 0.0f && at >= source->duration) {
            at = source->looping ? 0.0f : source->duration;
        }
        if (source->duration > 0.0f && at >= source->duration) {
            alSourceStop(source->source);
            clear_queue(source);
            {
                std::lock_guard<std::mutex> hold(stream->lock);
                stream->generation++;
                drop_ready(stream);
                stream->at_end = true;
            }
            stream->end_queued = true;
            stream->hold_frame = static_cast<int64_t>(std::floor(static_cast<double>(at) * stream->frequency));
        } else {
            seek_to(source, at);
        }
        source->last_playtime = at;
    }

    refill(source);
    ALint state = AL_INITIAL;
    alGetSourcei(source->source, AL_SOURCE_STATE, &state);
    if (source->paused) {
        if (state == AL_PLAYING) {
            alSourcePause(source->source);
        }
    } else if (stream->queue_count > 0 && state != AL_PLAYING) {
        if (state == AL_STOPPED) {
            audio_trace_progress("Streaming source appears to have suffered buffer queue starvation.");
        }
        alSourcePlay(source->source);
    }
    if (stream->queue_count == 0 && stream->end_queued) {
        audio_trace_progress("Marking source as finished.");
        source->finished = 1;
    }
    const float at = static_cast<float>(static_cast<double>(position(source)) / stream->frequency);
    source->last_playtime = at;
    source->playtime = at;
}
