// The web build's virtual file system: the search path, the write directory
// and file handles over emscripten's own file system (the game's files are
// unpacked into it before the engine starts; the write directory lies under
// the IndexedDB mount the page set up, fs/persist_web.cpp stores it). The same
// rules as the native library: a path is relative to the search path and has
// no "." or ".." level, no ':' and no '\'; each element is a directory mounted
// at a mount point, in front of or behind the others; the first element that
// has a path answers for it; a second mount of the same name changes nothing;
// writing happens in the write directory only; the last error is kept until
// it is read. Archives do not mount here (the page has none to offer).
#include <physfs.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fs/persist.h"

namespace {

// One mounted directory. PHYSFS_mount fills name and directory with the same text. Identity
// lookups (duplicate mount, unmount, getMountPoint, getRealDir) compare the caller's text with
// name exactly, so "/a" and "/a/" are two elements. Path resolution joins onto directory.
struct search_element {
    std::string name;         // as it was mounted (its identity)
    std::string directory;    // the operating-system directory
    std::string mount_point;  // sanitised, "" for the root
};

// The state behind a PHYSFS_File handed out by open_handle. writing is true for openWrite and
// openAppend handles. readBytes and writeBytes refuse the other direction, and close asks for
// persistence only when it is set.
struct vfs_file {
    int fd;
    bool writing;
};

// PhysicsFS sizes are 64-bit, while size_t may be narrower. A size that size_t cannot hold answers
// null rather than a truncated allocation.
void *default_malloc(PHYSFS_uint64 size)
{
    return size > SIZE_MAX ? nullptr : std::malloc(static_cast<size_t>(size));
}

void *default_realloc(void *pointer, PHYSFS_uint64 size)
{
    return size > SIZE_MAX ? nullptr : std::realloc(pointer, static_cast<size_t>(size));
}

void default_free(void *pointer)
{
    std::free(pointer);
}

// All module state, held in the single instance VFS. error keeps the last failure until
// PHYSFS_getLastErrorCode reads it. open_files lets PHYSFS_deinit close handles the caller left
// open.
struct vfs_state {
    bool initialised = false;
    // The default allocator has no Init or Deinit. PHYSFS_init and PHYSFS_deinit call those hooks
    // only when a custom allocator supplies them.
    PHYSFS_Allocator allocator{nullptr, nullptr, default_malloc, default_realloc, default_free};
    PHYSFS_ErrorCode error = PHYSFS_ERR_OK;
    std::vector<search_element> search_path;
    std::string write_dir;
    bool has_write_dir = false;
    // The pointer PHYSFS_getMountPoint returns points into this string, so it stays valid only
    // until the next call reassigns it.
    std::string mount_point_text;  // what PHYSFS_getMountPoint answered last
    std::vector<PHYSFS_File *> open_files;
};
vfs_state VFS;

// Always returns 0, so int functions can write "return fail(...)", and write_path uses the same
// result as false.
int fail(PHYSFS_ErrorCode code)
{
    VFS.error = code;
    return 0;
}

// Translates errno after a failed system call. ENOTDIR counts as not found because one level of
// the path is a plain file. Any errno not listed becomes PHYSFS_ERR_OS_ERROR.
PHYSFS_ErrorCode code_for_errno(int error)
{
    switch (error) {
    case ENOENT: return PHYSFS_ERR_NOT_FOUND;
    case ENOTDIR: return PHYSFS_ERR_NOT_FOUND;
    case EACCES:
    case EPERM: return PHYSFS_ERR_PERMISSION;
    case EROFS: return PHYSFS_ERR_READ_ONLY;
    case ENOSPC: return PHYSFS_ERR_NO_SPACE;
    case ENOMEM: return PHYSFS_ERR_OUT_OF_MEMORY;
    case ENOTEMPTY: return PHYSFS_ERR_DIR_NOT_EMPTY;
    case EISDIR: return PHYSFS_ERR_NOT_A_FILE;
    case EEXIST: return PHYSFS_ERR_DUPLICATE;
    case EIO: return PHYSFS_ERR_IO;
    case EBUSY: return PHYSFS_ERR_BUSY;
    case ELOOP: return PHYSFS_ERR_SYMLINK_LOOP;
    default: return PHYSFS_ERR_OS_ERROR;
    }
}

// A path of the virtual file system in its one spelling: no leading, doubled
// or trailing '/'. False (error set) for ".", "..", ':' and '\'.
bool sanitise(const char *path, std::string &out)
{
    // out is cleared first, and on a false answer it may hold a partial result that callers
    // ignore. Example: "//a//b/" gives "a/b"; "" and "/" give "", the root.
    out.clear();
    if (!path) {
        fail(PHYSFS_ERR_INVALID_ARGUMENT);
        return false;
    }
    const char *p = path;
    while (*p) {
        while (*p == '/') {
            ++p;
        }
        const char *start = p;
        while (*p && *p != '/') {
            if (*p == ':' || *p == '\\') {
                fail(PHYSFS_ERR_BAD_FILENAME);
                return false;
            }
            ++p;
        }
        const std::string level(start, p);
        // An empty level occurs only at the end of a path that ends in '/', because slashes were
        // skipped before start.
        if (level.empty()) {
            continue;
        }
        if (level == "." || level == "..") {
            fail(PHYSFS_ERR_BAD_FILENAME);
            return false;
        }
        if (!out.empty()) {
            out += '/';
        }
        out += level;
    }
    return true;
}

// An empty relative path stands for the element's own root. A directory already ending in '/' gets
// no second one: "/d/" with "x" gives "/d/x".
std::string join(const std::string &directory, const std::string &relative)
{
    if (relative.empty()) {
        return directory;
    }
    if (!directory.empty() && directory.back() == '/') {
        return directory + relative;
    }
    return directory + "/" + relative;
}

bool is_directory(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// How an element sees a sanitised path: the operating-system path under it
// (in_element), or the path is a level of the element's mount point
// (virtual_directory), or the element does not cover it.
enum class coverage { none, in_element, virtual_directory };

// Example with mount point "a/b" on directory "/d": path "a/b" gives "/d", and "a/b/c" gives
// "/d/c". The paths "" and "a" are virtual directories. "ab" and "a/bc" are not covered. A root
// mount covers every path, and "" maps to the directory itself.
coverage covers(const search_element &element, const std::string &path, std::string &os_path)
{
    const std::string &mount = element.mount_point;
    if (mount.empty()) {
        os_path = join(element.directory, path);
        return coverage::in_element;
    }
    if (path == mount) {
        os_path = element.directory;
        return coverage::in_element;
    }
    // Requiring '/' after the prefix keeps mount point "a" from covering "ab".
    if (path.size() > mount.size() && path.compare(0, mount.size(), mount) == 0 && path[mount.size()] == '/') {
        os_path = join(element.directory, path.substr(mount.size() + 1));
        return coverage::in_element;
    }
    // The root ("") is always a level of any non-root mount point.
    if (path.empty() || (mount.size() > path.size() && mount.compare(0, path.size(), path) == 0 &&
                         mount[path.size()] == '/')) {
        return coverage::virtual_directory;
    }
    return coverage::none;
}

// The first element that has the path, with its operating-system path (empty
// for a level of a mount point). Null when none has it (error set).
const search_element *find(const std::string &path, std::string &os_path, struct stat *info)
{
    // search_path order is priority: a front mount is inserted at index 0 and so is tried first.
    // An element that covers the path but lacks the file lets later elements answer.
    for (const search_element &element : VFS.search_path) {
        std::string candidate;
        switch (covers(element, path, candidate)) {
        case coverage::none:
            break;
        // This answers without calling stat, so *info is left unset. Callers test for an empty
        // os_path before reading info.
        case coverage::virtual_directory:
            os_path.clear();
            return &element;
        case coverage::in_element:
            if (stat(candidate.c_str(), info) == 0) {
                os_path = candidate;
                return &element;
            }
            break;
        }
    }
    fail(PHYSFS_ERR_NOT_FOUND);
    return nullptr;
}

// The path in the write directory; false (error set) when there is none or the
// path is not a valid one.
bool write_path(const char *path, std::string &os_path)
{
    // The file need not exist. sanitise has already rejected "..", so the join cannot climb out of
    // the write directory.
    if (!VFS.has_write_dir) {
        return fail(PHYSFS_ERR_NO_WRITE_DIR);
    }
    std::string clean;
    if (!sanitise(path, clean)) {
        return false;
    }
    os_path = join(VFS.write_dir, clean);
    return true;
}

bool inside_write_dir(const std::string &os_path)
{
    if (!VFS.has_write_dir) {
        return false;
    }
    const std::string &root = VFS.write_dir;
    // This is a text prefix check. It makes stat report writable for a file found through any
    // mounted element whose directory text starts with the write directory's text.
    return os_path.compare(0, root.size(), root) == 0;
}

PHYSFS_File *open_handle(const std::string &os_path, int flags, bool writing)
{
    // Mode 0666 matters only with O_CREAT and is reduced by the umask.
    const int fd = open(os_path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        fail(code_for_errno(errno));
        return nullptr;
    }
    // Both blocks come from the configured allocator so PHYSFS_close can release them with the
    // same Free. If either allocation fails, the descriptor is closed and no handle exists.
    auto *file = static_cast<PHYSFS_File *>(VFS.allocator.Malloc(sizeof(PHYSFS_File)));
    auto *state = static_cast<vfs_file *>(VFS.allocator.Malloc(sizeof(vfs_file)));
    if (!file || !state) {
        VFS.allocator.Free(file);
        VFS.allocator.Free(state);
        close(fd);
        fail(PHYSFS_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    *state = {fd, writing};
    file->opaque = state;
    // Registered so that PHYSFS_deinit can close it.
    VFS.open_files.push_back(file);
    return file;
}

vfs_file *handle(PHYSFS_File *file)
{
    // A null file sets INVALID_ARGUMENT. A non-null pointer is trusted to have come from
    // open_handle and is not looked up in open_files.
    if (!file) {
        fail(PHYSFS_ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    return static_cast<vfs_file *>(file->opaque);
}

// A null-terminated list of copies, from the allocator (PHYSFS_freeList frees it).
char **make_list(const std::vector<std::string> &names)
{
    // One block holds names.size()+1 pointers followed by the texts, so a single Free releases
    // everything. Example: {"a","bc"} takes 3 pointers plus "a\0bc\0" (5 bytes). list[2] is null.
    // An empty vector gives a list holding just the null.
    size_t bytes = (names.size() + 1) * sizeof(char *);
    for (const std::string &name : names) {
        bytes += name.size() + 1;
    }
    auto **list = static_cast<char **>(VFS.allocator.Malloc(bytes));
    if (!list) {
        fail(PHYSFS_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    char *text = reinterpret_cast<char *>(list + names.size() + 1);
    for (size_t i = 0; i < names.size(); i++) {
        list[i] = text;
        std::memcpy(text, names[i].c_str(), names[i].size() + 1);
        text += names[i].size() + 1;
    }
    list[names.size()] = nullptr;
    return list;
}

// A linear insert that keeps ascending std::string order and drops duplicates. A name present in
// several elements is therefore listed once.
void add_sorted(std::vector<std::string> &names, const std::string &name)
{
    auto at = names.begin();
    while (at != names.end() && *at < name) {
        ++at;
    }
    if (at == names.end() || *at != name) {
        names.insert(at, name);
    }
}

// Indexed by the numeric PHYSFS_ErrorCode, so the order must follow the enum.
// PHYSFS_getErrorByCode answers null past the end of the table.
constexpr const char *error_texts[] = {
    "no error",
    "unknown error",
    "out of memory",
    "not initialized",
    "already initialized",
    "argv[0] is NULL",
    "unsupported",
    "past end of file",
    "files still open",
    "invalid argument",
    "not mounted",
    "not found",
    "symlinks are forbidden",
    "write directory is not set",
    "file open for reading",
    "file open for writing",
    "not a file",
    "read-only filesystem",
    "corrupted",
    "infinite symbolic link loop",
    "i/o error",
    "permission denied",
    "no space available for writing",
    "filename is illegal or insecure",
    "tried to modify a file the OS needs",
    "directory isn't empty",
    "OS reported an error",
    "duplicate resource",
    "bad password",
    "app callback reported error",
};

} // namespace

extern "C" {

// argv0 is ignored. The allocator's Init runs once here, and when it fails the system stays
// uninitialised with OUT_OF_MEMORY.
int PHYSFS_init(const char *)
{
    if (VFS.initialised) {
        return fail(PHYSFS_ERR_IS_INITIALIZED);
    }
    if (VFS.allocator.Init && !VFS.allocator.Init()) {
        return fail(PHYSFS_ERR_OUT_OF_MEMORY);
    }
    VFS.initialised = true;
    return 1;
}

int PHYSFS_deinit(void)
{
    if (!VFS.initialised) {
        return fail(PHYSFS_ERR_NOT_INITIALIZED);
    }
    // PHYSFS_close erases each handle from open_files, so this loop shrinks the vector until it is
    // empty. Closing happens before Deinit because close frees through the allocator.
    while (!VFS.open_files.empty()) {
        PHYSFS_close(VFS.open_files.back());
    }
    VFS.search_path.clear();
    VFS.write_dir.clear();
    VFS.has_write_dir = false;
    if (VFS.allocator.Deinit) {
        VFS.allocator.Deinit();
    }
    VFS.initialised = false;
    return 1;
}

int PHYSFS_isInit(void)
{
    return VFS.initialised ? 1 : 0;
}

int PHYSFS_setAllocator(const PHYSFS_Allocator *allocator)
{
    if (VFS.initialised) {
        return fail(PHYSFS_ERR_IS_INITIALIZED);
    }
    // Accepted only before init. The struct is copied, and a null argument restores the
    // malloc-based defaults.
    VFS.allocator = allocator ? *allocator
                              : PHYSFS_Allocator{nullptr, nullptr, default_malloc, default_realloc, default_free};
    return 1;
}

PHYSFS_ErrorCode PHYSFS_getLastErrorCode(void)
{
    // Reading clears the code, so a second call answers PHYSFS_ERR_OK until the next failure.
    const PHYSFS_ErrorCode code = VFS.error;
    VFS.error = PHYSFS_ERR_OK;
    return code;
}

void PHYSFS_setErrorCode(PHYSFS_ErrorCode code)
{
    VFS.error = code;
}

const char *PHYSFS_getErrorByCode(PHYSFS_ErrorCode code)
{
    const auto index = static_cast<size_t>(code);
    return index < std::size(error_texts) ? error_texts[index] : nullptr;
}

int PHYSFS_mount(const char *directory, const char *mount_point, int append)
{
    if (!VFS.initialised) {
        return fail(PHYSFS_ERR_NOT_INITIALIZED);
    }
    if (!directory) {
        return fail(PHYSFS_ERR_INVALID_ARGUMENT);
    }
    // The duplicate check runs before the mount point is validated. A second mount of the same
    // name with another mount point still answers 1 and keeps the first element as it was.
    for (const search_element &element : VFS.search_path) {
        if (element.name == directory) {
            return 1;  // mounted already: nothing changes
        }
    }
    std::string mount;
    if (!sanitise(mount_point ? mount_point : "/", mount)) {
        return 0;
    }
    struct stat info;
    if (stat(directory, &info) != 0) {
        return fail(code_for_errno(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return fail(PHYSFS_ERR_UNSUPPORTED);  // an archive, or a file of another kind
    }
    search_element element{directory, directory, mount};
    // append places the element last, searched after all others. Otherwise it goes in front and
    // answers first.
    if (append) {
        VFS.search_path.push_back(element);
    } else {
        VFS.search_path.insert(VFS.search_path.begin(), element);
    }
    return 1;
}

int PHYSFS_unmount(const char *directory)
{
    if (!directory) {
        return fail(PHYSFS_ERR_INVALID_ARGUMENT);
    }
    // Mount refuses duplicates, so at most one element can match. Unlike mount, this does not
    // require PHYSFS_init.
    for (auto at = VFS.search_path.begin(); at != VFS.search_path.end(); ++at) {
        if (at->name == directory) {
            VFS.search_path.erase(at);
            return 1;
        }
    }
    return fail(PHYSFS_ERR_NOT_MOUNTED);
}

// Names in search order, front element first, in one block freed by PHYSFS_freeList.
char **PHYSFS_getSearchPath(void)
{
    std::vector<std::string> names;
    for (const search_element &element : VFS.search_path) {
        names.push_back(element.name);
    }
    return make_list(names);
}

const char *PHYSFS_getMountPoint(const char *directory)
{
    for (const search_element &element : VFS.search_path) {
        if (directory && element.name == directory) {
            // The answer always ends in '/': an empty mount point gives "/", and "a/b" gives
            // "a/b/".
            VFS.mount_point_text = element.mount_point.empty() ? "/" : element.mount_point + "/";
            return VFS.mount_point_text.c_str();
        }
    }
    fail(PHYSFS_ERR_NOT_MOUNTED);
    return nullptr;
}

void PHYSFS_freeList(void *list)
{
    VFS.allocator.Free(list);
}

int PHYSFS_setWriteDir(const char *directory)
{
    // A null directory clears the write directory and always succeeds. Otherwise the directory
    // must already exist. It is kept as given and is not mounted here.
    if (!directory) {
        VFS.write_dir.clear();
        VFS.has_write_dir = false;
        return 1;
    }
    if (!is_directory(directory)) {
        return fail(PHYSFS_ERR_NOT_FOUND);
    }
    VFS.write_dir = directory;
    VFS.has_write_dir = true;
    return 1;
}

const char *PHYSFS_getWriteDir(void)
{
    return VFS.has_write_dir ? VFS.write_dir.c_str() : nullptr;
}

// A level of a mount point counts as existing even though nothing exists there on disk.
int PHYSFS_exists(const char *path)
{
    std::string clean, os_path;
    struct stat info;
    return sanitise(path, clean) && find(clean, os_path, &info) ? 1 : 0;
}

int PHYSFS_stat(const char *path, PHYSFS_Stat *out)
{
    std::string clean, os_path;
    struct stat info;
    if (!out) {
        return fail(PHYSFS_ERR_INVALID_ARGUMENT);
    }
    if (!sanitise(path, clean) || !find(clean, os_path, &info)) {
        return 0;
    }
    // No file backs a mount-point level, so the times are -1 and it is read-only.
    if (os_path.empty()) {  // a level of a mount point
        *out = {0, -1, -1, -1, PHYSFS_FILETYPE_DIRECTORY, 1};
        return 1;
    }
    // Directories report size 0, and only regular files and others report st_size.
    out->filesize = S_ISDIR(info.st_mode) ? 0 : static_cast<PHYSFS_sint64>(info.st_size);
    out->modtime = static_cast<PHYSFS_sint64>(info.st_mtime);
    out->createtime = static_cast<PHYSFS_sint64>(info.st_ctime);
    out->accesstime = static_cast<PHYSFS_sint64>(info.st_atime);
    out->filetype = S_ISREG(info.st_mode)   ? PHYSFS_FILETYPE_REGULAR
                    : S_ISDIR(info.st_mode) ? PHYSFS_FILETYPE_DIRECTORY
                    : S_ISLNK(info.st_mode) ? PHYSFS_FILETYPE_SYMLINK
                                            : PHYSFS_FILETYPE_OTHER;
    out->readonly = inside_write_dir(os_path) ? 0 : 1;
    return 1;
}

// Answers the mounted name of the element that has the path. For a mount-point level, that is the
// element whose mount point contains the level. The pointer lives as long as that element stays
// mounted.
const char *PHYSFS_getRealDir(const char *path)
{
    std::string clean, os_path;
    struct stat info;
    if (!sanitise(path, clean)) {
        return nullptr;
    }
    const search_element *element = find(clean, os_path, &info);
    return element ? element->name.c_str() : nullptr;
}

char **PHYSFS_enumerateFiles(const char *directory)
{
    std::string clean;
    if (!sanitise(directory, clean)) {
        return nullptr;
    }
    std::vector<std::string> names;
    // Unlike find, every element contributes, so the listing merges all mounts, sorted and without
    // repeats. A directory that cannot be opened contributes nothing and sets no error.
    for (const search_element &element : VFS.search_path) {
        std::string os_path;
        switch (covers(element, clean, os_path)) {
        case coverage::none:
            break;
        case coverage::virtual_directory: {
            // The next level of the mount point below the directory.
            const std::string rest = clean.empty() ? element.mount_point
                                                   : element.mount_point.substr(clean.size() + 1);
            add_sorted(names, rest.substr(0, rest.find('/')));
            break;
        }
        case coverage::in_element:
            if (DIR *listing = opendir(os_path.c_str())) {
                while (const dirent *entry = readdir(listing)) {
                    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                        add_sorted(names, entry->d_name);
                    }
                }
                closedir(listing);
            }
            break;
        }
    }
    return make_list(names);
}

int PHYSFS_mkdir(const char *directory)
{
    std::string os_path;
    if (!write_path(directory, os_path)) {
        return 0;
    }
    // Every missing level, as the native library makes them.
    for (size_t slash = VFS.write_dir.size() + 1; slash != std::string::npos;) {
        slash = os_path.find('/', slash + 1);
        const std::string level = os_path.substr(0, slash);
        // An existing level is accepted. An existing plain file as an intermediate level then
        // fails the next mkdir with ENOTDIR.
        if (mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) {
            return fail(code_for_errno(errno));
        }
    }
    // A plain file at the final path survives the EEXIST above and is reported here as a
    // duplicate.
    if (!is_directory(os_path)) {
        return fail(PHYSFS_ERR_DUPLICATE);
    }
    // Every change to the write directory is followed by a persistence request: mkdir, delete, and
    // closing a writer.
    fs_persist_request();
    return 1;
}

int PHYSFS_delete(const char *path)
{
    std::string os_path;
    if (!write_path(path, os_path)) {
        return 0;
    }
    struct stat info;
    // lstat, so a symbolic link is removed itself rather than its target. rmdir on a non-empty
    // directory fails as DIR_NOT_EMPTY.
    if (lstat(os_path.c_str(), &info) != 0) {
        return fail(code_for_errno(errno));
    }
    if ((S_ISDIR(info.st_mode) ? rmdir(os_path.c_str()) : unlink(os_path.c_str())) != 0) {
        return fail(code_for_errno(errno));
    }
    fs_persist_request();
    return 1;
}

PHYSFS_File *PHYSFS_openRead(const char *path)
{
    std::string clean, os_path;
    struct stat info;
    if (!sanitise(path, clean) || !find(clean, os_path, &info)) {
        return nullptr;
    }
    // A mount-point level, a directory or any non-regular file cannot be opened for reading.
    if (os_path.empty() || !S_ISREG(info.st_mode)) {
        fail(PHYSFS_ERR_NOT_A_FILE);
        return nullptr;
    }
    return open_handle(os_path, O_RDONLY, false);
}

PHYSFS_File *PHYSFS_openWrite(const char *path)
{
    std::string os_path;
    // Existing content is truncated. Missing parent directories are not created, so the open fails
    // with NOT_FOUND.
    return write_path(path, os_path) ? open_handle(os_path, O_WRONLY | O_CREAT | O_TRUNC, true) : nullptr;
}

PHYSFS_File *PHYSFS_openAppend(const char *path)
{
    std::string os_path;
    return write_path(path, os_path) ? open_handle(os_path, O_WRONLY | O_CREAT | O_APPEND, true) : nullptr;
}

int PHYSFS_close(PHYSFS_File *file)
{
    vfs_file *state = handle(file);
    if (!state) {
        return 0;
    }
    const bool wrote = state->writing;
    // The descriptor is closed and the handle freed even when close reports an error. The pointer
    // is unusable afterwards either way.
    const int status = close(state->fd);
    for (auto at = VFS.open_files.begin(); at != VFS.open_files.end(); ++at) {
        if (*at == file) {
            VFS.open_files.erase(at);
            break;
        }
    }
    VFS.allocator.Free(state);
    VFS.allocator.Free(file);
    if (wrote) {
        fs_persist_request();
    }
    return status == 0 ? 1 : fail(PHYSFS_ERR_IO);
}

PHYSFS_sint64 PHYSFS_readBytes(PHYSFS_File *file, void *buffer, PHYSFS_uint64 length)
{
    vfs_file *state = handle(file);
    if (!state) {
        return -1;
    }
    if (state->writing) {
        fail(PHYSFS_ERR_OPEN_FOR_WRITING);
        return -1;
    }
    PHYSFS_uint64 done = 0;
    auto *bytes = static_cast<char *>(buffer);
    // Loops because read may return fewer bytes than asked. EINTR retries.
    while (done < length) {
        const ssize_t got = read(state->fd, bytes + done, static_cast<size_t>(length - done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(PHYSFS_ERR_IO);
            // After a partial read the count is returned with the error still set. -1 comes back
            // only when nothing was read.
            return done ? static_cast<PHYSFS_sint64>(done) : -1;
        }
        // End of file stops the loop, so the result may be shorter than length.
        if (got == 0) {
            break;
        }
        done += static_cast<PHYSFS_uint64>(got);
    }
    return static_cast<PHYSFS_sint64>(done);
}

PHYSFS_sint64 PHYSFS_writeBytes(PHYSFS_File *file, const void *buffer, PHYSFS_uint64 length)
{
    vfs_file *state = handle(file);
    if (!state) {
        return -1;
    }
    if (!state->writing) {
        fail(PHYSFS_ERR_OPEN_FOR_READING);
        return -1;
    }
    PHYSFS_uint64 done = 0;
    const auto *bytes = static_cast<const char *>(buffer);
    while (done < length) {
        // Short writes continue from where they stopped. A failure maps errno, so a full disk
        // reads as NO_SPACE.
        const ssize_t put = write(state->fd, bytes + done, static_cast<size_t>(length - done));
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(code_for_errno(errno));
            return done ? static_cast<PHYSFS_sint64>(done) : -1;
        }
        done += static_cast<PHYSFS_uint64>(put);
    }
    return static_cast<PHYSFS_sint64>(done);
}

PHYSFS_sint64 PHYSFS_tell(PHYSFS_File *file)
{
    vfs_file *state = handle(file);
    // Failure answers -1 without setting an error code.
    return state ? static_cast<PHYSFS_sint64>(lseek(state->fd, 0, SEEK_CUR)) : -1;
}

PHYSFS_sint64 PHYSFS_fileLength(PHYSFS_File *file)
{
    // Measured with fstat on the open descriptor, so for a writer it counts what has been written
    // so far.
    vfs_file *state = handle(file);
    struct stat info;
    if (!state || fstat(state->fd, &info) != 0) {
        return -1;
    }
    return static_cast<PHYSFS_sint64>(info.st_size);
}

int PHYSFS_eof(PHYSFS_File *file)
{
    vfs_file *state = handle(file);
    // Writer handles never report end of file.
    if (!state || state->writing) {
        return 0;
    }
    const PHYSFS_sint64 position = PHYSFS_tell(file);
    const PHYSFS_sint64 length = PHYSFS_fileLength(file);
    return position >= 0 && length >= 0 && position >= length ? 1 : 0;
}

int PHYSFS_seek(PHYSFS_File *file, PHYSFS_uint64 position)
{
    vfs_file *state = handle(file);
    if (!state) {
        return 0;
    }
    // A reader may seek up to its length inclusive, and anything beyond is PAST_EOF. A writer is
    // not bounded, and a later write past the end leaves a gap that reads back as zeros.
    if (!state->writing) {
        const PHYSFS_sint64 length = PHYSFS_fileLength(file);
        if (length < 0 || position > static_cast<PHYSFS_uint64>(length)) {
            return fail(PHYSFS_ERR_PAST_EOF);
        }
    }
    return lseek(state->fd, static_cast<off_t>(position), SEEK_SET) >= 0 ? 1 : fail(PHYSFS_ERR_IO);
}

} // extern "C"
