// Whole-file helpers over PhysicsFS, the two writers that go straight to the
// operating system, the text splitters, and the image decoder's stream callbacks.
// Every helper reports failure by its return value only (the writers also leave
// the reason in SDL's error); callers decide whether a failure is worth a log
// line.
#include "fs/filehelpers.h"

#include "fs/atomicfile.h"
#include "fs/persist.h"
#include "common/strings.h"

#include <SDL.h>
#include <physfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace {

// The write directory's rules for a path: components separated by "/" (leading and
// doubled ones ignored), none of them "." or "..", no colon or backslash.
bool write_path_ok(const char *path)
{
    const char *p = path;
    while (*p == '/') ++p;
    if (!*p) {
        return false;
    }
    while (*p) {
        const char *end = p;
        while (*end && *end != '/') {
            if (*end == ':' || *end == '\\') return false;
            ++end;
        }
        const size_t n = static_cast<size_t>(end - p);
        if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) {
            return false;
        }
        p = end;
        while (*p == '/') ++p;
    }
    return true;
}

int write_override(const char *directory, const char *name, const void *data, size_t length, bool append);

// storefile and appendfile: the write directory is a real one, so they write
// beside PhysicsFS with the same rules as the game's writers (whole files
// replaced at once, appends whole or not at all, nothing outside the
// directory).
int store_or_append(const char *path, const void *data, size_t length, bool append)
{
    if (!path || (length != 0 && !data)) {
        return 0;
    }
    const char *write_dir = PHYSFS_getWriteDir();
    if (!write_dir || !write_path_ok(path)) {
        PHYSFS_setErrorCode(write_dir ? PHYSFS_ERR_BAD_FILENAME : PHYSFS_ERR_NO_WRITE_DIR);
        return 0;
    }
    return write_override(write_dir, path, data, length, append);
}

PHYSFS_ErrorCode physfs_code_for_errno(int error)
{
    switch (error) {
    case 0: return PHYSFS_ERR_OK;
    case EEXIST: return PHYSFS_ERR_DUPLICATE;
    case ENOENT: return PHYSFS_ERR_NOT_FOUND;
    case EACCES:
    case EPERM: return PHYSFS_ERR_PERMISSION;
    case ENOSPC:
    case EDQUOT: return PHYSFS_ERR_NO_SPACE;
    case EROFS: return PHYSFS_ERR_READ_ONLY;
    case ENOMEM: return PHYSFS_ERR_OUT_OF_MEMORY;
    case ELOOP: return PHYSFS_ERR_SYMLINK_LOOP;
    case ENAMETOOLONG:
    case ENOTDIR: return PHYSFS_ERR_BAD_FILENAME;
    case EIO: return PHYSFS_ERR_IO;
    case EBUSY: return PHYSFS_ERR_BUSY;
    default: return PHYSFS_ERR_OS_ERROR;
    }
}

// Records a failed mkdir as the matching PhysicsFS error code. PhysicsFS keeps
// error codes in memory from its allocator, which exists only while it is
// initialised.
void record_mkdir_error(int error)
{
    if (PHYSFS_isInit()) {
        PHYSFS_setErrorCode(physfs_code_for_errno(error));
    }
}

int fail_with(const char *verb, const std::string &path, const char *reason)
{
    SDL_SetError("Couldn't %s '%s': %s", verb, path.c_str(), reason);
    return 0;
}

// The real path of path (symbolic links resolved); empty when it cannot be
// resolved, with errno set.
std::string real_path_of(const std::string &path)
{
    char *real = realpath(path.c_str(), nullptr);
    if (!real) {
        return {};
    }
    std::string result = real;
    free(real);
    return result;
}

