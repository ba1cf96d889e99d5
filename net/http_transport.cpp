// The HTTP client's native transport (see net/http_transport.h): libcurl's
// multi interface, loaded at run time on the first request. libcurl's callbacks
// run inside curl_multi_perform; they only queue messages (one threadstream
// each), and http_tick delivers those afterwards, so the request's callbacks
// never run from inside libcurl. Messages name their request by number and are
// looked up among the live requests: a request that ended or was forgotten is
// never touched again, whatever is still queued for it.
#include "net/http_transport.h"

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <physfs.h>
#include <sys/socket.h>

#include <cstring>
#include <string_view>

#include "config/cvar.h"
#include "common/clock.h"
#include "log/log.h"
#include "stream/threadstream.h"

namespace {

constexpr const char *subsystem = httpcommon_subsystem;
// http_set_library_name replaces this name for the next load.
constexpr const char *default_library = "libcurl.so.4";
// libcurl gives up after this many redirects in one request.
constexpr long max_redirects = 30;
constexpr const char *allowed_protocols = "http,https";

// Each message holds the request number, then the kind, then its payload. The payload is an upload
// delta, a status code, a total, a header's name and value as two buffers, a body chunk, or the
// completion's failed flag.
enum message_kind : int32_t {
    message_upload_delta = 0,
    message_response_code = 1,
    message_download_total = 2,
    message_header = 3,
    message_body = 4,
    message_complete = 5,
};

// The functions the client resolves, by member and symbol name.
#define KVN_CURL_FUNCTIONS(X)                                  \
    X(easy_init, curl_easy_init)                               \
    X(easy_cleanup, curl_easy_cleanup)                         \
    X(easy_setopt, curl_easy_setopt)                           \
    X(global_init, curl_global_init)                           \
    X(global_cleanup, curl_global_cleanup)                     \
    X(multi_init, curl_multi_init)                             \
    X(multi_cleanup, curl_multi_cleanup)                       \
    X(multi_perform, curl_multi_perform)                       \
    X(multi_info_read, curl_multi_info_read)                   \
    X(multi_add_handle, curl_multi_add_handle)                 \
    X(multi_remove_handle, curl_multi_remove_handle)           \
    X(share_init, curl_share_init)                             \
    X(share_setopt, curl_share_setopt)                         \
    X(share_cleanup, curl_share_cleanup)                       \
    X(version_info, curl_version_info)                         \
    X(easy_strerror, curl_easy_strerror)                       \
    X(easy_getinfo, curl_easy_getinfo)                         \
    X(slist_free_all, curl_slist_free_all)                     \
    X(slist_append, curl_slist_append)

// Has one member per X-macro entry, typed with decltype of libcurl's own declaration. Calls
// through it are therefore checked against libcurl's header, even though the symbols are found at
// run time.
struct curl_api {
#define KVN_CURL_MEMBER(member, symbol) decltype(&::symbol) member;
    KVN_CURL_FUNCTIONS(KVN_CURL_MEMBER)
#undef KVN_CURL_MEMBER
};

// ready is true only after every symbol has resolved and the multi and share handles exist. The
// queue is created on the first request and carries messages from libcurl's callbacks to
// http_tick.
struct http_client {
    void *library = nullptr;
    curl_api api{};
    CURLM *multi = nullptr;
    CURLSH *share = nullptr;
    bool global_init_done = false;
    bool ready = false;
    // Built once from the game's metadata cvars and kept until httptransport_quit.
    char *user_agent = nullptr;
    threadstreamqueue *queue = nullptr;
    char *library_name = nullptr;  // null: default_library
    char *ca_file = nullptr;       // null: the system's authorities
};

http_client client;

} // namespace

// libcurl's side of one request.
struct http_transfer {
    CURL *easy;
    curl_slist *headers;
    char *body;               // the copy a POST sends
    size_t body_size;
    // Starts at 0 because the record is zero-filled. A code message is queued only when libcurl's
    // code differs from this value.
    long last_code;           // the last response code queued
    // Counts every byte libcurl offered, including the chunk that crossed the limit.
    uint64_t received;        // body bytes libcurl handed over
    uint64_t limit;           // the most body bytes accepted; 0: no limit
    bool over_limit;          // the body went past the limit
    // The upload total already sent as deltas, so each message carries only the growth since the
    // last one.
    uint64_t reported_uploaded;
    int64_t reported_download_total;
    threadstream *completion; // allocated at start, so finishing cannot fail
    threadstream *held_headers;  // headers of a 3xx response, until it is known to be final
    bool held_location;       // that response named a Location: libcurl follows it
    // Set by finish. libcurl's DONE for this handle is then ignored in http_tick.
    bool finishing;
    // Set when a callback answered 0; deliver then drops every message except the completion.
    bool aborted;
    // libcurl writes its detailed error text here (CURLOPT_ERRORBUFFER); http_tick prefers it to
    // the generic text for the result code.
    char error[CURL_ERROR_SIZE];
};

