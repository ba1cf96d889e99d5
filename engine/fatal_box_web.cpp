#include "engine/fatal_box.h"

#include <emscripten.h>

// The page's notice line instead of a box: a page has no dialog of its own
// that a game should raise.
void fatal_box_show(const char *title, const char *message)
{
    EM_ASM({
        if (Module.korvaneNotice) {
            Module.korvaneNotice(UTF8ToString($0) + ': ' + UTF8ToString($1));
        }
    }, title, message);
}