bool is_inside(const std::string &root, const std::string &path)
{
    if (root == "/") {
        return true;
    }
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

// The levels of a relative name: empty and "." levels are skipped; false for a
// ".." level or a name without levels.
bool split_levels(const char *name, std::vector<std::string> &levels)
{
    for (const char *p = name; *p;) {
        const char *end = p;
        while (*end && *end != '/') ++end;
        const std::string level(p, end);
        if (level == "..") {
            return false;
        }
        if (!level.empty() && level != ".") {
            levels.push_back(level);
        }
        p = *end ? end + 1 : end;
    }
    return !levels.empty();
}

// Where "<directory>/<name>" really is, for a write: the directory's real path
// and the file's parent, made level by level when missing. A level that is a
// symbolic link is followed, but wherever it leads must be inside the directory:
// a link to a folder elsewhere (a planted "dirlink" in a downloaded level, say)
// would otherwise let the game's writes land anywhere. Nothing is created outside.
struct write_target {
    std::string root;    // real path of directory
    std::string parent;  // real path of the file's parent, inside root
    std::string leaf;    // the file's own name
    std::string shown;   // "<directory>/<name>" for messages
};

int resolve_write_target(const char *directory, const char *name, const char *verb, write_target &target)
{
    std::string shown_directory = directory;
    while (shown_directory.size() > 1 && shown_directory.back() == '/') shown_directory.pop_back();
    target.shown = shown_directory + "/" + name;
    std::vector<std::string> levels;
    if (!split_levels(name, levels)) {
        return fail_with(verb, target.shown, "not a file name inside its directory");
    }
    // The directory itself is the engine's own choice: its levels are made as
    // they are named, links and all.
    std::string made = directory;
    for (size_t slash = made.find('/', 1); slash != std::string::npos; slash = made.find('/', slash + 1)) {
        made[slash] = '\0';
        if (mkdir(made.c_str(), 0700) != 0) record_mkdir_error(errno);
        made[slash] = '/';
    }
    if (!made.empty() && mkdir(made.c_str(), 0700) != 0) record_mkdir_error(errno);

    target.root = real_path_of(made.empty() ? "." : made);
    if (target.root.empty()) {
        return fail_with(verb, target.shown, strerror(errno));
    }
    std::string current = target.root;
    for (size_t i = 0; i + 1 < levels.size(); ++i) {
        const std::string next = current + "/" + levels[i];
        if (mkdir(next.c_str(), 0700) != 0) {
            const int error = errno;
            record_mkdir_error(error);
            // An existing level is the usual case; anything else is the reason.
            if (error != EEXIST) {
                return fail_with(verb, target.shown, strerror(error));
            }
        }
        std::string real = real_path_of(next);
        if (real.empty()) {
            return fail_with(verb, target.shown, strerror(errno));
        }
        if (!is_inside(target.root, real)) {
            return fail_with(verb, target.shown,
                             ("'" + levels[i] + "' is a link that leads outside '" + directory + "'").c_str());
        }
        current = real;
    }
    target.parent = current;
    target.leaf = levels.back();
    return 1;
}

bool write_all(int fd, const void *data, size_t length)
{
    const auto *bytes = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t wrote = write(fd, bytes, length);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += wrote;
        length -= static_cast<size_t>(wrote);
    }
    return true;
}

// Appends the bytes whole or not at all: when the disk fills up (or any write
// fails) half-way, the file is cut back to the length it had, or removed when
// this append created it. A file that is a link is followed only to a file
// inside the root.
int append_whole(const write_target &target, const void *data, size_t length)
{
    std::string path = target.parent + "/" + target.leaf;
    struct stat link_info {};
    if (lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
        const std::string real = real_path_of(path);
        if (real.empty() || !is_inside(target.root, real)) {
            return fail_with("append to", target.shown, "it is a link that leads outside its directory");
        }
        path = real;
    }
    // Non-blocking open: a FIFO planted in place of the file must not hang the
    // tick; regular files ignore the flag.
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    bool created = false;
    int fd = open(path.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
    }
    if (fd < 0) {
        return fail_with("append to", target.shown, strerror(errno));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return fail_with("append to", target.shown, "it is not a regular file");
    }
    const off_t old_size = info.st_size;
    int error = 0;
    if (length != 0 && !write_all(fd, data, length)) {
        error = errno;
    }
    // Give back the part that did fit. Should the cut fail too, the caller
    // still hears of the failure.
    if (error != 0 && !created) {
        [[maybe_unused]] const int cut = ftruncate(fd, old_size);
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
        if (!created) {
            [[maybe_unused]] const int cut = truncate(path.c_str(), old_size);
        }
    }
    if (error != 0) {
        if (created) {
            unlink(path.c_str());
        }
        return fail_with("append to", target.shown, strerror(error));
    }
    return 1;
}