namespace {

// A message stream with its request number and kind written; null when no
// stream could be had.
threadstream *begin_message(const http_request *request, message_kind kind)
{
    // Packing errors are not checked here. They show in s->error, which send_message and the
    // callers test.
    threadstream *s = threadstream_allocate();
    if (!s) {
        return nullptr;
    }
    threadstream_pack_size_t(s, request->request_number);
    threadstream_pack_int(s, kind);
    return s;
}

int send_message(threadstream *s)
{
    // A null or damaged stream is freed, not queued. A libcurl callback turns the 0 into a failed
    // transfer.
    if (!s) {
        return 0;
    }
    if (s->error) {
        threadstream_free(s);
        return 0;
    }
    threadstreamqueue_putitem(client.queue, s);
    return 1;
}

int queue_int_message(const http_request *request, message_kind kind, int64_t value)
{
    threadstream *s = begin_message(request, kind);
    if (s) {
        // Signed values travel in the unsigned slot, and deliver casts them back through int64_t,
        // so -1 survives the trip.
        threadstream_pack_size_t(s, static_cast<uint64_t>(value));
    }
    return send_message(s);
}

bool spam_logged()
{
    return !log_should_be_filtered(subsystem, log_level_spam);
}

// --- libcurl ---

void unload_library()
{
    // Undoes load_library in reverse and tests each part, so it also tidies a load that failed
    // half way. ready is false afterwards, so the next request loads again.
    if (client.share) {
        client.api.share_cleanup(client.share);
        client.share = nullptr;
    }
    if (client.multi) {
        client.api.multi_cleanup(client.multi);
        client.multi = nullptr;
    }
    if (client.global_init_done) {
        client.api.global_cleanup();
        client.global_init_done = false;
    }
    if (client.library) {
        SDL_UnloadObject(client.library);
        client.library = nullptr;
    }
    // Clearing the pointers leaves no function of the unloaded object callable.
    client.api = {};
    client.ready = false;
}

int load_library()
{
    const char *name = client.library_name ? client.library_name : default_library;
    client.library = SDL_LoadObject(name);
    if (!client.library) {
        log_error(subsystem, "Loading library '%s' failed: %s", name, SDL_GetError());
        return 0;
    }
// A missing symbol unloads what was loaded so far and fails the whole load.
#define KVN_CURL_RESOLVE(member, symbol)                                                                  \
    client.api.member = reinterpret_cast<decltype(client.api.member)>(SDL_LoadFunction(client.library, #symbol)); \
    if (!client.api.member) {                                                                             \
        log_error(subsystem, "Failed to load libcurl symbol '%s', giving up.", #symbol);                 \
        unload_library();                                                                                 \
        return 0;                                                                                         \
    }
    KVN_CURL_FUNCTIONS(KVN_CURL_RESOLVE)
#undef KVN_CURL_RESOLVE

    CURLcode rc = client.api.global_init(CURL_GLOBAL_ALL);
    if (rc != CURLE_OK) {
        log_error(subsystem, "Failed to initialize libcurl at all! (%d)", static_cast<int>(rc));
        unload_library();
        return 0;
    }
    // Lets unload_library call global_cleanup only after a successful global_init.
    client.global_init_done = true;
    client.multi = client.api.multi_init();
    if (!client.multi) {
        log_error(subsystem, "Failed to initialize libcurl multi handle!");
        unload_library();
        return 0;
    }
    client.share = client.api.share_init();
    if (!client.share) {
        log_error(subsystem, "Failed to initialize libcurl share handle!");
        unload_library();
        return 0;
    }
    // Every easy handle joins this share, so cookies, resolved names and TLS sessions carry over
    // between requests.
    client.api.share_setopt(client.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    client.api.share_setopt(client.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    client.api.share_setopt(client.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    log_debug(subsystem, "Compiled against libcurl %s", LIBCURL_VERSION);
    const curl_version_info_data *info = client.api.version_info(CURLVERSION_NOW);
    log_debug(subsystem, "Linked against libcurl %s", info && info->version ? info->version : "(unknown)");
    client.ready = true;
    return 1;
}

// --- libcurl's callbacks (inside curl_multi_perform) ---

int debug_callback(CURL *, curl_infotype type, char *data, size_t size, void *userdata)
{
    // Installed only when spam logging is on. Text kinds are logged without trailing whitespace
    // and cut to 4096 characters; data kinds are logged by size only. libcurl expects 0 back.
    const auto *request = static_cast<const http_request *>(userdata);
    static const char *const names[] = {"TEXT", "HEADER_IN", "HEADER_OUT", "DATA_IN",
                                        "DATA_OUT", "SSL_DATA_IN", "SSL_DATA_OUT"};
    const char *name = static_cast<size_t>(type) < sizeof names / sizeof names[0] ? names[type] : "???";
    switch (type) {
    case CURLINFO_TEXT:
    case CURLINFO_HEADER_IN:
    case CURLINFO_HEADER_OUT: {
        while (size > 0 && SDL_isspace(static_cast<unsigned char>(data[size - 1]))) size--;
        if (size == 0) {
            log_spam(subsystem, "[%u] CURLINFO_%s", request->request_number, name);
        } else {
            log_spam(subsystem, "[%u] CURLINFO_%s: '%.*s'", request->request_number, name,
                     static_cast<int>(size > 4096 ? 4096 : size), data);
        }
        break;
    }
    default:
        log_spam(subsystem, "[%u] CURLINFO_%s: (%lld bytes)", request->request_number, name,
                 static_cast<long long>(size));
        break;
    }
    return 0;
}

void free_stream_chain(threadstream *s)
{
    // Each stream is unlinked before it is freed, so a chain is never handed back whole.
    while (s) {
        threadstream *next = s->next;
        s->next = nullptr;
        threadstream_free(s);
        s = next;
    }
}

// Queues the headers held back for a 3xx response that turned out to be final.
void release_held_headers(http_transfer *transfer)
{
    // Held messages are queued in the order they arrived, so the response code precedes its
    // headers.
    threadstream *s = transfer->held_headers;
    transfer->held_headers = nullptr;
    while (s) {
        threadstream *next = s->next;
        s->next = nullptr;
        threadstreamqueue_putitem(client.queue, s);
        s = next;
    }
}

void hold_header(http_transfer *transfer, threadstream *s)
{
    // Appends at the tail to keep arrival order.
    threadstream **tail = &transfer->held_headers;
    while (*tail) tail = &(*tail)->next;
    *tail = s;
}

size_t header_callback(char *buffer, size_t size, size_t count, void *userdata)
{
    auto *request = static_cast<http_request *>(userdata);
    http_transfer *transfer = request->transfer;
    // libcurl calls this once per header line, including the status line and the blank end line.
    // Returning anything but total makes libcurl fail the transfer.
    const size_t total = size * count;
    long code = 0;
    // The code libcurl reports for the response whose headers are arriving now.
    client.api.easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &code);
    // Interim responses (100 Continue and the like) are not the answer.
    if (code >= 100 && code < 200) {
        return total;
    }

    // Trimming both ends removes the CRLF, so a blank line ends up with length 0.
    const char *line = buffer;
    size_t length = total;
    while (length > 0 && SDL_isspace(static_cast<unsigned char>(line[length - 1]))) length--;
    while (length > 0 && SDL_isspace(static_cast<unsigned char>(*line))) {
        line++;
        length--;
    }
    const bool redirect_code = code >= 300 && code < 400;
    if (length == 0) {
        // End of one response's headers. A 3xx that named a Location is followed
        // by libcurl: what it said is dropped. Any other 3xx is the answer.
        if (redirect_code) {
            // A Location header means libcurl will follow the redirect, so what the 3xx said is
            // dropped. Without one, the 3xx is the final answer and its held messages are queued.
            if (transfer->held_location) {
                free_stream_chain(transfer->held_headers);
                transfer->held_headers = nullptr;
            } else {
                release_held_headers(transfer);
            }
            transfer->held_location = false;
        }
        return total;
    }
    // A status line begins each response, including each redirect hop.
    if (SDL_strncmp(line, "HTTP/", 5) == 0) {
        // A new response starts: anything held from an earlier one is stale.
        free_stream_chain(transfer->held_headers);
        transfer->held_headers = nullptr;
        transfer->held_location = false;
    }

    threadstream *code_message = nullptr;
    // Only a change of code is sent, so a response yields one code message followed by its
    // headers.
    if (code != transfer->last_code) {
        code_message = begin_message(request, message_response_code);
        threadstream_pack_size_t(code_message, static_cast<uint64_t>(static_cast<int64_t>(code)));
        // A message that could not be built or packed fails the transfer; nothing half-made is
        // queued.
        if (!code_message || code_message->error) {
            threadstream_free(code_message);
            return 0;
        }
        // last_code moves even when the code message is held and later dropped.
        transfer->last_code = code;
    }

    // The name is what precedes the colon, with trailing whitespace trimmed; the value follows it,
    // with leading spaces and tabs trimmed. "Content-Type:  text/html" gives "Content-Type" and
    // "text/html". The status line "HTTP/1.1 200 OK" has no colon, so it becomes a name with an
    // empty value.
    const char *colon = static_cast<const char *>(std::memchr(line, ':', length));
    size_t name_length = colon ? static_cast<size_t>(colon - line) : length;
    while (name_length > 0 && SDL_isspace(static_cast<unsigned char>(line[name_length - 1]))) name_length--;
    const char *value = colon ? colon + 1 : line + length;
    size_t value_length = static_cast<size_t>(line + length - value);
    while (value_length > 0 && (*value == ' ' || *value == '\t')) {
        value++;
        value_length--;
    }
    threadstream *header_message = nullptr;
    // A line holding only a colon has neither name nor value and is not sent.
    if (name_length > 0 || value_length > 0) {
        header_message = begin_message(request, message_header);
        threadstream_pack_buffer(header_message, line, static_cast<uint32_t>(name_length));
        threadstream_pack_buffer(header_message, value, static_cast<uint32_t>(value_length));
        if (!header_message || header_message->error) {
            threadstream_free(code_message);
            threadstream_free(header_message);
            return 0;
        }
    }

    if (redirect_code) {
        // Only a header named exactly "Location", in any case, marks the 3xx as one that libcurl
        // follows.
        if (name_length == 8 && SDL_strncasecmp(line, "Location", 8) == 0) {
            transfer->held_location = true;
        }
        // Held rather than queued: until the blank line, it is unknown whether this 3xx is the
        // answer.
        if (code_message) hold_header(transfer, code_message);
        if (header_message) hold_header(transfer, header_message);
    } else {
        if (code_message) threadstreamqueue_putitem(client.queue, code_message);
        if (header_message) threadstreamqueue_putitem(client.queue, header_message);
    }
    return total;
}

size_t write_callback(char *buffer, size_t size, size_t count, void *userdata)
{
    const auto *request = static_cast<const http_request *>(userdata);
    http_transfer *transfer = request->transfer;
    const size_t total = size * count;
    // The count grows before the test. With a limit of 100 and chunks of 60 and 50, the second
    // chunk makes 110 and fails the request. MAXFILESIZE catches an announced length earlier; this
    // test catches bodies that announce none.
    transfer->received += total;
    if (transfer->limit && transfer->received > transfer->limit) {
        transfer->over_limit = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    threadstream *s = begin_message(request, message_body);
    threadstream_pack_buffer(s, buffer, static_cast<uint32_t>(total));
    // A chunk that cannot be queued also fails the transfer rather than being lost.
    return send_message(s) ? total : 0;
}

int xferinfo_callback(void *userdata, curl_off_t download_total, curl_off_t, curl_off_t upload_total,
                      curl_off_t uploaded)
{
    auto *request = static_cast<http_request *>(userdata);
    http_transfer *transfer = request->transfer;
    // Written straight into the record, because this runs inside curl_multi_perform on the
    // simulation thread.
    request->upload_total = upload_total > 0 ? static_cast<uint64_t>(upload_total) : 0;
    // Uploaded bytes travel as the growth since the last report: 1000 and then 2500 queue 1000 and
    // 1500, which deliver adds to request->uploaded.
    if (uploaded > 0 && static_cast<uint64_t>(uploaded) > transfer->reported_uploaded) {
        const uint64_t delta = static_cast<uint64_t>(uploaded) - transfer->reported_uploaded;
        if (!queue_int_message(request, message_upload_delta, static_cast<int64_t>(delta))) {
            // A non-zero return makes libcurl abort the transfer, so a lost progress message fails
            // the request.
            return 1;
        }
        transfer->reported_uploaded = static_cast<uint64_t>(uploaded);
    }
    // Any change is sent, including a drop back to 0.
    if (download_total != transfer->reported_download_total) {
        if (!queue_int_message(request, message_download_total, download_total)) {
            return 1;
        }
        transfer->reported_download_total = download_total;
    }
    return 0;
}

size_t read_callback(char *buffer, size_t size, size_t count, void *userdata)
{
    const auto *request = static_cast<const http_request *>(userdata);
    // A short count ends the upload when it is 0 at end of file; a read error aborts the transfer.
    PHYSFS_sint64 got = PHYSFS_readBytes(request->upload_file, buffer, size * count);
    if (got < 0) {
        log_error(subsystem, "[%u] file read error on upload: %s", request->request_number,
                  PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        return CURL_READFUNC_ABORT;
    }
    return static_cast<size_t>(got);
}

// --- Request life ---

// libcurl's side of a request that is no longer live.
void release(http_request *request)
{
    // Also handles a partly built transfer, since each part is freed only if present. The easy
    // handle leaves the multi handle before it is cleaned up. A completion not yet queued and any
    // held 3xx headers are freed here; messages already queued stay until drain_messages drops
    // them.
    if (http_transfer *transfer = request->transfer) {
        if (transfer->easy) {
            if (client.multi) client.api.multi_remove_handle(client.multi, transfer->easy);
            client.api.easy_cleanup(transfer->easy);
        }
        if (transfer->headers) client.api.slist_free_all(transfer->headers);
        SDL_free(transfer->body);
        threadstream_free(transfer->completion);
        free_stream_chain(transfer->held_headers);
        SDL_free(transfer);
        // Cleared so that a second release changes nothing.
        request->transfer = nullptr;
    }
    if (request->message_queue) {
        // Drops the queue reference start_request took.
        threadstreamqueue_unref(request->message_queue);
        request->message_queue = nullptr;
    }
    if (request->upload_file) {
        PHYSFS_close(request->upload_file);
        request->upload_file = nullptr;
    }
}

// Queues the completion; it was allocated at start, so this cannot fail. A
// request finishes once: an abort and libcurl's own end may both ask.
void finish(http_request *request, bool failed)
{
    http_transfer *transfer = request->transfer;
    if (!transfer || transfer->finishing) {
        return;
    }
    transfer->finishing = true;
    // The completion was allocated at start, so the failed flag is packed and queued here without
    // any allocation.
    threadstream *s = transfer->completion;
    transfer->completion = nullptr;
    threadstream_pack_int(s, failed ? 1 : 0);
    threadstreamqueue_putitem(client.queue, s);
}

const char *metadata_text(const char *name)
{
    // A missing cvar or an unset value gives "".
    char **value = cvar_get_string(name);
    return value && *value ? *value : "";
}

int first_use()
{
    // Built once from the three metadata values and the platform name.
    if (!client.user_agent) {
        const char *devid = metadata_text("game_metadata.devid");
        const char *gameid = metadata_text("game_metadata.gameid");
        const char *version = metadata_text("game_metadata.version");
        if (SDL_asprintf(&client.user_agent, "Korvane-%s-%s/%s (%s)", devid, gameid, version, SDL_GetPlatform()) < 0) {
            client.user_agent = nullptr;
            log_error(subsystem, "Out of memory!");
            return 0;
        }
        log_debug(subsystem, "User agent: '%s'", client.user_agent);
    }
    // One queue serves every request, and each request holds a reference to it.
    if (!client.queue) {
        client.queue = threadstreamqueue_create();
        if (!client.queue) {
            log_error(subsystem, "Threadstream queue creation failed.");
            return 0;
        }
    }
    return 1;
}

// Sets what every request gets; 0 when libcurl refused something essential.
int configure_handle(http_request *request, http_transfer *transfer, const char *url)
{
    CURL *easy = transfer->easy;
    const curl_api &api = client.api;
    // Verbose libcurl output is turned on only while spam logging is on.
    if (spam_logged()) {
        api.easy_setopt(easy, CURLOPT_VERBOSE, 1L);
        api.easy_setopt(easy, CURLOPT_DEBUGFUNCTION, debug_callback);
        api.easy_setopt(easy, CURLOPT_DEBUGDATA, request);
    }
    api.easy_setopt(easy, CURLOPT_SHARE, client.share);
    api.easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
    // Keeps libcurl from using signals for its timeouts, name resolution included.
    api.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // The URL is the only option whose refusal stops the start; start_request then reports a bogus
    // URL.
    if (api.easy_setopt(easy, CURLOPT_URL, url) != CURLE_OK) {
        return 0;
    }
    // Only http and https, also where a redirect points.
    api.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, allowed_protocols);
    api.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, allowed_protocols);
    // The list stays owned by the transfer and is freed in release, after the handle.
    api.easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    api.easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_callback);
    api.easy_setopt(easy, CURLOPT_WRITEDATA, request);
    api.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, xferinfo_callback);
    api.easy_setopt(easy, CURLOPT_XFERINFODATA, request);
    api.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_callback);
    api.easy_setopt(easy, CURLOPT_HEADERDATA, request);
    api.easy_setopt(easy, CURLOPT_USERAGENT, client.user_agent);
    // Redirects are followed up to max_redirects and only to the protocols allowed above.
    api.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(easy, CURLOPT_MAXREDIRS, max_redirects);
    // Both the certificate chain and the host name are verified.
    api.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (client.ca_file) {
        api.easy_setopt(easy, CURLOPT_CAINFO, client.ca_file);
        // Clearing CAPATH makes the given file the only source of authorities.
        api.easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char *>(nullptr));
    }
    if (transfer->limit) {
        // A Content-Length past the limit fails before the body; the write
        // callback counts the bodies that do not announce their length.
        api.easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer->limit));
    }
    if (httpcommon_low_speed_seconds()) {
        // A server that stops sending (or never answers) ends the request
        // rather than holding it for ever.
        api.easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        api.easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(httpcommon_low_speed_seconds()));
        api.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(httpcommon_low_speed_seconds()));
    }
    // The request's number, not its pointer, goes into the handle. http_tick therefore looks the
    // request up in the live table, and a forgotten request is simply not found.
    api.easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<void *>(static_cast<uintptr_t>(request->request_number)));
    return 1;
}

