/* The web build's libraries, linked into one small program: it opens SDL with
 * a canvas (in a browser; under node, which has none, SDL starts without
 * video), runs one line of Ruby, and touches each other library once. Every
 * check prints "check <name>: ok ..." or "check <name>: FAILED ..."; the last
 * line is "web-check done: <n> failed". Built and run by
 * scripts/deps/web-check.sh, which defines HAVE_<LIB> for the libraries that
 * built. */
#include <emscripten.h>
#include <stdio.h>
#include <string.h>

#include <SDL.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#ifdef HAVE_PHYSFS
#include <physfs.h>
#endif
#ifdef HAVE_EXPAT
#include <expat.h>
#endif
#ifdef HAVE_ONIG
#include <oniguruma.h>
#endif
#ifdef HAVE_MPG123
#include <mpg123.h>
#endif
#include <AL/alc.h>

/* Count of failed checks. It is printed in the last line and becomes main's exit status. */
static int failed;

/* Prints one result line. An empty detail still leaves a space after the verdict, as in "check
   physfs: ok ". */
static void report(const char *name, int ok, const char *detail)
{
    printf("check %s: %s %s\n", name, ok ? "ok" : "FAILED", detail);
    if (!ok) failed++;
}

static void check_sdl(void)
{
    /* This probe is the same one check_openal uses. A document object exists only in a browser, so
       under node this is 0 and SDL starts without video. */
    int browser = EM_ASM_INT({ return typeof document !== 'undefined' ? 1 : 0; });
    char detail[256];
    if (!browser) {
        int ok = SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS) == 0;
        /* On success the detail ends with an empty string, so only the note is printed. On failure
           SDL's error follows the note. */
        snprintf(detail, sizeof detail, "(no canvas under node: timer and events only) %s", ok ? "" : SDL_GetError());
        report("sdl", ok, detail);
        return;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        report("sdl", 0, SDL_GetError());
        return;
    }
    SDL_Window *window = SDL_CreateWindow("web check", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320, 180, 0);
    /* The renderer is not attempted when the window failed, so SDL_GetError then reports the
       window's error. */
    SDL_Renderer *renderer = window ? SDL_CreateRenderer(window, -1, 0) : NULL;
    if (!renderer) {
        report("sdl", 0, SDL_GetError());
        return;
    }
    /* A colour is cleared and presented so the canvas shows that the renderer drew, not only that
       it was created. */
    SDL_SetRenderDrawColor(renderer, 30, 90, 200, 255);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    SDL_RendererInfo info;
    SDL_GetRendererInfo(renderer, &info);
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    snprintf(detail, sizeof detail, "(video driver %s, renderer %s, window %dx%d)", SDL_GetCurrentVideoDriver(),
             info.name, w, h);
    /* The check passes only when the window reports the 320 by 180 size it was created with. */
    report("sdl", w == 320 && h == 180, detail);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
}

static void check_ruby(void)
{
    mrb_state *mrb = mrb_open();
    if (!mrb) {
        report("mruby", 0, "mrb_open failed");
        return;
    }
    /* The expected text is "5 8.51525 1099511627776", because 2**40 is 1099511627776. The 5 needs
       size to count characters: é takes two bytes in UTF-8, so a byte count would give 6 and fail
       the comparison below. */
    mrb_value value = mrb_load_string(mrb, "\"#{'héllo'.size} #{8.51525} #{2**40}\"");
    char detail[256];
    /* A raise leaves mrb->exc set, so the value is not tested further in that case. */
    if (mrb->exc || !mrb_string_p(value)) {
        report("mruby", 0, "the line raised");
    } else {
        snprintf(detail, sizeof detail, "(%.*s)", (int)RSTRING_LEN(value), RSTRING_PTR(value));
        report("mruby", strcmp(detail, "(5 8.51525 1099511627776)") == 0, detail);
    }
    mrb_close(mrb);
}