int write_override(const char *directory, const char *name, const void *data, size_t length, bool append)
{
    if (!directory || !name || (length != 0 && !data)) {
        SDL_InvalidParamError(directory ? "name" : "directory");
        return 0;
    }
    write_target target;
    // No C++ exception may leave: the callers include script bindings.
    try {
        if (!resolve_write_target(directory, name, append ? "append to" : "write", target)) {
            return 0;
        }
        int written = 0;
        if (append) {
            written = append_whole(target, data, length);
        } else {
            // A link in the file's own place is replaced by the new file, not
            // followed (see atomicfile.h).
            const std::string path = target.parent + "/" + target.leaf;
            written = atomicfile_replace(path.c_str(), data, length);
        }
        if (written) {
            fs_persist_request();
        }
        return written;
    } catch (...) {
        SDL_OutOfMemory();
        return 0;
    }
}

} // namespace

char *loadfile(const char *path, size_t *out_length)
{
    if (out_length) {
        *out_length = 0;
    }
    if (!path) {
        return nullptr;
    }
    PHYSFS_Stat stat;
    // A directory opens and reads as zero bytes on some platforms: only
    // regular files count.
    if (!PHYSFS_stat(path, &stat) || stat.filetype != PHYSFS_FILETYPE_REGULAR ||
        stat.filesize < 0 ||
        static_cast<PHYSFS_uint64>(stat.filesize) >= SIZE_MAX) {
        return nullptr;
    }
    const size_t size = static_cast<size_t>(stat.filesize);
    char *buffer = static_cast<char *>(SDL_malloc(size + 1));
    if (!buffer) {
        return nullptr;
    }
    PHYSFS_File *file = PHYSFS_openRead(path);
    if (!file) {
        SDL_free(buffer);
        return nullptr;
    }
    const PHYSFS_sint64 got = size ? PHYSFS_readBytes(file, buffer, size) : 0;
    PHYSFS_close(file);
    if (got < 0 || static_cast<size_t>(got) != size) {
        SDL_free(buffer);
        return nullptr;
    }
    buffer[size] = '\0';
    if (out_length) {
        *out_length = size;
    }
    return buffer;
}

int storefile(const char *path, const void *data, size_t length)
{
    return store_or_append(path, data, length, false);
}

int appendfile(const char *path, const void *data, size_t length)
{
    return store_or_append(path, data, length, true);
}

char *loadfile_override(const char *directory, const char *name, size_t *out_length)
{
    if (out_length) {
        *out_length = 0;
    }
    if (!directory || !name) {
        return nullptr;
    }
    // The file, links followed, must be inside the directory, as for writes.
    std::string path;
    try {
        std::vector<std::string> levels;
        const std::string root = real_path_of(directory);
        if (root.empty() || !split_levels(name, levels)) {
            return nullptr;
        }
        std::string joined = root;
        for (const std::string &level : levels) joined += "/" + level;
        path = real_path_of(joined);
        if (path.empty() || !is_inside(root, path)) {
            return nullptr;
        }
    } catch (...) {
        return nullptr;
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) >= SIZE_MAX) {
        return nullptr;
    }
    SDL_RWops *file = SDL_RWFromFile(path.c_str(), "rb");
    if (!file) {
        return nullptr;
    }
    const size_t size = static_cast<size_t>(info.st_size);
    char *buffer = static_cast<char *>(SDL_malloc(size + 1));
    const size_t got = buffer && size ? SDL_RWread(file, buffer, 1, size) : 0;
    SDL_RWclose(file);
    if (!buffer || got != size) {
        SDL_free(buffer);
        return nullptr;
    }
    buffer[size] = '\0';
    if (out_length) {
        *out_length = size;
    }
    return buffer;
}

int storefile_write_override(const char *directory, const char *name, const void *data,
                             size_t length)
{
    return write_override(directory, name, data, length, false);
}

int appendfile_write_override(const char *directory, const char *name, const void *data,
                              size_t length)
{
    return write_override(directory, name, data, length, true);
}

int64_t lastmodtime(const char *path)
{
    PHYSFS_Stat stat;
    if (!path || !PHYSFS_stat(path, &stat)) {
        return -1;
    }
    return stat.modtime;
}