// Builds the header list: the caller's lines and, for a request with a body,
// "Expect:" and the content type unless a caller's line names one.
int build_headers(http_request *request, http_transfer *transfer, const http_start_arguments &a)
{
    const char *mimetype = httpcommon_content_type(a.method);
    const bool has_body = mimetype != nullptr;
    bool own_type = false;
    for (size_t i = 0; a.headers && a.headers[i]; i++) {
        const char *line = a.headers[i];
        log_debug(subsystem, "[%u] Request header: '%s'", request->request_number, line);
        // A caller's Content-Type replaces the default. mimetype then points into the caller's
        // line and is used only for the log.
        if (SDL_strncasecmp(line, "Content-Type:", 13) == 0) {
            own_type = true;
            mimetype = line + 13;
            while (*mimetype == ' ') mimetype++;
        }
        curl_slist *grown = client.api.slist_append(transfer->headers, line);
        if (!grown) return 0;
        transfer->headers = grown;
    }
    if (!has_body) {
        return 1;  // nothing to type
    }
    log_debug(subsystem, "[%u] Request mimetype: '%s'", request->request_number, mimetype);
    curl_slist *grown = client.api.slist_append(transfer->headers, "Expect:");  // no 100-continue round trip
    if (!grown) return 0;
    transfer->headers = grown;
    if (!own_type) {
        char line[96];
        // "Content-Type: " plus either default type fits within the 96 bytes.
        SDL_snprintf(line, sizeof line, "Content-Type: %s", mimetype);
        grown = client.api.slist_append(transfer->headers, line);
        if (!grown) return 0;
        transfer->headers = grown;
    }
    return 1;
}

