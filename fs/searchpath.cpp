// Building the PhysicsFS search path and choosing the write directory.
#include "fs/searchpath.h"

#include <SDL.h>
#include <physfs.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "common/strings.h"
#include "log/log.h"

namespace {

// PhysicsFS passes 64-bit sizes; SDL's allocator takes size_t.
void *physfs_sdl_malloc(PHYSFS_uint64 size)
{
    return size > SIZE_MAX ? nullptr : SDL_malloc(static_cast<size_t>(size));
}

void *physfs_sdl_realloc(void *pointer, PHYSFS_uint64 size)
{
    return size > SIZE_MAX ? nullptr : SDL_realloc(pointer, static_cast<size_t>(size));
}

void physfs_sdl_free(void *pointer)
{
    SDL_free(pointer);
}

constexpr PHYSFS_Allocator sdl_allocator = {
    nullptr, nullptr, physfs_sdl_malloc, physfs_sdl_realloc, physfs_sdl_free,
};

// PhysicsFS keeps error codes in memory from its allocator, which exists only
// while it is initialised.
void set_physfs_error(PHYSFS_ErrorCode code)
{
    if (PHYSFS_isInit()) {
        PHYSFS_setErrorCode(code);
    }
}

bool is_directory(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// One level of the preference directory: a title is a single path component,
// whatever it holds.
std::string path_component(const char *title)
{
    std::string name = title ? title : "";
    for (char &c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    if (name.empty() || name == "." || name == "..") {
        name = "_";
    }
    return name;
}

// Creates every missing level of an absolute directory path (owner only, as
// the preference directory always was).
bool make_directories(const std::string &path)
{
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        std::string level = path.substr(0, slash);
        if (!level.empty() && mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    return is_directory(path);
}

// The user's home directory with a trailing slash: $HOME when it names a
// directory, else the password database's entry. Empty when neither is known.
std::string user_home()
{
    std::string home;
    const char *env = SDL_getenv("HOME");
    if (env && env[0] != '\0' && is_directory(env)) {
        home = env;
    } else {
        struct passwd entry;
        struct passwd *found = nullptr;
        char buffer[4096];
        if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) {
            home = found->pw_dir;
        }
    }
    if (!home.empty() && home.back() != '/') {
        home += '/';
    }
    return home;
}

// The per-user data directory: $XDG_DATA_HOME when it is an absolute path,
// else ~/.local/share. Empty when neither is known.
std::string data_home()
{
    const char *xdg = SDL_getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        return xdg;
    }
    std::string home = user_home();
    return home.empty() ? home : home + ".local/share";
}

// Where earlier builds wrote: the preference directory of PhysicsFS 3.0, which
// leaves the developer out (<data home>/<game title>/), so two studios' games
// of the same title shared it. Computed the way PhysicsFS does, without
// creating anything.
std::string legacy_preference_dir(const char *gametitle)
{
    // A title that is not one plain path component (empty, "..", with a slash)
    // would name the data home itself or a place outside it.
    if (!gametitle || path_component(gametitle) != gametitle) {
        return {};
    }
    const char *xdg = SDL_getenv("XDG_DATA_HOME");
    std::string home;
    if (xdg) {
        home = std::string(xdg) + "/";
    } else {
        home = user_home();
        if (home.empty()) {
            return {};
        }
        home += ".local/share/";
    }
    return home + gametitle + "/";
}

// Whether directory (ending in "/") holds logs/<gameid>.log as a regular file,
// not a link: the evidence that a game with this id ran there.
bool holds_own_log(const std::string &directory, const char *gameid)
{
    if (!gameid || path_component(gameid) != gameid) {
        return false;
    }
    struct stat info;
    const std::string log = directory + "logs/" + gameid + ".log";
    return lstat(log.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// True when the file ends with a ZIP end-of-central-directory record: its
// signature followed by a comment that reaches exactly the end of the file.
// Checking the comment length keeps four stray bytes in a plain executable
// from counting as an archive.
bool ends_with_zip_directory(const char *path)
{
    constexpr size_t record_size = 22;
    constexpr size_t max_comment = 0xFFFF;
    SDL_RWops *file = SDL_RWFromFile(path, "rb");
    if (!file) {
        return false;
    }
    Sint64 size = SDL_RWsize(file);
    bool found = false;
    if (size >= static_cast<Sint64>(record_size)) {
        size_t tail = static_cast<size_t>(SDL_min(size, static_cast<Sint64>(record_size + max_comment)));
        std::string bytes(tail, '\0');
        if (SDL_RWseek(file, size - static_cast<Sint64>(tail), RW_SEEK_SET) >= 0 &&
            SDL_RWread(file, bytes.data(), 1, tail) == tail) {
            for (size_t at = tail - record_size + 1; at-- > 0;) {
                const auto *b = reinterpret_cast<const unsigned char *>(bytes.data()) + at;
                if (b[0] == 'P' && b[1] == 'K' && b[2] == 5 && b[3] == 6) {
                    size_t comment = b[20] | (static_cast<size_t>(b[21]) << 8);
                    if (at + record_size + comment == tail) {
                        found = true;
                        break;
                    }
                }
            }
        }
    }
    SDL_RWclose(file);
    return found;
}

// The two files every game has, read from the archive just mounted in front:
// false when either is there but corrupt.
bool archive_files_open()
{
    for (const char *name : {"metadata/game_metadata.txt", "app/main.rb"}) {
        PHYSFS_File *file = PHYSFS_openRead(name);
        if (file) {
            PHYSFS_close(file);
        } else if (PHYSFS_getLastErrorCode() == PHYSFS_ERR_CORRUPT) {
            return false;
        }
    }
    return true;
}

// Says why the game appended to the executable is not used, instead of silently
// running whatever else the search path holds.
void warn_unusable_archive(const char *path, PHYSFS_ErrorCode code)
{
    const char *reason = PHYSFS_getErrorByCode(code);
    log_warn("Engine",
             "'%s' carries a ZIP archive that cannot be read (%s): the game appended to it is not used. "
             "Make the archive as a file first, then append it, as the README shows.",
             path, reason ? reason : "unknown error");
}

struct SearchPathState {
    char executable[PATH_MAX];
    bool code_view;  // the game's own files are mounted under code_view_mount
};
SearchPathState searchpath;

// Where a production build mounts the game's own files a second time, for
// code to be read from them alone.
constexpr const char *code_view_mount = ".korvane-code";

// The same directory or archive under another name: PhysicsFS answers a second
// mount of a name it already has with success and mounts nothing.
// "/x/game/" -> "/x/game/.", "/x/bin/exe" -> "/x/bin/./exe".
std::string second_name(const std::string &path)
{
    if (!path.empty() && path.back() == '/') {
        return path + ".";
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "./" + path;
    }
    return path.substr(0, slash + 1) + "./" + path.substr(slash + 1);
}

// Mounts every element of the search path mounted at its root, in search
// order, under code_view_mount: what the game itself brought, before the
// write directory joins the path.
bool mount_code_view()
{
    char **elements = PHYSFS_getSearchPath();
    if (!elements) {
        return false;
    }
    bool ok = true;
    for (char **element = elements; *element && ok; ++element) {
        const char *mount_point = PHYSFS_getMountPoint(*element);
        if (!mount_point || SDL_strcmp(mount_point, "/") != 0) {
            continue;
        }
        ok = PHYSFS_mount(second_name(*element).c_str(), code_view_mount, 1) != 0;
    }
    PHYSFS_freeList(elements);
    return ok;
}

} // namespace

int searchpath_set_allocator()
{
    return PHYSFS_setAllocator(&sdl_allocator) ? 1 : 0;
}

int searchpath_init(const char *argv0)
{
    searchpath.code_view = false;
    return PHYSFS_init(argv0) ? 1 : 0;
}

char *searchpath_code_path(const char *path)
{
    if (!path) {
        return nullptr;
    }
    return searchpath.code_view ? sprintf_alloc("%s/%s", code_view_mount, path) : SDL_strdup(path);
}

const char *searchpath_executable_path(const char *argv0)
{
    // argv[0] is whatever the launcher chose: a bare name found through PATH,
    // a relative path from another directory, or a different name entirely.
    // The kernel's link always names the running file.
    if (realpath("/proc/self/exe", searchpath.executable)) {
        return searchpath.executable;
    }
    // Resolving fails when the file was replaced while running; the link
    // itself still opens the original.
    if (SDL_strlcpy(searchpath.executable, "/proc/self/exe", sizeof searchpath.executable) &&
        access("/proc/self/exe", R_OK) == 0) {
        return searchpath.executable;
    }
    if (argv0 && argv0[0] != '\0') {
        SDL_strlcpy(searchpath.executable, argv0, sizeof searchpath.executable);
        return searchpath.executable;
    }
    return nullptr;
}

int searchpath_executable_has_archive(const char *argv0)
{
    const char *path = searchpath_executable_path(argv0);
    return path && ends_with_zip_directory(path) ? 1 : 0;
}

int searchpath_mount_executable(const char *argv0)
{
    const char *path = searchpath_executable_path(argv0);
    if (!path) {
        return 0;
    }
    if (PHYSFS_mount(path, nullptr, 0)) {
        // An archive written with wrong offsets (zip told to write into a file
        // opened for appending) mounts, but none of its files open.
        if (archive_files_open()) {
            return 1;
        }
        warn_unusable_archive(path, PHYSFS_ERR_CORRUPT);
        PHYSFS_unmount(path);
        PHYSFS_setErrorCode(PHYSFS_ERR_CORRUPT);
        return 0;
    }
    // A plain executable is no archive, but one that carries a ZIP directory was
    // meant to hold the game.
    PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
    if (ends_with_zip_directory(path)) {
        warn_unusable_archive(path, code);
    }
    PHYSFS_setErrorCode(code);
    return 0;
}

char *searchpath_resolve_from_working_dir(const char *path)
{
    if (!path || path[0] == '\0' || path[0] == '/') {
        return nullptr;
    }
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) {
        return nullptr;
    }
    return SDL_strdup(resolved);
}

int searchpath_mount(const char *directory)
{
    if (!directory) {
        return 0;
    }
    return PHYSFS_mount(directory, nullptr, 0) ? 1 : 0;
}

char *searchpath_preference_dir(const char *devtitle, const char *gametitle, const char *gameid, int *out_legacy)
{
    if (out_legacy) {
        *out_legacy = 0;
    }
    std::string home = data_home();
    if (home.empty()) {
        set_physfs_error(PHYSFS_ERR_NOT_FOUND);
        return nullptr;
    }
    if (home.back() != '/') {
        home += '/';
    }
    std::string dir = home + path_component(devtitle) + "/" + path_component(gametitle) + "/";
    // A player's saves stay where an earlier build put them: that directory is
    // used as long as the developer's own one does not exist. Nothing is moved.
    // The old directory was named after the title alone, so another studio's
    // game of the same title may own it: it is taken only when it holds this
    // game's own log, logs/<gameid>.log, which every run of an earlier build
    // of this game wrote.
    if (!is_directory(dir)) {
        std::string legacy = legacy_preference_dir(gametitle);
        if (!legacy.empty() && legacy != dir && holds_own_log(legacy, gameid)) {
            if (out_legacy) {
                *out_legacy = 1;
            }
            return SDL_strdup(legacy.c_str());
        }
    }
    if (!make_directories(dir.substr(0, dir.size() - 1))) {
        set_physfs_error(errno == EACCES ? PHYSFS_ERR_PERMISSION : PHYSFS_ERR_OS_ERROR);
        return nullptr;
    }
    char *result = SDL_strdup(dir.c_str());
    if (!result) {
        set_physfs_error(PHYSFS_ERR_OUT_OF_MEMORY);
    }
    return result;
}

int searchpath_set_write_dir(int production, const char *devtitle, const char *gametitle, const char *gameid,
                             const char *base, int *out_stage, char **out_dir)
{
    if (out_stage) {
        *out_stage = 0;
    }
    if (out_dir) {
        *out_dir = nullptr;
    }

    const char *dir = base;
    char *preference = nullptr;
    if (production) {
        int legacy = 0;
        preference = searchpath_preference_dir(devtitle, gametitle, gameid, &legacy);
        if (!preference) {
            if (out_stage) {
                *out_stage = 2;
            }
            return 0;
        }
        if (legacy) {
            log_info("Engine", "Using the save directory '%s' that earlier versions of the game wrote to.",
                     preference);
        }
        dir = preference;
    }
    if (!dir) {
        set_physfs_error(PHYSFS_ERR_INVALID_ARGUMENT);
        if (out_stage) {
            *out_stage = 1;
        }
        return 0;
    }
    char *copy = preference ? preference : SDL_strdup(dir);
    if (!copy) {
        set_physfs_error(PHYSFS_ERR_OUT_OF_MEMORY);
        if (out_stage) {
            *out_stage = 1;
        }
        return 0;
    }
    if (out_dir) {
        *out_dir = copy;
    }

    int ok = 1;
    searchpath.code_view = false;
    if (!PHYSFS_setWriteDir(copy)) {
        ok = 0;
        if (out_stage) {
            *out_stage = 1;
        }
    } else if (dir != base && !(base && SDL_strcmp(copy, base) == 0)) {
        // The base directory is already on the search path; anything else goes
        // first so that player files shadow the game's. Code never comes from
        // there: what else the player's account runs, or a download that kept
        // a server-given name, must not replace the game's scripts.
        searchpath.code_view = mount_code_view();
        if (!searchpath.code_view) {
            ok = 0;
            if (out_stage) {
                *out_stage = 2;
            }
        } else if (!PHYSFS_mount(copy, nullptr, 0)) {
            ok = 0;
            if (out_stage) {
                *out_stage = 2;
            }
        }
    }
    if (!out_dir) {
        SDL_free(copy);
    }
    return ok;
}