int path_exists(const char *path)
{
    return (path && PHYSFS_exists(path)) ? 1 : 0;
}

char **split_textfile_into_lines(const char *path, unsigned *out_count)
{
    if (out_count) {
        *out_count = 0;
    }
    size_t length = 0;
    char *text = loadfile(path, &length);
    if (!text) {
        return nullptr;
    }
    // Editors on some systems start a UTF-8 text with a byte-order mark; it is
    // not part of the first line's text (it would make the first key unknown).
    if (length >= 3 && SDL_memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        SDL_memmove(text, text + 3, length - 3 + 1);
    }

    unsigned count = 0;
    unsigned capacity = 16;
    char **lines = static_cast<char **>(SDL_malloc(capacity * sizeof(char *)));
    if (!lines) {
        SDL_free(text);
        return nullptr;
    }

    char *line = text;
    char *p = text;
    for (;;) {
        const bool at_end = *p == '\0';
        if (!at_end && *p != '\n' && *p != '\r') {
            ++p;
            continue;
        }
        // One slot for this line and one for the terminating null.
        if (count + 2 > capacity) {
            capacity *= 2;
            auto *grown = static_cast<char **>(SDL_realloc(lines, capacity * sizeof(char *)));
            if (!grown) {
                SDL_free(lines);
                SDL_free(text);
                return nullptr;
            }
            lines = grown;
        }
        lines[count++] = line;
        if (at_end) {
            break;
        }
        if (p[0] == '\r' && p[1] == '\n') {
            *p++ = '\0';
        }
        *p++ = '\0';
        line = p;
    }
    lines[count] = nullptr;
    if (out_count) {
        *out_count = count;
    }
    return lines;
}

void free_split_textfile(char **lines)
{
    if (!lines) {
        return;
    }
    SDL_free(lines[0]);
    SDL_free(lines);
}

int split_key_value_string(char *line, char **out_key, char **out_value)
{
    char *key = nullptr;
    char *value = nullptr;
    int valid = 1;

    char *p = line;
    if (p) {
        while (*p && SDL_isspace(static_cast<unsigned char>(*p))) {
            ++p;
        }
    }
    if (p && *p != '\0' && *p != '#' && *p != ';') {
        char *equals = SDL_strchr(p, '=');
        if (!equals || equals == p) {
            valid = 0;
        } else {
            *equals = '\0';
            char *end = equals;
            while (end > p && SDL_isspace(static_cast<unsigned char>(end[-1]))) {
                *--end = '\0';
            }
            key = p;

            char *v = equals + 1;
            while (*v && SDL_isspace(static_cast<unsigned char>(*v))) {
                ++v;
            }
            end = v + SDL_strlen(v);
            while (end > v && SDL_isspace(static_cast<unsigned char>(end[-1]))) {
                *--end = '\0';
            }
            value = v;
        }
    }
    if (out_key) {
        *out_key = key;
    }
    if (out_value) {
        *out_value = value;
    }
    return valid;
}

int vfs_image_read(void *user, char *data, int size)
{
    if (size <= 0) {
        return 0;
    }
    const PHYSFS_sint64 got = PHYSFS_readBytes(static_cast<PHYSFS_File *>(user), data,
                                               static_cast<PHYSFS_uint64>(size));
    return got < 0 ? 0 : static_cast<int>(got);
}

void vfs_image_skip(void *user, int n)
{
    auto *file = static_cast<PHYSFS_File *>(user);
    const PHYSFS_sint64 position = PHYSFS_tell(file);
    if (position < 0) {
        return;
    }
    PHYSFS_sint64 target = position + n;
    if (target < 0) {
        target = 0;
    }
    // Archives refuse a seek past the end; landing on the end gives the
    // decoder the end-of-file it expects instead of a stuck position.
    const PHYSFS_sint64 length = PHYSFS_fileLength(file);
    if (length >= 0 && target > length) {
        target = length;
    }
    PHYSFS_seek(file, static_cast<PHYSFS_uint64>(target));
}

int vfs_image_eof(void *user)
{
    return PHYSFS_eof(static_cast<PHYSFS_File *>(user)) ? 1 : 0;
}