// Everything but the shared checks, which the request passed.
int start_request(const http_start_arguments &a, http_request *request)
{
    ignore_sigpipe();
    // Fails before libcurl is touched, reporting only through error.
    if (!first_use()) {
        SDL_strlcpy(request->error, "Out of memory!", sizeof request->error);
        return 0;
    }
    // After a failed load, client.ready stays false. Each later request tries to load again, using
    // whatever name http_set_library_name has set by then.
    if (!client.ready && !load_library()) {
        httpcommon_report_failure(request, "HTTP is not available: libcurl could not be loaded.");
        return 0;
    }

    // Cleared first because release reads both, and the caller's record may still hold values from
    // an earlier request.
    request->upload_file = nullptr;
    request->transfer = nullptr;

    auto *transfer = static_cast<http_transfer *>(SDL_calloc(1, sizeof(http_transfer)));
    // The completion is built now, with its number and kind, so that finish cannot fail later for
    // want of memory.
    threadstream *completion = transfer ? begin_message(request, message_complete) : nullptr;
    if (!transfer || !completion || completion->error) {
        threadstream_free(completion);
        SDL_free(transfer);
        log_error(subsystem, "Out of memory!");
        SDL_strlcpy(request->error, "Out of memory!", sizeof request->error);
        return 0;
    }
    transfer->completion = completion;
    transfer->reported_download_total = 0;
    transfer->limit = httpcommon_response_limit(request);
    request->transfer = transfer;
    // Each request holds its own reference to the queue, dropped in release.
    threadstreamqueue_ref(client.queue);
    request->message_queue = client.queue;

    // From here on a failure lets go of what the request holds.
    auto fail = [request]() {
        release(request);
        return 0;
    };

    if (!build_headers(request, transfer, a)) {
        log_error(subsystem, "Out of memory!");
        SDL_strlcpy(request->error, "Out of memory!", sizeof request->error);
        return fail();
    }
    transfer->easy = client.api.easy_init();
    if (!transfer->easy) {
        httpcommon_report_failure(request, "curl_easy_init() failed! Out of memory?");
        return fail();
    }
    if (!configure_handle(request, transfer, a.url)) {
        httpcommon_report_failure(request, "Bogus URL requested.");
        return fail();
    }

    CURL *easy = transfer->easy;
    switch (a.method) {
    case http_method_get: client.api.easy_setopt(easy, CURLOPT_HTTPGET, 1L); break;
    case http_method_head: client.api.easy_setopt(easy, CURLOPT_NOBODY, 1L); break;
    case http_method_post_form:
    case http_method_post_body: {
        if (a.method == http_method_post_form) {
            transfer->body = httpcommon_encode_form(a.form_fields, &transfer->body_size);
        } else {
            // A null body sends an empty one. The copy gets a terminating zero, and the explicit
            // size below lets a body containing zero bytes go out whole.
            transfer->body_size = a.body ? a.body_length : 0;
            transfer->body = static_cast<char *>(SDL_malloc(transfer->body_size + 1));
            if (transfer->body) {
                if (transfer->body_size) std::memcpy(transfer->body, a.body, transfer->body_size);
                transfer->body[transfer->body_size] = '\0';
            }
        }
        if (!transfer->body) {
            log_error(subsystem, "Out of memory!");
            SDL_strlcpy(request->error, "Out of memory!", sizeof request->error);
            return fail();
        }
        client.api.easy_setopt(easy, CURLOPT_POST, 1L);
        // The size is set before the data, so libcurl uses it rather than measuring the text.
        client.api.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->body_size));
        client.api.easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->body);
        break;
    }
    case http_method_put: {
        // The path is opened in PhysFS's virtual file system; a null path fails the same way as a
        // file that cannot be opened.
        request->upload_file = a.file_path ? PHYSFS_openRead(a.file_path) : nullptr;
        if (!request->upload_file) {
            httpcommon_report_failure(request, "Failed to open '%s' for read: %s",
                                      a.file_path ? a.file_path : "(null)", PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
            return fail();
        }
        const PHYSFS_sint64 length = PHYSFS_fileLength(request->upload_file);
        client.api.easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        client.api.easy_setopt(easy, CURLOPT_READFUNCTION, read_callback);
        client.api.easy_setopt(easy, CURLOPT_READDATA, request);
        // When the length is unknown (negative), the size is left to libcurl.
        if (length >= 0) {
            client.api.easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
        }
        break;
    }
    }

    // The request becomes live only after libcurl has taken the handle. Until then it is not in
    // the table, and no message could reach it.
    if (client.api.multi_add_handle(client.multi, easy) != CURLM_OK) {
        httpcommon_report_failure(request, "Could not add the request to libcurl.");
        return fail();
    }
    httpcommon_register(request);
    return 1;
}

