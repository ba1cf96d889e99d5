#include "fs/persist.h"

#include <emscripten.h>

void fs_persist_request()
{
    // The page's side coalesces requests and runs one store at a time.
    EM_ASM({
        if (Module.korvanePersist) {
            Module.korvanePersist();
        }
    });
}
