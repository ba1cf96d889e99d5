// The native-extension loader. A shared object on a real directory of the search
// path is loaded in place; one inside an archive is first copied to the write
// directory under a fresh name, loaded, and the copy deleted at once (a loaded
// object needs no file), so no copy outlives the load, failed or not.
#include "bindings/extension/ffi_extension.h"

#include <SDL.h>
#include <fcntl.h>
#include <physfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "script/ffi_support.h"
#include "fs/filehelpers.h"
#include "common/strings.h"
#include "fs/searchpath.h"
#include "log/log.h"

struct kvn_library {
    void *handle;
};

namespace {

constexpr int copy_attempts = 128;

// Extensions whose entry point ran, by name; they stay loaded until exit, since
// the interpreter keeps pointers to their functions.
// Copy paths used before, never used again: the dynamic loader answers a path
// it loaded once with that library, whatever file the path now holds.
struct ExtensionState {
    std::vector<std::pair<std::string, kvn_library *>> loaded;
    std::vector<std::string> used_copy_paths;
};
ExtensionState extensions;

bool is_os_directory(const char *directory)
{
    struct stat info;
    return directory && stat(directory, &info) == 0 && S_ISDIR(info.st_mode);
}

// "<directory>/<file>" (no doubled separator), SDL-allocated.
char *join_path(const char *directory, const char *file)
{
    const size_t length = SDL_strlen(directory);
    const bool has_slash = length == 0 || directory[length - 1] == '/';
    return sprintf_alloc(has_slash ? "%s%s" : "%s/%s", directory, file);
}

// The joined path resolved with realpath, SDL-allocated; null when it does not
// resolve (the file is not there).
char *resolved_path(const char *directory, const char *file)
{
    char *joined = join_path(directory, file);
    if (!joined) {
        return nullptr;
    }
    char *real = realpath(joined, nullptr);
    SDL_free(joined);
    if (!real) {
        return nullptr;
    }
    char *copy = SDL_strdup(real);
    std::free(real);
    return copy;
}

kvn_library *load_shared_object(const char *path)
{
    log_info("Engine", "load_shared_object %s", path);
    void *handle = SDL_LoadObject(path);
    if (!handle) {
        log_info("Engine", "Couldn't load %s: %s", path, SDL_GetError());
        return nullptr;
    }
    auto *library = static_cast<kvn_library *>(SDL_calloc(1, sizeof(kvn_library)));
    if (!library) {
        SDL_UnloadObject(handle);
        return nullptr;
    }
    library->handle = handle;
    return library;
}

// Creates the file exclusively, so a copy another process is loading under the
// same name is never overwritten; a partly written file is removed.
bool write_new_file(const char *path, const char *bytes, size_t length)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    const bool closed = close(fd) == 0;
    if (done != length || !closed) {
        unlink(path);
        return false;
    }
    return true;
}

bool copy_path_used(const char *path)
{
    for (const std::string &used : extensions.used_copy_paths) {
        if (used == path) {
            return true;
        }
    }
    return false;
}

// Steps for a file inside an archive (or not found directly): copy, load, delete.
kvn_library *load_through_copy(const char *file)
{
    size_t length = 0;
    char *bytes = loadfile(file, &length);
    const char *write_directory = PHYSFS_getWriteDir();
    if (!bytes || !write_directory) {
        SDL_free(bytes);
        return nullptr;
    }
    PHYSFS_mkdir(extension_copy_folder);
    const unsigned long long now = static_cast<unsigned long long>(std::time(nullptr));
    char *copy = nullptr;
    char *copy_path = nullptr;
    for (int attempt = 0; attempt < copy_attempts && !copy; attempt++) {
        copy = sprintf_alloc("korvane-sharedobjs/obj-%llu-%d.%s", now, attempt, "so");
        copy_path = copy ? join_path(write_directory, copy) : nullptr;
        if (!copy_path || copy_path_used(copy_path) || !write_new_file(copy_path, bytes, length)) {
            SDL_free(copy);
            SDL_free(copy_path);
            copy = copy_path = nullptr;
        }
    }
    SDL_free(bytes);
    kvn_library *library = nullptr;
    if (copy) {
        char *real = resolved_path(write_directory, copy);
        if (real) {
            extensions.used_copy_paths.emplace_back(copy_path);
            extensions.used_copy_paths.emplace_back(real);
        }
        library = real ? load_shared_object(real) : nullptr;
        if (library) {
            unlink(real);
        } else {
            PHYSFS_delete(copy);
        }
        SDL_free(real);
    }
    // Succeeds only when the folder is empty: copies of other loads stay.
    PHYSFS_delete(extension_copy_folder);
    SDL_free(copy);
    SDL_free(copy_path);
    return library;
}