// --- Delivery ---

void deliver(http_request *request, threadstream *s, int32_t kind)
{
    http_transfer *transfer = request->transfer;
    // After a callback aborts, queued progress, headers and body chunks are dropped, but the
    // completion still arrives.
    if (transfer && transfer->aborted && kind != message_complete) {
        return;  // nothing more reaches a request its callback aborted
    }
    switch (kind) {
    case message_upload_delta:
        // The deltas add up to the total bytes sent.
        request->uploaded += threadstream_unpack_size_t(s);
        httpcommon_log_progress(request);
        break;
    case message_response_code:
        // The signed code came through the unsigned slot; the cast through int64_t restores it.
        request->response_code = static_cast<int32_t>(static_cast<int64_t>(threadstream_unpack_size_t(s)));
        log_spam(subsystem, "[%u] RESPONSE CODE: %d", request->request_number, request->response_code);
        break;
    case message_download_total: {
        const int64_t total = static_cast<int64_t>(threadstream_unpack_size_t(s));
        // A negative total, meaning unknown, shows as 0.
        request->download_total = total > 0 ? static_cast<uint64_t>(total) : 0;
        httpcommon_log_progress(request);
        break;
    }
    case message_header: {
        uint32_t name_length = 0;
        uint32_t value_length = 0;
        const char *name = threadstream_unpack_buffer(s, &name_length);
        const char *value = threadstream_unpack_buffer(s, &value_length);
        // A damaged header message is skipped.
        if (!s->error) {
            httpcommon_deliver_header(request, std::string_view(name, name_length),
                                      std::string_view(value, value_length));
        }
        break;
    }
    case message_body: {
        uint32_t length = 0;
        // bytes points into s, which drain_messages frees right after delivery; this is why data
        // is valid only during on_data.
        const char *bytes = threadstream_unpack_buffer(s, &length);
        if (!s->error) {
            httpcommon_deliver_body(request, bytes, length);
        }
        break;
    }
    case message_complete:
        // Aborted by a callback counts as failed even when libcurl had already
        // received everything.
        httpcommon_complete(request, threadstream_unpack_int(s) != 0 || (transfer && transfer->aborted));
        break;
    default: break;
    }
}

