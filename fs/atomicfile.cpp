/*
 * Replaces a file's contents so that the file at the path holds either the old bytes or all of the
 * new ones. The data goes into a temporary file in the same directory, which is flushed to disk,
 * closed and renamed over the target; the directory is then synced so that the rename itself
 * lasts. Temporary names carry the process id and a per-process counter, and leftovers from
 * processes that have exited are deleted first. Every failure removes the temporary file, sets the
 * SDL error text and returns 0.
 */
#include "fs/atomicfile.h"

#include <SDL.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes temporary names distinct between threads of one process, because the pid alone does not.
std::atomic<unsigned> temp_counter{0};

// Closes on scope exit; setting fd to -1 hands closing back to the code.
struct fd_closer {
    int fd;
    ~fd_closer()
    {
        if (fd >= 0) close(fd);
    }
};

// Loops over partial writes and retries calls interrupted by a signal.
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

// Temporary files of this name from processes that are gone: a write that died
// half-way. Files of live processes (another engine writing the same save) stay.
void remove_stale_temporaries(const std::string &directory, const std::string &name)
{
    DIR *dir = opendir(directory.c_str());
    if (!dir) {
        return;
    }
    const std::string prefix = "." + name + ".";
    while (const dirent *entry = readdir(dir)) {
        const char *file = entry->d_name;
        const size_t length = strlen(file);
        // Matches ".<name>.<pid>.<n>.tmp"; the length test requires something between the prefix
        // and ".tmp".
        if (length <= prefix.size() + 4 || strncmp(file, prefix.c_str(), prefix.size()) != 0 ||
            strcmp(file + length - 4, ".tmp") != 0) {
            continue;
        }
        char *end = nullptr;
        const long pid = strtol(file + prefix.size(), &end, 10);
        if (pid <= 0 || !end || *end != '.' || pid == getpid()) {
            continue;
        }
        // Signal 0 only tests whether the process exists. The file is deleted only on ESRCH, so a
        // process that exists but is not ours (EPERM) keeps its file.
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            unlinkat(dirfd(dir), file, 0);
        }
    }
    closedir(dir);
}

int fail(const std::string &path, const char *step, int error)
{
    SDL_SetError("Couldn't write '%s' (%s): %s", path.c_str(), step, strerror(error));
    return 0;
}

int replace(const char *path, const void *data, size_t length)
{
    const std::string target = path;
    const size_t slash = target.find_last_of('/');
    // "/a" gives directory "/", and a bare "a" gives ".".
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        return fail(target, "not a file name", EINVAL);
    }

    remove_stale_temporaries(directory, name);
    const std::string temp = directory + "/." + name + "." + std::to_string(getpid()) + "." +
                             std::to_string(temp_counter.fetch_add(1)) + ".tmp";

    // A replaced file keeps its permissions; a new one gets the usual ones. A
    // link in the target's place is replaced by the file, not followed, so it
    // lends no permissions either.
    struct stat old {};
    const bool exists = lstat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        return fail(target, "it is a directory", EISDIR);
    }
    const bool replacing = exists && S_ISREG(old.st_mode);

    // O_EXCL makes creation fail if a file of that name already exists, rather than writing into
    // it.
    fd_closer file{open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    if (file.fd < 0) {
        return fail(target, "creating the temporary file", errno);
    }
    int error = 0;
    const char *step = nullptr;
    // The mask keeps only the permission bits of the old mode.
    if (replacing && fchmod(file.fd, old.st_mode & 07777) != 0) {
        error = errno, step = "copying permissions";
    } else if (!write_all(file.fd, data, length)) {
        error = errno, step = "writing";
    } else if (fsync(file.fd) != 0) {
        error = errno, step = "flushing to disk";
    }
    const int fd = file.fd;
    file.fd = -1;
    // fd is set to -1 first so that fd_closer does not close it again. A close error is reported
    // only when no earlier step failed.
    if (close(fd) != 0 && !step) {
        error = errno, step = "closing";
    }
    if (!step && rename(temp.c_str(), target.c_str()) != 0) {
        error = errno, step = "renaming over the old file";
    }
    if (step) {
        unlink(temp.c_str());
        return fail(target, step, error);
    }
    // The rename is durable once the directory is.
    fd_closer dir{open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) {
        fsync(dir.fd);
    }
    return 1;
}

}  // namespace

int atomicfile_replace(const char *path, const void *data, size_t length)
{
    // data may be null only when length is 0.
    if (!path || !*path || (length != 0 && !data)) {
        SDL_InvalidParamError("path");
        return 0;
    }
    // Callers include script bindings: no C++ exception may leave.
    try {
        return replace(path, data, length);
    } catch (...) {
        SDL_OutOfMemory();
        return 0;
    }
}