// A production build takes shared objects from the game's own files only,
// never from the player's data directory in front of them.
kvn_library *open_file(const char *file)
{
    char *code_path = searchpath_code_path(file);
    if (!code_path) {
        return nullptr;
    }
    const char *real_directory = PHYSFS_getRealDir(code_path);
    log_info("Engine", "PHYSFS_getRealDir is %s", real_directory ? real_directory : "(null)");
    kvn_library *library = nullptr;
    if (is_os_directory(real_directory)) {
        char *path = resolved_path(real_directory, file);
        library = path ? load_shared_object(path) : nullptr;
        SDL_free(path);
    } else {
        library = load_through_copy(code_path);
    }
    SDL_free(code_path);
    return library;
}

kvn_library *loaded_extension(const char *name)
{
    for (const auto &[loaded_name, library] : extensions.loaded) {
        if (loaded_name == name) {
            return library;
        }
    }
    return nullptr;
}

// FFI::Misc#kor_dlopen(name): true once the extension's entry point ran and
// reported success; false, with the reason logged, when the file cannot be
// loaded, has no entry point, or the entry point refused. A name loaded before
// is not loaded again. What the entry point raises reaches the caller.
mrb_value misc_kor_dlopen(mrb_state *mrb, mrb_value)
{
    const char *name = nullptr;
    mrb_get_args(mrb, "z", &name);
    if (loaded_extension(name)) {
        log_info("Engine", "The native extension %s is loaded already.", name);
        return mrb_true_value();
    }
    kvn_library *library = dlopenfile(name);
    if (!library) {
        log_warn("Engine", "* WARNING: The native extension =%s.so= could not be loaded (see the lines above).",
                 name);
        return mrb_false_value();
    }
    auto init = reinterpret_cast<korvane_extension_init_fn>(dlsymfile(library, KORVANE_EXTENSION_ENTRY_NAME));
    if (!init) {
        log_warn("Engine", "* WARNING: The native extension =%s.so= has no entry point ~%s~.", name,
                 KORVANE_EXTENSION_ENTRY_NAME);
        dlclosefile(library);
        return mrb_false_value();
    }
    extensions.loaded.emplace_back(name, library);
    log_info("Engine", "Initialising the native extension %s", name);
    if (!init(mrb)) {
        log_warn("Engine", "* WARNING: The native extension =%s.so= reported that it could not initialise.", name);
        extensions.loaded.pop_back();
        return mrb_false_value();
    }
    return mrb_true_value();
}

} // namespace

extern "C" kvn_library *dlopenfile(const char *name)
{
    log_info("Engine", "dlopenfile %s", name ? name : "(null)");
    kvn_library *library = nullptr;
    char *file = name ? sprintf_alloc("%s.%s", name, "so") : nullptr;
    if (file) {
        log_info("Engine", "fname_with_extension %s", file);
        log_info("Engine", "dlopenfile_internal %s", file);
        library = open_file(file);
        SDL_free(file);
    }
    if (!library) {
        log_info("Engine", "dlopenfile dlopenfile was NULL!");
    }
    return library;
}

extern "C" void *dlsymfile(kvn_library *library, const char *symbol)
{
    log_info("Engine", "dlsymfile");
    if (!library) {
        log_info("Engine", "lib was NULL!");
        return nullptr;
    }
    return symbol ? SDL_LoadFunction(library->handle, symbol) : nullptr;
}

extern "C" void dlclosefile(kvn_library *library)
{
    if (!library) {
        return;
    }
    SDL_UnloadObject(library->handle);
    SDL_free(library);
}

void ffi_extension_begin()
{
    // A new interpreter has none of the extensions' methods: loading a name
    // again runs its entry point again (the shared object itself stays loaded).
    extensions.loaded.clear();
}

namespace {

constexpr ffi_method extension_methods[] = {
    {"kor_dlopen", misc_kor_dlopen, MRB_ARGS_REQ(1)},
};

} // namespace

const std::span<const ffi_method> ffi_extension_methods = extension_methods;