void drain_messages()
{
    while (threadstream *s = threadstreamqueue_getitem(client.queue)) {
        // The number and kind are read first. A damaged stream, a number that is no longer live,
        // or a request already being torn down drops the message.
        const uint64_t number = threadstream_unpack_size_t(s);
        const int32_t kind = threadstream_unpack_int(s);
        http_request *request = s->error ? nullptr : httpcommon_find(static_cast<uint32_t>(number));
        if (request && SDL_AtomicGet(&request->active)) {
            deliver(request, s, kind);
        }
        // Every stream is freed here, delivered or not.
        threadstream_free(s);
    }
}

} // namespace

int httptransport_start(const http_start_arguments &arguments, http_request *request)
{
    return start_request(arguments, request);
}

void httptransport_release(http_request *request)
{
    release(request);
}

void httptransport_abort(http_request *request)
{
    // The aborted flag makes deliver drop later messages, and finish queues the failed completion
    // once. libcurl's handle keeps running until release; its own DONE is then skipped because
    // finishing is set.
    if (request->transfer) {
        request->transfer->aborted = true;
    }
    finish(request, true);
}

void httptransport_quit()
{
    // Requests must have let go first, as http_quit arranges, because release uses the multi
    // handle and the library's functions.
    unload_library();
    if (client.queue) {
        threadstreamqueue_unref(client.queue);  // queued messages go back to the pool
        client.queue = nullptr;
    }
    // library_name and ca_file are kept, so a later start uses the same settings.
    SDL_free(client.user_agent);
    client.user_agent = nullptr;
}