#ifdef HAVE_PHYSFS
static void check_physfs(void)
{
    /* The mount runs only after a successful init, and both must succeed for the check to pass. */
    int ok = PHYSFS_init("web-check") && PHYSFS_mount("/", NULL, 1);
    report("physfs", ok, ok ? "" : PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
    /* Deinit runs whether or not init succeeded. */
    PHYSFS_deinit();
}
#endif

#ifdef HAVE_EXPAT
static int expat_elements;
static void expat_start(void *data, const XML_Char *name, const XML_Char **attributes)
{
    (void)data, (void)name, (void)attributes;
    /* Counts each element start. The document in check_expat has three: a, b and c. */
    expat_elements++;
}

static void check_expat(void)
{
    const char *document = "<a><b x='1'/><c>text</c></a>";
    XML_Parser parser = XML_ParserCreate(NULL);
    XML_SetStartElementHandler(parser, expat_start);
    /* The final argument 1 marks this buffer as the whole document, so every element has been seen
       when the count is compared. */
    int ok = XML_Parse(parser, document, (int)strlen(document), 1) == XML_STATUS_OK && expat_elements == 3;
    report("expat", ok, XML_ExpatVersion());
    XML_ParserFree(parser);
}
#endif

#ifdef HAVE_ONIG
static void check_onig(void)
{
    /* Only UTF-8 is initialized, the one encoding the pattern and text use. */
    OnigEncoding encodings[1] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
    const char *pattern = "(?<word>h\\w+)";
    const char *text = "say héllo";
    regex_t *re = NULL;
    OnigErrorInfo error;
    int ok = onig_new(&re, (const UChar *)pattern, (const UChar *)pattern + strlen(pattern), ONIG_OPTION_NONE,
                      ONIG_ENCODING_UTF8, ONIG_SYNTAX_RUBY, &error) == ONIG_NORMAL;
    if (ok) {
        OnigRegion *region = onig_region_new();
        const UChar *end = (const UChar *)text + strlen(text);
        int at = onig_search(re, (const UChar *)text, end, (const UChar *)text, end, region, ONIG_OPTION_NONE);
        /* In "say héllo" the match starts after the 4 bytes of "say " and covers "héllo". That is
           6 bytes because é is two. A length of 1 would mean \w did not take é as a word
           character. */
        ok = at == 4 && region->end[0] - region->beg[0] == 6;
        onig_region_free(region, 1);
        onig_free(re);
    }
    report("onig", ok, onig_version());
    onig_end();
}
#endif

#ifdef HAVE_MPG123
static void check_mpg123(void)
{
    int error = 0;
    int ok = mpg123_init() == MPG123_OK;
    mpg123_handle *handle = ok ? mpg123_new(NULL, &error) : NULL;
    /* A feed reader needs no file, so this exercises handle creation without any input data. */
    ok = handle && mpg123_open_feed(handle) == MPG123_OK;
    /* On success the detail names the decoder in use. On failure it gives mpg123's text for the
       error code. */
    report("mpg123", ok, ok ? mpg123_current_decoder(handle) : mpg123_plain_strerror(error));
    mpg123_delete(handle);
    mpg123_exit();
}
#endif

static void check_openal(void)
{
    /* Web Audio exists only in a browser; under node no device opens, and that
     * is not a failure of the build. */
    int browser = EM_ASM_INT({ return typeof document !== 'undefined' ? 1 : 0; });
    ALCdevice *device = alcOpenDevice(NULL);
    /* No device fails the check only in a browser. */
    report("openal", device != NULL || !browser, device ? "(device opened)" : "(no device outside a browser)");
    if (device) alcCloseDevice(device);
}

int main(void)
{
    check_sdl();
    check_ruby();
#ifdef HAVE_PHYSFS
    check_physfs();
#endif
#ifdef HAVE_EXPAT
    check_expat();
#endif
#ifdef HAVE_ONIG
    check_onig();
#endif
#ifdef HAVE_MPG123
    check_mpg123();
#endif
    check_openal();
    printf("web-check done: %d failed\n", failed);
    SDL_Quit();
    /* A failure shows in the exit status as well as in the last printed line. */
    return failed ? 1 : 0;
}