void http_tick()
{
    // Without a queue no request has ever started, so there is nothing to do.
    if (!client.queue) {
        return;
    }
    if (client.ready) {
        int running = 0;
        // libcurl's callbacks run inside this call and only queue messages.
        client.api.multi_perform(client.multi, &running);
        int left = 0;
        while (CURLMsg *message = client.api.multi_info_read(client.multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            void *number = nullptr;
            client.api.easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &number);
            http_request *request = httpcommon_find(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(number)));
            // finishing is set when a callback aborted; that request's completion is already
            // queued.
            if (!request || !request->transfer || request->transfer->finishing) continue;  // cancelled before
            const CURLcode result = message->data.result;
            log_spam(subsystem, "[%u] Curl handle is done! (%s)", request->request_number,
                     client.api.easy_strerror(result));
            http_transfer *transfer = request->transfer;
            // A body over the limit ends either with the write callback's error or with
            // CURLE_FILESIZE_EXCEEDED; both report the limit.
            if (transfer->over_limit || result == CURLE_FILESIZE_EXCEEDED) {
                httpcommon_report_too_large(request, transfer->limit);
            } else if (result != CURLE_OK) {
                // libcurl's detailed text is preferred to the generic text for the result code.
                httpcommon_report_failure(request, "Request failed: %s",
                                          transfer->error[0] ? transfer->error : client.api.easy_strerror(result));
            } else {
                // A final answer whose headers never came through (a 3xx that
                // was not followed, say) still reports its code.
                long code = 0;
                client.api.easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &code);
                // Headers still held (a final 3xx) are queued before the code and the completion,
                // keeping the order a callback sees.
                release_held_headers(request->transfer);
                // An interim code below 200 is never sent as the final code.
                if (code != request->transfer->last_code && code >= 200) {
                    queue_int_message(request, message_response_code, code);
                    request->transfer->last_code = code;
                }
            }
            // The completion is queued after everything libcurl queued for this request.
            // drain_messages below then delivers the rest of the request, in order, in this same
            // tick.
            finish(request, result != CURLE_OK);
        }
    }
    drain_messages();
}

void http_set_ca_file(const char *path)
{
    SDL_free(client.ca_file);
    // Takes effect for requests started afterwards.
    client.ca_file = path ? SDL_strdup(path) : nullptr;
}

void http_set_library_name(const char *name)
{
    SDL_free(client.library_name);
    // Read only when libcurl is next loaded; an already loaded library stays until
    // httptransport_quit.
    client.library_name = name ? SDL_strdup(name) : nullptr;
}

int network_get_local_address(char *buffer, size_t size)
{
    ifaddrs *interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return 0;
    }
    char ipv4[NI_MAXHOST] = "";
    char ipv6[NI_MAXHOST] = "";
    for (const ifaddrs *i = interfaces; i; i = i->ifa_next) {
        // Interfaces named "lo" are skipped, and so are 127.x and ::1 addresses below. The first
        // address found for each family is kept.
        if (!i->ifa_name || SDL_strcmp(i->ifa_name, "lo") == 0 || !i->ifa_addr) continue;
        const int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        char *slot = family == AF_INET ? ipv4 : ipv6;
        if (slot[0]) continue;
        char text[NI_MAXHOST];
        const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (getnameinfo(i->ifa_addr, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        if (family == AF_INET ? SDL_strncmp(text, "127.", 4) == 0 : SDL_strcmp(text, "::1") == 0) continue;
        SDL_strlcpy(slot, text, NI_MAXHOST);
    }
    freeifaddrs(interfaces);
    // IPv4 wins when both families have an address.
    const char *found = ipv4[0] ? ipv4 : ipv6;
    const size_t length = SDL_strlen(found);
    if (length == 0 || size == 0 || length + 1 > size) {
        return 0;
    }
    std::memcpy(buffer, found, length + 1);
    return 1;
}
